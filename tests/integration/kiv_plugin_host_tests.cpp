// Loads the built VST3 bundle and VST2 library into a JUCE host, as a DAW
// would, and checks what a host sees: identity, buses, the parameter list with
// its texts, state round trips and audio pass-through. Every test runs once per
// format.

#include "ExpectedParameters.h"
#include "PluginTest.h"
#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace kivhost
{
namespace
{
juce::String twoDecimals (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.2f", value);
    return text;
}

const ExpectedParameter& expectedRow (const juce::String& identifier)
{
    for (const auto& row : expectedParameters)
        if (identifier == row.identifier)
            return row;

    // A name missing from the table is a typo in this test, not a plug-in fault.
    jassertfalse;
    std::abort();
}

juce::uint32 fourCharCode (const char (&code)[5])
{
    return ((juce::uint32) (unsigned char) code[0] << 24) | ((juce::uint32) (unsigned char) code[1] << 16)
         | ((juce::uint32) (unsigned char) code[2] << 8) | (juce::uint32) (unsigned char) code[3];
}

// JUCE's VST3 wrapper (JUCE_VST3_CAN_REPLACE_VST2 off) gives the component class
// the id { 0xABCDEF01, 0x9182FAEB, manufacturer code, plug-in code }, and JUCE's
// host folds those four words into PluginDescription::uniqueId. Hosts keep the
// class id in their sessions, so it must never change.
int vst3ClassIdHash()
{
    const juce::uint32 words[] = { 0xABCDEF01u, 0x9182FAEBu, fourCharCode ("QUOR"), fourCharCode ("hEl1") };
    juce::uint32 hash = 0;

    for (auto word : words)
        hash = hash * 31u + word;

    return (int) hash;
}

// JUCE's VST3 wrapper turns every parameter identifier into a numeric VST3 id:
// the identifier's string hash with the top bit cleared (its Studio One
// compatible ids). Hosts record automation against these numbers, so they pin
// the identifiers down. VST2 knows parameters only by index.
juce::String expectedParameterId (PluginFormat format, const ExpectedParameter& row)
{
    if (format == PluginFormat::vst2)
        return juce::String (row.position);

    const auto hash = (juce::uint32) juce::String (row.identifier).hashCode() & 0x7fffffffu;
    return juce::String (hash);
}

class HostedPluginTest : public PluginTest
{
protected:
    bool isVst3() const { return GetParam() == PluginFormat::vst3; }

    juce::AudioProcessorParameter& parameter (const ExpectedParameter& row) const
    {
        return *plugin->getParameters()[row.position];
    }

    juce::AudioProcessorParameter& parameter (const juce::String& identifier) const
    {
        return parameter (expectedRow (identifier));
    }

    // VST3 lets a host ask for the text of any value (getParamStringByValue; the
    // JUCE wrapper allows 128 characters). VST2 reports only the text of the
    // current value (effGetParamDisplay, which the JUCE wrapper fills with up to
    // 24 characters, more than the format's nominal 8), so a VST2 host sets the
    // value, reads the text and puts the value back.
    juce::String textAt (juce::AudioProcessorParameter& target, float normalised) const
    {
        if (isVst3())
            return target.getText (normalised, 1024);

        const auto previous = target.getValue();
        target.setValue (normalised);
        const auto text = target.getCurrentValueAsText();
        target.setValue (previous);
        return text;
    }

    // The JUCE VST3 host hands parameter changes to the plug-in from a timer on
    // the message thread; give it time, as a host's idle loop would.
    void setAndSettle (const juce::String& identifier, float normalised) const
    {
        parameter (identifier).setValue (normalised);
        runMessageLoopFor (100);
    }

};

TEST_P (HostedPluginTest, IdentifiesItselfAsTheKivSamplerInstrument)
{
    juce::String error;
    const auto* description = findPluginDescription (GetParam(), error);
    ASSERT_NE (description, nullptr) << error;

    // On Linux the JUCE VST2 host names a plug-in after its file; the plug-in's
    // own name comes through effGetEffectName as the descriptive name.
    EXPECT_EQ (isVst3() ? description->name : description->descriptiveName, juce::String ("KIV Sampler"));
    EXPECT_EQ (description->manufacturerName, juce::String ("Kiv-Quorsonic"));

    // VST2 carries the version as the number 0x040805; the JUCE host always
    // writes such a number with four parts, the last (a build number) 0.
    EXPECT_EQ (description->version, juce::String (isVst3() ? "4.8.5" : "4.8.5.0"));
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);

    if (isVst3())
    {
        EXPECT_EQ (description->pluginFormatName, juce::String ("VST3"));
        EXPECT_TRUE (description->category.contains ("Instrument|Synth")) << description->category;
        EXPECT_EQ (description->uniqueId, vst3ClassIdHash());
    }
    else
    {
        EXPECT_EQ (description->pluginFormatName, juce::String ("VST"));
        EXPECT_EQ (description->category, juce::String ("Synth"));
        EXPECT_EQ (description->uniqueId, (int) fourCharCode ("hEl1"));
    }

    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->isMidiEffect());
}

TEST_P (HostedPluginTest, HasOneStereoInputAndOneStereoOutput)
{
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);

    const auto* input = plugin->getBus (true, 0);
    const auto* output = plugin->getBus (false, 0);
    EXPECT_EQ (input->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabled());
    EXPECT_TRUE (output->isEnabled());

    // VST3 names buses. VST2 names only pins, "<bus> <channel>", and the JUCE
    // host calls a bus after its first pin.
    EXPECT_EQ (input->getName(), juce::String (isVst3() ? "Input" : "Input L"));
    EXPECT_EQ (output->getName(), juce::String (isVst3() ? "Output Master" : "Output Master L"));

    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

