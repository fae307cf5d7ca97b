// Loads the built Kiv-Sampler.clap the way a CLAP host does and checks what a
// host sees and hears: the entry and factory, ports, the 246 parameters with
// their texts, audio and notes, note expressions, state, the message loop on
// the host's main thread, the editor's window API and the instance lifecycle.

#include "ClapTestHost.h"
#include "common/ThreadNames.h"
#include "integration/ExpectedParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace kivclaphost
{
namespace
{
// Drives real plug-in instances through the CLAP function tables and compares what comes back with
// expected numbers, texts, bytes and sound. The fixture owns the loaded library, the hosts and the
// instances. A test takes an instance from it, activates it if it needs audio, and sends event
// lists through process() or render(), whose output is appended to vectors that are then measured.
// Work the plug-in leaves for its main thread happens while the test runs the host's main loop, so
// a test that waits for such work has to run it first. State travels through in-memory streams
// that can be told to be slow or to fail. Instances must go before their hosts, and both before
// the library.
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockSize = 512;

// Equal temperament with key 69 at 440 Hz and a factor of two for 12 keys: key 57 gives 440 *
// 2^(-12/12) = 220 Hz, key 60 about 261.63 Hz.
double midiNoteFrequency (int key)
{
    return 440.0 * std::pow (2.0, (key - 69) / 12.0);
}

std::string text (const PluginInstance& instance, clap_id id, double value, uint32_t capacity = 256)
{
    // Filled with non-zero bytes, so the string ends where the plug-in wrote its terminator and
    // not at a zero that was there before.
    std::vector<char> buffer (capacity, '\x7f');
    if (! instance.params->value_to_text (instance.plugin, id, value, buffer.data(), capacity))
        return "<no text>";
    return std::string (buffer.data());
}

// A stream over a byte vector that moves at most `chunk` bytes per call.
struct ChunkedStream
{
    std::vector<uint8_t> bytes;
    // The read cursor. Writing appends to bytes and leaves it alone, so a stream that is loaded
    // from a second time must have it set back to 0 first.
    size_t position = 0;
    size_t chunk = 1;
    // Negative means no failure. The limit is compared before a transfer, with the bytes held when
    // writing and with the position when reading, so whole chunks go through until it is reached:
    // with a limit of 20 and chunks of 5, four writes succeed and the fifth returns -1.
    int64_t failAfterBytes = -1;
    // Makes write accept nothing without reporting an error; reading does not look at it.
    bool stall = false;
    clap_ostream output {};
    clap_istream input {};

    // The callbacks capture nothing, because they must convert to plain C function pointers; they
    // find their stream again through ctx. That pointer is the address of this object, so a stream
    // has to stay where it was constructed: a copy would still read and write the first one.
    explicit ChunkedStream (size_t chunkSize) : chunk (chunkSize)
    {
        output.ctx = this;
        output.write = [] (const clap_ostream* stream, const void* data, uint64_t size) -> int64_t {
            auto& self = *static_cast<ChunkedStream*> (stream->ctx);
            if (self.stall)
                return 0;
            if (self.failAfterBytes >= 0 && (int64_t) self.bytes.size() >= self.failAfterBytes)
                return -1;
            // The minimum is taken in 64 bits, before the cast to size_t. A request for 100 bytes
            // with a chunk of 7 takes 7 and says so, which leaves the plug-in to call again with
            // the other 93.
            const auto count = (size_t) std::min<uint64_t> (size, self.chunk);
            const auto* source = static_cast<const uint8_t*> (data);
            self.bytes.insert (self.bytes.end(), source, source + count);
            return (int64_t) count;
        };
        input.ctx = this;
        input.read = [] (const clap_istream* stream, void* data, uint64_t size) -> int64_t {
            auto& self = *static_cast<ChunkedStream*> (stream->ctx);
            if (self.failAfterBytes >= 0 && (int64_t) self.position >= self.failAfterBytes)
                return -1;
            // The third bound is what is left to read. Ten bytes in chunks of 3 arrive as 3, 3, 3,
            // 1 and then 0, and 0 is how a CLAP input stream reports its end.
            const auto count = (size_t) std::min<uint64_t> ({ size, (uint64_t) self.chunk,
                                                              (uint64_t) (self.bytes.size() - self.position) });
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (count > 0)
                std::memcpy (data, self.bytes.data() + self.position, count);
            self.position += count;
            return (int64_t) count;
        };
    }
};

// Holds all that a test opens, so that it is closed in the right order even when an assertion ends
// the test early. Hosts and instances sit behind unique_ptr, which keeps the references handed out
// valid while the vectors grow.
class ClapHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = std::make_unique<ClapLibrary> (pluginPath());
        // A fatal failure here makes GoogleTest skip the test body, so the bodies can use library
        // and its factory without checking them again.
        ASSERT_TRUE (library->isLoaded()) << library->getError();
    }

    void TearDown() override
    {
        // Destroying an instance calls into the plug-in's code and may call back into its host, so
        // the instances go first and the library, whose code is unmapped with it, goes last. The
        // members are declared in the opposite order, which gives the same sequence if they are
        // destroyed by the language instead.
        instances.clear();
        hosts.clear();
        library.reset();
    }

    PluginInstance& createInstance (LoopSupport support = LoopSupport::fileDescriptors)
    {
        // The host is made first because the instance keeps a reference to it. Every instance gets
        // a host of its own, so the counts and requests recorded there belong to that one
        // instance. Whether the plug-in could be created is left for the caller to check with
        // isValid().
        hosts.push_back (std::make_unique<TestHost> (support));
        instances.push_back (std::make_unique<PluginInstance> (*library, *hosts.back()));
        return *instances.back();
    }

    /** A fresh, active instance: 48000 Hz, blocks of 512 frames, processing. */
    PluginInstance& createActiveInstance()
    {
        auto& instance = createInstance();
        // Not ASSERT: GoogleTest's fatal assertions return without a value and so cannot be used
        // in a function that returns a reference.
        EXPECT_TRUE (instance.isValid());
        EXPECT_TRUE (instance.activate (sampleRate, blockSize));
        return instance;
    }

    std::unique_ptr<ClapLibrary> library;
    std::vector<std::unique_ptr<TestHost>> hosts;
    std::vector<std::unique_ptr<PluginInstance>> instances;
};

//==============================================================================
TEST_F (ClapHostTest, FactoryDescribesOneSamplerInstrument)
{
    EXPECT_EQ (library->entry->clap_version.major, 1u);
    EXPECT_GE (library->entry->clap_version.minor, 2u);
    EXPECT_EQ (library->entry->get_factory ("clap.preset-discovery-factory"), nullptr);

    const auto* factory = library->factory;
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    // There is one plug-in, so index 1 is the first one past the end and has to give null, not a
    // descriptor.
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (descriptor->clap_version.major, 1u);
    EXPECT_STREQ (descriptor->id, "com.kiv-quorsonic.kiv-sampler");
    EXPECT_STREQ (descriptor->name, "KIV Sampler");
    EXPECT_STREQ (descriptor->vendor, "Kiv-Quorsonic");
    EXPECT_STREQ (descriptor->version, "4.8.5");

    std::vector<std::string> features;
    // The feature list ends with a null pointer; a null list is read as an empty one. The
    // comparison below covers the order too, with "instrument" first.
    for (auto* feature = descriptor->features; feature != nullptr && *feature != nullptr; ++feature)
        features.emplace_back (*feature);
    EXPECT_EQ (features, (std::vector<std::string> { "instrument", "sampler" }));

    TestHost host;
    // An id the factory does not know gives null. The host can be a local here because no instance
    // comes out of the call that could outlive it.
    EXPECT_EQ (factory->create_plugin (factory, host.get(), "com.example.other"), nullptr);
}

