/*
 * Checks how sample layers travel between state documents and zones. The first tests call
 * SampleLayerXml directly: read fills one new zone from one element, and the ReadContext supplies
 * the version, layer and folders that steer the conversion. The later tests give a KivCore a whole
 * document or a MIDI program change and look at its mapping lists. The layers are rebuilt by a
 * job, so the lists are read only after waitForJobs.
 */
#include <gtest/gtest.h>

#include "StateFixtures.h"
#include "state/KivPropertiesBase.h"
#include "state/SampleLayerXml.h"

using namespace statefixtures;

namespace
{
// The text must be well-formed, since the parsed element is used directly. Without a context the
// zone is read with the defaults of ReadContext.
MappedSample read (const juce::String& multisampleText, SampleLayerXml::ReadContext context = {})
{
    const auto element = juce::parseXML (multisampleText);
    MappedSample zone;
    SampleLayerXml::readZone (*element, zone, context);
    return zone;
}

/** A state document of a fresh instance with the given layer elements in its program. */
juce::XmlElement documentWithLayers (KivCore& core, const juce::String& layersText, const juce::String& version = "11")
{
    auto document = core.createStateXmlDefault();
    document.setAttribute ("version", version);
    auto* programElement = document.getChildByName ("programs")->getFirstChildElement();
    // The layers the fresh instance wrote have to go first, because getChildByName finds the first
    // match and an old samplelayer0 would hide the new one.
    for (int layer = 0; layer < 4; ++layer)
        programElement->removeChildElement (programElement->getChildByName ("samplelayer" + juce::String (layer)), true);
    // The wrapper element is needed because a document has a single root, while layersText may
    // hold several layers side by side.
    auto layers = juce::parseXML ("<l>" + layersText + "</l>");
    while (auto* child = layers->getFirstChildElement())
    {
        // Passing false detaches the child without deleting it, and addChildElement then hands it
        // to the program element. Taking the first child each time keeps the order and ends when
        // the wrapper is empty.
        layers->removeChildElement (child, false);
        programElement->addChildElement (child);
    }
    return document;
}
} // namespace

TEST (SampleLayers, AZoneWithoutAttributesTakesTheReadersDefaults)
{
    const auto zone = read ("<multisample/>");
    EXPECT_EQ (zone.lowkey, 0);
    EXPECT_EQ (zone.highkey, 127);
    EXPECT_EQ (zone.rootkey, 60);
    EXPECT_EQ (zone.velocitystart, 0);
    EXPECT_EQ (zone.velocityend, 127);
    EXPECT_EQ ((int) zone.stereoinverse, 1);
    EXPECT_EQ ((int) zone.track, 1);
    EXPECT_EQ ((int) zone.phaseinverse, 0);
    EXPECT_EQ (zone.filtercutoff, 1.0f);
    EXPECT_EQ (zone.filterhighpass, 0.0f);
    EXPECT_EQ (zone.filterkeyfollow, 0.5f);
    EXPECT_EQ (zone.grainwindowtype, 0.2f);
    EXPECT_EQ (zone.url, "");
}

TEST (SampleLayers, VelocityRangesSpanAtLeastElevenSteps)
{
    // Both ends count, so 50 to 60 is eleven steps and an end of 55 is moved up to 60. From 120
    // the end would be 130, so it stops at 127 and the start drops to 117 instead. Values outside
    // 0 to 127 are clipped, as -5 and 900 show.
    const struct
    {
        const char* attributes;
        int start, end;
    } cases[] = {
        { "velocitystart='120' velocityend='125'", 117, 127 },
        { "velocitystart='50' velocityend='55'", 50, 60 },
        { "velocitystart='-5' velocityend='40'", 0, 40 },
        { "velocitystart='30' velocityend='900'", 30, 127 },
    };
    for (const auto& c : cases)
    {
        const auto zone = read (juce::String ("<multisample ") + c.attributes + "/>");
        EXPECT_EQ (zone.velocitystart, c.start) << c.attributes;
        EXPECT_EQ (zone.velocityend, c.end) << c.attributes;
    }

    // Older documents kept the range per layer, as a fraction of 127.
    const auto layer = juce::parseXML ("<samplelayer1 velocitystartlayerb='0.5' velocityendlayerb='0.75'/>");
    SampleLayerXml::ReadContext context;
    context.layer = 1;
    context.sampleLayer = layer.get();
    const auto zone = read ("<multisample/>", context);
    EXPECT_EQ (zone.velocitystart, 64);
    EXPECT_EQ (zone.velocityend, 95);
}