// Only VST3 lets a host ask the plug-in about a layout; the JUCE VST2 host
// decides from the pin counts alone.
TEST_P (HostedPluginTest, AcceptsOnlyLayoutsWithAStereoOutput)
{
    if (! isVst3())
        GTEST_SKIP() << "VST2 has no layout negotiation";

    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout result;
        result.inputBuses.add (in);
        result.outputBuses.add (out);
        return result;
    };

    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (stereo, mono)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), stereo)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (stereo, stereo)));
}

TEST_P (HostedPluginTest, ListsTheParametersInHostOrder)
{
    const auto& parameters = plugin->getParameters();

    // The VST3 wrapper appends a "Bypass" parameter and, for an instrument,
    // hidden "MIDI CC" parameters after the processor's own; VST2 shows ours only.
    if (isVst3())
    {
        ASSERT_GT (parameters.size(), numHostParameters);
        EXPECT_EQ (parameters[numHostParameters]->getName (128), juce::String ("Bypass"));
    }
    else
    {
        ASSERT_EQ (parameters.size(), numHostParameters);
    }

    std::set<juce::String> identifiers;

    for (const auto& row : expectedParameters)
    {
        SCOPED_TRACE (juce::String (row.position) + " " + row.identifier);
        auto& target = *parameters[row.position];
        const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&target);
        ASSERT_NE (hosted, nullptr);

        // The JUCE VST2 wrapper reports names of up to 32 characters (the
        // format's nominal limit is 8); every name here is shorter than that.
        EXPECT_EQ (target.getName (1024), juce::String (row.name));
        EXPECT_EQ (hosted->getParameterID(), expectedParameterId (GetParam(), row));
        EXPECT_EQ (target.isAutomatable(), row.isAutomatable);
        identifiers.insert (hosted->getParameterID());

        const auto normalisedDefault = row.defaultValue / row.maximum;

        // VST2 has no notion of a default value: the JUCE host reports 0 for all.
        if (isVst3())
        {
            EXPECT_NEAR (target.getDefaultValue(), normalisedDefault, 1e-6);
        }

        // A new instance starts in its initial program, every parameter at its default.
        EXPECT_NEAR (target.getValue(), normalisedDefault, 1e-6);
    }

    EXPECT_EQ ((int) identifiers.size(), numHostParameters) << "parameter ids collide";
}

TEST_P (HostedPluginTest, ShowsTheTextOfEveryDefault)
{
    for (const auto& row : expectedParameters)
        EXPECT_EQ (parameter (row).getCurrentValueAsText(), juce::String (row.defaultText))
            << row.position << " " << row.identifier;
}

struct TextCase
{
    const char* identifier;
    float normalised;
    const char* text;
};

// clang-format off
const TextCase textCases[] =
{
    { "volume",                   1.0f,         "+12.04 dB" },
    { "volume",                   0.0f,         "-INF dB" },
    { "volume",                   0.5f,         "+0.00 dB" },
    { "volume",                   0.25f,        "-12.04 dB" },
    { "samplevolumec",            1.0f,         "+12.04 dB" },
    { "filtercutoff",             0.0f,         "32.7 Hz" },
    { "filtercutoff",             0.25f,        "246.9 Hz" },
    { "filtercutoff",             0.5f,         "1.9 kHz" },
    { "filtercutoff",             1.0f,         "106.3 kHz" },
    { "highPassa",                0.25f,        "246.9 Hz" },
    { "lowPassd",                 0.5f,         "1.9 kHz" },
    { "numvoices",                4.0f / 11.0f, "4.00" },
    { "numvoices",                1.0f,         "11.00" },
    { "filtermode",               1.0f,         "12.00" },
    { "portamentomode",           0.5f,         "1.00" },
    { "samplestretchfollowb",     1.0f,         "2.00" },
    { "lfowaveform2",             0.4f,         "2.00" },
    { "layertransposea",          0.0f,         "-24" },
    { "layertransposea",          0.5f,         "0" },
    { "layertransposea",          1.0f,         "24" },
    { "layertransposea",          0.49f,        "0" },
    { "sampletuned",              0.25f,        "-12" },
    { "sampletuneb",              0.75f,        "12" },
    { "effecteq1freq",            0.5f,         "3.8 kHz" },
    { "effecteq1freq",            0.0f,         "40.0 Hz" },
    { "effecteq1freq",            0.25f,        "975.0 Hz" },
    { "effecteq1amount",          0.0f,         "-12.00 dB" },
    { "effecteq1amount",          1.0f,         "12.00 dB" },
    { "effecteqhp",               0.0f,         "0.0 Hz" },
    { "effecteqhp",               0.25f,        "86.1 Hz" },
    { "effecteqhp",               0.5f,         "1.4 kHz" },
    { "effecteqhp",               1.0f,         "22.1 kHz" },
    { "samplebits",               1.0f,         "16" },
    { "samplebits",               0.0f,         "4" },
    { "samplesamplerate",         0.0f,         "8000" },
    { "samplesamplerate",         1.0f,         "44100" },
    { "globalpitchbendrange",     1.0f,         "24" },
    { "globalpitchbendrange",     0.5f,         "12" },
    { "chorusenabled",            0.0f,         "0.0000000" },
    { "chorusone",                1.0f,         "1.0000000" },
    { "chorustwo",                0.25f,        "0.2500000" },
    { "lforate1",                 0.3f,         "5.40 Hz" },
    { "lforate2",                 1.0f,         "200.00 Hz" },
    { "lforate3",                 0.5f,         "25.00 Hz" },
    { "effectdelaytime",          0.5f,         "0.25 sec" },
    { "effectdelaytime",          1.0f,         "2.00 sec" },
    { "sampledelaya",             0.5f,         "0.25 s" },
    { "sampledelayd",             1.0f,         "1.00 s" },
    { "effectreverbamount",       0.5f,         "50.00 %" },
    { "sampleadcq",               1.0f,         "100.00 %" },
    { "effectdelayamount",        0.0f,         "0.00 %" },
    { "filterkeyboardvalue",      0.0f,         "-100.00 %" },
    { "samplestretcha",           1.0f,         "100.00 %" },
    { "RR2",                      0.75f,        "50.00 %" },
    { "samplepanb",               0.0f,         "-1.00" },
    { "mastertune",               1.0f,         "1.00" },
    { "velocitycurve",            0.25f,        "-0.50" },
    // A matrix amount shows its slot's effective amount, not the value asked
    // about; with no modulation target that amount is 0.
    { "mod_amount_index_start",   0.0f,         "0.00" },
    { "mod_amount_index_start",   1.0f,         "0.00" },
    { "mod_amount_index_start_9", 0.3f,         "0.00" },
};
// clang-format on

