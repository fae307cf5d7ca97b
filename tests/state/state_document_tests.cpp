/*
 * Checks how a KivCore instance is written to an XML state document and read back. Most tests take
 * the document a core produces, replace one section or edit attributes, restore it into a core and
 * then compare live objects such as the MIDI map, matrix slots, tuning table and pool entries with
 * expected values. Restoring into a core that already holds values shows which ones a document
 * overwrites and which it leaves alone. Locks are read from the live core, so a test must set them
 * before the write or restore they should affect. Tests that restore also call waitForJobs before
 * their core goes away.
 */
#include <gtest/gtest.h>

#include "StateFixtures.h"
#include "engine/KivMpeProcessor.h"
#include "samples/MappingLists.h"
#include "samples/PooledSampleData.h"
#include "state/EmbeddedSampleData.h"

using namespace statefixtures;

namespace
{
// Keeps the order in which the attributes were set, because JUCE stores them as an ordered list.
// Comparing the result with a StringArray therefore checks sequence as well as presence.
juce::StringArray attributeNames (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    return names;
}

juce::StringArray childTags (const juce::XmlElement& element)
{
    juce::StringArray tags;
    for (auto* child : element.getChildIterator())
        tags.add (child->getTagName());
    return tags;
}

/** A document of a fresh instance with one section replaced by the given text. */
juce::XmlElement withSection (KivCore& core, const juce::String& sectionText, bool inProgram = true)
{
    // The document reflects the core as it is now, not factory defaults, so parameters and locks
    // set before this call travel in it unless the writer leaves them out. Call it after preparing
    // the core.
    auto document = core.createStateXmlDefault();
    // The text must be well-formed XML with a single root: parseXML returns null otherwise, and
    // the tag name is read from the result straight away.
    auto section = juce::parseXML (sectionText);
    // Program sections such as modmatrix sit under the first program element, while midimap is a
    // sibling of programs under the root. Passing the wrong flag would append the section where it
    // doesn't belong instead of replacing the existing one.
    auto* parent = inProgram ? document.getChildByName ("programs")->getFirstChildElement() : &document;
    // Replacing deletes the old element and keeps its position among its siblings. Either branch
    // hands ownership of the new section to the parent, hence the release.
    if (auto* old = parent->getChildByName (section->getTagName()))
        parent->replaceChildElement (old, section.release());
    else
        parent->addChildElement (section.release());
    return document;
}
} // namespace

