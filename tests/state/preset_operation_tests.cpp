#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "StateFixtures.h"
#include "../common/RawFileNames.h"
#include "../common/TestHelpers.h"
#include "engine/KivMpeProcessor.h"
#include "state/KivProperties.h"

using namespace statefixtures;
namespace id = ParameterIds;

namespace
{
/** An instance with four layers of WAV zones, a matrix, voice tunings and a tuning table. */
struct RichInstance
{
    TempFolder folder;
    KivCore core;

    RichInstance()
    {
        for (int layer = 0; layer < 4; ++layer)
        {
            juce::Array<juce::File> files;
            for (int i = 0; i < 3; ++i)
                files.add (writeSine (folder, "layer" + juce::String (layer) + "/tone" + juce::String (i) + ".wav",
                                      110.0 * (layer + 1) + 30.0 * i, 22050));
            mapFiles (core, layer, files);
            set (core, layerIdentifier ("sampleenabled", layer), 1.0f);
        }
        core.getParamHelper()->setMatrixTarget (2, 7);
        core.getParamHelper()->setMatrixSource (2, 4);
        set (core, id::mod_amount_index_start_2, 0.8f);
        auto& tunings = core.getSynthEngine()->getVoiceController().voiceTuningSet;
        tunings.tunings[3].detune = 0.7f;
        tunings.tunings[3].update();
        core.getParams()->microTuning.tuningTable[61] = 61.5f;
        core.getParams()->microTuning.tuningFileName = "quarter.tun";
        set (core, id::volume, 0.7f);
        core.changeProgramName (0, "Rich");
    }
};

juce::String layersOf (const juce::XmlElement& document)
{
    juce::String text;
    for (int layer = 0; layer < 4; ++layer)
        text << program (document)->getChildByName ("samplelayer" + juce::String (layer))->toString();
    return text;
}

/** A state block around any text, as the framework writes one. */
juce::MemoryBlock blockOf (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return block;
}

/** The smallest stack hosts give a thread that restores state. The deep
    documents' test (each read 200 levels deep before it is refused) needs
    about 85 KB of it in Release, about 340 KB under AddressSanitizer. */
constexpr size_t hostStackBytes = kivtest::stackInProportion (256 * 1024);

juce::String nested (int depth, const juce::String& root = "kiv")
{
    std::string text = "<" + root.toStdString() + " version=\"11\"><programs><program programname=\"Deep\">";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return juce::String (text + "</program></programs></" + root.toStdString() + ">");
}
} // namespace

TEST (PresetOperations, AHostProjectComesBackIdenticalAndSoundsTheSame)
{
    RichInstance original;
    const auto block = stateOf (original.core);
    const auto before = renderNote (original.core, 60);

    KivCore fresh;
    restore (fresh, block);
    EXPECT_EQ (stateOf (fresh), block) << "while the job runs, the restored layers are written";
    ASSERT_TRUE (waitForJobs (fresh));
    EXPECT_EQ (stateOf (fresh), block) << "and once it has built them";

    for (int layer = 0; layer < 4; ++layer)
    {
        auto& lists = fresh.getAudioDataLoader()->getMappingLists();
        ASSERT_EQ (lists.getNumZones (layer), 3);
        EXPECT_EQ (lists.getZone (layer, 1)->frameCount, 22050);
    }
    EXPECT_EQ ((int) fresh.getParamHelper()->matrixTargets[2], 7);
    EXPECT_FLOAT_EQ (fresh.getParams()->microTuning.tuningTable[61], 61.5f);
    EXPECT_EQ (fresh.getParams()->microTuning.tuningFileName, "quarter.tun");
    EXPECT_FLOAT_EQ (fresh.getSynthEngine()->getVoiceController().voiceTuningSet.tunings[3].detune, 0.7f);
    EXPECT_EQ (fresh.getProgramName(), "Rich");

    const auto after = renderNote (fresh, 60);
    ASSERT_GT (rms (before), 0.01f);
    juce::AudioBuffer<float> difference (after);
    for (int c = 0; c < 2; ++c)
        difference.addFrom (c, 0, before, c, 0, before.getNumSamples(), -1.0f);
    EXPECT_LT (rms (difference), 1e-4f * rms (before) + 1e-6f) << "the restored instrument renders the same";
}

