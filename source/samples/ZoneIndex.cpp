#include "samples/ZoneIndex.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int noZone = std::numeric_limits<int>::max();

bool isPlayable (const MappedSample& zone)
{
    return ! zone.loading && zone.frameCount > 0;
}

/** A zone's keys and velocities within 0 to 127: the cells it may answer.
    Empty when a range is reversed, which no lookup matches. */
struct Cells
{
    explicit Cells (const MappedSample& zone)
        : lowKey (std::max (0, zone.lowkey)),
          highKey (std::min (ZoneIndex::numKeys - 1, zone.highkey)),
          lowVelocity (std::max (0, zone.velocitystart)),
          highVelocity (std::min (ZoneIndex::numVelocities - 1, zone.velocityend))
    {
    }

    bool isEmpty() const { return lowKey > highKey || lowVelocity > highVelocity; }

    int lowKey, highKey, lowVelocity, highVelocity;
};

/** The first free place at or after x, where a free place points at itself
    and a taken one further on (halving the paths it walks). */
int firstFree (uint8_t* next, int x)
{
    while (next[x] != x)
    {
        next[x] = next[next[x]];
        x = next[x];
    }
    return x;
}
} // namespace

//==============================================================================
struct ZoneIndex::Column
{
    Column() { order.fill (noZone); }

    std::array<MappedSample*, numVelocities> zones {};
    // Each cell's zone's place in the list (noZone where there is none), and
    // the latest of them: a zone placed before it wins nothing here.
    std::array<int, numVelocities> order;
    int latest = noZone;
};

struct ZoneIndex::Table
{
    std::array<std::shared_ptr<const Column>, numKeys> columns;
};

struct ZoneIndex::Layer
{
    std::shared_ptr<const Table> table;
    uint32_t orderChanges = 0; // the list's count when the table was made
    int builtSize = 0;         // zones of the list the table has seen
    bool rebuild = true;
};

//==============================================================================
ZoneIndex::ZoneIndex (MappingLists& l)
    : lists (l),
      emptyColumn (std::make_shared<Column>()),
      nextVelocity ((size_t) (numKeys * (numVelocities + 1))),
      nextKey ((size_t) numKeys + 1)
{
    auto empty = std::make_shared<Table>();
    empty->columns.fill (emptyColumn);
    for (size_t i = 0; i < layers.size(); ++i)
    {
        layers[i] = std::make_unique<Layer>();
        layers[i]->table = empty;
        current[i].store (empty.get());
    }
}

ZoneIndex::~ZoneIndex() = default;

//==============================================================================
const ZoneIndex::Table* ZoneIndex::pin (int layer) const noexcept
{
    // The reader's slot is set before the table is checked to be still the
    // current one: a publisher that replaced it meanwhile either sees the
    // slot and keeps the table, or this reader sees the new one and retries.
    const auto* table = current[(size_t) layer].load (std::memory_order_acquire);
    for (;;)
    {
        reading.store (table, std::memory_order_seq_cst);
        const auto* now = current[(size_t) layer].load (std::memory_order_seq_cst);
        if (now == table)
            return table;
        table = now;
    }
}

void ZoneIndex::releasePin() const noexcept
{
    reading.store (nullptr, std::memory_order_release);
}

MappedSample* ZoneIndex::find (int layer, int key, int velocity) const noexcept
{
    if ((unsigned) layer >= (unsigned) MappingLists::numLayers || (unsigned) key >= (unsigned) numKeys
        || (unsigned) velocity >= (unsigned) numVelocities)
        return nullptr;

    const auto* table = pin (layer);
    auto* zone = table->columns[(size_t) key]->zones[(size_t) velocity];
    releasePin();

    // The zone outlives the table (zones are deleted inside the gate only).
    // A load that began since the table was made is told before the gate
    // opens again; the marks are read all the same, as the voice reads them.
    uint64_t read = 1;
    if (zone != nullptr)
    {
        ++read;
        if (! isPlayable (*zone))
            zone = nullptr;
    }
    entriesRead.store (entriesRead.load (std::memory_order_relaxed) + read, std::memory_order_relaxed);
    return zone;
}