// Pins the complete layout of a written document: tag names, attribute order, element counts and
// default values. Adding, removing or reordering a parameter or section shows up here first, and
// the counts have to be changed together with the writer.
TEST (StateDocument, AFreshInstanceWritesEverySectionInOrder)
{
    KivCore core;
    const auto document = core.createStateXmlDefault();

    EXPECT_EQ (document.getTagName(), "kiv");
    EXPECT_EQ (attributeNames (document), juce::StringArray ({ "curprogram", "version" }));
    EXPECT_EQ (document.getStringAttribute ("curprogram"), "0");
    EXPECT_EQ (document.getStringAttribute ("version"), "11");
    EXPECT_EQ (childTags (document), juce::StringArray ({ "programs", "midimap" }));

    const auto& programs = *document.getChildByName ("programs");
    ASSERT_EQ (programs.getNumChildElements(), 1);
    // This local hides the program() helper that later tests call, so the helper can't be used by
    // its plain name in the rest of this test.
    const auto& program = *programs.getFirstChildElement();
    EXPECT_EQ (program.getTagName(), "program");
    EXPECT_EQ (childTags (program), juce::StringArray ({ "samplelayer0", "samplelayer1", "samplelayer2", "samplelayer3",
                                                         "voicetunings", "modmatrix", "tuningtable", "MpeSettings" }))
        << "no sampledata while includewaveinpreset is off";

    // path, name, category, the 231 parameters in host order, the tuning file name.
    const auto names = attributeNames (program);
    // 246 host parameters less the sixteen that documents never carry.
    ASSERT_EQ (names.size(), 3 + 230 + 1);
    EXPECT_EQ (names[0], "path");
    EXPECT_EQ (names[1], "programname");
    EXPECT_EQ (names[2], "category");
    EXPECT_EQ (names[names.size() - 1], "microtuningFileName");
    EXPECT_EQ (program.getStringAttribute ("programname"), "Startup");
    EXPECT_EQ (program.getStringAttribute ("path"), "");

    auto& params = *core.getParams();
    // Starts after path, programname and category. It advances only for parameters the document
    // carries, so host index and attribute position drift apart at each skipped one. After 230
    // matches it stands at 233, the index of microtuningFileName.
    int position = 3;
    for (int index = 0; index < Params::numHostParameters; ++index)
    {
        auto* p = params.getParameterByIndex (index);
        const auto& identifier = p->paramID;
        // Six single identifiers plus the ten matrix amounts, which share one prefix, make up the
        // sixteen exclusions. The amounts aren't lost: the modmatrix section stores them as
        // modmatrixamount.
        if (identifier == ParameterIds::midilearn || identifier == ParameterIds::midilearndelete
            || identifier == ParameterIds::midilearnlock || identifier == ParameterIds::panic
            || identifier == ParameterIds::presetup || identifier == ParameterIds::presetdown
            || identifier.startsWith ("mod_amount_index_start"))
        {
            EXPECT_FALSE (program.hasAttribute (identifier)) << identifier;
            continue;
        }
        ASSERT_EQ (names[position++], identifier) << "host order at index " << index;
        // Documents hold the normalised host value rather than a value in the parameter's own
        // units. The cast to float allows an exact comparison, so the written text must keep
        // enough digits to restore the same float.
        EXPECT_EQ ((float) program.getDoubleAttribute (identifier), p->getValue()) << identifier;
    }

    // Layer A holds the built-in saw, the others one empty zone each.
    const auto* saw = program.getChildByName ("samplelayer0")->getChildByName ("multisamples")->getFirstChildElement();
    ASSERT_NE (saw, nullptr);
    EXPECT_EQ (saw->getStringAttribute ("url"), "Saw");
    EXPECT_EQ (saw->getIntAttribute ("isromsample"), 1);
    EXPECT_EQ (attributeNames (*saw).size(), 42);
    EXPECT_EQ (attributeNames (*saw)[0], "url");
    EXPECT_EQ (attributeNames (*saw)[1], "urlRelativeToPresetDirectory");
    EXPECT_EQ (attributeNames (*saw)[41], "grainrandomoctave");

    const auto& tunings = *program.getChildByName ("voicetunings");
    ASSERT_EQ (tunings.getNumChildElements(), 12);
    EXPECT_EQ (attributeNames (*tunings.getFirstChildElement()),
               juce::StringArray ({ "cutoff", "detune", "attack", "decay", "release" }));
    EXPECT_EQ (tunings.getFirstChildElement()->getDoubleAttribute ("cutoff"), 0.5);

    const auto& matrix = *program.getChildByName ("modmatrix");
    ASSERT_EQ (matrix.getNumChildElements(), 10);
    for (auto* entry : matrix.getChildIterator())
    {
        EXPECT_EQ (attributeNames (*entry), juce::StringArray ({ "parameterid", "modmatrixsourceid", "modmatrixamount" }));
        // An unused matrix slot is written out in full: target -1 for no parameter, source 0, and
        // amount 0.5, the neutral centre of the normalised range.
        EXPECT_EQ (entry->getIntAttribute ("parameterid"), -1);
        EXPECT_EQ (entry->getIntAttribute ("modmatrixsourceid"), 0);
        EXPECT_EQ (entry->getDoubleAttribute ("modmatrixamount"), 0.5);
    }

    const auto& table = *program.getChildByName ("tuningtable");
    EXPECT_TRUE (table.hasAttribute ("name"));
    ASSERT_EQ (table.getNumChildElements(), 128);
    // Tunings are stored in note numbers, so an untouched table maps each note to itself and entry
    // 69 holds 69.0.
    EXPECT_EQ (table.getChildElement (69)->getDoubleAttribute ("tuning"), 69.0);

    const auto& mpe = *program.getChildByName ("MpeSettings");
    EXPECT_EQ (attributeNames (mpe),
               juce::StringArray ({ "crossfade1", "crossfade2", "rise", "fall", "bipolarTimbre", "pressureScale" }));
    EXPECT_EQ (mpe.getStringAttribute ("bipolarTimbre"), "1");

    const auto& midimap = *document.getChildByName ("midimap");
    ASSERT_EQ (midimap.getNumChildElements(), 256);
    EXPECT_EQ (attributeNames (*midimap.getChildElement (7)), juce::StringArray ({ "param", "controllernumber" }));
    // Each map element names its own controller, here equal to its position, and param 0 means
    // nothing is assigned.
    EXPECT_EQ (midimap.getChildElement (7)->getIntAttribute ("controllernumber"), 7);
    EXPECT_EQ (midimap.getChildElement (7)->getIntAttribute ("param"), 0);
}

