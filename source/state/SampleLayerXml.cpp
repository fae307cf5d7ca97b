#include "state/SampleLayerXml.h"

#include <array>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "params/ParameterIds.h"
#include "samples/MappedSample.h"
#include "state/XmlValues.h"

namespace SampleLayerXml
{
namespace
{
using namespace XmlValues;

juce::String toPlatformSeparators (juce::String path)
{
    // A preset may come from the other platform: read either separator as this one's.
#if JUCE_WINDOWS
    return path.replaceCharacter ('/', '\\');
#else
    return path.replaceCharacter ('\\', '/');
#endif
}

bool isAbsolute (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path);
}

/** The attributes of a "multisample" element that readZone reads. */
enum class Name
{
    rootkey, lowkey, highkey, loopstartsample, loopendsample, startsample, endsample, fadeinsamples, loopenabled,
    volume, detune, transpose, isromsample, slice, reverse, phaseinverse, stereoinverse, track, pingpongloop,
    mutegroup, attack, release, pan, velocitystart, velocityend, filtermode, filterhighpass, filtercutoff,
    filterresonance, filterkeyfollow, stretchmode, stretchvalue, stretchgrainsize, grainpositionspread,
    grainpitchspread, graindensity, grainstereospread, grainwindowtype, graindirection, grainrandomoctave, url,
    urlRelativeToPresetDirectory, count
};

/** The names of a zone's attributes, as identifiers of the framework's pool.
    The parser takes every attribute name from that pool too, so a stored
    name is one of ours exactly when it is the same pooled text: it is found
    by the address of its characters, with no hash of the text and no
    comparison of letters. A name that is not found that way (one the pool
    never gave out) is compared by its letters, so the answer never depends
    on how the element was made. */
class ZoneNames
{
public:
    static const ZoneNames& get()
    {
        static const ZoneNames names;
        return names;
    }

    const juce::Identifier& operator[] (Name name) const { return identifiers[(size_t) name]; }

    /** The name's slot, or -1 for a name the zone reader does not read. */
    int find (const juce::Identifier& name) const noexcept
    {
        const void* key = name.getCharPointer().getAddress();
        for (size_t i = bucketOf (key);; i = (i + 1) % buckets)
        {
            if (keys[i] == key)
                return slots[i];
            if (keys[i] == nullptr)
                break;
        }
        for (size_t slot = 0; slot < identifiers.size(); ++slot)
            if (identifiers[slot].toString() == name.toString())
                return (int) slot;
        return -1;
    }

private:
    ZoneNames()
    {
        const char* const texts[] = {
            "rootkey", "lowkey", "highkey", "loopstartsample", "loopendsample", "startsample", "endsample",
            "fadeinsamples", "loopenabled", "volume", "detune", "transpose", "isromsample", "slice", "reverse",
            "phaseinverse", "stereoinverse", "track", "pingpongloop", "mutegroup", "attack", "release", "pan",
            "velocitystart", "velocityend", "filtermode", "filterhighpass", "filtercutoff", "filterresonance",
            "filterkeyfollow", "stretchmode", "stretchvalue", "stretchgrainsize", "grainpositionspread",
            "grainpitchspread", "graindensity", "grainstereospread", "grainwindowtype", "graindirection",
            "grainrandomoctave", "url", "urlRelativeToPresetDirectory",
        };
        static_assert (std::size (texts) == (size_t) Name::count, "a text for every name");
        for (size_t slot = 0; slot < identifiers.size(); ++slot)
        {
            identifiers[slot] = juce::Identifier (texts[slot]);
            const void* key = identifiers[slot].getCharPointer().getAddress();
            auto i = bucketOf (key);
            while (keys[i] != nullptr)
                i = (i + 1) % buckets;
            keys[i] = key;
            slots[i] = (int) slot;
        }
    }

    // Well over twice the names: a probe rarely goes past its first bucket.
    static constexpr size_t buckets = 128;

    static size_t bucketOf (const void* key) noexcept
    {
        auto bits = (uint64_t) (uintptr_t) key;
        bits ^= bits >> 29;
        return (size_t) ((bits * 0x9e3779b97f4a7c15ull) >> 57);
    }