TEST_P (HostedPluginTest, ShowsValueTextsInEachRulesUnits)
{
    for (const auto& textCase : textCases)
        EXPECT_EQ (textAt (parameter (textCase.identifier), textCase.normalised), juce::String (textCase.text))
            << textCase.identifier << " at " << textCase.normalised;
}

TEST_P (HostedPluginTest, ShowsPlainParametersWithTwoDecimals)
{
    for (const auto& row : expectedParameters)
    {
        if (row.textRule != twoDecimalsText || (! isVst3() && startsAnAction (row.identifier)))
            continue;

        for (const auto normalised : { 0.0f, 0.5f, 1.0f })
            EXPECT_EQ (textAt (parameter (row), normalised), twoDecimals (normalised * row.maximum))
                << row.position << " " << row.identifier << " at " << normalised;
    }
}

// With a sync switch on, the rate texts name a note division instead of a time.
TEST_P (HostedPluginTest, SyncedRatesShowTheirNoteDivision)
{
    setAndSettle ("lfosync1", 1.0f);
    setAndSettle ("lfosync3", 1.0f);
    setAndSettle ("effectdelaysync", 1.0f);

    EXPECT_EQ (textAt (parameter ("lforate1"), 0.3f), juce::String ("7/1"));
    EXPECT_EQ (textAt (parameter ("lforate3"), 1.0f), juce::String ("1/16T"));
    EXPECT_EQ (textAt (parameter ("lforate3"), 0.75f), juce::String ("1/4"));
    EXPECT_EQ (textAt (parameter ("effectdelaytime"), 0.36f), juce::String ("1/4"));
    EXPECT_EQ (textAt (parameter ("effectdelaytime"), 0.5f), juce::String ("1/4D"));

    // LFO 2 keeps its own switch, still off.
    EXPECT_EQ (textAt (parameter ("lforate2"), 0.3f), juce::String ("5.40 Hz"));
}

// A mix of parameter kinds: automatable and not, meta, ranges above 1, and a
// parameter without a text rule of its own.
const std::pair<const char*, float> changedParameters[] = {
    { "volume", 0.8f },
    { "numvoices", 7.0f / 11.0f },
    { "filtercutoff", 0.25f },
    { "filtermode", 3.0f / 12.0f },
    { "layertransposeb", 0.75f },
    { "sampleenabledd", 1.0f },
    { "effectreverbon", 1.0f },
    { "lforate2", 0.6f },
    { "chorusone", 1.0f },
    { "samplefinetunec", 0.4f },
    { "graindensityc", 0.3f },
    { "adsrmodhold", 0.2f },
    // Locks are the project's too: a host restores them with the rest.
    { "masterlock", 1.0f },
    { "eqlock", 1.0f },
    { "midilearnlock", 1.0f },
};

TEST_P (HostedPluginTest, RestoresItsStateIntoAFreshInstance)
{
    for (const auto& [identifier, value] : changedParameters)
        parameter (identifier).setValue (value);

    // Let the JUCE VST3 host hand the values over, as its idle loop would.
    runMessageLoopFor (100);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), (size_t) 0);

    juce::String error;
    auto restored = createPluginInstance (GetParam(), error);
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (state.getData(), (int) state.getSize());
    runMessageLoopFor (100);

    const auto& parameters = restored->getParameters();

    for (const auto& row : expectedParameters)
    {
        auto expected = row.defaultValue / row.maximum;

        for (const auto& [identifier, value] : changedParameters)
            if (juce::String (row.identifier) == identifier)
                expected = value;

        EXPECT_NEAR (parameters[row.position]->getValue(), expected, 1e-6) << row.position << " " << row.identifier;
    }

    restored.reset();
}

// The plug-in's own block is JUCE's XML state block: "VC2!", a size, then the
// state document. The host wraps it in its own format: the VST3 host keeps the
// component state base64-encoded in an XML of its own, the VST2 host writes
// an fxb bank chunk around it.
TEST_P (HostedPluginTest, SavesItsStateAsAnXmlStateBlock)
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    juce::MemoryBlock pluginBlock;

    if (isVst3())
    {
        const auto hostXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (hostXml, nullptr);
        const auto* component = hostXml->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        ASSERT_TRUE (pluginBlock.fromBase64Encoding (component->getAllSubText()));
    }
    else
    {
        pluginBlock = state;
    }

    const auto* bytes = static_cast<const char*> (pluginBlock.getData());
    const void* magic = nullptr;

    for (size_t i = 0; i + 4 <= pluginBlock.getSize() && magic == nullptr; ++i)
        if (std::memcmp (bytes + i, "VC2!", 4) == 0)
            magic = bytes + i;

    ASSERT_NE (magic, nullptr) << "no JUCE state block";

    if (isVst3())
    {
        EXPECT_EQ (magic, pluginBlock.getData()) << "the component state should start with the block";
    }

    const auto offset = (size_t) (static_cast<const char*> (magic) - bytes);
    const auto document = juce::AudioProcessor::getXmlFromBinary (magic, (int) (pluginBlock.getSize() - offset));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), juce::String ("kiv"));
}