// The locks belong to the host's project: it brings them back as saved, while
// a preset file leaves them as the user set them.
TEST (PresetOperations, AHostProjectKeepsItsLocksAndAPresetNeverChangesThem)
{
    const juce::String* const locks[] = { &id::masterlock, &id::filterlock, &id::matrixlock,
                                          &id::daclock,    &id::eqlock,     &id::delaylock,
                                          &id::reverblock, &id::choruslock, &id::midilearnlock };
    RichInstance original;
    for (auto* lock : locks)
        set (original.core, *lock, 1.0f);
    original.core.getParams()->midiLearnMap[20] = 7;
    const auto block = stateOf (original.core);

    KivCore fresh;
    fresh.getParams()->midiLearnMap[20] = 3;
    ASSERT_TRUE (fresh.restoreStateBlock (block.getData(), (int) block.getSize()));
    ASSERT_TRUE (waitForJobs (fresh));
    EXPECT_TRUE (stateOf (fresh) == block) << "save, load into a fresh instance, save: the same bytes";
    for (auto* lock : locks)
        EXPECT_EQ (value (fresh, *lock), 1.0f) << *lock;
    for (int section = 0; section < Params::numSectionLocks; ++section)
        EXPECT_TRUE (fresh.getParams()->sectionLocks[(size_t) section].load()) << section;
    EXPECT_TRUE (fresh.getParams()->midiLearnLock.load());
    EXPECT_EQ (fresh.getParams()->midiLearnMap[20], 7) << "the locks close after the whole project applied";
    EXPECT_FLOAT_EQ (value (fresh, id::volume), 0.7f);
    for (auto* oneShot : { &id::panic, &id::presetup, &id::presetdown, &id::midilearn, &id::midilearndelete })
        EXPECT_EQ (value (fresh, *oneShot), 0.0f) << *oneShot;

    // A project saved with everything open opens the locks of the instance it is loaded into.
    KivCore open;
    restore (fresh, stateOf (open));
    ASSERT_TRUE (waitForJobs (fresh));
    for (auto* lock : locks)
        EXPECT_EQ (value (fresh, *lock), 0.0f) << *lock;

    // Presets: a saved lock never reaches the instance that loads the file.
    TempFolder folder;
    auto file = folder.file ("locked.kivsmpl");
    ASSERT_TRUE (original.core.savePreset (file));
    KivCore loader;
    ASSERT_TRUE (loader.loadPreset (file, true));
    ASSERT_TRUE (waitForJobs (loader));
    for (auto* lock : locks)
        EXPECT_EQ (value (loader, *lock), 0.0f) << *lock;
    set (loader, id::eqlock, 1.0f);
    auto openFile = folder.file ("open.kivsmpl");
    ASSERT_TRUE (open.savePreset (openFile));
    ASSERT_TRUE (loader.loadPreset (openFile, true));
    ASSERT_TRUE (waitForJobs (loader));
    EXPECT_EQ (value (loader, id::eqlock), 1.0f);
}