    std::array<juce::Identifier, (size_t) Name::count> identifiers;
    std::array<const void*, buckets> keys {};
    std::array<int, buckets> slots {};
};

/** A zone element's attributes, found in one walk of its list instead of a
    walk (and a name made) for every attribute read: a document of thousands
    of zones reads some fifty of them for each. Reads as XmlValues does; the
    first of two attributes of one name counts, as for the framework's lookup. */
class ZoneAttributes
{
public:
    explicit ZoneAttributes (const juce::XmlElement& element)
    {
        const auto& names = ZoneNames::get();
        for (XmlValues::AttributeWalk walk (element); walk.next();)
        {
            const int slot = names.find (walk.name());
            if (slot >= 0 && values[(size_t) slot] == nullptr)
                values[(size_t) slot] = &walk.value();
        }
    }

    bool has (Name name) const { return get (name) != nullptr; }

    int readInt (Name name, int fallback) const
    {
        const auto* value = get (name);
        return value != nullptr ? XmlValues::parseInt (*value) : fallback;
    }

    float readReal (Name name, float fallback) const
    {
        const auto* value = get (name);
        return value != nullptr ? XmlValues::parseReal (*value, fallback) : fallback;
    }

    bool readBool (Name name, bool fallback) const
    {
        const auto* value = get (name);
        return value != nullptr ? XmlValues::parseBool (*value) : fallback;
    }

    juce::String readText (Name name) const
    {
        const auto* value = get (name);
        return value != nullptr ? *value : juce::String();
    }

private:
    const juce::String* get (Name name) const { return values[(size_t) name]; }

    std::array<const juce::String*, (size_t) Name::count> values {};
};

/** The reading of a url: a relative one below the preset's folder, then,
    when that is missing, the place below the presets folder that
    "urlRelativeToPresetDirectory" names. */
juce::String resolveUrl (juce::String url, const juce::String& storedRelative, ZoneReader::Folders& folders)
{
    if (! isAbsolute (url) && folders.presetFolderIsAbsolute)
        url = folders.presetFolder.resolve (url);

    const auto relative = toPlatformSeparators (storedRelative);
    if (relative.isEmpty() || ! folders.presetsFolderIsAbsolute)
        return url;

    // A document restored where it was saved names the same file both ways:
    // then the answer is the url whatever is there, and an instrument of
    // thousands of zones spends no look at the file system on it.
    const auto candidate = folders.presetsFolder.resolve (relative);
    if (candidate == url)
        return url;

    if (isAbsolute (url) && juce::File (url).exists())
        return url;
    if (juce::File (candidate).exists())
        return candidate;
    return url;
}

float clamp01 (float value)
{
    return juce::jlimit (0.0f, 1.0f, value);
}

/** The old per-layer velocity (0 to 1) as a MIDI velocity. */
int layerVelocity (const ReadContext& context, const char* name, int fallback)
{
    if (context.sampleLayer == nullptr)
        return fallback;
    const auto attribute = juce::String (name) + layerSuffixes[(size_t) context.layer];
    if (! context.sampleLayer->hasAttribute (attribute))
        return fallback;
    const double value = readDouble (*context.sampleLayer, attribute, 0.0);
    return juce::jlimit (0, 127, truncate (value * 127.0 + 0.5));
}

/** The zone filter's low- and high-pass settings as older documents spelled them. */
float upgradeFilterSetting (float x)
{
    const float q = (x * x) * (x * x);
    if (q * 22050.0f > 0.0f)
        return juce::jmin (juce::jmax (std::log (q * 674.24603f) * 0.12365958f, 0.0f), 1.0f);
    return 0.0f;
}

juce::String oldLayerParameter (const juce::String& idOfLayerA, int layer)
{
    return idOfLayerA.dropLastCharacters (1) + layerSuffixes[(size_t) layer];
}
} // namespace

namespace
{
/** A zone's attributes on a fresh element. Every name comes once, so they
    are appended without setAttribute's search of the list for an earlier
    one (a zone has some fifty); the texts are what setAttribute writes. */
class ZoneWriter
{
public:
    ZoneWriter (juce::XmlElement& element, XmlValues::RealTexts& r) : appender (element), reals (r) {}

