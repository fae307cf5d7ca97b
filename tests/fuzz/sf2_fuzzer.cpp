// Fuzz target: bytes through the SoundFont 2 reader. Whatever the input, a
// bank either has no sub-sounds and a reason, or every region it gives lies
// inside the sample data it holds, and that data is never larger than the
// input.

#include "state/Sf2Bank.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto bank = Sf2Bank::read (data, size);
    if (! bank.isValid())
    {
        if (bank.getNumSubsounds() != 0 || ! bank.getSamples().empty() || bank.getFailureReason().isEmpty())
            __builtin_trap();
        return 0;
    }

    const auto inRange = [] (int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; };
    for (const auto& sample : bank.getSamples())
        if ((size_t) sample.getNumFrames() * 2 > size || ! (sample.sampleRate > 0.0))
            __builtin_trap();

    for (int i = 0; i < bank.getNumSubsounds(); ++i)
        for (const auto& r : bank.getRegions (i))
        {
            if (! inRange (r.sampleIndex, 0, (int64_t) bank.getSamples().size() - 1))
                __builtin_trap();
            const auto frames = bank.getSamples()[(size_t) r.sampleIndex].getNumFrames();
            if (! inRange (r.keyLow, 0, 127) || ! inRange (r.keyHigh, r.keyLow, 127) || ! inRange (r.velocityLow, 0, 127)
                || ! inRange (r.velocityHigh, r.velocityLow, 127) || ! inRange (r.rootKey, 0, 127) || r.group < 0
                || ! inRange (r.start, 0, r.end) || ! inRange (r.end, r.start, frames)
                || (r.looped && ! (r.loopStart >= r.start && r.loopStart < r.loopEnd && r.loopEnd <= r.end)))
                __builtin_trap();
        }
    return 0;
}