TEST_F (ClapHostTest, HasStereoInputAndOutputMasterAndTakesNotes)
{
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    ASSERT_NE (instance.audioPorts, nullptr);
    ASSERT_NE (instance.notePorts, nullptr);

    const auto* plugin = instance.plugin;
    ASSERT_EQ (instance.audioPorts->count (plugin, true), 1u);
    ASSERT_EQ (instance.audioPorts->count (plugin, false), 1u);

    clap_audio_port_info input {}, output {};
    ASSERT_TRUE (instance.audioPorts->get (plugin, 0, true, &input));
    ASSERT_TRUE (instance.audioPorts->get (plugin, 0, false, &output));
    EXPECT_FALSE (instance.audioPorts->get (plugin, 1, false, &output));

    EXPECT_STREQ (input.name, "Input");
    EXPECT_STREQ (output.name, "Output Master");
    for (const auto* port : { &input, &output })
    {
        EXPECT_EQ (port->channel_count, 2u);
        EXPECT_STREQ (port->port_type, "stereo");
        EXPECT_NE (port->flags & kivclap::audioPortIsMain, 0u);
        EXPECT_EQ (port->flags & kivclap::audioPortSupports64Bits, 0u);
    }
    // Each port names the other one's id. In CLAP this tells the host that it may use the same
    // buffers for both, so the processor has to cope with input that it overwrites as it writes
    // its output.
    EXPECT_EQ (input.in_place_pair, output.id);
    EXPECT_EQ (output.in_place_pair, input.id);

    ASSERT_EQ (instance.notePorts->count (plugin, true), 1u);
    EXPECT_EQ (instance.notePorts->count (plugin, false), 0u);
    clap_note_port_info notes {};
    ASSERT_TRUE (instance.notePorts->get (plugin, 0, true, &notes));
    // Compared as a whole and not bit by bit, so a dialect added to the plug-in fails here as well
    // as one that was dropped.
    EXPECT_EQ (notes.supported_dialects,
               kivclap::noteDialectClap | kivclap::noteDialectMidi | kivclap::noteDialectMidiMpe);
    EXPECT_EQ (notes.preferred_dialect, kivclap::noteDialectClap);

    ASSERT_NE (instance.latency, nullptr);
    ASSERT_NE (instance.tail, nullptr);
    EXPECT_EQ (instance.latency->get (plugin), 0u);
    EXPECT_EQ (instance.tail->get (plugin), 0u);
    EXPECT_EQ (plugin->get_extension (plugin, "clap.no-such-extension"), nullptr);
}

// Goes through the table of expected parameters and asks the plug-in for the one at each row's
// position, so the order is checked together with the contents. Any change to an id, range,
// default or text must be made in that table on purpose.
TEST_F (ClapHostTest, ListsThe246ParametersWithStableIdsNamesRangesAndTexts)
{
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    ASSERT_NE (instance.params, nullptr);
    const auto* plugin = instance.plugin;

    // Fatal, because the rows below index the plug-in's list by position. Together with the count
    // of distinct ids after the loop it shows that no two parameters share an id.
    ASSERT_EQ (instance.params->count (plugin), (uint32_t) kivhost::numHostParameters);

    // The layout's whole-step settings, floats the processor reads as whole
    // numbers; all others are continuous. Their texts show numbers ("4.00"),
    // so none is an enum.
    const std::set<std::string> stepped { "portamentomode",       "numvoices",            "filtermode",
                                          "lfowaveform1",         "lfowaveform2",         "lfowaveform3",
                                          "sampleresamplermode",  "samplestretchfollowa", "samplestretchfollowb",
                                          "samplestretchfollowc", "samplestretchfollowd", "filtermodea",
                                          "filtermodeb",          "filtermodec",          "filtermoded" };
    std::set<std::string> listedAsStepped;

    std::set<clap_id> ids;
    for (const auto& row : kivhost::expectedParameters)
    {
        SCOPED_TRACE (row.identifier);
        clap_param_info info {};
        ASSERT_TRUE (instance.params->get_info (plugin, (uint32_t) row.position, &info));

        // The id is the identifier's hash, as in the VST3 build: sessions and
        // automation lanes refer to it.
        EXPECT_EQ (info.id, expectedParameterId (row.identifier));
        ids.insert (info.id);

        EXPECT_STREQ (info.name, row.name);
        EXPECT_STREQ (info.module, "");
        EXPECT_DOUBLE_EQ (info.min_value, 0.0);
        EXPECT_DOUBLE_EQ (info.max_value, row.maximum);
        // A tolerance and not equality, since values that pass through float do not come back as
        // the exact double.
        EXPECT_NEAR (info.default_value, row.defaultValue, 1e-6);
        EXPECT_EQ ((info.flags & kivclap::paramIsAutomatable) != 0, row.isAutomatable);
        EXPECT_EQ (info.flags & (kivclap::paramIsHidden | kivclap::paramIsReadonly | kivclap::paramIsBypass), 0u);
        EXPECT_EQ (info.flags & kivclap::paramIsEnum, 0u);
        // Collected here and compared as a set after the loop, which finds a stepped flag that is
        // missing as well as one on a parameter that should be continuous.
        if ((info.flags & kivclap::paramIsStepped) != 0)
            listedAsStepped.insert (row.identifier);
        // Checks the test's own data: exactly the stepped settings have a range wider than 0 to 1.
        // A new parameter entered in one list and not in the other is reported here as a mistake
        // in the tables.
        EXPECT_EQ (stepped.count (row.identifier) == 1, row.maximum > 1.0f) << "the table and the layout disagree";

        EXPECT_NEAR (instance.parameterValue (info.id), row.defaultValue, 1e-6);
        EXPECT_EQ (text (instance, info.id, info.default_value), row.defaultText);
    }
    EXPECT_EQ (ids.size(), (size_t) kivhost::numHostParameters);
    EXPECT_EQ (listedAsStepped, stepped);

    clap_param_info info {};
    // Positions run from 0 to the count minus one, so the count itself is the first invalid index.
    EXPECT_FALSE (instance.params->get_info (plugin, (uint32_t) kivhost::numHostParameters, &info));
    double value = 0.0;
    EXPECT_FALSE (instance.params->get_value (plugin, 12345u, &value));
}

TEST_F (ClapHostTest, ConvertsBetweenValuesAndTextsThroughTheProcessor)
{
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    const auto* plugin = instance.plugin;
    const auto modulation = expectedParameterId ("modulation");
    const auto numVoices = expectedParameterId ("numvoices");

    struct Case
    {
        clap_id id;
        double value;
        const char* expected;
    };
    // The values are in plain units, not in 0 to 1: 7 voices show as "7.00". The range of
    // numvoices ends at 11, so 40 is clamped and shows the same text as 11.
    for (const auto& c : { Case { modulation, 0.37, "0.37" }, Case { numVoices, 7.0, "7.00" },
                           Case { numVoices, 11.0, "11.00" }, Case { numVoices, 40.0, "11.00" } })
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (text (instance, c.id, c.value), c.expected) << "values outside the range are clamped";
    }

    double value = -1.0;
    ASSERT_TRUE (instance.params->text_to_value (plugin, modulation, "0.37", &value));
    EXPECT_NEAR (value, 0.37, 1e-6);
    // The spaces around the number are deliberate: they have to be skipped, and the result is 7,
    // not 7 divided by the range.
    ASSERT_TRUE (instance.params->text_to_value (plugin, numVoices, " 7.00 ", &value));
    EXPECT_NEAR (value, 7.0, 1e-5) << "plain units both ways";

    EXPECT_FALSE (instance.params->text_to_value (plugin, modulation, "", &value));
    EXPECT_FALSE (instance.params->text_to_value (plugin, modulation, nullptr, &value));
    EXPECT_FALSE (instance.params->text_to_value (plugin, 12345u, "0.5", &value));

    // Text that names no value is refused, not read as 0; every text a
    // parameter shows is taken back.
    for (const char* garbage : { "abc", "dB", "nan", "--3", "+", ".", "x0.5", "Hz 440" })
    {
        // Set again for every text, so that the check below proves that a refused call leaves the
        // caller's value untouched.
        value = -1.0;
        EXPECT_FALSE (instance.params->text_to_value (plugin, modulation, garbage, &value)) << garbage;
        EXPECT_EQ (value, -1.0) << garbage;
    }
    for (uint32_t index = 0; index < instance.params->count (plugin); ++index)
    {
        clap_param_info info {};
        ASSERT_TRUE (instance.params->get_info (plugin, index, &info));
        for (double position : { 0.0, 0.37, 1.0 })
        {
            // A point inside the range in the parameter's own units: for numvoices, 0.37 of 0 to
            // 11 is 4.07. The value read back is not compared, because the text may have been
            // rounded; what counts is that it is accepted.
            const double plain = info.min_value + position * (info.max_value - info.min_value);
            const auto shown = text (instance, info.id, plain);
            EXPECT_TRUE (instance.params->text_to_value (plugin, info.id, shown.c_str(), &value))
                << info.name << ": " << shown;
        }
    }

    // A short buffer gets a truncated, terminated text.
    char small[4] = { 'x', 'x', 'x', 'x' };
    // Four bytes hold three characters and the terminator, so "11.00" becomes "11.". The buffer
    // starts full of letters, so the terminator can only come from the plug-in.
    ASSERT_TRUE (instance.params->value_to_text (plugin, numVoices, 11.0, small, sizeof (small)));
    EXPECT_EQ (std::string (small), "11.");
    EXPECT_FALSE (instance.params->value_to_text (plugin, 12345u, 0.5, small, sizeof (small)));
}