/** The plug-in's block inside a host's state, replaced by another block: the
    VST3 host keeps the component state base64-encoded in its own XML, the VST2
    host an fxb chunk whose big-endian size precedes it. */
juce::MemoryBlock withPluginBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginBlock, bool vst3)
{
    if (vst3)
    {
        auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = hostXml->getChildByName ("IComponent");
        juce::MemoryBlock componentState;
        componentState.fromBase64Encoding (component->getAllSubText());
        // The component state is the block followed by the wrapper's own data.
        const auto oldSize = 8 + (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (componentState.getData(), 4));
        juce::MemoryBlock replaced (pluginBlock);
        replaced.append (juce::addBytesToPointer (componentState.getData(), oldSize), componentState.getSize() - oldSize);
        component->deleteAllTextElements();
        component->addTextElement (replaced.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*hostXml, result);
        return result;
    }

    const auto* bytes = static_cast<const char*> (hostState.getData());
    size_t offset = 0;
    while (offset + 4 <= hostState.getSize() && std::memcmp (bytes + offset, "VC2!", 4) != 0)
        ++offset;
    juce::MemoryBlock result (bytes, offset);
    const auto size = (juce::uint32) pluginBlock.getSize();
    auto* header = static_cast<char*> (result.getData());
    header[offset - 4] = (char) (size >> 24);
    header[offset - 3] = (char) (size >> 16);
    header[offset - 2] = (char) (size >> 8);
    header[offset - 1] = (char) size;
    result.append (pluginBlock.getData(), pluginBlock.getSize());
    return result;
}

juce::MemoryBlock pluginBlockOf (const juce::MemoryBlock& hostState, bool vst3)
{
    juce::MemoryBlock component (hostState);
    if (vst3)
    {
        auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        component.fromBase64Encoding (hostXml->getChildByName ("IComponent")->getAllSubText());
    }
    const auto* bytes = static_cast<const char*> (component.getData());
    size_t offset = 0;
    while (offset + 4 <= component.getSize() && std::memcmp (bytes + offset, "VC2!", 4) != 0)
        ++offset;
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + offset + 4);
    return juce::MemoryBlock (bytes + offset, 8 + length);
}

/** The state once the plug-in has loaded its samples: until then it holds
    audio back and saves the zones it is building as it was given them. */
juce::MemoryBlock settledState (juce::AudioPluginInstance& instance, bool vst3, const juce::String& loadedMark)
{
    juce::MemoryBlock previous, current;
    runMessageLoopUntil ([&] {
        instance.getStateInformation (current);
        const auto block = pluginBlockOf (current, vst3);
        const juce::String text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 8);
        const bool settled = current == previous && text.contains (loadedMark);
        previous = current;
        return settled;
    }, 25);
    return current;
}

/** Waits until the plug-in processes again: while it loads samples it holds
    audio back, and its saved state cannot tell (it saves the zones it is
    building as it was given them). Input passes through once it processes. */
bool waitUntilProcessing (juce::AudioPluginInstance& instance)
{
    // Twice, apart: the loader lets audio through for a moment between
    // building the layers and sorting them.
    instance.prepareToPlay (44100.0, 512);
    int passes = 0;
    const bool processing = runMessageLoopUntil ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, 512);
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
        passes = std::abs (buffer.getSample (0, 256) - 0.25f) < 1e-3f ? passes + 1 : 0;
        if (passes == 1)
            runMessageLoopFor (90);
        return passes == 2;
    }, 10);
    instance.releaseResources();
    return processing;
}

std::vector<float> renderNote (juce::AudioPluginInstance& instance, int note)
{
    constexpr int blockSize = 512;
    instance.prepareToPlay (44100.0, blockSize);
    std::vector<float> samples;
    for (int block = 0; block < 24; ++block)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        instance.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            samples.push_back (buffer.getSample (0, i) + buffer.getSample (1, i));
    }
    instance.releaseResources();
    return samples;
}

double rmsOf (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (auto x : samples)
        sum += (double) x * x;
    return std::sqrt (sum / (double) std::max<size_t> (1, samples.size()));
}

/** A 16-bit WAV of a sine at 13000 of full scale, the same in every
    channel, written byte by byte: at 44.1 kHz, its header declaring
    declaredRate. */