// The MPE settings lock acts in both directions: it drops one attribute when writing, 230
// parameters becoming 229, and makes restoring ignore the MpeSettings section.
TEST (StateDocument, TheMpeLockLeavesOutMpeEnabledAndReadingKeepsTheSettings)
{
    KivCore core;
    core.getMpeProcessor()->settingsLock = true;
    core.getMpeProcessor()->settings.fall = 0.7f;
    const auto document = core.createStateXmlDefault();
    EXPECT_FALSE (program (document)->hasAttribute (ParameterIds::mpeEnabled));
    EXPECT_EQ (program (document)->getNumAttributes(), 3 + 229 + 1);

    auto changed = withSection (core, R"(<MpeSettings fall="0.25" rise="0.9"/>)");
    core.restoreFromXml (&changed, {}, {});
    EXPECT_FLOAT_EQ (core.getMpeProcessor()->settings.fall, 0.7f) << "locked settings stay";

    core.getMpeProcessor()->settingsLock = false;
    // Reading the same document again with only the lock changed shows that the lock, not the
    // content, kept 0.7 the first time.
    core.restoreFromXml (&changed, {}, {});
    EXPECT_FLOAT_EQ (core.getMpeProcessor()->settings.fall, 0.25f);
    EXPECT_FLOAT_EQ (core.getMpeProcessor()->settings.rise, 0.9f);
    EXPECT_FLOAT_EQ (core.getMpeProcessor()->settings.crossfade1, 1.0f) << "missing attributes take the reset values";
    ASSERT_TRUE (waitForJobs (core));
}

// With includewaveinpreset on, sampledata becomes the program's first child, ahead of the sample
// layers.
TEST (StateDocument, EmbeddedSamplesAreTheFramesInBase64WithoutTheWrapValues)
{
    KivCore core;
    set (core, ParameterIds::includewaveinpreset, 1.0f);
    const auto document = core.createStateXmlDefault();
    const auto* sampleData = program (document)->getFirstChildElement();
    ASSERT_EQ (sampleData->getTagName(), "sampledata");
    ASSERT_EQ (sampleData->getNumChildElements(), 1);

    const auto* sample = sampleData->getFirstChildElement();
    EXPECT_EQ (attributeNames (*sample),
               juce::StringArray ({ "url", "samplerate", "loopenabled", "loopstart", "loopend", "viewscalefactor" }));
    EXPECT_EQ (sample->getStringAttribute ("url"), "Saw");

    auto* entry = core.getAudioDataLoader()->getMappingLists().getPoolEntry (0);
    const auto frames = (size_t) entry->getNumFrames();
    const auto text = sample->getAllSubText();
    // Two channels of four-byte floats, with Base64 turning each started group of three bytes into
    // four characters. Ten frames would be 80 bytes, 27 groups and 108 characters.
    EXPECT_EQ ((size_t) text.length(), (frames * 2 * 4 + 2) / 3 * 4);
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, text));
    ASSERT_EQ (bytes.getDataSize(), frames * 2 * sizeof (float));
    // Compares only the bytes of the real frames. The pool entry holds further wrap values after
    // them, which the document must not contain.
    EXPECT_EQ (memcmp (bytes.getData(), entry->data(), bytes.getDataSize()), 0);
}