TEST_F (ClapHostTest, HostValuesApplyAtTheirTimeAndAreNotEchoed)
{
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    const auto modulation = expectedParameterId ("modulation");
    const auto numVoices = expectedParameterId ("numvoices");

    // Inactive: through a flush on the main thread.
    {
        InputEvents in;
        in.add (makeParameterValue (0, modulation, 0.25));
        in.add (makeParameterValue (0, numVoices, 9.0));
        in.add (makeParameterValue (0, 999u, 0.5)); // unknown: ignored
        OutputEvents out;
        // Called directly on the main thread, which CLAP allows while the plug-in is inactive.
        // Once it is active, parameter changes have to travel on the audio thread, as in the
        // process() call further down.
        instance.params->flush (instance.plugin, in.get(), out.get());
        EXPECT_EQ (out.size(), 0u) << "a value the host set is not sent back to it";
    }
    EXPECT_NEAR (instance.parameterValue (modulation), 0.25, 1e-6);
    EXPECT_NEAR (instance.parameterValue (numVoices), 9.0, 1e-5);

    // Active: inside process, at a sample offset.
    ASSERT_TRUE (instance.activate (sampleRate, blockSize));
    InputEvents in;
    // The events are added in rising order of time, as CLAP requires of an input list; nothing
    // seen here sorts them afterwards.
    in.add (makeParameterValue (100, modulation, 0.75));
    in.add (makeParameterValue (300, numVoices, -3.0)); // below the range: clamped
    OutputEvents out;
    std::vector<float> left, right;
    EXPECT_EQ (instance.process (blockSize, in, out, left, right), kivclap::processContinue);

    EXPECT_NEAR (instance.parameterValue (modulation), 0.75, 1e-6);
    // The -3 asked for ends at 0, the bottom of the range, and replaces the 9 set before
    // activation.
    EXPECT_NEAR (instance.parameterValue (numVoices), 0.0, 1e-6);
    EXPECT_EQ (out.parameterValues().size(), 0u);
    EXPECT_TRUE (instance.host.wrongThreadCalls.empty());
}

TEST_F (ClapHostTest, AChangeThePluginMakesOnItsMainThreadReachesTheHost)
{
    // MIDI learn is such a change: the audio callback learns the controller,
    // and the learned value is applied later on the message thread, which here
    // is the host's main thread.
    auto& instance = createActiveInstance();
    const auto numVoices = expectedParameterId ("numvoices");

    InputEvents events;
    // The order is what makes the learning work: learning is switched on at frame 0, numvoices is
    // moved at frame 1 and so becomes the parameter to learn, and at frame 10 controller 20 on
    // MIDI channel 1 arrives with its highest value.
    events.add (makeParameterValue (0, expectedParameterId ("midilearn"), 1.0));
    events.add (makeParameterValue (1, numVoices, 5.0));
    events.add (makeMidi (10, 0xb0, 20, 127));
    std::vector<float> left, right;
    OutputEvents out;
    instance.process (blockSize, events, out, left, right);
    EXPECT_EQ (out.parameterValues().size(), 0u);

    instance.host.runMainLoop (200);
    EXPECT_GT (instance.host.flushRequests, 0) << "the host is asked to collect the change";
    // The controller's 127 of 127 maps to the top of the range, 11. The host itself last sent 5,
    // so 11 can only come from the learned controller.
    EXPECT_NEAR (instance.parameterValue (numVoices), 11.0, 1e-5);

    // The host collects it with the next block.
    instance.process (blockSize, InputEvents(), out, left, right);
    const auto values = out.parameterValues();
    // Exactly one event: the values the host sent for midilearn and numvoices in the first block
    // must not turn up beside the learned one. The list is the same object as before and was empty
    // until this block.
    ASSERT_EQ (values.size(), 1u);
    EXPECT_EQ (values[0].param_id, numVoices);
    EXPECT_NEAR (values[0].value, 11.0, 1e-5) << "in plain units";
    EXPECT_TRUE (instance.host.wrongThreadCalls.empty());
}

TEST_F (ClapHostTest, PassesInputThroughWhileNoNotePlays)
{
    auto& instance = createActiveInstance();

    std::vector<float> inputLeft (blockSize), inputRight (blockSize);
    for (uint32_t i = 0; i < blockSize; ++i)
    {
        // The channels differ in level and in frequency, so swapped or mixed channels would not
        // pass as equal.
        inputLeft[i] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * i / sampleRate);
        inputRight[i] = 0.25f * (float) std::cos (2.0 * M_PI * 220.0 * i / sampleRate);
    }

    for (int block = 0; block < 4; ++block)
    {
        std::vector<float> left, right;
        OutputEvents out;
        ASSERT_EQ (instance.process (blockSize, InputEvents(), out, left, right, &inputLeft, &inputRight),
                   kivclap::processContinue);

        double largestDifference = 0.0;
        for (uint32_t i = 0; i < blockSize; ++i)
            largestDifference = std::max ({ largestDifference, (double) std::abs (left[i] - inputLeft[i]),
                                            (double) std::abs (right[i] - inputRight[i]) });
        EXPECT_LE (largestDifference, 1e-5) << "block " << block;
    }

    // A block of any length up to the maximum, and an empty one, are fine.
    std::vector<float> left, right;
    OutputEvents out;
    // Lengths of 1, 0 and 37 frames on an instance activated for 512. No input is given, which
    // process() turns into silence.
    EXPECT_EQ (instance.process (1, InputEvents(), out, left, right), kivclap::processContinue);
    EXPECT_EQ (instance.process (0, InputEvents(), out, left, right), kivclap::processContinue);
    EXPECT_EQ (instance.process (37, InputEvents(), out, left, right), kivclap::processContinue);
}

TEST_F (ClapHostTest, AClapNoteOnSoundsFromItsSampleOffsetUntilItsNoteOff)
{
    auto& instance = createActiveInstance();

    InputEvents events;
    events.add (makeNote (kivclap::eventNoteOn, 200, 69, 1.0));
    std::vector<float> left, right;
    // 40 blocks of 512 are 20480 frames, a little over 0.4 seconds. The event list belongs to the
    // first block alone, so the note starts once and is held for the rest.
    instance.render (blockSize * 40, events, left, right);

    EXPECT_LT (peak (left, 0, 200), 1e-4) << "nothing before the note's offset";
    EXPECT_GT (rms (left, 200, left.size()), 0.01) << "the note sounds";
    EXPECT_GT (rms (right, 200, right.size()), 0.01);
    // The measurement starts at frame 4096 to leave out the silence before the note and its onset,
    // which would disturb the search for a period.
    EXPECT_NEAR (estimateFrequency (left, 4096, left.size(), sampleRate), midiNoteFrequency (69), 2.0)
        << "the built-in saw at its key's pitch";

    // A note-off through a wildcard-free event ends it; the release is quick.
    InputEvents off;
    off.add (makeNote (kivclap::eventNoteOff, 0, 69, 0.0));
    std::vector<float> tailLeft, tailRight;
    instance.render ((uint32_t) sampleRate * 2, off, tailLeft, tailRight);
    // Looks at the last 4800 frames, a tenth of a second, of the two seconds rendered after the
    // note-off. The release has until then to die away.
    EXPECT_LT (rms (tailLeft, tailLeft.size() - 4800, tailLeft.size()), 1e-4);
}