TEST (PresetOperations, PresetFilesWithAndWithoutEmbeddedSamples)
{
    for (bool embed : { false, true })
    {
        SCOPED_TRACE (embed ? "embedded" : "by path");
        RichInstance original;
        set (original.core, id::includewaveinpreset, embed ? 1.0f : 0.0f);
        const auto presets = original.folder.file ("presets");
        presets.createDirectory();

        auto file = presets.getChildFile ("a.xml");
        ASSERT_TRUE (original.core.savePreset (file));
        EXPECT_EQ (file.getFileName(), "a.xml.kivsmpl");
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (original.core.getProgramName(), "a.xml");
        EXPECT_EQ (original.core.getCurrentPresetPath(), file.getFullPathName());
        EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml")) << "the framework's text form with its header";

        // Paths are relative to the preset's folder: moving both keeps the zones.
        const auto text = file.loadFileAsString();
        EXPECT_EQ (text.contains ("url=\"../layer0/tone0.wav\""), ! embed);
        if (embed)
            original.folder.file ("layer2").deleteRecursively(); // the samples travel inside the file

        KivCore loaded;
        ASSERT_TRUE (loaded.loadPreset (file, true));
        ASSERT_TRUE (waitForJobs (loaded));
        EXPECT_EQ (loaded.getProgramName(), "a.xml");
        EXPECT_EQ (loaded.getCurrentPresetPath(), file.getFullPathName());
        auto& lists = loaded.getAudioDataLoader()->getMappingLists();
        ASSERT_EQ (lists.getNumZones (2), 3);
        EXPECT_EQ (lists.getZone (2, 0)->frameCount, 22050);
        EXPECT_GT (rms (renderNote (loaded, 40)), 0.01f);

        auto second = presets.getChildFile ("b.kivsmpl");
        ASSERT_TRUE (loaded.savePreset (second));
        EXPECT_EQ (second.getFileName(), "b.kivsmpl");
        EXPECT_EQ (loaded.getProgramName(), "b");
    }
}

TEST (PresetOperations, AZoneGivenANameThatIsNotTextStaysEmptyAndSavesNoPath)
{
    TempFolder folder;
    const kivtest::rawnames::Cleanup cleanup (folder.folder);
    const auto tone = writeSine (folder, "tone.wav", 440.0, 2205);
    for (const char* raw : { "Snare\xe9.wav", "Tom\xff\xfe.wav" })
        for (const bool heldASample : { false, true })
        {
            SCOPED_TRACE (juce::String (raw).quoted() + (heldASample ? " over a sample" : " into a new zone"));
            ASSERT_TRUE (kivtest::rawnames::copyTo (tone, folder.folder, raw));
            KivCore core;
            auto& loader = *core.getAudioDataLoader();
            if (heldASample)
                mapFiles (core, 0, { tone });
            else
                loader.addMappedSample (0);
            auto* zone = loader.getMappingLists().getZone (0, 0);

            // The path as the framework reads it from a chooser or a drop.
            const juce::String path (juce::CharPointer_UTF8 (kivtest::rawnames::below (folder.folder, raw).c_str()));
            loader.loadSampleOrRom (path, zone, true);
            ASSERT_TRUE (waitForJobs (core));
            EXPECT_EQ (zone->statusText, "Name cannot be stored: rename the file");
            EXPECT_EQ (zone->frameCount, 0);
            EXPECT_EQ (zone->url, "");

            auto preset = folder.file ("saved.kivsmpl");
            ASSERT_TRUE (core.savePreset (preset));
            const auto document = juce::parseXML (preset);
            ASSERT_NE (document, nullptr);
            const auto* layer = program (*document)->getChildByName ("samplelayer0");
            ASSERT_NE (layer, nullptr);
            ASSERT_NE (layer->getChildByName ("multisamples"), nullptr);
            const auto* stored = layer->getChildByName ("multisamples")->getChildByName ("multisample");
            ASSERT_NE (stored, nullptr);
            EXPECT_EQ (stored->getStringAttribute ("url"), "") << "no path that leads to another file";
            EXPECT_EQ (stored->getStringAttribute ("urlRelativeToPresetDirectory"), "");
        }
}

TEST (PresetOperations, AFailedSaveIsReportedAndKeepsThePaths)
{
    TempFolder folder;
    KivCore core;
    core.getParams()->currentPresetPath = "/presets/old.kivsmpl";
    folder.file ("not-a-folder").replaceWithText ("x");
    auto file = folder.file ("not-a-folder").getChildFile ("p.kivsmpl");
    EXPECT_FALSE (core.savePreset (file));
    EXPECT_EQ (core.getCurrentPresetPath(), "/presets/old.kivsmpl");
    EXPECT_EQ (core.getParamHelper()->presetPath, "");
}

