#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "../common/TempFolder.h"
#include "samples/IKivAudioProcessor.h"

// Fixtures for the sample tests: files written at run time with the
// framework's writers, a stand-in for the processor's loading gate, and a
// recorder of the loader's action messages.
namespace samplefixtures
{
/** A fresh folder under the system temp folder, deleted with the object. */
using TempFolder = kivtest::TempFolder;

/** A test signal: a ramp on the left and its negation on the right, so frames,
    channel order and scaling can all be checked. */
inline juce::AudioBuffer<float> rampBuffer (int channels, int frames, float peak = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float value = peak * (2.0f * (float) i / (float) juce::jmax (1, frames - 1) - 1.0f);
        buffer.setSample (0, i, value);
        if (channels > 1)
            buffer.setSample (1, i, -value);
    }
    return buffer;
}

inline juce::AudioBuffer<float> sineBuffer (int channels, int frames, double rate, double hz, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return buffer;
}

/** Writes the buffer with a format's writer; metadata as the writer takes it. */
inline bool writeAudio (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                        double rate, int bits, const juce::StringPairArray& metadata = {}, int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), bits, metadata, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits,
                      const juce::StringPairArray& metadata = {})
{
    juce::WavAudioFormat format;
    return writeAudio (format, file, buffer, rate, bits, metadata);
}

/** Metadata that gives a WAV file an smpl chunk with the given loops (start, end pairs). */
inline juce::StringPairArray loopMetadata (std::initializer_list<std::pair<int, int>> loops)
{
    juce::StringPairArray values;
    values.set ("NumSampleLoops", juce::String ((int) loops.size()));
    values.set ("MidiUnityNote", "60");
    int k = 0;
    for (const auto& loop : loops)
    {
        values.set ("Loop" + juce::String (k) + "Type", "0");
        values.set ("Loop" + juce::String (k) + "Start", juce::String (loop.first));
        values.set ("Loop" + juce::String (k) + "End", juce::String (loop.second));
        ++k;
    }
    return values;
}

/** A WAV sampler chunk ("smpl" and its size, then its body) with a root key
    and loops (start, end pairs); claimedLoops, when not negative, is written
    as the loop count instead of the real one. */
inline juce::MemoryBlock samplerChunk (int rootKey, std::initializer_list<std::pair<int, int>> loops, int claimedLoops = -1)
{
    juce::MemoryOutputStream body;
    for (int word : { 0, 0, 22675, rootKey, 0, 0, 0, claimedLoops >= 0 ? claimedLoops : (int) loops.size(), 0 })
        body.writeInt (word);
    for (const auto& loop : loops)
        for (int word : { 0, 0, loop.first, loop.second, 0, 0 })
            body.writeInt (word);

    juce::MemoryOutputStream chunk;
    chunk.write ("smpl", 4);
    chunk.writeInt ((int) body.getDataSize());
    chunk << body.getMemoryBlock();
    return chunk.getMemoryBlock();
}

/** FLAC bytes with one more metadata block, last: an APPLICATION block whose
    id is "riff" and whose data is riffData, as encoders keep a WAV file's
    chunks. claimedLength, when not negative, replaces the block's real length
    in its header. */
inline juce::MemoryBlock withRiffApplicationBlock (const juce::MemoryBlock& flac, const juce::MemoryBlock& riffData,
                                                  int claimedLength = -1)
{
    const auto* bytes = static_cast<const juce::uint8*> (flac.getData());
    if (flac.getSize() < 8 || memcmp (bytes, "fLaC", 4) != 0)
        return {};

    // Find the last metadata block and clear its "last" flag.
    juce::MemoryBlock result (flac);
    auto* out = static_cast<juce::uint8*> (result.getData());
    size_t pos = 4;
    for (;;)
    {
        const bool last = (out[pos] & 0x80) != 0;
        const size_t length = ((size_t) out[pos + 1] << 16) | ((size_t) out[pos + 2] << 8) | out[pos + 3];
        if (last)
        {
            out[pos] &= 0x7f;
            pos += 4 + length;
            break;
        }
        pos += 4 + length;
    }

    const auto length = (juce::uint32) (claimedLength >= 0 ? claimedLength : (int) riffData.getSize() + 4);
    juce::MemoryOutputStream block;
    block.writeByte ((char) (0x80 | 2));
    block.writeByte ((char) ((length >> 16) & 0xff));
    block.writeByte ((char) ((length >> 8) & 0xff));
    block.writeByte ((char) (length & 0xff));
    block.write ("riff", 4);
    block << riffData;

    juce::MemoryBlock joined (result.getData(), pos);
    joined.append (block.getData(), block.getDataSize());
    joined.append (out + pos, result.getSize() - pos);
    return joined;
}

/** The loading gate as the processor keeps it, without the processor: counts
    depth, entries with voice reset and the entries made at depth 0. */
class FakeGate : public IKivAudioProcessor
{
public:
    void setLoading (bool begin, bool resetVoices) override
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        ++calls;
        if (begin)
        {
            ++depth;
            if (resetVoices)
                ++resets;
        }
        else
        {
            --depth;
        }
    }

    bool isLoading() override { return depth.load() > 0; }

    std::recursive_mutex mutex;
    std::atomic<int> depth { 0 }, calls { 0 }, resets { 0 };
};

/** Collects the action messages of a broadcaster, in order (message thread). */
class MessageRecorder : public juce::ActionListener
{
public:
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    juce::StringArray messages;
};

/** The tools some encoders need; tests skip what the machine lacks. */
inline juce::File findProgram (const juce::String& name)
{
    for (auto folder : { "/usr/bin", "/usr/local/bin", "/bin" })
    {
        const juce::File candidate (juce::String (folder) + "/" + name);
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

/** Runs a program to its end; true on exit code 0. */
inline bool runProgram (const juce::StringArray& arguments, int timeoutMs = 60000)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (timeoutMs) && process.getExitCode() == 0;
}
} // namespace samplefixtures