bool writeSineWav (const juce::File& file, int channels, int frames, double hz, juce::uint32 declaredRate = 44100)
{
    const int frameBytes = 2 * channels;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + frames * frameBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) declaredRate);
    out.writeInt ((int) (declaredRate * (juce::uint32) frameBytes));
    out.writeShort ((short) frameBytes);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (frames * frameBytes);
    for (int i = 0; i < frames; ++i)
    {
        const auto value = (short) (13000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0));
        for (int channel = 0; channel < channels; ++channel)
            out.writeShort (value);
    }
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** The plug-in's own document inside a host's saved state, or null. */
std::unique_ptr<juce::XmlElement> pluginDocumentOf (const juce::MemoryBlock& hostState, bool vst3)
{
    const auto block = pluginBlockOf (hostState, vst3);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** A host's saved state with the plug-in's document replaced. */
juce::MemoryBlock projectWith (const juce::MemoryBlock& hostState, const juce::XmlElement& document, bool vst3)
{
    juce::MemoryBlock projectBlock;
    juce::AudioProcessor::copyXmlToBinary (document, projectBlock);
    return withPluginBlock (hostState, projectBlock, vst3);
}

/** Layer B of a state document's program switched on and mapped to one zone of the file over every key. */
void mapLayerBTo (juce::XmlElement& program, const juce::File& wav, int rootKey)
{
    program.setAttribute ("sampleenabledb", 1.0);
    auto* zones = program.getChildByName ("samplelayer1")->getChildByName ("multisamples");
    zones->deleteAllChildElements();
    auto* zone = zones->createNewChildElement ("multisample");
    zone->setAttribute ("url", wav.getFullPathName());
    zone->setAttribute ("lowkey", 0);
    zone->setAttribute ("highkey", 127);
    zone->setAttribute ("rootkey", rootKey);
}

/** A fresh instance restored from the plug-in's current state with layer A
    off and layer B mapped to the file (edit changes the program further),
    once its state shows loadedMark and it processes again; null when a step
    fails. */
std::unique_ptr<juce::AudioPluginInstance> restoredWithLayerB (juce::AudioPluginInstance& plugin, PluginFormat format,
                                                               const juce::File& wav, int rootKey,
                                                               const juce::String& loadedMark,
                                                               const std::function<void (juce::XmlElement&)>& edit = {})
{
    const bool vst3 = format == PluginFormat::vst3;
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    auto document = pluginDocumentOf (hostState, vst3);
    if (document == nullptr)
        return nullptr;
    auto* program = document->getChildByName ("programs")->getFirstChildElement();
    program->setAttribute ("sampleenableda", 0.0);
    mapLayerBTo (*program, wav, rootKey);
    if (edit)
        edit (*program);

    juce::String error;
    auto instance = createPluginInstance (format, error);
    if (instance == nullptr)
        return nullptr;
    const auto project = projectWith (hostState, *document, vst3);
    instance->setStateInformation (project.getData(), (int) project.getSize());
    settledState (*instance, vst3, loadedMark);
    return waitUntilProcessing (*instance) ? std::move (instance) : nullptr;
}

// A host project with zones of a real WAV file, by path and with the samples
// embedded: a fresh instance given the project saves the same bytes and plays
// the same sound.
TEST_P (HostedPluginTest, ProjectsWithSampleZonesComeBackByteForByteAndSoundTheSame)
{
    const kivtest::TempFolder temp ("kiv-host-state");
    const auto& folder = temp.folder;
    ASSERT_TRUE (folder.isDirectory());

    for (bool embed : { false, true })
    {
        SCOPED_TRACE (embed ? "embedded" : "by path");
        // One second of 330 Hz in stereo.
        const auto wav = folder.getChildFile ("tone.wav");
        ASSERT_TRUE (writeSineWav (wav, 2, 44100, 330.0));

        // The project: the plug-in's own document with layer B mapped to the file.
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        auto document = pluginDocumentOf (hostState, isVst3());
        ASSERT_NE (document, nullptr);
        auto* program = document->getChildByName ("programs")->getFirstChildElement();
        program->setAttribute ("includewaveinpreset", embed ? 1.0 : 0.0);
        mapLayerBTo (*program, wav, 64);

        juce::String error;
        auto first = createPluginInstance (GetParam(), error);
        ASSERT_NE (first, nullptr) << error;
        const auto project = projectWith (hostState, *document, isVst3());
        first->setStateInformation (project.getData(), (int) project.getSize());
        const juce::String loadedMark = embed ? "<sample url=\"" + wav.getFullPathName() : juce::String ("endsample=\"44099\"");
        const auto saved = settledState (*first, isVst3(), loadedMark);
        const auto savedDocument = pluginBlockOf (saved, isVst3());
        // The block's XML is not terminated: read exactly its bytes.
        const juce::String savedText (static_cast<const char*> (savedDocument.getData()) + 8, savedDocument.getSize() - 8);
        EXPECT_EQ (savedText.contains ("<sample "), embed);
        ASSERT_TRUE (waitUntilProcessing (*first));
        const auto before = renderNote (*first, 64);
        ASSERT_GT (rmsOf (before), 0.05);

        if (embed)
            wav.deleteFile(); // the samples travel inside the project

        auto second = createPluginInstance (GetParam(), error);
        ASSERT_NE (second, nullptr) << error;
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto again = settledState (*second, isVst3(), loadedMark);
        EXPECT_TRUE (pluginBlockOf (again, isVst3()) == savedDocument) << "get, set, get gives the same bytes";

        ASSERT_TRUE (waitUntilProcessing (*second));
        const auto after = renderNote (*second, 64);
        ASSERT_EQ (after.size(), before.size());
        double difference = 0.0;
        for (size_t i = 0; i < before.size(); ++i)
            difference += (double) (after[i] - before[i]) * (after[i] - before[i]);
        EXPECT_LT (std::sqrt (difference / (double) before.size()), 1e-4 * rmsOf (before));

        second.reset();
        first.reset();
        runMessageLoopFor (10);
    }
}

// A host project whose tuning entry for key 60 holds an exponent that the
// framework's number reader overflows (it read "1e4294967298" as 100, and key
// 60 played at key 100's pitch): the entry counts as missing, and key 60
// plays its sample at its own pitch.
TEST_P (HostedPluginTest, AnEndlessTuningEntryLeavesKey60InTune)
{
    const kivtest::TempFolder temp ("kiv-host-tuning");
    const auto& folder = temp.folder;
    ASSERT_TRUE (folder.isDirectory());
    const auto wav = folder.getChildFile ("middle-c.wav");
    const double middleC = 261.6255653;
    ASSERT_TRUE (writeSineWav (wav, 1, 88200, middleC)); // two seconds in mono

    auto instance = restoredWithLayerB (*plugin, GetParam(), wav, 60, "endsample=\"88199\"", [] (juce::XmlElement& program) {
        auto* table = program.getChildByName ("tuningtable");
        ASSERT_NE (table, nullptr);
        ASSERT_NE (table->getChildElement (60), nullptr);
        table->getChildElement (60)->setAttribute ("tuning", "1e4294967298");
    });
    ASSERT_NE (instance, nullptr);
    const auto rendered = renderNote (*instance, 60);

    // The pitch from the rising zero crossings past the attack.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 4097; i < rendered.size(); ++i)
        if (rendered[i - 1] < 0.0f && rendered[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + rendered[i - 1] / (double) (rendered[i - 1] - rendered[i]);
            first = first < 0.0 ? t : first;
            last = t;
            ++crossings;
        }
    ASSERT_GT (crossings, 40);
    const double hz = 44100.0 * (crossings - 1) / (last - first);
    EXPECT_NEAR (1200.0 * std::log2 (hz / middleC), 0.0, 1.0) << hz << " Hz";

    instance.reset();
    runMessageLoopFor (10);
}

// A project naming a WAV whose header declares 2 GHz: the plug-in refuses
// the sample (its zone says why) and the audio runs on. It used to play it:
// 170 to 215 ms per block of 512 frames at 48 kHz, and peaks of +32 dBFS.
TEST_P (HostedPluginTest, ASampleDeclaringTwoGigahertzIsRefusedAndTheAudioRunsOn)
{
    const kivtest::TempFolder temp ("kiv-host-rate");
    const auto& folder = temp.folder;
    ASSERT_TRUE (folder.isDirectory());

    for (const juce::uint32 rate : { 2000000000u, 44100u })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        const auto wav = folder.getChildFile ("declared-" + juce::String (rate) + ".wav");
        ASSERT_TRUE (writeSineWav (wav, 1, 44100, 441.0, rate));

        // Looped whole, so that the note sounds for as long as it is held.
        auto instance = restoredWithLayerB (*plugin, GetParam(), wav, 60, wav.getFileName(), [] (juce::XmlElement& program) {
            auto* zone = program.getChildByName ("samplelayer1")->getChildByName ("multisamples")->getFirstChildElement();
            zone->setAttribute ("loopenabled", 1);
            zone->setAttribute ("loopstartsample", 0);
            zone->setAttribute ("loopendsample", 44099);
        });
        ASSERT_NE (instance, nullptr);

        // A second of a held note at 48 kHz, as a host plays it.
        constexpr int blockSize = 512, blocks = 94;
        instance->prepareToPlay (48000.0, blockSize);
        float loudest = 0.0f;
        double slowest = 0.0, total = 0.0;
        for (int block = 0; block < blocks; ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            const auto start = std::chrono::steady_clock::now();
            instance->processBlock (buffer, midi);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            slowest = std::max (slowest, ms);
            total += ms;
            loudest = std::max (loudest, buffer.getMagnitude (0, blockSize));
        }
        instance->releaseResources();
        std::printf ("[ measured ] %s, a note on a sample declaring %u Hz: %.3f ms per block of 512 at 48 kHz "
                     "(slowest %.3f), peak %.3f\n",
                     formatName (GetParam()).toRawUTF8(), (unsigned) rate, total / blocks, slowest, loudest);

        if (rate == 44100u)
            EXPECT_GT (loudest, 0.1f) << "the same file at a rate recordings use plays";
        else
            EXPECT_LT (loudest, 1.0e-5f) << "the refused sample is silent";

        instance.reset();
        runMessageLoopFor (10);
    }
}

// A project whose 768 kHz zone plays in "GRAIN" at the highest pitch a
// voice reaches: rooted at key 0, twelve voices on keys 116 to 127, the
// layer and zone transposes and the wheel all the way up. Its grains once
// walked every source frame they passed (365 ms per block of 512 frames at
// 44.1 kHz, 31 times the block's time). Through the plug-in formats the
// grains sound and stay finite; the work they do per output frame is
// counted by the engine's own counters (engine tests GrainPlayback and
// ReadBound), and the time per block is measured beside the block's time
// by the benchmarks (GrainPath/path:2).
TEST_P (HostedPluginTest, GrainsOfA768kHzZoneAtTheTopPitchSound)
{
    const kivtest::TempFolder temp ("kiv-host-grain");
    const auto& folder = temp.folder;
    ASSERT_TRUE (folder.isDirectory());

    // A second of 441 Hz at 768 kHz (the writer's tone is given at 44.1 kHz).
    constexpr int rate = 768000;
    const auto wav = folder.getChildFile ("fast.wav");
    ASSERT_TRUE (writeSineWav (wav, 1, rate, 441.0 * 44100.0 / rate, (juce::uint32) rate));
    auto instance = restoredWithLayerB (*plugin, GetParam(), wav, 0, "endsample=\"767999\"", [] (juce::XmlElement& program) {
        program.setAttribute ("numvoices", 1.0);
        program.setAttribute ("layertransposeb", 1.0);
        program.setAttribute ("globalpitchbendrange", 1.0);
        auto* zone = program.getChildByName ("samplelayer1")->getChildByName ("multisamples")->getFirstChildElement();
        // The grain settings of a zone made in the editor.
        zone->setAttribute ("stretchmode", 3);
        zone->setAttribute ("stretchgrainsize", 0.5);
        zone->setAttribute ("graindensity", 0.5);
        zone->setAttribute ("grainpositionspread", 0.2);
        zone->setAttribute ("grainpitchspread", 0.2);
        zone->setAttribute ("grainwindowtype", 0.0);
        zone->setAttribute ("transpose", 1.0);
        zone->setAttribute ("loopenabled", 1);
        zone->setAttribute ("loopstartsample", 0);
        zone->setAttribute ("loopendsample", rate - 1);
    });
    ASSERT_NE (instance, nullptr);

    constexpr int blockSize = 512, blocks = 87; // a second at 44.1 kHz
    instance->prepareToPlay (44100.0, blockSize);
    float loudest = 0.0f;
    bool finite = true;
    for (int block = 0; block < blocks; ++block)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        if (block == 0)
        {
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
            for (int key = 116; key <= 127; ++key)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        }
        instance->processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                finite = finite && std::isfinite (buffer.getSample (channel, i));
        loudest = std::max (loudest, buffer.getMagnitude (0, blockSize));
    }
    instance->releaseResources();

    std::printf ("[ measured ] %s, twelve grain voices of a 768 kHz zone at the top pitch: peak %.3f\n",
                 formatName (GetParam()).toRawUTF8(), loudest);

    EXPECT_TRUE (finite);
    EXPECT_GT (loudest, 1.0e-3f) << "the grains sound";

    instance.reset();
    runMessageLoopFor (10);
}