TEST (PresetOperations, UnusableDocumentsChangeNothing)
{
    TempFolder folder;
    RichInstance instance;
    auto& core = instance.core;
    const auto before = stateOf (core);

    const juce::String texts[] = {
        "",
        "not xml at all",
        "<other version=\"11\"><programs><program volume=\"1\"/></programs></other>",
        "<KIV version=\"11\"><programs><program volume=\"1\"/></programs></KIV>",
        "<kiv version=\"11\"><Programs><program volume=\"1\"/></Programs></kiv>",
        "<kiv version=\"11\"><programs><Program volume=\"1\"/></programs></kiv>",
        "<kiv version=\"11\"><programs/></kiv>",
        "<kiv version=\"11\"/>",
        nested (30000),
        "<!DOCTYPE kiv [<!ENTITY e \"<a>&e;</a>\">]><kiv><programs><program>&e;</program></programs></kiv>",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 60));
        core.setStateInformation (nullptr, 0);
        const auto block = blockOf (text);
        EXPECT_FALSE (core.restoreStateBlock (block.getData(), (int) block.getSize())) << "and the host is told";
        const auto file = folder.file ("p.kivsmpl");
        file.replaceWithText (text);
        const auto loaded = core.loadPreset (file, true);
        EXPECT_EQ (loaded.getErrorMessage(), "Could not load " + file.getFullPathName() + ": the file is damaged or not a preset");
        EXPECT_EQ (core.getCurrentPresetPath(), juce::String()) << "nor does the file become the current preset";
        EXPECT_EQ (core.getParamHelper()->presetPath, juce::String());
        ASSERT_TRUE (waitForJobs (core));
        EXPECT_TRUE (stateOf (core) == before);
    }
}

TEST (PresetOperations, DeepDocumentsAreRefusedOnASmallStack)
{
    // A host thread of 256 KB (hostStackBytes): the framework's recursive
    // parser would overflow it.
    TempFolder folder;
    KivCore core;
    const auto before = stateOf (core);
    const auto deep = nested (30000);
    const auto deepFile = folder.file ("deep.kivsmpl");
    deepFile.replaceWithText (deep);

    runOnSmallStack (hostStackBytes, [&] {
        const auto block = blockOf (deep);
        core.setStateInformation (block.getData(), (int) block.getSize());
        core.loadPreset (deepFile, true);

        // A bank of deep presets, with a bank root in other case and in the right case.
        auto& settings = *core.getProperties();
        settings.presetsFolderNeedsContent = true;
        for (const juce::String root : { "Programs", "programs" })
        {
            const auto bank = "<" + root + ">" + nested (30000, "kiv") + "</" + root + ">";
            settings.presetBankText = bank.toRawUTF8();
            settings.presetBankSize = bank.getNumBytesAsUTF8();
            settings.importPresetBank();
        }
        settings.presetBankText = nullptr;
        settings.presetBankSize = 0;
    });

    core.getParams()->currentPresetPath = juce::String();
    core.getParamHelper()->presetPath = juce::String();
    EXPECT_TRUE (stateOf (core) == before);
    EXPECT_TRUE (core.getPresetDirectory().findChildFiles (juce::File::findFiles, true).isEmpty())
        << "no bank was unpacked";

    // A shallow document on the same small stack is read as usual.
    runOnSmallStack (hostStackBytes, [&] {
        const auto block = blockOf (nested (100));
        core.setStateInformation (block.getData(), (int) block.getSize());
    });
    EXPECT_EQ (core.getProgramName(), "Deep");
    ASSERT_TRUE (waitForJobs (core));
}

TEST (PresetOperations, ARestoreStopsTheRunningJobBeforeDeletingItsZones)
{
    // Many zones keep the first restore's job busy while the second arrives.
    TempFolder folder;
    KivCore source;
    juce::Array<juce::File> files;
    for (int i = 0; i < 60; ++i)
        files.add (writeSine (folder, "z" + juce::String (i) + ".wav", 200.0 + i, 44100));
    mapFiles (source, 1, files);
    const auto many = stateOf (source);
    RichInstance other;
    const auto rich = stateOf (other.core);

    KivCore core;
    for (int round = 0; round < 3; ++round)
    {
        restore (core, many);
        std::this_thread::sleep_for (std::chrono::milliseconds (round * 5));
        restore (core, rich);
    }
    ASSERT_TRUE (waitForJobs (core));
    EXPECT_EQ (stateOf (core), rich);
    EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (1), 3);
}