TEST (StateDocument, EmbeddedEntriesReadBackWithWrapValuesAndFiniteData)
{
    // Ten frames: twenty values, eighty bytes; one of them not finite.
    float values[20];
    for (int i = 0; i < 20; ++i)
        values[i] = (float) i * 0.01f;
    values[5] = std::numeric_limits<float>::quiet_NaN();
    juce::XmlElement sampleData ("sampledata");
    auto* sample = sampleData.createNewChildElement ("sample");
    sample->setAttribute ("url", "ten");
    sample->setAttribute ("samplerate", "inf");
    sample->setAttribute ("loopstart", "3.9");
    sample->addTextElement (juce::Base64::toBase64 (values, sizeof (values)));
    // The odd tag name is deliberate: entries are found by their url, whatever the element is
    // called.
    auto* broken = sampleData.createNewChildElement ("anything");
    broken->setAttribute ("url", "cut");
    broken->addTextElement (juce::Base64::toBase64 (values, 10) + "!!!!"); // 10 bytes, then junk

    MappingLists lists;
    ASSERT_TRUE (EmbeddedSampleData::read (sampleData, lists));
    auto* entry = lists.findSampleData ("ten");
    ASSERT_NE (entry, nullptr);
    // Twenty stored values plus 32 wrap values appended on reading.
    ASSERT_EQ (entry->samples.size(), 52u);
    EXPECT_EQ (entry->samples[5], 0.0f) << "a stored NaN reads as silence";
    EXPECT_EQ (entry->samples[20], entry->samples[0]);
    // The wrap region repeats the data cyclically, even when the sample is shorter than the
    // region: index 51 is 31 past the end, and 31 modulo 20 is 11.
    EXPECT_EQ (entry->samples[51], entry->samples[11]);
    EXPECT_EQ (entry->sampleRate, 0.0f) << "an infinite rate counts as missing";
    EXPECT_EQ (entry->loopStart, 3);
    EXPECT_EQ (entry->getNumFrames(), 10);

    auto* cut = lists.findSampleData ("cut");
    ASSERT_NE (cut, nullptr);
    EXPECT_EQ (cut->samples.size(), 2u + 32u) << "two whole floats of ten bytes";
}

TEST (StateDocument, AnEmbeddedSampleOfARateNoRecordingUsesIsRefusedWithTheRate)
{
    // A project that carries its samples also carries their rates: one that
    // says 2 GHz leaves its zone empty with the reason, as the same file
    // would; one that stores none plays at 44.1 kHz, as it always did.
    TempFolder folder;
    const auto wav = writeSine (folder, "tone.wav", 441.0, 4410);
    KivCore original;
    set (original, ParameterIds::includewaveinpreset, 1.0f);
    mapFiles (original, 0, { wav });
    const auto document = original.createStateXmlDefault();
    ASSERT_TRUE (wav.deleteFile()) << "the samples travel inside the document";

    // A stored 10^12 is named as stored, not as the float 999999995904.
    for (const juce::String rate : { "2000000000", "0.5", "1000000000000", "4294967295", "" })
    {
        SCOPED_TRACE ("samplerate \"" + rate + "\"");
        // Each rate gets a fresh copy of the document and, below, a fresh core, so neither an
        // edited attribute nor an already loaded sample carries over from the previous rate.
        juce::XmlElement changed (document);
        auto* sample = changed.getChildByName ("programs")->getFirstChildElement()->getChildByName ("sampledata")
                           ->getChildByAttribute ("url", wav.getFullPathName());
        ASSERT_NE (sample, nullptr);
        if (rate.isEmpty())
            sample->removeAttribute ("samplerate");
        else
            sample->setAttribute ("samplerate", rate);

        KivCore core;
        core.restoreFromXml (&changed, {}, {});
        ASSERT_TRUE (waitForJobs (core));
        const auto* zone = core.getAudioDataLoader()->getMappingLists().getZone (0, 0);
        ASSERT_NE (zone, nullptr);
        if (rate.isEmpty())
        {
            EXPECT_EQ (zone->frameCount, 4410);
            EXPECT_TRUE (zone->statusText.isEmpty()) << zone->statusText;
            EXPECT_GT (rms (renderNote (core, zone->rootkey)), 0.05f);
        }
        else
        {
            EXPECT_EQ (zone->frameCount, 0);
            // The text must show the stored number exactly. 4294967295 would turn into 4294967296
            // as a float, so the rate has to reach the message without passing through one.
            // Fractions are printed with three decimals, hence 0.500.
            EXPECT_EQ (zone->statusText, "Sample rate " + juce::String (rate == "0.5" ? "0.500" : rate)
                                             + " Hz is outside 1000 to 768000 Hz");
            EXPECT_LT (rms (renderNote (core, zone->rootkey)), 1.0e-4f);
        }
    }
}

