#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

class MappedSample;
class MappingStore;

/** The key grid's record of where the zones of its layer lie: each zone's
    keys, velocities and whether a voice plays it, by its place in the
    layer's list; the zones that lie on the same keys and velocities (a
    spot: round robins, the velocity layers of an imported bank), in list
    order; for every key the spots on it, with whether two zones share a
    velocity there.

    The grid asks what lies under a point or in an area, what to draw again
    where something changed, and which zones a played key may sound, from
    this record: an action costs the spots where it acts, not a walk of a
    layer of tens of thousands of zones, nor of the many zones of one spot.
    Of a spot only its last zone in list order shows (each zone is filled
    over those before it): the others only darken its outline. The record
    follows the layer through sync (the zones appended since, or a whole
    read after zones were deleted or reordered) and through refresh of the
    zones an action changed or that may have changed (the selected, the
    loading, the played).

    Thread contract: message thread; sync and refresh under the store lock.
*/
class KeyGridZones
{
public:
    static constexpr int numKeys = 128;

    struct Place
    {
        int low = 0, high = 0, velocityStart = 0, velocityEnd = 0;
        bool playing = false; // any of the zone's voice flags set
        bool loading = false; // a load may still move its keys

        bool sameSpot (const Place& o) const
        {
            return low == o.low && high == o.high && velocityStart == o.velocityStart && velocityEnd == o.velocityEnd;
        }
        /** The keys the zone lies on, within the keyboard. */
        int firstKey() const { return juce::jlimit (0, numKeys - 1, juce::jmin (low, high)); }
        int lastKey() const { return juce::jlimit (0, numKeys - 1, juce::jmax (low, high)); }
    };

    /** A zone to draw: the last of its spot in list order (but the one left
        out), and how many of the spot it stands for. */
    struct Shown
    {
        int index = 0;
        int stacked = 1;
    };

    /** Brings the record up to the layer as it is: a whole read when zones
        were deleted or reordered since the last sync (then true), else only
        the zones appended since. Caller holds the store lock. */
    bool sync (MappingStore& store, int layer);

    /** Reads the zone at index again; true when its place or its playing
        changed, before then holding what it was. Caller holds the store lock. */
    bool refresh (int index, const MappedSample& zone, Place& before);

    /** Forgets everything: the next sync reads the whole layer. */
    void clear();

    int size() const { return (int) places.size(); }
    const Place& at (int index) const { return places[(size_t) index]; }

    /** The spots on any of the keys first to last (limited to the keyboard), each once. */
    std::vector<int> spotsOnKeys (int first, int last);
    const Place& placeOfSpot (int spot) const { return places[(size_t) spots[(size_t) spot].zones.back()]; }
    /** The zones of the spot, in list order. */
    const std::vector<int>& zonesOfSpot (int spot) const { return spots[(size_t) spot].zones; }

    /** The zones on any of the keys first to last (limited to the keyboard), in list order. */
    std::vector<int> zonesOnKeys (int first, int last);

    /** The last zone in list order at the place's keys and velocities, or -1. */
    int lastAt (const Place& place) const;

    /** What shows of the spots given, leaving out the zone `except`, in list order. */
    std::vector<Shown> shownOf (const std::vector<int>& spotList, int except);
    /** What shows of the whole layer, leaving out the zone `except`, in list order. */
    std::vector<Shown> shownOfAll (int except);

    /** Whether two zones on the key share a velocity (hasOverlappingZonesAtKey's rule). */
    bool overlapsAt (int key) const { return key >= 0 && key < numKeys && overlaps[(size_t) key]; }

    /** The zones still loading when last read: a load may move their keys. */
    const std::vector<int>& getLoading() const { return loading; }

    /** Whether velocity ranges share a value (either order of start and
        end): q.start <= p.start <= q.end or p.start <= q.start <= p.end for
        two of them. Sorts the ranges. */
    static bool anyMeet (std::vector<std::pair<int, int>>& ranges);

    /** Zones and spots looked at so far (read from the layer, or examined
        for an answer or a drawing), for tests and diagnostics. */
    juce::int64 getVisits() const { return visits; }

private:
    struct Spot
    {
        std::vector<int> zones; // sorted
        juce::uint32 stamp = 0;
    };
    struct SpotKey
    {
        int low, high, velocityStart, velocityEnd;
        bool operator== (const SpotKey& o) const
        {
            return low == o.low && high == o.high && velocityStart == o.velocityStart && velocityEnd == o.velocityEnd;
        }
    };
    struct SpotHash
    {
        size_t operator() (const SpotKey& k) const noexcept;
    };

    static Place placeOf (const MappedSample& zone);
    static SpotKey keyOf (const Place& p) { return { p.low, p.high, p.velocityStart, p.velocityEnd }; }
    void addToSpot (int index);
    void removeFromSpot (int index);
    void updateOverlaps (int first, int last);
    void addShown (int spot, int except, std::vector<Shown>& shown) const;

    std::vector<Place> places;
    std::vector<int> spotOfZone;
    std::vector<Spot> spots;
    std::vector<int> freeSpots;
    std::unordered_map<SpotKey, int, SpotHash> spotAt;
    std::array<std::vector<int>, numKeys> keys; // spot ids
    std::array<bool, numKeys> overlaps {};
    std::vector<int> loading;
    juce::uint32 stamp = 0;
    uint32_t reorderCount = 0;
    bool read = false;
    juce::int64 visits = 0;
};