    void text (Name name, const juce::String& value) { appender.append (names[name], value); }
    void integer (Name name, int value) { appender.append (names[name], XmlValues::integerText (value)); }
    void real (Name name, float value) { appender.append (names[name], reals.get (value)); }

private:
    XmlValues::AttributeAppender appender;
    XmlValues::RealTexts& reals;
    const ZoneNames& names = ZoneNames::get();
};
} // namespace

juce::String layerTag (int layer)
{
    return "samplelayer" + juce::String (layer);
}

void writeZone (juce::XmlElement& multisamples, const MappedSample& zone, const juce::String& folder,
                const juce::String& presetsFolder, bool keepStoredPaths)
{
    XmlValues::ChildList children (multisamples);
    writeZone (children, zone, folder, presetsFolder, keepStoredPaths);
}

void writeZone (XmlValues::ChildList& multisamples, const MappedSample& zone, const juce::String& folder,
                const juce::String& presetsFolder, bool keepStoredPaths)
{
    static const juce::Identifier tag ("multisample");
    ZoneWriter w (multisamples.add (tag), multisamples.reals());

    juce::String url = zone.url;
    if (folder.isNotEmpty() && ! keepStoredPaths && zone.isromsample == 0 && isAbsolute (url) && isAbsolute (folder))
        url = juce::File (url).getRelativePathFrom (juce::File (folder));

    w.text (Name::url, url);
    // From the zone's own path: "url" may already be relative to the preset's folder.
    const bool besidePresets = isAbsolute (zone.url) && isAbsolute (presetsFolder);
    w.text (Name::urlRelativeToPresetDirectory,
            besidePresets ? juce::File (zone.url).getRelativePathFrom (juce::File (presetsFolder)) : juce::String());
    w.integer (Name::rootkey, zone.rootkey);
    w.integer (Name::lowkey, zone.lowkey);
    w.integer (Name::highkey, zone.highkey);
    w.integer (Name::loopstartsample, zone.loopstartsample);
    w.integer (Name::loopendsample, zone.loopendsample);
    w.integer (Name::startsample, zone.startsample);
    w.integer (Name::endsample, zone.endsample);
    w.real (Name::fadeinsamples, zone.fadeinsamples);
    w.integer (Name::loopenabled, zone.loopenabled != 0 ? 1 : 0);
    w.real (Name::volume, zone.volume);
    w.real (Name::detune, zone.detune);
    w.real (Name::transpose, zone.transpose);
    w.integer (Name::isromsample, zone.isromsample != 0 ? 1 : 0);
    w.integer (Name::slice, zone.slice != 0 ? 1 : 0);
    w.integer (Name::reverse, zone.reverse != 0 ? 1 : 0);
    w.integer (Name::phaseinverse, zone.phaseinverse != 0 ? 1 : 0);
    w.integer (Name::stereoinverse, zone.stereoinverse != 0 ? 1 : 0);
    w.integer (Name::track, zone.track != 0 ? 1 : 0);
    w.integer (Name::pingpongloop, zone.pingpongloop != 0 ? 1 : 0);
    w.integer (Name::mutegroup, zone.mutegroup);
    w.real (Name::attack, zone.attack);
    w.real (Name::release, zone.release);
    w.real (Name::pan, zone.pan);
    w.integer (Name::velocitystart, zone.velocitystart);
    w.integer (Name::velocityend, zone.velocityend);
    w.integer (Name::filtermode, zone.filtermode);
    w.real (Name::filterhighpass, zone.filterhighpass);
    w.real (Name::filtercutoff, zone.filtercutoff);
    w.real (Name::filterresonance, zone.filterresonance);
    w.real (Name::filterkeyfollow, zone.filterkeyfollow);
    w.integer (Name::stretchmode, zone.stretchmode);
    w.real (Name::stretchvalue, zone.stretchvalue);
    w.real (Name::stretchgrainsize, zone.stretchgrainsize);
    w.real (Name::grainpositionspread, zone.grainpositionspread);
    w.real (Name::grainpitchspread, zone.grainpitchspread);
    w.real (Name::graindensity, zone.graindensity);
    w.real (Name::grainstereospread, zone.grainstereospread);
    w.real (Name::grainwindowtype, zone.grainwindowtype);
    w.real (Name::graindirection, zone.graindirection);
    w.real (Name::grainrandomoctave, zone.grainrandomoctave);
}