// The two paths on which GRAIN voices still stalled hosts once the top pitch
// was bounded: a 768 kHz zone with key tracking off, tuned 10 semitones up,
// through "Variable" (which chooses no octave for it at note start: the
// converter read 31 frames of the player per output frame, and the grains
// 372 source frames), and a 44.1 kHz zone whose pitch the wheel and two
// matrix slots routing it to the tune raise 48 semitones after the notes
// started. Twelve voices of one layer play in "GRAIN" beside the same in
// "NO STRETCH", a block of each in turn, at 44.1 kHz in blocks of 512 and
// at 96 kHz in blocks of 256, through the plug-in formats: both sound and
// stay finite. GRAIN once took 1.1 to 1.7 times the block's time and 3 to 8
// times NO STRETCH; what a layer reads per output frame on these paths is
// counted by the engine's own counters (ReadBound.GrainVoicesOnThePaths...
// and ReadBound.APitchRaisedAfterTheStart...), and the time per block of
// each beside the other and the block's time by the benchmarks (GrainPath).
TEST_P (HostedPluginTest, GrainVoicesOnTheConverterAndRaisedPitchPathsSound)
{
    const kivtest::TempFolder temp ("kiv-host-grain-paths");
    const auto& folder = temp.folder;
    ASSERT_TRUE (folder.isDirectory());

    // A second of 441 Hz at 768 kHz (the writer's tone is given at 44.1 kHz),
    // and a second of 100 Hz at 44.1 kHz.
    const auto fast = folder.getChildFile ("fast.wav");
    const auto plain = folder.getChildFile ("plain.wav");
    ASSERT_TRUE (writeSineWav (fast, 1, 768000, 441.0 * 44100.0 / 768000.0, 768000u));
    ASSERT_TRUE (writeSineWav (plain, 1, 44100, 100.0));

    struct Path
    {
        const char* name;
        juce::File wav;
        int frames;
        bool raisedAfterStart;
    };
    const Path paths[] = { { "768 kHz, untracked, +10, Variable", fast, 768000, false },
                           { "44.1 kHz, wheel and two matrix slots +48 after the start", plain, 44100, true } };
    struct Host
    {
        double rate;
        int blockSize;
    };

    for (const auto& path : paths)
        for (const auto host : { Host { 44100.0, 512 }, Host { 96000.0, 256 } })
        {
            SCOPED_TRACE (juce::String (path.name) + ", " + juce::String (host.rate) + " Hz");
            std::unique_ptr<juce::AudioPluginInstance> instances[2]; // NO STRETCH, GRAIN
            for (int grain = 0; grain < 2; ++grain)
            {
                const int frames = path.frames;
                instances[grain] = restoredWithLayerB (
                    *plugin, GetParam(), path.wav, 60, "endsample=\"" + juce::String (frames - 1) + "\"",
                    [&path, grain, frames] (juce::XmlElement& program) {
                        program.setAttribute ("numvoices", 1.0);
                        auto* zone = program.getChildByName ("samplelayer1")->getChildByName ("multisamples")->getFirstChildElement();
                        // The grain settings of a zone made in the editor.
                        zone->setAttribute ("stretchmode", grain != 0 ? 3 : 0);
                        zone->setAttribute ("stretchgrainsize", 0.5);
                        zone->setAttribute ("graindensity", 0.5);
                        zone->setAttribute ("grainpositionspread", 0.2);
                        zone->setAttribute ("grainpitchspread", 0.2);
                        zone->setAttribute ("grainwindowtype", 0.0);
                        zone->setAttribute ("loopenabled", 1);
                        zone->setAttribute ("loopstartsample", 0);
                        zone->setAttribute ("loopendsample", frames - 1);
                        if (! path.raisedAfterStart)
                        {
                            zone->setAttribute ("track", 0);
                            program.setAttribute ("sampletuneb", (10.0 + 24.25) / 48.0);
                            return;
                        }
                        // The wheel's 24 semitones, and two slots routing it to
                        // layer B's tune with 12 semitones each.
                        program.setAttribute ("globalpitchbendrange", 1.0);
                        auto* matrix = program.getChildByName ("modmatrix");
                        for (int slot = 0; slot < 2 && matrix != nullptr; ++slot)
                            if (auto* entry = matrix->getChildElement (slot))
                            {
                                entry->setAttribute ("parameterid", 59 + 21 + 12); // "sampletuneb"
                                entry->setAttribute ("modmatrixsourceid", 7);        // the pitch wheel
                                entry->setAttribute ("modmatrixamount", 0.5 * (std::cbrt (0.5) + 1.0));
                            }
                    });
                ASSERT_NE (instances[grain], nullptr);
                instances[grain]->prepareToPlay (host.rate, host.blockSize);
            }

            // The notes at once, the wheel a quarter second later, the second
            // from half a second on heard.
            const int second = (int) host.rate / host.blockSize;
            const int raiseAt = second / 4, measureFrom = second / 2;
            float loudest[2] = {};
            bool finite = true;
            for (int block = 0; block < measureFrom + second; ++block)
                for (int grain = 0; grain < 2; ++grain)
                {
                    juce::AudioBuffer<float> buffer (2, host.blockSize);
                    buffer.clear();
                    juce::MidiBuffer midi;
                    if (block == 0)
                        for (int key = 60; key < 72; ++key)
                            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
                    if (block == raiseAt && path.raisedAfterStart)
                        midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
                    instances[grain]->processBlock (buffer, midi);
                    if (block < measureFrom)
                        continue;
                    for (int channel = 0; channel < 2; ++channel)
                        for (int i = 0; i < host.blockSize; ++i)
                            finite = finite && std::isfinite (buffer.getSample (channel, i));
                    loudest[grain] = std::max (loudest[grain], buffer.getMagnitude (0, host.blockSize));
                }
            for (auto& instance : instances)
                instance->releaseResources();

            std::printf ("[ measured ] %s, %s at %.0f Hz in blocks of %d: peak GRAIN %.3f, NO STRETCH %.3f\n",
                         formatName (GetParam()).toRawUTF8(), path.name, host.rate, host.blockSize, loudest[1], loudest[0]);
            EXPECT_TRUE (finite);
            EXPECT_GT (loudest[0], 1.0e-3f) << "NO STRETCH sounds";
            EXPECT_GT (loudest[1], 1.0e-3f) << "the grains sound";

            for (auto& instance : instances)
                instance.reset();
            runMessageLoopFor (10);
        }
}