bool ZoneIndex::findCurrent (int layer, int key, int velocity, MappedSample*& zone) const
{
    if (gateDepth > 0 || rebuildAll || ! notes.empty() || (unsigned) layer >= (unsigned) MappingLists::numLayers
        || (unsigned) key >= (unsigned) numKeys || (unsigned) velocity >= (unsigned) numVelocities)
        return false;

    const auto& l = *layers[(size_t) layer];
    if (l.rebuild || l.orderChanges != lists.getReorderCount (layer) || l.builtSize != lists.getNumZones (layer))
        return false;
    zone = l.table->columns[(size_t) key]->zones[(size_t) velocity];
    return true;
}

//==============================================================================
void ZoneIndex::gateEntered (bool zonesMayChange)
{
    ++gateDepth;
    if (zonesMayChange)
        rebuildAll = true;
}

void ZoneIndex::gateLeft()
{
    jassert (gateDepth > 0);
    if (gateDepth > 0 && --gateDepth == 0)
        publish();
}

void ZoneIndex::zonesChanged (int layer)
{
    if ((unsigned) layer < (unsigned) MappingLists::numLayers)
        layers[(size_t) layer]->rebuild = true;
    else
        rebuildAll = true;
    if (gateDepth == 0)
        publish();
}

void ZoneIndex::zoneStateChanged (const MappedSample& zone)
{
    // The place is read now, while the zone surely lives; at publication it
    // is used only if the list still holds the zone there. A gate that
    // rebuilds every layer needs no notes (a restore's run of thousands).
    if (! rebuildAll)
        notes.push_back ({ &zone, zone.indexPlace.layer, zone.indexPlace.index });
    if (gateDepth == 0)
        publish();
}

//==============================================================================
void ZoneIndex::publish()
{
    const juce::ScopedLock listLock (lists.getLock());

    // A zone placed by no table yet (added in a gate still open) may be
    // anywhere: every layer is built anew.
    for (const auto& note : notes)
        if (note.layer < 0 || note.layer >= MappingLists::numLayers)
            rebuildAll = true;

    for (int layerIndex = 0; layerIndex < MappingLists::numLayers; ++layerIndex)
    {
        auto& layer = *layers[(size_t) layerIndex];
        auto& list = lists.getLayer (layerIndex);
        const int size = list.size();
        const auto orderChanges = lists.getReorderCount (layerIndex);

        // Deleted, cleared or reordered zones: the places are no longer
        // valid and the table may hold zones that are gone.
        bool full = rebuildAll || layer.rebuild || orderChanges != layer.orderChanges || size < layer.builtSize;
        draftLayer = layerIndex;
        if (! full)
        {
            for (int i = layer.builtSize; i < size; ++i)
            {
                auto* zone = list.getUnchecked (i);
                zone->indexPlace.layer = layerIndex;
                zone->indexPlace.index = i;
                zone->indexPlace.holdsCells = false;
                update (*zone, i);
            }
            for (const auto& note : notes)
                if (! full && note.layer == layerIndex && note.index < size && list.getUnchecked (note.index) == note.zone)
                    full = ! update (*list.getUnchecked (note.index), note.index);
        }
        if (full)
            rebuild (layerIndex);
        if (draft != nullptr)
            install (layerIndex);

        layer.builtSize = size;
        layer.orderChanges = orderChanges;
        layer.rebuild = false;
    }

    rebuildAll = false;
    notes.clear();
    freeRetired();
}

