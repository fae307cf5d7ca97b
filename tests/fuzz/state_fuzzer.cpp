// Fuzz target: the state reader. The first byte chooses the entry: the bytes
// as a host state block (raw, or wrapped as the framework's XML block), or as
// the text of a document through restoreFromXml. Whatever the input, nothing
// crashes or hangs, every value the engine reads stays finite, and an input
// that is no usable document leaves the state as it was.

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "processor/KivCore.h"
#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "state/SafeXml.h"

namespace
{
KivCore& instance()
{
    // One instance for the whole run, never torn down: a fuzzer exits from
    // anywhere, and the framework's shutdown order is not the point here.
    // The unread pointer is volatile so that it stays in memory, where the
    // leak checker finds the object still held.
    static auto* volatile juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* core = new KivCore();
    juce::ignoreUnused (juce);
    return *core;
}

void waitForJobs (KivCore& core)
{
    auto& pool = core.getAudioDataLoader()->getThreadPool();
    while (pool.getNumJobs() > 0 || core.isLoading())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

bool isUsable (const juce::XmlElement* document)
{
    if (document == nullptr || document->getTagName() != "kiv")
        return false;
    for (auto* programs = document->getFirstChildElement(); programs != nullptr; programs = programs->getNextElement())
        if (programs->getTagName() == "programs")
        {
            for (auto* child = programs->getFirstChildElement(); child != nullptr; child = child->getNextElement())
                if (! child->isTextElement())
                    return child->getTagName() == "program";
            return false;
        }
    return false;
}

juce::MemoryBlock stateOf (KivCore& core)
{
    juce::MemoryBlock block;
    core.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& core = instance();
    const int mode = data[0] % 3;
    const auto* bytes = data + 1;
    const auto length = (int) juce::jmin ((size_t) 1 << 24, size - 1);
    const auto before = stateOf (core);
    const auto pathBefore = core.getCurrentPresetPath();

    std::unique_ptr<juce::XmlElement> document;
    if (mode == 0)
    {
        core.setStateInformation (bytes, length);
        document = SafeXml::parseStateBlock (bytes, length);
    }
    else
    {
        const auto text = juce::String::fromUTF8 ((const char*) bytes, length);
        if (mode == 1)
        {
            juce::MemoryBlock block;
            juce::MemoryOutputStream out (block, false);
            out.writeInt (0x21324356);
            out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
            out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
            out.flush();
            core.setStateInformation (block.getData(), (int) block.getSize());
        }
        document = SafeXml::parse (text);
        if (mode == 2 && document != nullptr)
            core.restoreFromXml (document.get(), {}, {});
    }
    waitForJobs (core);

    const bool usable = isUsable (document.get());
    if (! usable && (stateOf (core) != before || core.getCurrentPresetPath() != pathBefore))
        __builtin_trap();

    auto& helper = *core.getParamHelper();
    for (size_t i = 0; i < (size_t) ParamHelper::numValues; ++i)
        if (! std::isfinite (helper.values[i].load()) || ! std::isfinite (helper.modulatedValues[i].load()))
            __builtin_trap();
    for (const auto& pitch : core.getParams()->microTuning.tuningTable)
        if (! std::isfinite (pitch.load()))
            __builtin_trap();

    // Keep the next input's comparison about that input alone.
    if (usable)
        core.getParams()->currentPresetPath = juce::String();
    return 0;
}