TEST_F (ClapHostTest, MidiNotesSoundLikeClapNotes)
{
    auto& instance = createActiveInstance();

    InputEvents events;
    // Status 0x90 is a note-on on MIDI channel 1, here key 57 at velocity 100, so the pitch
    // expected below is 220 Hz.
    events.add (makeMidi (64, 0x90, 57, 100));
    std::vector<float> left, right;
    instance.render (blockSize * 24, events, left, right);

    EXPECT_LT (peak (left, 0, 64), 1e-4);
    EXPECT_GT (rms (left, 64, left.size()), 0.01);
    EXPECT_NEAR (estimateFrequency (left, 4096, left.size(), sampleRate), midiNoteFrequency (57), 2.0);
}

// A host may send a block far longer than it activated the plug-in for; the
// processor never sees more than the activated length at once, and the block
// still plays whole: its input passes through up to the note, which starts at
// its own frame inside the block.
TEST_F (ClapHostTest, ABlockLongerThanActivatedPlaysWholeWithItsEventsInPlace)
{
    // The block is 64 times the activated length. Frame 3000 is 46 * 64 + 56, so the note falls
    // inside a piece of 64 frames and not on its edge; starting it at the edge would be 56 frames
    // too early.
    constexpr uint32_t activated = 64, frames = 4096, noteFrame = 3000;
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    ASSERT_TRUE (instance.activate (sampleRate, activated));

    std::vector<float> inputLeft (frames), inputRight (frames);
    for (uint32_t i = 0; i < frames; ++i)
    {
        inputLeft[i] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * i / sampleRate);
        inputRight[i] = 0.25f * (float) std::cos (2.0 * M_PI * 220.0 * i / sampleRate);
    }

    InputEvents events;
    events.add (makeNote (kivclap::eventNoteOn, noteFrame, 69, 1.0));
    std::vector<float> left, right;
    OutputEvents out;
    ASSERT_EQ (instance.process (frames, events, out, left, right, &inputLeft, &inputRight), kivclap::processContinue);
    ASSERT_EQ (left.size(), (size_t) frames);

    double largestDifference = 0.0;
    for (uint32_t i = 0; i < noteFrame; ++i)
        largestDifference = std::max ({ largestDifference, (double) std::abs (left[i] - inputLeft[i]),
                                        (double) std::abs (right[i] - inputRight[i]) });
    EXPECT_LE (largestDifference, 1e-5) << "the input, in place, up to the note";

    std::vector<float> noteOnly (frames);
    for (uint32_t i = 0; i < frames; ++i)
        noteOnly[i] = left[i] - inputLeft[i];
    // The 256 frames after the note's start are left out, to give the sound time to build up.
    EXPECT_GT (rms (noteOnly, noteFrame + 256, frames), 0.01) << "the note sounds from its frame";
}

//==============================================================================
// Note expressions reach the processor's per-key records only with MPE on, and
// change only the note of their key.

class ClapNoteExpressionTest : public ClapHostTest
{
protected:
    /** Plays key 60 on MIDI channel 2 with one tuning expression: at the same
        time as the note-on, as hosts send a note's initial expression, or a
        block later, while the note sounds. */
    double pitchWithTuning (bool mpeOn, int16_t expressionKey, double semitones, bool withTheNoteOn = true)
    {
        auto& instance = createInstance();
        EXPECT_TRUE (instance.isValid());
        // Set before activate(), because the helper used here is meant for an inactive instance.
        instance.setParameterWhileInactive (expectedParameterId ("mpeEnabled"), mpeOn ? 1.0 : 0.0);
        EXPECT_TRUE (instance.activate (sampleRate, blockSize));

        InputEvents first, second;
        // CLAP counts channels from 0, so channel 1 is MIDI channel 2. The expression carries the
        // same channel, and so differs from the note in its key alone when a test asks for that.
        first.add (makeNote (kivclap::eventNoteOn, 10, 60, 0.8, 1));
        (withTheNoteOn ? first : second)
            .add (makeExpression (10, kivclap::noteExpressionTuning, expressionKey, semitones, 1));

        std::vector<float> left, right;
        OutputEvents out;
        instance.process (blockSize, first, out, left, right);
        // Appends to the 512 frames of the first block, which makes 12800 in all. If the
        // expression came with the note, second is empty and this renders the held note on.
        instance.render (blockSize * 24, second, left, right);
        EXPECT_GT (rms (left, 4096, left.size()), 0.01);
        // Starting at frame 6000 leaves out the onset and, for an expression sent a block later,
        // the part of the sound before the change. About 0.14 seconds remain to measure.
        return estimateFrequency (left, 6000, left.size(), sampleRate);
    }
};

TEST_F (ClapNoteExpressionTest, TuningMovesOnlyItsOwnKeyAndOnlyWithMpeOn)
{
    const auto base = midiNoteFrequency (60);

    // Key 60 is about 261.6 Hz, so 12 semitones up is about 523.3 Hz and, in the next check, 5
    // down is about 196.0 Hz. The three cases after that must all stay at the untuned pitch.
    EXPECT_NEAR (pitchWithTuning (true, 60, 12.0), 2.0 * base, 4.0) << "an octave up on its key";
    EXPECT_NEAR (pitchWithTuning (true, 60, -5.0, false), base * std::pow (2.0, -5.0 / 12.0), 2.0)
        << "while the note sounds";
    EXPECT_NEAR (pitchWithTuning (true, 64, 12.0), base, 2.0) << "another key's expression";
    EXPECT_NEAR (pitchWithTuning (true, -1, 12.0), base, 2.0) << "the wildcard key is dropped";
    EXPECT_NEAR (pitchWithTuning (false, 60, 12.0), base, 2.0) << "MPE off";
}

/** The built-in saw at 44.1 kHz in blocks of 128 frames, MPE on: the lower
    zone of 15 members (RPN 6 on channel 1) and, with memberRange, the
    members' bend range by RPN 0 on channel 2; every 40 blocks a note on the
    next member channel, keys 100 to 127 at full velocity, bent all the way
    down or up and flipped 20 blocks later. The peak over all blocks. */