// Reading merges into the live map instead of replacing it. Controller numbers 300 and -1 fall
// outside the 256 slots, and an entry without a number lands in slot 0.
TEST (StateDocument, MidiMapReadingRules)
{
    KivCore core;
    auto& map = core.getParams()->midiLearnMap;
    map[3] = 9;
    auto document = withSection (core,
                                 R"(<midimap><map param="12" controllernumber="300"/><map param="13" controllernumber="-1"/>
                                    <map param="14" controllernumber="20"/><map param="15"/>
                                    <map param="99999" controllernumber="21"/><other/><map param="16" controllernumber="22"/></midimap>)",
                                 false);
    core.restoreFromXml (&document, {}, {});
    EXPECT_EQ ((int) map[20], 14);
    EXPECT_EQ ((int) map[0], 15) << "a missing controller number reads as 0";
    EXPECT_EQ ((int) map[21], 0) << "an index that names no parameter means none";
    EXPECT_EQ ((int) map[22], 0) << "the first element that is not a map ends the section";
    EXPECT_EQ ((int) map[3], 9) << "slots the section does not name keep their values";

    map[20] = 0;
    // The document was built before the lock was set, but midilearnlock is one of the parameters
    // documents never carry, so restoring can't switch the lock off again.
    set (core, ParameterIds::midilearnlock, 1.0f);
    core.restoreFromXml (&document, {}, {});
    EXPECT_EQ ((int) map[20], 0) << "MIDI learn lock keeps the map";
    ASSERT_TRUE (waitForJobs (core));
}

// Parameter ids from version 7 documents are moved down by 30 before the range check: 250 becomes
// 220 and stays valid, whereas in version 11 it lies past the 246 host parameters and becomes -1.
// Sources out of range, such as 40 or -2, read as 0.
TEST (StateDocument, ModulationMatrixReadingRules)
{
    KivCore core;
    auto& helper = *core.getParamHelper();
    struct Case
    {
        const char* version;
        const char* parameterId;
        const char* source;
        int target;
        int sourceRead;
    } cases[] = {
        { "7", "205", "3", 175, 3 }, { "11", "205", "3", 205, 3 }, { "7", "250", "1", 220, 1 },
        { "11", "250", "1", -1, 1 }, { "11", "-7", "40", -1, 0 },  { "11", "12", "-2", 12, 0 },
    };
    for (const auto& c : cases)
    {
        auto document = withSection (core, juce::String ("<modmatrix><entry parameterid='") + c.parameterId
                                               + "' modmatrixsourceid='" + c.source
                                               + "' modmatrixamount='nan'/></modmatrix>");
        document.setAttribute ("version", c.version);
        core.restoreFromXml (&document, {}, {});
        EXPECT_EQ ((int) helper.matrixTargets[0], c.target) << c.version << " " << c.parameterId;
        EXPECT_EQ ((int) helper.matrixSources[0], c.sourceRead) << c.source;
        EXPECT_FLOAT_EQ (value (core, ParameterIds::mod_amount_index_start), 0.5f) << "NaN amount reads as none";
    }

    // Twelve entries fill the ten slots; the amounts reach their parameters.
    juce::String entries;
    for (int i = 0; i < 12; ++i)
        entries << "<entry parameterid='" << i + 1 << "' modmatrixsourceid='2' modmatrixamount='0.75'/>";
    auto document = withSection (core, "<modmatrix>" + entries + "</modmatrix>");
    core.restoreFromXml (&document, {}, {});
    // Entry i targets parameter i + 1, so the tenth slot holds 10. Entries eleven and twelve have
    // no slot and must not overwrite it.
    EXPECT_EQ ((int) helper.matrixTargets[9], 10);
    EXPECT_FLOAT_EQ (value (core, ParameterIds::mod_amount_index_start_9), 0.75f);
    // The helper keeps a converted amount next to the parameter's normalised one: 0.75 in the
    // parameter corresponds to 0.125 here.
    EXPECT_FLOAT_EQ (helper.matrixAmounts[9], 0.125f);

    // With the matrix lock, neither the slots nor the amounts change.
    set (core, ParameterIds::matrixlock, 1.0f);
    // Built after the lock is set, so the document carries the current parameter state. Its empty
    // matrix would otherwise be free to clear the slots.
    auto cleared = withSection (core, "<modmatrix/>");
    core.restoreFromXml (&cleared, {}, {});
    EXPECT_EQ ((int) helper.matrixTargets[9], 10);
    EXPECT_FLOAT_EQ (value (core, ParameterIds::mod_amount_index_start_9), 0.75f);
    ASSERT_TRUE (waitForJobs (core));
}