// The step parameters walk the program files of the current preset's folder
// in natural order, SFZ files included, as a host that automates them sees it.
// The current preset comes from a restored state; the VST3 host's state wraps
// the plug-in's block in a document whose "IComponent" holds it, which this
// test edits (the VST2 host's bank chunk is left alone).
TEST_P (HostedPluginTest, PresetStepsWalkTheCurrentPresetsFolder)
{
    if (! isVst3())
        GTEST_SKIP() << "the VST3 run covers it";

    const kivtest::TempFolder temp ("kiv-host-programs");
    const auto& folder = temp.folder;
    ASSERT_TRUE (folder.isDirectory());

    std::unique_ptr<juce::XmlElement> hostState;
    const auto documentWith = [&] (float volume, const juce::String& currentPreset) -> std::unique_ptr<juce::XmlElement> {
        setAndSettle ("volume", volume);
        juce::MemoryBlock state, block;
        plugin->getStateInformation (state);
        hostState = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = hostState != nullptr ? hostState->getChildByName ("IComponent") : nullptr;
        if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText()))
            return nullptr;
        auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (auto* programs = document != nullptr ? document->getChildByName ("programs") : nullptr)
            if (auto* program = programs->getFirstChildElement())
                program->setAttribute ("path", folder.getChildFile (currentPreset).getFullPathName());
        return document;
    };

    const auto second = documentWith (0.2f, "kit 2.kivsmpl");
    const auto last = documentWith (0.4f, "Kit 10.kivsmpl");
    ASSERT_NE (second, nullptr);
    ASSERT_NE (last, nullptr);
    ASSERT_TRUE (folder.getChildFile ("kit 2.kivsmpl").replaceWithText (second->toString()));
    ASSERT_TRUE (folder.getChildFile ("Kit 10.kivsmpl").replaceWithText (last->toString()));
    ASSERT_TRUE (folder.getChildFile ("Kit 1.sfz").replaceWithText ("<region> sample=Saw key=60\n"));
    folder.getChildFile ("notes.txt").replaceWithText ("not a program");

    // Restore Kit 10 through the host, so that it becomes the current preset.
    setAndSettle ("volume", 0.9f);
    juce::MemoryBlock block, state;
    juce::AudioProcessor::copyXmlToBinary (*last, block);
    auto* component = hostState->getChildByName ("IComponent");
    component->deleteAllTextElements();
    component->addTextElement (block.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*hostState, state);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    runMessageLoopUntil ([&] { return std::abs (parameter ("volume").getValue() - 0.4f) <= 1e-4f; }, 60000);
    ASSERT_NEAR (parameter ("volume").getValue(), 0.4f, 1e-4f);

    // A step is carried out a moment later on the message thread, after the
    // folder's list when that is still to come: the volume is read once it
    // shows the preset the step should reach (a watchdog ends a step that
    // never gets there). One that should change nothing is read after the
    // settling every step is given.
    const auto step = [&] (const char* identifier, float reaches) {
        setAndSettle (identifier, 1.0f);
        setAndSettle (identifier, 0.0f);
        runMessageLoopUntil ([&] { return std::abs (parameter ("volume").getValue() - reaches) < 1e-4f; });
        return parameter ("volume").getValue();
    };
    const auto defaultVolume = parameter ("volume").getDefaultValue();
    EXPECT_NEAR (step ("presetdown", 0.2f), 0.2f, 1e-4f) << "Kit 10 steps down to kit 2, not to Kit 1";
    EXPECT_NEAR (step ("presetdown", defaultVolume), defaultVolume, 1e-4f) << "Kit 1.sfz is imported from the defaults";
    EXPECT_NEAR (step ("presetdown", defaultVolume), defaultVolume, 1e-4f) << "nothing before the first";
    EXPECT_NEAR (step ("presetup", 0.2f), 0.2f, 1e-4f);
    EXPECT_NEAR (step ("presetup", 0.4f), 0.4f, 1e-4f);

}

TEST_P (HostedPluginTest, PassesInputThroughWhileNoNotePlays)
{
    constexpr int blockSize = 512;
    plugin->prepareToPlay (48000.0, blockSize);
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 2);

    juce::Random random (0x4b4956);
    juce::AudioBuffer<float> input (2, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int block = 0; block < 8; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (channel, i, random.nextFloat() - 0.5f);

        buffer.makeCopyOf (input);
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);

        float largestDifference = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                largestDifference = std::max (largestDifference,
                                              std::abs (buffer.getSample (channel, i) - input.getSample (channel, i)));

        EXPECT_LE (largestDifference, 1e-6f) << "block " << block;
        EXPECT_TRUE (midi.isEmpty()) << "block " << block;
    }

    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedPluginTest,
                          ::testing::Values (PluginFormat::vst3, PluginFormat::vst2),
                          FormatCaseName());
} // namespace
} // namespace kivhost