static float mpeBurstPeak (PluginInstance& instance, int memberRange)
{
    constexpr uint32_t frames = 128;
    instance.setParameterWhileInactive (expectedParameterId ("mpeEnabled"), 1.0);
    EXPECT_TRUE (instance.activate (44100.0, frames));

    // Channels are counted from 1 here, as in the comment above; the status byte wants them from
    // 0, so channel 2 becomes 0xb1.
    const auto controller = [] (InputEvents& events, uint8_t channel, uint8_t number, uint8_t value) {
        events.add (makeMidi (0, (uint8_t) (0xb0 | (channel - 1)), number, value));
    };
    // A registered parameter is set in this order: controllers 101 and 100 select its number, then
    // 6 and 38 carry the high and low part of the value. Sending the value first would set
    // whichever parameter was selected before.
    const auto parameterNumber = [&] (InputEvents& events, uint8_t channel, uint8_t number, uint8_t value) {
        controller (events, channel, 101, 0);
        controller (events, channel, 100, number);
        controller (events, channel, 6, value);
        controller (events, channel, 38, 0);
    };
    // A bend is a 14-bit value sent as two 7-bit halves, the low one first: 16383 gives 127 and
    // 127, 0 gives 0 and 0, and the unbent centre is 8192.
    const auto bend = [] (InputEvents& events, int channel, int value) {
        events.add (makeMidi (0, (uint8_t) (0xe0 | (channel - 1)), (uint8_t) (value & 127), (uint8_t) (value >> 7)));
    };

    float loudest = 0.0f;
    int channel = 0, bendValue = 0;
    OutputEvents out;
    // 1200 blocks of 128 frames are about 3.5 seconds at 44.1 kHz and hold 30 notes. No note-off
    // is sent, so a new note does not wait for the end of the one before.
    for (int b = 0; b < 1200; ++b)
    {
        InputEvents events;
        if (b == 0)
        {
            parameterNumber (events, 1, 6, 15);
            if (memberRange > 0)
                parameterNumber (events, 2, 0, (uint8_t) memberRange);
        }
        const int n = b / 40;
        if (b % 40 == 0)
        {
            // Channel 1 controls the zone, so the notes use 2 to 16: note 0 takes channel 2, note
            // 14 channel 16 and note 15 channel 2 again.
            channel = 2 + n % 15;
            bendValue = (n % 2) == 0 ? 16383 : 0;
            // Added before the note-on at the same time, so that the note begins already bent. The
            // key of note n is 100 + (11 n mod 28): 100, 111, 122, 105 and so on, up to 127 at
            // most.
            bend (events, channel, bendValue);
            events.add (makeMidi (0, (uint8_t) (0x90 | (channel - 1)), (uint8_t) (100 + (n * 11) % 28), 127));
        }
        else if (b % 40 == 20)
        {
            // Turns 16383 into 0 and 0 into 16383, a jump across the whole bend range while the
            // note sounds.
            bendValue = 16383 - bendValue;
            bend (events, channel, bendValue);
        }
        std::vector<float> left, right;
        instance.process (frames, events, out, left, right);
        loudest = std::max ({ loudest, (float) peak (left, 0, left.size()), (float) peak (right, 0, right.size()) });
        // The same list serves all blocks; emptying it keeps what the plug-in sends from piling
        // up.
        out.clear();
    }
    return loudest;
}

TEST_F (ClapHostTest, AnMpeBendOf96SemitonesIsNoLouderThanTheDefaultRange)
{
    // A bend range of 96 swept the converter's reconstruction filter through
    // coefficients outside the unit circle: the output rang up at the
    // Nyquist frequency to 28 times full scale.
    const float wide = mpeBurstPeak (createInstance(), 96);
    const float plain = mpeBurstPeak (createInstance(), 0);
    // Without this the comparison below would also hold for two silent instances.
    EXPECT_GT (plain, 0.1f);
    EXPECT_LE (wide, plain * 1.05f);
}

//==============================================================================
TEST_F (ClapHostTest, StateRestoresIntoAFreshInstanceWhenStreamsMoveFewBytesAtATime)
{
    auto& source = createInstance();
    ASSERT_TRUE (source.isValid());
    const std::vector<std::pair<std::string, double>> changes {
        { "modulation", 0.31 }, { "numvoices", 6.0 }, { "filtermode", 9.0 }, { "lforate2", 0.8 }, { "volume", 0.2 }
    };
    for (const auto& [identifier, value] : changes)
        source.setParameterWhileInactive (expectedParameterId (identifier), value);

    // Seven bytes are fewer than the block's header of eight, so even the header needs two writes.
    // The reader further down moves three at a time, which splits the data at other places than it
    // was written.
    ChunkedStream saved (7);
    ASSERT_TRUE (source.state->save (source.plugin, &saved.output));
    ASSERT_GT (saved.bytes.size(), 16u);

    auto& restored = createInstance();
    ASSERT_TRUE (restored.isValid());
    ChunkedStream reader (3);
    reader.bytes = saved.bytes;
    ASSERT_TRUE (restored.state->load (restored.plugin, &reader.input));
    // The load has to take the whole block; a host may have stored other data behind it in the
    // same stream.
    EXPECT_EQ (reader.position, saved.bytes.size());

    for (const auto& [identifier, value] : changes)
        EXPECT_NEAR (restored.parameterValue (expectedParameterId (identifier)), value, 1e-5) << identifier;

    // The host is asked to read the values again, as CLAP wants after a load.
    ASSERT_FALSE (restored.host.rescans.empty());
    EXPECT_NE (restored.host.rescans.back() & kivclap::paramRescanValues, 0u);

    // The restored instance saves the same state.
    ChunkedStream again (4096);
    ASSERT_TRUE (restored.state->save (restored.plugin, &again.output));
    // Equal bytes and not just equal values: saving must not depend on the instance's history, on
    // the order of changes or on the size of the writes.
    EXPECT_EQ (again.bytes, saved.bytes);

    // A restored instance that is active plays on.
    ASSERT_TRUE (restored.activate (sampleRate, blockSize));
    std::vector<float> left, right;
    OutputEvents out;
    EXPECT_EQ (restored.process (blockSize, InputEvents(), out, left, right), kivclap::processContinue);
    EXPECT_EQ (out.parameterValues().size(), 0u) << "a load is not automation";
}

/** A 16-bit stereo WAV of one second of 330 Hz. */
void writeToneWav (const std::string& path)
{
    const int frames = 44100;
    std::vector<uint8_t> bytes;
    // Bytes are put out lowest first, as WAV wants them, whatever the byte order of the machine.
    const auto put32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back ((uint8_t) (v >> (8 * i))); };
    const auto put16 = [&] (uint16_t v) { bytes.push_back ((uint8_t) v); bytes.push_back ((uint8_t) (v >> 8)); };
    const auto tag = [&] (const char* t) { bytes.insert (bytes.end(), t, t + 4); };
    // Two channels of 16 bits make 4 bytes a frame, so the data is 44100 * 4 = 176400 bytes. The
    // RIFF size counts what follows it, the other 36 bytes of the header and the data: 176436.
    tag ("RIFF"); put32 (36 + frames * 4); tag ("WAVE"); tag ("fmt "); put32 (16); put16 (1); put16 (2);
    put32 (44100); put32 (44100 * 4); put16 (4); put16 (16); tag ("data"); put32 (frames * 4);
    for (int i = 0; i < frames; ++i)
    {
        // The detour through int16_t gives negative samples their two's complement form, so -1 is
        // stored as 0xffff. Converting a negative double straight to an unsigned type is
        // undefined.
        const auto value = (uint16_t) (int16_t) (13000.0 * std::sin (2.0 * M_PI * 330.0 * i / 44100.0));
        put16 (value);
        put16 (value);
    }
    FILE* file = std::fopen (path.c_str(), "wb");
    // Ends this function alone; the calling test goes on, marked as failed.
    ASSERT_NE (file, nullptr);
    std::fwrite (bytes.data(), 1, bytes.size(), file);
    std::fclose (file);
}

/** The document inside the plug-in's state block, edited as text, in a new block. */
std::vector<uint8_t> editedBlock (const std::vector<uint8_t>& block, const std::vector<std::pair<std::string, std::string>>& edits)
{
    // A block is eight bytes of header and then the document as text with a terminating zero.
    // Bytes 0 to 3 are carried over unchanged, and bytes 4 to 7 hold the length, lowest byte
    // first. The block passed in must have at least the header.
    std::string text (block.begin() + 8, block.end());
    text = text.substr (0, text.find ('\0'));
    for (const auto& [from, to] : edits)
    {
        // Replaces the first occurrence. The edits run one after the other on the text as already
        // changed, so a later one can match what an earlier one put in. A text that is not found
        // fails the test instead of silently giving an unedited project.
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace (at, from.size(), to);
    }
    // The header, then the text and its terminating zero, sized at once.
    std::vector<uint8_t> result (8 + text.size() + 1, 0);
    std::copy (block.begin(), block.begin() + 8, result.begin());
    // The length includes the terminating zero: a text of 300 characters is stored as 301, bytes
    // 0x2d 0x01 0x00 0x00. It overwrites the old length copied with the header just above.
    const auto length = (uint32_t) text.size() + 1;
    for (int i = 0; i < 4; ++i)
        result[4 + (size_t) i] = (uint8_t) (length >> (8 * i));
    std::copy (text.begin(), text.end(), result.begin() + 8);
    return result;
}