TEST (SampleLayers, OlderDocumentsAreConvertedZoneByZone)
{
    SampleLayerXml::ReadContext old;
    old.version = 1.5;
    // In a document this old 100 is read as 99, both for a loop's end and, on the next line, for a
    // start that lies behind its end.
    EXPECT_EQ (read ("<multisample loopstartsample='0' loopendsample='100'/>", old).loopendsample, 99);
    EXPECT_EQ (read ("<multisample loopstartsample='100' loopendsample='50'/>", old).loopstartsample, 99);

    // Before 7.99 the filter and stretch settings came from the layer's parameters.
    const auto program = juce::parseXML ("<program filtermodec='0.4' samplestretchfollowc='0.6' lowPassc='1' highPassc='0'/>");
    old.version = 7.0;
    old.layer = 2;
    old.program = program.get();
    // The zone's own filtermode 3 and filtercutoff 0.2 must lose against the program's attributes
    // ending in c, the letter of layer 2: 0.4 becomes filter mode 2 and 0.6 becomes stretch mode
    // 1.
    const auto zone = read ("<multisample filtermode='3' filtercutoff='0.2'/>", old);
    EXPECT_EQ (zone.filtermode, 2);
    EXPECT_EQ (zone.stretchmode, 1);
    // The expected value is about 0.805, so lowPassc='1' is neither taken over as 1 nor replaced
    // by the zone's 0.2.
    EXPECT_NEAR (zone.filtercutoff, std::log (674.24603f) * 0.12365958f, 1e-6f) << "and then the newer filter curve";
    EXPECT_EQ (zone.filterhighpass, 0.0f);

    SampleLayerXml::ReadContext pasted;
    pasted.version = 99.0;
    // With a version this high the cutoff passes through unconverted, hence the exact comparison.
    EXPECT_EQ (read ("<multisample loopstartsample='0' loopendsample='100' filtercutoff='0.2'/>", pasted).filtercutoff, 0.2f);
}

TEST (SampleLayers, PathsAreStoredRelativeToThePresetAndFoundAgain)
{
    TempFolder folder;
    const auto presetFolder = folder.file ("F");
    const auto kick = writeSine (folder, "F/Drums/kick.wav", 100.0, 2000);
    const auto presets = folder.file ("presets");

    MappedSample zone;
    zone.url = kick.getFullPathName();
    juce::XmlElement multisamples ("multisamples");
    SampleLayerXml::writeZone (multisamples, zone, presetFolder.getFullPathName(), presets.getFullPathName(), false);
    const auto* written = multisamples.getFirstChildElement();
    EXPECT_EQ (written->getStringAttribute ("url"), "Drums/kick.wav");
    EXPECT_EQ (written->getStringAttribute ("urlRelativeToPresetDirectory"), "../F/Drums/kick.wav")
        << "the sample's place seen from the presets folder, also when url is relative";

    SampleLayerXml::ReadContext context;
    context.folder = presetFolder.getFullPathName();
    context.presetsFolder = presets.getFullPathName();
    EXPECT_EQ (read (written->toString(), context).url, kick.getFullPathName());
    // The C++ escape leaves a single backslash in the attribute, and the file is still found below
    // the preset's folder.
    EXPECT_EQ (read ("<multisample url='Drums\\kick.wav'/>", context).url, kick.getFullPathName())
        << "Windows separators";

    // Missing beside the preset, present where the presets folder says.
    const auto moved = writeSine (folder, "presets/Kits/kick.wav", 100.0, 2000);
    // There is no Gone/kick.wav in the preset's folder, so the second attribute decides, resolved
    // against the presets folder.
    EXPECT_EQ (read ("<multisample url='Gone/kick.wav' urlRelativeToPresetDirectory='Kits/kick.wav'/>", context).url,
               moved.getFullPathName());

    // A preset saved inside the presets folder and then copied elsewhere
    // without its samples still finds them where they stayed.
    const auto kit = writeSine (folder, "presets/Sub/Drums/snare.wav", 100.0, 2000);
    MappedSample snare;
    snare.url = kit.getFullPathName();
    juce::XmlElement inPresets ("multisamples");
    SampleLayerXml::writeZone (inPresets, snare, presets.getChildFile ("Sub").getFullPathName(),
                               presets.getFullPathName(), false);
    const auto* savedSnare = inPresets.getFirstChildElement();
    EXPECT_EQ (savedSnare->getStringAttribute ("url"), "Drums/snare.wav");
    EXPECT_EQ (savedSnare->getStringAttribute ("urlRelativeToPresetDirectory"), "Sub/Drums/snare.wav");
    SampleLayerXml::ReadContext copied;
    // Nothing exists in this folder, so Drums/snare.wav cannot be found beside the copied preset
    // and only Sub/Drums/snare.wav below the presets folder leads to the file.
    copied.folder = folder.file ("elsewhere").getFullPathName();
    copied.presetsFolder = presets.getFullPathName();
    EXPECT_EQ (read (savedSnare->toString(), copied).url, kit.getFullPathName());

    // Embedded and built-in urls are names, used as stored.
    context.samplesEmbedded = true;
    EXPECT_EQ (read ("<multisample url='C:/x/y.wav'/>", context).url, "C:/x/y.wav");
    // Switched off again so that the next line shows that isromsample alone keeps a url from being
    // resolved as a path.
    context.samplesEmbedded = false;
    EXPECT_EQ (read ("<multisample url='Saw' isromsample='1'/>", context).url, "Saw");
}