TEST (PresetOperations, AHostSavingWhileSamplesLoadGetsTheRestoredLayers)
{
    RichInstance original;
    const auto block = stateOf (original.core);
    const auto expected = layersOf (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));

    KivCore core;
    std::atomic<bool> done { false };
    std::thread saver ([&] {
        while (! done)
        {
            const auto saved = stateOf (core);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            const auto layers = layersOf (*xml);
            // Either the instance before the restore (one saw) or the restored layers, never a half-built one.
            if (layers != expected)
            {
                EXPECT_TRUE (layers.contains ("url=\"Saw\"")) << layers;
            }
        }
    });
    for (int i = 0; i < 5; ++i)
    {
        restore (core, block);
        EXPECT_EQ (layersOf (core.createStateXmlDefault()), expected);
    }
    ASSERT_TRUE (waitForJobs (core));
    done = true;
    saver.join();
    EXPECT_EQ (stateOf (core), block);
}

TEST (PresetOperations, SavesAndPresetLoadsMeetTheLoadingJobsSafely)
{
    // The threads that share texts: a preset load writes the preset path while
    // the previous preset's job resolves files against it, the job writes the
    // zones' urls and status texts ("File not found") while a host saves on
    // another thread, and the save reads the program name and category that
    // the load writes. Under the thread sanitizer build every one would show.
    RichInstance rich;
    // One zone names a file that is nowhere (its path and its path below the presets).
    const auto withMissing = rich.core.createStateXmlDefault().toString().replace ("layer2/tone1.wav", "gone/missing.wav");
    ASSERT_TRUE (withMissing.contains ("missing.wav"));
    const auto first = rich.folder.file ("first/first.kivsmpl");
    const auto second = rich.folder.file ("second/second.kivsmpl");
    first.getParentDirectory().createDirectory();
    second.getParentDirectory().createDirectory();
    ASSERT_TRUE (first.replaceWithText (withMissing.replace ("programname=\"Rich\"", "programname=\"First\"")));
    ASSERT_TRUE (second.replaceWithText (withMissing.replace ("programname=\"Rich\"", "programname=\"Second\"")));

    KivCore core;
    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 };
    std::thread saver ([&] {
        while (! done)
        {
            const auto saved = core.createStateXmlDefault();
            const auto name = program (saved)->getStringAttribute ("programname");
            EXPECT_TRUE (name == "Startup" || name == "First" || name == "Second") << name;
            ++saves;
        }
    });
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (core.loadPreset (i % 2 == 0 ? first : second, false));
        std::this_thread::sleep_for (std::chrono::milliseconds (2 * i));
    }
    EXPECT_TRUE (waitForJobs (core));
    done = true;
    saver.join();
    EXPECT_GT (saves.load(), 0);

    EXPECT_EQ (core.getProgramName(), "Second");
    EXPECT_EQ (core.getCurrentPresetPath(), second.getFullPathName());
    const auto saved = core.createStateXmlDefault().toString();
    EXPECT_TRUE (saved.contains ("missing.wav")) << "the missing zone keeps its path";
}

namespace
{
/** A host's audio callback as the framework's wrappers make it: the callback
    lock around each block, silence while the loading gate holds the processor. */
bool hostBlock (KivCore& core, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    const juce::ScopedLock sl (core.getCallbackLock());
    block.clear();
    if (core.isSuspended())
        return false;
    core.processBlock (block, midi);
    midi.clear();
    return true;
}

/** The ways a note can end: its note-off, all notes off, all sound off. */
const std::vector<juce::MidiMessage>& noteEnds()
{
    static const std::vector<juce::MidiMessage> ends { juce::MidiMessage::noteOff (1, 60),
                                                       juce::MidiMessage::allNotesOff (1),
                                                       juce::MidiMessage::allSoundOff (1) };
    return ends;
}
} // namespace