// A project with a zone of a real WAV file, by path and embedded: a fresh
// instance loads it, saves the same bytes and plays the same sound.
TEST_F (ClapHostTest, ProjectsWithSampleZonesComeBackByteForByteAndSoundTheSame)
{
#ifdef _WIN32
    // Under Windows the zone's path must carry a drive: take the user's temp folder.
    const char* temp = std::getenv ("TEMP");
    const std::string folder = std::string (temp != nullptr ? temp : "C:\\windows\\temp") + "\\";
#else
    const std::string folder = "/tmp/";
#endif
    // The process id keeps test runs at the same time from writing over each other's file.
    const std::string wav = folder + "kiv-clap-state-" + std::to_string ((long) getpid()) + ".wav";

    for (bool embed : { false, true })
    {
        SCOPED_TRACE (embed ? "embedded" : "by path");
        writeToneWav (wav);
        auto& source = createInstance();
        ChunkedStream fresh (1 << 20);
        ASSERT_TRUE (source.state->save (source.plugin, &fresh.output));
        const auto layerStart = std::string (fresh.bytes.begin() + 8, fresh.bytes.end()).find ("<samplelayer1>");
        const auto layerEnd = std::string (fresh.bytes.begin() + 8, fresh.bytes.end()).find ("</samplelayer1>");
        ASSERT_NE (layerEnd, std::string::npos);
        // From the opening tag up to, but not including, the closing one. The replacement
        // therefore starts with the opening tag and leaves out the closing tag, which stays in the
        // document.
        const auto oldLayer = std::string (fresh.bytes.begin() + 8, fresh.bytes.end()).substr (layerStart, layerEnd - layerStart);

        ChunkedStream project (1 << 20);
        project.bytes = editedBlock (fresh.bytes, {
            { "includewaveinpreset=\"0.0\"", embed ? "includewaveinpreset=\"1.0\"" : "includewaveinpreset=\"0.0\"" },
            { "sampleenabledb=\"0.0\"", "sampleenabledb=\"1.0\"" },
            { oldLayer, "<samplelayer1><multisamples><multisample url=\"" + wav + "\" lowkey=\"0\" highkey=\"127\" rootkey=\"64\"/></multisamples>" },
        });

        // Until its samples are loaded the instance holds audio back: input
        // passes through again (twice, apart) once it has loaded them.
        const auto loadAndSettle = [&] (PluginInstance& instance, ChunkedStream& stream, std::vector<float>& rendered) {
            // The stream may have been read before, or just filled by a save; either way the load
            // has to start at its first byte.
            stream.position = 0;
            ASSERT_TRUE (instance.state->load (instance.plugin, &stream.input));
            ASSERT_TRUE (instance.activate (sampleRate, blockSize));
            std::vector<float> inLeft (blockSize, 0.25f), inRight (blockSize, 0.25f);
            int passes = 0;
            for (int attempt = 0; attempt < 400 && passes < 2; ++attempt)
            {
                std::vector<float> left, right;
                OutputEvents out;
                instance.process (blockSize, InputEvents(), out, left, right, &inLeft, &inRight);
                // Frame 256 is in the middle of the block, where the constant input of 0.25 must
                // come out unchanged. A block that fails sets the count back to 0, so the two
                // passes have to follow one another.
                passes = std::abs (left[256] - 0.25f) < 1e-3f ? passes + 1 : 0;
                // After the first pass the loop is served for 100 ms, so that loading which is
                // still under way can show itself before the second one. Otherwise 10 ms pass
                // between attempts, and 400 of them bound the wait.
                instance.host.runMainLoop (passes == 1 ? 100 : 10);
            }
            ASSERT_EQ (passes, 2);
            InputEvents notes;
            notes.add (makeNote (kivclap::eventNoteOn, 0, 64, 0.8));
            std::vector<float> right;
            instance.render (blockSize * 24, notes, rendered, right);
            // Adds the right channel to the left, so that one vector stands for the whole sound
            // when the two renderings are compared.
            for (size_t i = 0; i < right.size(); ++i)
                rendered[i] += right[i];
        };

        auto& first = createInstance();
        std::vector<float> before;
        loadAndSettle (first, project, before);
        ASSERT_GT (rms (before, 0, before.size()), 0.05);
        ChunkedStream saved (1 << 20);
        ASSERT_TRUE (first.state->save (first.plugin, &saved.output));
        const std::string savedText (saved.bytes.begin() + 8, saved.bytes.end());
        // The zone was written into the project without an endsample. 44099 is the last of the
        // file's 44100 frames counted from 0, so finding it shows that the plug-in opened the file
        // and measured it.
        EXPECT_NE (savedText.find ("endsample=\"44099\""), std::string::npos) << "the zone was loaded";
        EXPECT_EQ (savedText.find ("<sample url=\"") != std::string::npos, embed);
        // Compared with what was loaded: under Windows the path keeps its drive and backslashes.
        EXPECT_NE (savedText.find ("<multisample url=\"" + wav + "\""), std::string::npos)
            << "the zone's path as it was loaded";

        // From here on the sound can only come from the project: if embedding failed, the second
        // instance would find no file to fall back on.
        if (embed)
            std::remove (wav.c_str()); // the samples travel inside the project

        auto& second = createInstance();
        std::vector<float> after;
        loadAndSettle (second, saved, after);
        ChunkedStream again (1 << 20);
        ASSERT_TRUE (second.state->save (second.plugin, &again.output));
        // Compared inside EXPECT_TRUE, so a failure does not print two projects with their
        // samples.
        EXPECT_TRUE (again.bytes == saved.bytes) << "load, save gives the same bytes";

        ASSERT_EQ (after.size(), before.size());
        double difference = 0.0;
        for (size_t i = 0; i < before.size(); ++i)
            difference += (double) (after[i] - before[i]) * (after[i] - before[i]);
        // The root mean square of the difference has to stay below a ten-thousandth of the
        // signal's own, which is 80 dB under it.
        EXPECT_LT (std::sqrt (difference / (double) before.size()), 1e-4 * rms (before, 0, before.size()));
        // Ends both passes' instances here, so that the next pass starts with new ones and the
        // file can be removed at the end.
        instances.clear();
        hosts.clear();
    }
    std::remove (wav.c_str());
}