TEST (SampleLayers, TheJobRebuildsTheLayersItFindsAndSortsThem)
{
    TempFolder folder;
    const auto tone = writeSine (folder, "tone.wav", 220.0, 3000);
    KivCore core;

    // The low keys fall from 120 to 3 in steps of three, the reverse of the order expected
    // afterwards, so the check fails if the job does not sort.
    juce::String zones;
    for (int i = 0; i < 40; ++i)
        zones << "<multisample url='" << tone.getFullPathName() << "' lowkey='" << 120 - 3 * i << "' highkey='127'/>";
    auto document = documentWithLayers (core, "<samplelayer0><multisamples>" + zones + "</multisamples></samplelayer0>"
                                                  "<samplelayer3><multisamples><multisample url='Saw' isromsample='1'/></multisamples></samplelayer3>");
    core.restoreFromXml (&document, {}, {});
    ASSERT_TRUE (waitForJobs (core));

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    ASSERT_EQ (lists.getNumZones (0), 40);
    for (int i = 1; i < 40; ++i)
        EXPECT_LE (lists.getZone (0, i - 1)->lowkey, lists.getZone (0, i)->lowkey);
    // The length of tone.wav, which shows that the audio was loaded and not just the zone's
    // settings.
    EXPECT_EQ (lists.getZone (0, 0)->frameCount, 3000);
    EXPECT_EQ (lists.getNumZones (1), 0) << "a layer without its element stays empty";
    EXPECT_EQ (lists.getNumZones (2), 0);
    ASSERT_EQ (lists.getNumZones (3), 1);
    EXPECT_GT (lists.getZone (3, 0)->frameCount, 0);
    // The second entry is the built-in Saw of layer 3, which is pooled like a file.
    EXPECT_EQ (lists.getPoolSize(), 2) << "one entry per sample, shared by the forty zones";
}

TEST (SampleLayers, AnOfflineProgramChangeLoadsThePresetOnTheRenderingThread)
{
    TempFolder folder;
    KivCore core;
    auto& settings = *core.getProperties();
    settings.setPresetDirectory (folder.folder);
    settings.setMidiProgramChangeEnabled (true);

    // b is saved last, so finding the name a later on can only come from the program change.
    for (const char* name : { "a", "b" })
    {
        core.changeProgramName (0, name);
        set (core, ParameterIds::includewaveinpreset, 1.0f);
        auto file = folder.file (juce::String (name) + ".kivsmpl");
        ASSERT_TRUE (core.savePreset (file));
    }

    core.setNonRealtime (true);
    core.setRateAndBufferSizeDetails (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Program 0 is expected to pick a.kivsmpl. The note follows ten samples later in the same
    // block, so it meets the instance just after the change.
    midi.addEvent (juce::MidiMessage::programChange (1, 0), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 20);
    // As the wrappers call it: with the callback lock held.
    const auto process = [&] {
        const juce::ScopedLock sl (core.getCallbackLock());
        buffer.clear();
        core.processBlock (buffer, midi);
    };
    process();
    // Checked without waiting for jobs: offline, the name and path must already be in place when
    // processBlock returns.
    EXPECT_EQ (core.getProgramName(), "a");
    EXPECT_EQ (core.getCurrentPresetPath(), folder.file ("a.kivsmpl").getFullPathName());

    // The next blocks play while the restore's job rebuilds the layers.
    for (int block = 0; block < 20; ++block)
    {
        // Emptied so that the program change is not sent again with every further block.
        midi.clear();
        process();
    }
    // The zones can be counted only once the job is done, and offline mode is kept on until then.
    ASSERT_TRUE (waitForJobs (core));
    core.setNonRealtime (false);
    settings.setMidiProgramChangeEnabled (false);
    EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), 1);
}
