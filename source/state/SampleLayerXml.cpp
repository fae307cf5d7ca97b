#include "state/SampleLayerXml.h"

#include <cmath>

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

/** The reading of a url: a relative one below the preset's folder, then,
    when that is missing, the place below the presets folder that
    "urlRelativeToPresetDirectory" names. */
juce::String resolveUrl (juce::String url, const juce::XmlElement& multisample, const ReadContext& context)
{
    if (! isAbsolute (url) && isAbsolute (context.folder))
        url = juce::File (context.folder).getChildFile (url).getFullPathName();

    if (isAbsolute (url) && juce::File (url).exists())
        return url;

    const auto relative = toPlatformSeparators (multisample.getStringAttribute ("urlRelativeToPresetDirectory"));
    if (relative.isNotEmpty() && isAbsolute (context.presetsFolder))
    {
        const auto candidate = juce::File (context.presetsFolder).getChildFile (relative);
        if (candidate.exists())
            return candidate.getFullPathName();
    }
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
    auto* element = &multisamples.add ("multisample");

    juce::String url = zone.url;
    if (folder.isNotEmpty() && ! keepStoredPaths && zone.isromsample == 0 && isAbsolute (url) && isAbsolute (folder))
        url = juce::File (url).getRelativePathFrom (juce::File (folder));

    element->setAttribute ("url", url);
    // From the zone's own path: "url" may already be relative to the preset's folder.
    const bool besidePresets = isAbsolute (zone.url) && isAbsolute (presetsFolder);
    element->setAttribute ("urlRelativeToPresetDirectory",
                           besidePresets ? juce::File (zone.url).getRelativePathFrom (juce::File (presetsFolder))
                                         : juce::String());
    element->setAttribute ("rootkey", zone.rootkey);
    element->setAttribute ("lowkey", zone.lowkey);
    element->setAttribute ("highkey", zone.highkey);
    element->setAttribute ("loopstartsample", zone.loopstartsample);
    element->setAttribute ("loopendsample", zone.loopendsample);
    element->setAttribute ("startsample", zone.startsample);
    element->setAttribute ("endsample", zone.endsample);
    writeReal (*element, "fadeinsamples", zone.fadeinsamples);
    element->setAttribute ("loopenabled", zone.loopenabled != 0 ? 1 : 0);
    writeReal (*element, "volume", zone.volume);
    writeReal (*element, "detune", zone.detune);
    writeReal (*element, "transpose", zone.transpose);
    element->setAttribute ("isromsample", zone.isromsample != 0 ? 1 : 0);
    element->setAttribute ("slice", zone.slice != 0 ? 1 : 0);
    element->setAttribute ("reverse", zone.reverse != 0 ? 1 : 0);
    element->setAttribute ("phaseinverse", zone.phaseinverse != 0 ? 1 : 0);
    element->setAttribute ("stereoinverse", zone.stereoinverse != 0 ? 1 : 0);
    element->setAttribute ("track", zone.track != 0 ? 1 : 0);
    element->setAttribute ("pingpongloop", zone.pingpongloop != 0 ? 1 : 0);
    element->setAttribute ("mutegroup", zone.mutegroup);
    writeReal (*element, "attack", zone.attack);
    writeReal (*element, "release", zone.release);
    writeReal (*element, "pan", zone.pan);
    element->setAttribute ("velocitystart", zone.velocitystart);
    element->setAttribute ("velocityend", zone.velocityend);
    element->setAttribute ("filtermode", zone.filtermode);
    writeReal (*element, "filterhighpass", zone.filterhighpass);
    writeReal (*element, "filtercutoff", zone.filtercutoff);
    writeReal (*element, "filterresonance", zone.filterresonance);
    writeReal (*element, "filterkeyfollow", zone.filterkeyfollow);
    element->setAttribute ("stretchmode", zone.stretchmode);
    writeReal (*element, "stretchvalue", zone.stretchvalue);
    writeReal (*element, "stretchgrainsize", zone.stretchgrainsize);
    writeReal (*element, "grainpositionspread", zone.grainpositionspread);
    writeReal (*element, "grainpitchspread", zone.grainpitchspread);
    writeReal (*element, "graindensity", zone.graindensity);
    writeReal (*element, "grainstereospread", zone.grainstereospread);
    writeReal (*element, "grainwindowtype", zone.grainwindowtype);
    writeReal (*element, "graindirection", zone.graindirection);
    writeReal (*element, "grainrandomoctave", zone.grainrandomoctave);
}

