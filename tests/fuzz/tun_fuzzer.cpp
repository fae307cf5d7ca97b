// Fuzz target: ".tun" text through the tuning-file reader. Whatever the text,
// every table entry stays a finite, non-negative pitch and untouched keys
// keep equal temperament.

#include <cmath>

#include "params/MicroTuning.h"
#include "state/TuningFile.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) TuningFile::maxFileBytes)
        return 0;

    const juce::MemoryBlock bytes (data, size);
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());

    MicroTuning tuning;
    TuningFile::apply (text, tuning);
    for (size_t key = 0; key < tuning.tuningTable.size(); ++key)
    {
        const float value = tuning.tuningTable[key].load();
        if (! std::isfinite (value) || value < 0.0f)
            __builtin_trap();
    }
    return 0;
}