ChildPaths::ChildPaths (const juce::File& f) : folder (f) {}

juce::String ChildPaths::resolve (const juce::String& relative)
{
#if ! JUCE_WINDOWS
    // The framework resolves the leading "../" against the folder, joins the
    // rest and then removes "x/.." pairs and doubled separators from the
    // whole path. A last component that is a plain name (no dot or tilde in
    // front, which a path reduced to its name would read as a place of its
    // own) comes through all of that as it went in: the path is the folder
    // part's answer with the name in place of any other plain name.
    const auto separator = juce::File::getSeparatorChar();
    const int lastSeparator = relative.lastIndexOfChar (separator);
    if (lastSeparator > 0 && ! juce::File::isAbsolutePath (relative))
    {
        const auto name = relative.substring (lastSeparator + 1);
        const auto first = name[0];
        if (first != 0 && first != '.' && first != '~')
        {
            const auto folderPart = relative.substring (0, lastSeparator + 1);
            if (folderPart != lastFolderPart || lastPrefix.isEmpty())
            {
                const auto probe = folder.getChildFile (folderPart + "x").getFullPathName();
                lastFolderPart = folderPart;
                lastPrefix = probe.endsWith (juce::String::charToString (separator) + "x") ? probe.dropLastCharacters (1)
                                                                                       : juce::String();
            }
            if (lastPrefix.isNotEmpty())
                return lastPrefix + name;
        }
    }
#endif
    return folder.getChildFile (relative).getFullPathName();
}

ZoneReader::ZoneReader (const ReadContext& c) : context (c)
{
    // Parsed once for the layer rather than once per zone: the same text
    // gives the same place every time.
    folders.presetFolderIsAbsolute = isAbsolute (context.folder);
    if (folders.presetFolderIsAbsolute)
        folders.presetFolder = ChildPaths (juce::File (context.folder));
    folders.presetsFolderIsAbsolute = isAbsolute (context.presetsFolder);
    if (folders.presetsFolderIsAbsolute)
        folders.presetsFolder = ChildPaths (juce::File (context.presetsFolder));
}

void readZone (const juce::XmlElement& multisample, MappedSample& zone, const ReadContext& context)
{
    ZoneReader (context).read (multisample, zone);
}