void ZoneIndex::rebuild (int layerIndex)
{
    startDraft (layerIndex, true);

    // Zones in list order take the cells still free in their ranges: the
    // first that covers a cell answers it. Free cells are found through
    // "next free" links per key and across keys, so a zone whose cells are
    // all taken costs a step per key, not per cell.
    constexpr int stride = numVelocities + 1;
    for (int k = 0; k < numKeys; ++k)
        for (int v = 0; v < stride; ++v)
            nextVelocity[(size_t) (k * stride + v)] = (uint8_t) v;
    for (int k = 0; k <= numKeys; ++k)
        nextKey[(size_t) k] = (uint8_t) k;

    auto& list = lists.getLayer (layerIndex);
    const int size = list.size();
    int freeCells = numKeys * numVelocities;
    for (int i = 0; i < size; ++i)
    {
        auto* zone = list.getUnchecked (i);
        auto& place = zone->indexPlace;
        place.layer = layerIndex;
        place.index = i;
        place.holdsCells = false;
        if (freeCells == 0 || ! isPlayable (*zone))
            continue;

        const Cells cells (*zone);
        if (cells.isEmpty())
            continue;
        for (int k = firstFree (nextKey.data(), cells.lowKey); k <= cells.highKey; k = firstFree (nextKey.data(), k + 1))
        {
            auto* velocities = nextVelocity.data() + k * stride;
            int v = firstFree (velocities, cells.lowVelocity);
            if (v > cells.highVelocity)
                continue;
            auto& column = writableColumn (k);
            for (; v <= cells.highVelocity; v = firstFree (velocities, v + 1))
            {
                column.zones[(size_t) v] = zone;
                column.order[(size_t) v] = i;
                velocities[v] = (uint8_t) (v + 1);
                --freeCells;
            }
            place.holdsCells = true;
            if (firstFree (velocities, 0) == numVelocities)
                nextKey[(size_t) k] = (uint8_t) (k + 1);
        }
    }
    zonesVisited += (uint64_t) size;
}

bool ZoneIndex::update (MappedSample& zone, int index)
{
    ++zonesVisited;
    if (isPlayable (zone))
    {
        const Cells cells (zone);
        if (cells.isEmpty())
            return true;
        for (int k = cells.lowKey; k <= cells.highKey; ++k)
        {
            if (columnAt (k).latest < index)
                continue; // every cell of the key is answered by a zone before this one
            for (int v = cells.lowVelocity; v <= cells.highVelocity; ++v)
                if (columnAt (k).order[(size_t) v] > index)
                {
                    auto& column = writableColumn (k);
                    column.zones[(size_t) v] = &zone;
                    column.order[(size_t) v] = index;
                    zone.indexPlace.holdsCells = true;
                }
        }
        return true;
    }

    // Its load began: the cells it answered go to zones after it, which a new
    // table of the layer finds. Its ranges are not read: a decode may be
    // setting them.
    if (! zone.indexPlace.holdsCells)
        return true;
    for (int k = 0; k < numKeys; ++k)
    {
        const auto& column = columnAt (k);
        if (column.latest >= zone.indexPlace.index
            && std::find (column.zones.begin(), column.zones.end(), &zone) != column.zones.end())
            return false;
    }
    zone.indexPlace.holdsCells = false;
    return true;
}

//==============================================================================
void ZoneIndex::startDraft (int layer, bool empty)
{
    draft = std::make_shared<Table>();
    if (empty)
        draft->columns.fill (emptyColumn);
    else
        draft->columns = layers[(size_t) layer]->table->columns;
    for (auto& column : draftColumns)
        column.reset();
}

const ZoneIndex::Column& ZoneIndex::columnAt (int key) const
{
    if (const auto& column = draftColumns[(size_t) key])
        return *column;
    const auto& table = draft != nullptr ? *draft : *layers[(size_t) draftLayer]->table;
    return *table.columns[(size_t) key];
}

ZoneIndex::Column& ZoneIndex::writableColumn (int key)
{
    if (draft == nullptr)
        startDraft (draftLayer, false);
    auto& column = draftColumns[(size_t) key];
    if (column == nullptr)
        column = std::make_shared<Column> (*draft->columns[(size_t) key]);
    return *column;
}

void ZoneIndex::install (int layerIndex)
{
    for (size_t k = 0; k < draftColumns.size(); ++k)
        if (auto& column = draftColumns[k])
        {
            column->latest = *std::max_element (column->order.begin(), column->order.end());
            draft->columns[k] = std::move (column);
        }

    auto& layer = *layers[(size_t) layerIndex];
    std::shared_ptr<const Table> table = std::move (draft);
    draft = nullptr;
    current[(size_t) layerIndex].store (table.get(), std::memory_order_seq_cst);
    retired.push_back (std::move (layer.table));
    layer.table = std::move (table);
}

void ZoneIndex::freeRetired()
{
    // After the new tables were stored: a reader that still holds an old one
    // has it in its slot now.
    const auto* pinned = reading.load (std::memory_order_seq_cst);
    retired.erase (std::remove_if (retired.begin(), retired.end(), [&] (const auto& table) { return table.get() != pinned; }),
                   retired.end());
}