TEST (PresetOperations, ANoteEndingAfterARestoreTouchesNoFreedZone)
{
    // Under the sanitizer build a write into a freed zone fails here: the note
    // holds its zones, the restore (or a new preset) deletes them, and the
    // note's end arrives in the first block after.
    RichInstance rich;
    const auto block = stateOf (rich.core);
    const auto presetFile = rich.folder.file ("rich.kivsmpl");
    ASSERT_TRUE (presetFile.replaceWithText (rich.core.createStateXmlDefault().toString()));

    const std::vector<std::pair<const char*, std::function<void (KivCore&)>>> replacements {
        { "state restore", [&] (KivCore& core) { restore (core, block); } },
        { "preset load", [&] (KivCore& core) { core.loadPreset (presetFile, true); } },
        { "new preset", [] (KivCore& core) { core.initPreset(); } },
    };

    for (const auto& [name, replace] : replacements)
        for (const auto& end : noteEnds())
        {
            SCOPED_TRACE (juce::String (name) + ", " + end.getDescription());
            KivCore core;
            restore (core, block);
            ASSERT_TRUE (waitForJobs (core));
            core.setRateAndBufferSizeDetails (44100.0, 512);
            core.prepareToPlay (44100.0, 512);

            juce::AudioBuffer<float> audio (2, 512);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            ASSERT_TRUE (hostBlock (core, audio, midi));
            ASSERT_GT (core.getSynthEngine()->getVoiceController().soundingVoiceCount.load(), 0);

            replace (core);
            // The first block the processor renders after it (the restore's
            // job may hold the audio for a moment) carries the note's end.
            midi.addEvent (end, 0);
            while (! hostBlock (core, audio, midi))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            EXPECT_EQ (core.getSynthEngine()->getVoiceController().soundingVoiceCount.load(), 0);
            ASSERT_TRUE (waitForJobs (core));
        }
}

TEST (PresetOperations, NotesPlayingWhileStatesAreRestoredTouchNoFreedZone)
{
    // A host thread plays notes and ends them every way while the message
    // thread restores states, loads presets and starts new ones: the sanitizer
    // build sees any access to a zone a restore has freed.
    RichInstance rich;
    const auto block = stateOf (rich.core);
    const auto presetFile = rich.folder.file ("rich.kivsmpl");
    ASSERT_TRUE (presetFile.replaceWithText (rich.core.createStateXmlDefault().toString()));

    KivCore core;
    core.setRateAndBufferSizeDetails (44100.0, 64);
    core.prepareToPlay (44100.0, 64);
    restore (core, block);
    ASSERT_TRUE (waitForJobs (core));

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread host ([&] {
        juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer midi;
        for (int round = 0; ! done; ++round)
        {
            const int key = 36 + (round * 7) % 48;
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, key + 4, (juce::uint8) 90), 16);
            if (! hostBlock (core, audio, midi))
                midi.clear(); // a host drops the events of a block the processor does not render
            midi.addEvent (juce::MidiMessage::noteOff (1, key), 8);
            if (round % 3 == 1)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 40);
            if (round % 3 == 2)
                midi.addEvent (juce::MidiMessage::allSoundOff (1), 40);
            if (! hostBlock (core, audio, midi))
                midi.clear(); // a host drops the events of a block the processor does not render
            ++blocks;
        }
    });

    // Another thread passes the gate on its own (as a host's state call does
    // while the editor deletes zones): leaving it, it looks for stretch zones.
    std::thread gate ([&] {
        while (! done)
        {
            core.setLoading (true, false);
            core.setLoading (false, false);
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 12; ++i)
    {
        switch (i % 3)
        {
            case 0: restore (core, block); break;
            case 1: core.loadPreset (presetFile, true); break;
            default: core.initPreset(); break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5 + 3 * i));
    }
    EXPECT_TRUE (waitForJobs (core));
    done = true;
    host.join();
    gate.join();
    EXPECT_GT (blocks.load(), 12);
}