void ZoneReader::read (const juce::XmlElement& e, MappedSample& zone) const
{
    const ZoneAttributes a (e);
    // Keys beyond MIDI's range would push the pitch out of any finite range;
    // positions are checked against the data once it is loaded.
    zone.rootkey = juce::jlimit (0, 127, a.readInt (Name::rootkey, 60));
    zone.lowkey = juce::jlimit (0, 127, a.readInt (Name::lowkey, 0));
    zone.highkey = juce::jlimit (0, 127, a.readInt (Name::highkey, 127));
    zone.loopstartsample = a.readInt (Name::loopstartsample, 0);
    zone.loopendsample = a.readInt (Name::loopendsample, zone.frameCount);
    zone.startsample = a.readInt (Name::startsample, 0);
    zone.endsample = a.readInt (Name::endsample, zone.frameCount);
    zone.fadeinsamples = juce::jlimit (0.0f, 2147483520.0f, a.readReal (Name::fadeinsamples, 0.0f));
    zone.loopenabled = a.readBool (Name::loopenabled, false) ? 1 : 0;
    zone.volume = juce::jlimit (0.0f, 64.0f, a.readReal (Name::volume, 1.0f));
    zone.detune = clamp01 (a.readReal (Name::detune, 0.5f));
    zone.transpose = clamp01 (a.readReal (Name::transpose, 0.5f));
    zone.isromsample = a.readBool (Name::isromsample, false) ? 1 : 0;
    zone.slice = a.readBool (Name::slice, false) ? 1 : 0;
    zone.reverse = a.readBool (Name::reverse, false) ? 1 : 0;
    zone.phaseinverse = a.readBool (Name::phaseinverse, false) ? 1 : 0;
    zone.stereoinverse = a.readBool (Name::stereoinverse, true) ? 1 : 0;
    zone.track = a.readBool (Name::track, true) ? 1 : 0;
    zone.pingpongloop = a.readBool (Name::pingpongloop, false) ? 1 : 0;
    zone.mutegroup = a.readInt (Name::mutegroup, 0);
    zone.attack = clamp01 (a.readReal (Name::attack, 0.0f));
    zone.release = clamp01 (a.readReal (Name::release, 0.0f));
    zone.pan = clamp01 (a.readReal (Name::pan, 0.5f));
    zone.updatePanGains();

    // Every zone spans at least eleven velocities.
    int start = a.has (Name::velocitystart) ? a.readInt (Name::velocitystart, 0)
                                            : layerVelocity (context, "velocitystartlayer", 0);
    start = juce::jmin (start, zone.velocityend - 10);
    start = juce::jmin (start, 127);
    if (start <= 0)
        start = 0;
    zone.velocitystart = start;
    int end = a.has (Name::velocityend) ? a.readInt (Name::velocityend, 127)
                                        : layerVelocity (context, "velocityendlayer", 127);
    end = juce::jmax (end, start + 10);
    zone.velocityend = juce::jmin (end, 127);

    zone.filtermode = a.readInt (Name::filtermode, 0);
    zone.filterhighpass = clamp01 (a.readReal (Name::filterhighpass, 0.0f));
    zone.filtercutoff = clamp01 (a.readReal (Name::filtercutoff, 1.0f));
    zone.filterresonance = clamp01 (a.readReal (Name::filterresonance, 0.0f));
    zone.filterkeyfollow = clamp01 (a.readReal (Name::filterkeyfollow, 0.5f));
    zone.stretchmode = a.readInt (Name::stretchmode, 0);
    zone.stretchvalue = clamp01 (a.readReal (Name::stretchvalue, 0.5f));
    zone.stretchgrainsize = clamp01 (a.readReal (Name::stretchgrainsize, 0.0f));
    zone.grainpositionspread = clamp01 (a.readReal (Name::grainpositionspread, 0.0f));
    zone.grainpitchspread = clamp01 (a.readReal (Name::grainpitchspread, 0.0f));
    zone.graindensity = clamp01 (a.readReal (Name::graindensity, 0.0f));
    zone.grainstereospread = clamp01 (a.readReal (Name::grainstereospread, 0.0f));
    zone.grainwindowtype = clamp01 (a.readReal (Name::grainwindowtype, 0.2f));
    zone.graindirection = clamp01 (a.readReal (Name::graindirection, 0.0f));
    zone.grainrandomoctave = clamp01 (a.readReal (Name::grainrandomoctave, 0.0f));

    juce::String url = a.readText (Name::url);
    if (! context.samplesEmbedded)
        url = toPlatformSeparators (url);
    if (zone.isromsample == 0 && ! context.samplesEmbedded && url.isNotEmpty())
        url = resolveUrl (url, a.readText (Name::urlRelativeToPresetDirectory), folders);
    zone.url = url;

    // Before 1.79 loop ends were stored one frame past the loop.
    if (context.version < 1.79)
    {
        if (zone.loopstartsample < zone.loopendsample)
            zone.loopendsample = juce::jmax (zone.loopendsample, 1) - 1;
        else
            zone.loopstartsample = juce::jmax (zone.loopstartsample, 1) - 1;
    }

    // Before 7.99 the filter and stretch settings belonged to the layer.
    if (context.version < 7.99 && context.program != nullptr)
    {
        const auto old = [&] (const juce::String& idOfLayerA) {
            return readDouble (*context.program, oldLayerParameter (idOfLayerA, context.layer), 0.0);
        };
        zone.filtermode = truncate (old (ParameterIds::filtermodea) * 5.0);
        zone.stretchmode = truncate (old (ParameterIds::samplestretchfollowa) * 2.0);
        zone.filterhighpass = clamp01 ((float) old (ParameterIds::highPassa));
        zone.filtercutoff = clamp01 ((float) old (ParameterIds::lowPassa));
        zone.filterresonance = clamp01 ((float) old (ParameterIds::resonancea));
    }

    if (context.version < 10.99 && zone.filtermode != 1)
    {
        zone.filtercutoff = upgradeFilterSetting (zone.filtercutoff);
        zone.filterhighpass = upgradeFilterSetting (zone.filterhighpass);
    }
}
} // namespace SampleLayerXml