// A host automating "Panic" on the audio thread while the instance loads
// samples: the loaders take their locks before the callback lock, so a panic
// applied inside the callback lock that waited for theirs would deadlock. A
// watchdog ends the program if the host stops hearing back.
TEST_F (ClapHostTest, PanicAutomatedWhileSamplesLoadNeverBlocks)
{
    const std::string folder = "/tmp/kiv-clap-panic-" + std::to_string ((long) getpid()) + "/";
    std::filesystem::create_directories (folder);
    std::string zones;
    for (int i = 0; i < 24; ++i)
    {
        // Zone i covers keys 5i to 5i + 4 with its root in the middle: 0 to 4 around 2 for the
        // first, 115 to 119 around 117 for the last. The audio thread plays keys 0 to 119 in turn,
        // so its notes reach all 24 zones.
        const auto wav = folder + "tone" + std::to_string (i) + ".wav";
        writeToneWav (wav);
        zones += "<multisample url=\"" + wav + "\" lowkey=\"" + std::to_string (i * 5) + "\" highkey=\""
               + std::to_string (i * 5 + 4) + "\" rootkey=\"" + std::to_string (i * 5 + 2) + "\"/>";
    }

    auto& instance = createActiveInstance();
    ChunkedStream fresh (1 << 20);
    ASSERT_TRUE (instance.state->save (instance.plugin, &fresh.output));
    const std::string freshText (fresh.bytes.begin() + 8, fresh.bytes.end());
    const auto layerStart = freshText.find ("<samplelayer0>");
    const auto layerEnd = freshText.find ("</samplelayer0>");
    ASSERT_NE (layerEnd, std::string::npos);
    ChunkedStream project (1 << 20);
    project.bytes = editedBlock (fresh.bytes, {
        { freshText.substr (layerStart, layerEnd - layerStart), "<samplelayer0><multisamples>" + zones + "</multisamples>" },
    });

    const auto panic = instance.parameterId ("panic");
    std::atomic<bool> finished { false };
    std::atomic<int> blocksDone { 0 };
    std::thread watchdog ([&] {
        for (int waited = 0; waited < 120000 && ! finished; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! finished)
        {
            std::fprintf (stderr, "Panic during loads: no progress after 120 s (%d blocks), a deadlock\n",
                          blocksDone.load());
            // Ends the process without running destructors or joining threads. After a deadlock
            // those would wait for the same locks, and the test program would hang instead of
            // failing.
            std::_Exit (3);
        }
    });

    std::atomic<bool> stop { false };
    // process() waits for its audio thread, so it is called from a thread of its own here. That
    // leaves the test's thread free to load state at the same time, which is the overlap this test
    // is about.
    std::thread audio ([&] {
        for (int block = 0; ! stop; ++block)
        {
            InputEvents events;
            events.add (makeNote (kivclap::eventNoteOn, 0, (int16_t) (block % 120), 0.8));
            // Panic goes up at frame 64 and down again at 128, so each block switches it on anew,
            // with a note sounding around it from frame 0 to 200.
            events.add (makeParameterValue (64, panic, 1.0));
            events.add (makeParameterValue (128, panic, 0.0));
            events.add (makeNote (kivclap::eventNoteOff, 200, (int16_t) (block % 120), 0.0));
            OutputEvents out;
            std::vector<float> left, right;
            instance.process (blockSize, events, out, left, right);
            ++blocksDone;
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        // Back to the start, since the last round read the stream to its end. The main loop then
        // runs for 40 ms in the first round and 30 ms more in each one after, up to 190 ms.
        project.position = 0;
        EXPECT_TRUE (instance.state->load (instance.plugin, &project.input));
        instance.host.runMainLoop (40 + 30 * round);
    }
    // Read before the audio thread is told to stop, so it counts the blocks that finished while
    // loads were going on. More than 6 are wanted, on average more than one for each round.
    const int blocksDuringLoads = blocksDone.load();
    stop = true;
    audio.join();
    // Set only after the audio thread has been joined. A block stuck in a lock would hold up that
    // join, and the watchdog must still be counting then.
    finished = true;
    watchdog.join();
    EXPECT_GT (blocksDuringLoads, 6);

    ChunkedStream saved (1 << 20);
    EXPECT_TRUE (instance.state->save (instance.plugin, &saved.output));
    // The instances go before the folder does, so that no loader still has the sample files in
    // use.
    instances.clear();
    hosts.clear();
    std::filesystem::remove_all (folder);
}

TEST_F (ClapHostTest, StateStreamFailuresLeaveTheInstanceAsItWas)
{
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    const auto modulation = expectedParameterId ("modulation");
    instance.setParameterWhileInactive (modulation, 0.4);

    ChunkedStream good (1 << 20);
    ASSERT_TRUE (instance.state->save (instance.plugin, &good.output));

    ChunkedStream failing (5);
    // Reached after four writes of 5 bytes, in the middle of the block, so the plug-in has to pass
    // on an error that comes after several writes went well.
    failing.failAfterBytes = 20;
    EXPECT_FALSE (instance.state->save (instance.plugin, &failing.output));

    ChunkedStream stalled (5);
    stalled.stall = true;
    EXPECT_FALSE (instance.state->save (instance.plugin, &stalled.output)) << "no hang on a stream that takes nothing";

    // Differs from the 0.4 inside the saved block. Any of the broken loads below that applied even
    // part of the block would show as something other than 0.9.
    instance.setParameterWhileInactive (modulation, 0.9);

    ChunkedStream brokenRead (5);
    brokenRead.bytes = good.bytes;
    // Lets the 8 bytes of header and 22 bytes of text through before the stream fails, so the
    // header alone looks right.
    brokenRead.failAfterBytes = 30;
    EXPECT_FALSE (instance.state->load (instance.plugin, &brokenRead.input));

    ChunkedStream garbage (64);
    garbage.bytes.assign (300, 0x5a);
    EXPECT_FALSE (instance.state->load (instance.plugin, &garbage.input));

    ChunkedStream empty (64);
    EXPECT_FALSE (instance.state->load (instance.plugin, &empty.input));

    ChunkedStream truncated (64);
    // The header still announces the full length, but half of the bytes are missing.
    truncated.bytes.assign (good.bytes.begin(), good.bytes.begin() + (long) good.bytes.size() / 2);
    EXPECT_FALSE (instance.state->load (instance.plugin, &truncated.input));

    // Well-framed blocks that the processor refuses: the host hears of it.
    ChunkedStream badByte (1 << 20);
    // The byte 0xff cannot occur in UTF-8. editedBlock counts it in the length, so the frame is
    // correct and the refusal has to come from reading the text.
    badByte.bytes = editedBlock (good.bytes, { { "programname=\"", "programname=\"\xff" } });
    EXPECT_FALSE (instance.state->load (instance.plugin, &badByte.input)) << "one invalid UTF-8 byte";
    ChunkedStream otherDocument (1 << 20);
    const std::string other = "<other version=\"11\"><programs><program modulation=\"0.1\"/></programs></other>";
    // Takes the header from a good block and then writes the new document's length into it, with
    // the terminating zero counted. What is wrong with this block is the name of its root element,
    // not its frame.
    otherDocument.bytes.assign (good.bytes.begin(), good.bytes.begin() + 8);
    for (int i = 0; i < 4; ++i)
        otherDocument.bytes[4 + (size_t) i] = (uint8_t) ((other.size() + 1) >> (8 * i));
    otherDocument.bytes.insert (otherDocument.bytes.end(), other.begin(), other.end());
    otherDocument.bytes.push_back (0);
    EXPECT_FALSE (instance.state->load (instance.plugin, &otherDocument.input)) << "a document of another program";

    EXPECT_NEAR (instance.parameterValue (modulation), 0.9, 1e-6) << "no failed load touched the instance";

    ChunkedStream reader (1 << 20);
    reader.bytes = good.bytes;
    // The same bytes that failed half read or cut short now load, so the failures left nothing
    // behind that blocks a later load.
    EXPECT_TRUE (instance.state->load (instance.plugin, &reader.input));
    EXPECT_NEAR (instance.parameterValue (modulation), 0.4, 1e-6);
}

//==============================================================================
// JUCE's messages run on the host's main thread whichever way the host offers.

class ClapMessageLoopTest : public ClapHostTest, public ::testing::WithParamInterface<LoopSupport>
{
};

TEST_P (ClapMessageLoopTest, RunsJuceMessagesOnTheHostsMainThread)
{
    auto& instance = createInstance (GetParam());
    ASSERT_TRUE (instance.isValid());
    auto& host = instance.host;
    ASSERT_TRUE (instance.activate (sampleRate, blockSize));

    // The processor's 20 ms timer alone keeps JUCE's queue busy.
    for (int round = 0; round < 10; ++round)
    {
        std::vector<float> left, right;
        OutputEvents out;
        instance.process (blockSize, InputEvents(), out, left, right);
        host.runMainLoop (30);
    }

    switch (GetParam())
    {
        case LoopSupport::fileDescriptors:
            EXPECT_GE (host.descriptors.size(), 1u) << "JUCE's message queue is watched by the host";
            EXPECT_GT (host.fdCallbacksDelivered, 0);
            EXPECT_TRUE (host.timers.empty());
            break;
        case LoopSupport::timers:
            EXPECT_TRUE (host.descriptors.empty());
            EXPECT_EQ (host.timers.size(), 1u);
            EXPECT_GT (host.timerCallbacksDelivered, 0);
            break;
        case LoopSupport::callbacksOnly:
            EXPECT_GT (host.callbackRequests.load(), 0);
            EXPECT_GT (host.mainThreadCallbacksDelivered, 0);
            break;
    }
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE (host.wrongThreadCalls.empty()) << host.wrongThreadCalls.front();

    // Closing gives back everything it registered.
    instances.clear();
    // The host outlives its instance in the fixture, so its records can still be read here; the
    // reference called instance, however, is no longer valid.
    EXPECT_TRUE (host.descriptors.empty());
    EXPECT_TRUE (host.timers.empty());
}

INSTANTIATE_TEST_SUITE_P (HostOffers,
                          ClapMessageLoopTest,
                          ::testing::Values (LoopSupport::fileDescriptors, LoopSupport::timers,
                                             LoopSupport::callbacksOnly),
                          [] (const ::testing::TestParamInfo<LoopSupport>& paramInfo) -> std::string {
                              switch (paramInfo.param)
                              {
                                  case LoopSupport::fileDescriptors:
                                      return "FileDescriptors";
                                  case LoopSupport::timers:
                                      return "Timers";
                                  case LoopSupport::callbacksOnly:
                                      return "CallbacksOnly";
                              }
                              // Reached by no listed value; it gives the function a result on
                              // every path, which the compiler cannot see from the switch alone.
                              return "Unknown";
                          });

//==============================================================================
TEST_F (ClapHostTest, OffersTheEditorForEmbeddingInAnX11Window)
{
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    ASSERT_NE (instance.gui, nullptr);
    const auto* plugin = instance.plugin;

    EXPECT_TRUE (instance.gui->is_api_supported (plugin, "x11", false));
    EXPECT_FALSE (instance.gui->is_api_supported (plugin, "x11", true)) << "no floating window";
    EXPECT_FALSE (instance.gui->is_api_supported (plugin, "win32", false));
    EXPECT_FALSE (instance.gui->is_api_supported (plugin, "wayland", false));

    const char* api = nullptr;
    // Starts with the opposite of the expected answer, and api starts as null, so both results
    // must have been written by the plug-in.
    bool floating = true;
    ASSERT_TRUE (instance.gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);

    // A refused create must leave no editor behind, or the create for "x11" further down would be
    // turned away as a second one.
    EXPECT_FALSE (instance.gui->create (plugin, "cocoa", false));
    EXPECT_FALSE (instance.gui->set_scale (plugin, 2.0)) << "JUCE follows the desktop's scale itself";

    // The editor itself needs no display until it is given a parent window.
    ASSERT_TRUE (instance.gui->create (plugin, "x11", false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (instance.gui->get_size (plugin, &width, &height));
    EXPECT_GT (width, 100u);
    EXPECT_GT (height, 100u);
    EXPECT_FALSE (instance.gui->create (plugin, "x11", false)) << "one editor at a time";

    clap_window noWindow {};
    noWindow.api = "x11";
    // Zero is no window in X11, so the editor must refuse it as a parent instead of trying to
    // embed itself.
    noWindow.x11 = 0;
    EXPECT_FALSE (instance.gui->set_parent (plugin, &noWindow));

    instance.gui->destroy (plugin);
    EXPECT_FALSE (instance.gui->get_size (plugin, &width, &height));
    instance.host.runMainLoop (20);
}

// A host sizes its window as it likes (set_size); the editor follows, but the
// next editor opens at the scale the user chose, not one step larger each session.
TEST_F (ClapHostTest, AHostsWindowSizeIsNotRememberedAsTheEditorsScale)
{
    // Makes a new instance for each session and asks the plug-in for its window API, so the test
    // is not tied to X11. The size returned is the one the editor opens with, before a host has
    // set any. The fixture owns the instance behind the reference.
    const auto openEditor = [this] (uint32_t& width, uint32_t& height) -> PluginInstance& {
        auto& instance = createInstance();
        const char* api = nullptr;
        bool floating = false;
        EXPECT_NE (instance.gui, nullptr);
        EXPECT_TRUE (instance.gui->get_preferred_api (instance.plugin, &api, &floating));
        EXPECT_TRUE (instance.gui->create (instance.plugin, api, false));
        EXPECT_TRUE (instance.gui->get_size (instance.plugin, &width, &height));
        return instance;
    };

    uint32_t width = 0, height = 0;
    auto& first = openEditor (width, height);
    ASSERT_GT (height, 100u);
    // Multiplies before dividing, as whole-number division would turn 111 / 100 into 1: a height
    // of 500 becomes 555.
    ASSERT_TRUE (first.gui->set_size (first.plugin, width * 111 / 100, height * 111 / 100));
    uint32_t hostWidth = 0, hostHeight = 0;
    ASSERT_TRUE (first.gui->get_size (first.plugin, &hostWidth, &hostHeight));
    // The two pixels allow for the fraction cut off above and for the editor's own rounding.
    EXPECT_NEAR ((double) hostHeight, height * 1.11, 2.0) << "the editor takes the host's size";
    first.gui->destroy (first.plugin);
    first.host.runMainLoop (20);

    for (int session = 0; session < 2; ++session)
    {
        uint32_t nextWidth = 0, nextHeight = 0;
        auto& next = openEditor (nextWidth, nextHeight);
        EXPECT_EQ (nextWidth, width) << "session " << session;
        EXPECT_EQ (nextHeight, height) << "session " << session;
        next.gui->destroy (next.plugin);
        next.host.runMainLoop (20);
    }
}

TEST_F (ClapHostTest, InstancesLiveSideBySideAndTheLibraryLoadsAgain)
{
    auto& first = createActiveInstance();
    auto& second = createActiveInstance();
    ASSERT_TRUE (first.isValid() && second.isValid());

    const auto modulation = expectedParameterId ("modulation");
    InputEvents in;
    in.add (makeParameterValue (0, modulation, 0.6));
    std::vector<float> left, right;
    OutputEvents out;
    first.process (blockSize, in, out, left, right);
    EXPECT_NEAR (first.parameterValue (modulation), 0.6, 1e-6);
    EXPECT_NEAR (second.parameterValue (modulation), 0.0, 1e-6) << "instances share nothing";

    // The first goes; the second, and JUCE under it, carry on.
    instances.erase (instances.begin());
    // The reference to the first instance is dead from here on. The second stays valid although
    // its pointer has moved to the front of the vector, because the object behind it did not move.
    second.process (blockSize, InputEvents(), out, left, right);
    second.host.runMainLoop (50);
    EXPECT_NEAR (second.parameterValue (modulation), 0.0, 1e-6);

    instances.clear();
    hosts.clear();
    // Needed before the new library is made: the assignment below would build the new one while
    // the old was still open, and dlopen would then hand back the copy already in memory.
    library.reset();

    // Unloaded and loaded again: JUCE starts afresh.
    library = std::make_unique<ClapLibrary> (pluginPath());
    ASSERT_TRUE (library->isLoaded()) << library->getError();
    auto& again = createActiveInstance();
    ASSERT_TRUE (again.isValid());
    std::vector<float> l2, r2;
    EXPECT_EQ (again.process (blockSize, InputEvents(), out, l2, r2), kivclap::processContinue);
    again.host.runMainLoop (50);
}

// A host unloads a CLAP once its instances are gone: the settings writer a
// fresh instance starts (it writes the new settings file) has ended by then,
// so no thread runs the library's code after it is unmapped.
TEST_F (ClapHostTest, NoSettingsWriterOutlivesTheInstancesBeforeTheLibraryIsUnloaded)
{
    auto& instance = createActiveInstance();
    ASSERT_TRUE (instance.isValid());
    // Gives the writer time to start and to work while the instance lives, so that closing has
    // something to end.
    instance.host.runMainLoop (50);
    instances.clear();
    hosts.clear();
    // Counted while the library is still loaded: this is the moment from which a host may unmap
    // it, and a thread still running after that would have lost its code.
    EXPECT_EQ (kivtest::threadsNamed ("settings writer"), 0) << "a writer thread runs on once the last instance has gone";
    library.reset();
}

TEST_F (ClapHostTest, SwitchesToOfflineRenderingWhenTheHostAsks)
{
    auto& instance = createInstance();
    ASSERT_TRUE (instance.isValid());
    ASSERT_NE (instance.render_, nullptr);
    EXPECT_FALSE (instance.render_->has_hard_realtime_requirement (instance.plugin));
    EXPECT_TRUE (instance.render_->set (instance.plugin, kivclap::renderOffline));
    EXPECT_TRUE (instance.render_->set (instance.plugin, kivclap::renderRealtime));
    // 7 is neither of the two modes, so it must be refused and not taken for one of them.
    EXPECT_FALSE (instance.render_->set (instance.plugin, 7));
}
} // namespace
} // namespace kivclaphost