TEST (StateDocument, TuningTableAndVoiceTuningReadingRules)
{
    KivCore core;
    auto& tuning = core.getParams()->microTuning;
    tuning.tuningFileName = "before.tun";

    juce::String entries;
    // Two entries more than the table's 128 notes, with each note i tuned to i + 0.5 except the
    // missing and infinite ones at 3 and 4.
    for (int i = 0; i < 130; ++i)
        entries << (i == 3 ? juce::String ("<entry/>") : i == 4 ? juce::String ("<entry tuning='inf'/>")
                                                                 : "<entry tuning='" + juce::String (i + 0.5) + "'/>");
    auto document = withSection (core, "<tuningtable name='ignored'>" + entries + "</tuningtable>");
    document.getChildByName ("programs")->getFirstChildElement()->setAttribute ("microtuningFileName", "scale.tun");
    core.restoreFromXml (&document, {}, {});
    EXPECT_FLOAT_EQ (tuning.tuningTable[0], 0.5f);
    EXPECT_FLOAT_EQ (tuning.tuningTable[3], 3.0f) << "a missing tuning is the note itself";
    EXPECT_FLOAT_EQ (tuning.tuningTable[4], 4.0f) << "an infinite tuning counts as missing";
    EXPECT_FLOAT_EQ (tuning.tuningTable[127], 127.5f);
    // The name comes from the program's microtuningFileName attribute, not from the table's own
    // name attribute.
    EXPECT_EQ (tuning.tuningFileName, "scale.tun");

    // Without a table: identity, and the name from before the restore.
    auto withoutTable = core.createStateXmlDefault();
    auto* programElement = withoutTable.getChildByName ("programs")->getFirstChildElement();
    programElement->removeChildElement (programElement->getChildByName ("tuningtable"), true);
    programElement->setAttribute ("microtuningFileName", "other.tun");
    core.restoreFromXml (&withoutTable, {}, {});
    EXPECT_FLOAT_EQ (tuning.tuningTable[0], 0.0f);
    // The stored file name is taken over only together with a table, so other.tun is ignored and
    // the earlier name stays even though the tunings went back to identity.
    EXPECT_EQ (tuning.tuningFileName, "scale.tun");

    // Voice tunings: derived values follow, missing values are neutral, out of range is clamped.
    auto voices = withSection (core, R"(<voicetunings><v cutoff="1" detune="0"/><v attack="7"/></voicetunings>)");
    core.restoreFromXml (&voices, {}, {});
    // This reference hides the set() helper for the rest of the test.
    const auto& set = core.getSynthEngine()->getVoiceController().voiceTuningSet;
    // Offsets are measured from the neutral 0.5: cutoff 1 gives +0.5 and detune 0 gives -0.5.
    EXPECT_FLOAT_EQ (set.tunings[0].cutoffOffset, 0.5f);
    EXPECT_FLOAT_EQ (set.tunings[0].detuneOffset, -0.5f);
    EXPECT_FLOAT_EQ (set.tunings[0].attack, 0.5f);
    EXPECT_FLOAT_EQ (set.tunings[1].attack, 1.0f);
    // Attack 7 is clamped to 1.0 before the factor is derived, so the factor is 1.5. Voice 2 has
    // no element at all and reads as neutral.
    EXPECT_FLOAT_EQ (set.tunings[1].attackFactor, 1.5f);
    EXPECT_FLOAT_EQ (set.tunings[2].cutoff, 0.5f);
    ASSERT_TRUE (waitForJobs (core));
}