void readZone (const juce::XmlElement& e, MappedSample& zone, const ReadContext& context)
{
    // Keys beyond MIDI's range would push the pitch out of any finite range;
    // positions are checked against the data once it is loaded.
    zone.rootkey = juce::jlimit (0, 127, readInt (e, "rootkey", 60));
    zone.lowkey = juce::jlimit (0, 127, readInt (e, "lowkey", 0));
    zone.highkey = juce::jlimit (0, 127, readInt (e, "highkey", 127));
    zone.loopstartsample = readInt (e, "loopstartsample", 0);
    zone.loopendsample = readInt (e, "loopendsample", zone.frameCount);
    zone.startsample = readInt (e, "startsample", 0);
    zone.endsample = readInt (e, "endsample", zone.frameCount);
    zone.fadeinsamples = juce::jlimit (0.0f, 2147483520.0f, readReal (e, "fadeinsamples", 0.0f));
    zone.loopenabled = readBool (e, "loopenabled", false) ? 1 : 0;
    zone.volume = juce::jlimit (0.0f, 64.0f, readReal (e, "volume", 1.0f));
    zone.detune = clamp01 (readReal (e, "detune", 0.5f));
    zone.transpose = clamp01 (readReal (e, "transpose", 0.5f));
    zone.isromsample = readBool (e, "isromsample", false) ? 1 : 0;
    zone.slice = readBool (e, "slice", false) ? 1 : 0;
    zone.reverse = readBool (e, "reverse", false) ? 1 : 0;
    zone.phaseinverse = readBool (e, "phaseinverse", false) ? 1 : 0;
    zone.stereoinverse = readBool (e, "stereoinverse", true) ? 1 : 0;
    zone.track = readBool (e, "track", true) ? 1 : 0;
    zone.pingpongloop = readBool (e, "pingpongloop", false) ? 1 : 0;
    zone.mutegroup = readInt (e, "mutegroup", 0);
    zone.attack = clamp01 (readReal (e, "attack", 0.0f));
    zone.release = clamp01 (readReal (e, "release", 0.0f));
    zone.pan = clamp01 (readReal (e, "pan", 0.5f));
    zone.updatePanGains();

    // Every zone spans at least eleven velocities.
    int start = e.hasAttribute ("velocitystart") ? readInt (e, "velocitystart", 0)
                                                 : layerVelocity (context, "velocitystartlayer", 0);
    start = juce::jmin (start, zone.velocityend - 10);
    start = juce::jmin (start, 127);
    if (start <= 0)
        start = 0;
    zone.velocitystart = start;
    int end = e.hasAttribute ("velocityend") ? readInt (e, "velocityend", 127)
                                             : layerVelocity (context, "velocityendlayer", 127);
    end = juce::jmax (end, start + 10);
    zone.velocityend = juce::jmin (end, 127);

    zone.filtermode = readInt (e, "filtermode", 0);
    zone.filterhighpass = clamp01 (readReal (e, "filterhighpass", 0.0f));
    zone.filtercutoff = clamp01 (readReal (e, "filtercutoff", 1.0f));
    zone.filterresonance = clamp01 (readReal (e, "filterresonance", 0.0f));
    zone.filterkeyfollow = clamp01 (readReal (e, "filterkeyfollow", 0.5f));
    zone.stretchmode = readInt (e, "stretchmode", 0);
    zone.stretchvalue = clamp01 (readReal (e, "stretchvalue", 0.5f));
    zone.stretchgrainsize = clamp01 (readReal (e, "stretchgrainsize", 0.0f));
    zone.grainpositionspread = clamp01 (readReal (e, "grainpositionspread", 0.0f));
    zone.grainpitchspread = clamp01 (readReal (e, "grainpitchspread", 0.0f));
    zone.graindensity = clamp01 (readReal (e, "graindensity", 0.0f));
    zone.grainstereospread = clamp01 (readReal (e, "grainstereospread", 0.0f));
    zone.grainwindowtype = clamp01 (readReal (e, "grainwindowtype", 0.2f));
    zone.graindirection = clamp01 (readReal (e, "graindirection", 0.0f));
    zone.grainrandomoctave = clamp01 (readReal (e, "grainrandomoctave", 0.0f));

    juce::String url = e.getStringAttribute ("url");
    if (! context.samplesEmbedded)
        url = toPlatformSeparators (url);
    if (zone.isromsample == 0 && ! context.samplesEmbedded && url.isNotEmpty())
        url = resolveUrl (url, e, context);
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
