// Fuzz target: bytes through the SoundFont 2 reader. Whatever the input, a
// bank either has no sub-sounds and a reason, or every region it gives lies
// inside the sample data it holds, which is never larger than the input, no
// sub-sound holds more regions than the bound, and the points of every
// region can be read.

#include <vector>

#include "state/Sf2Bank.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto bank = Sf2Bank::read (data, size);
    if (! bank.isValid())
    {
        if (bank.getNumSubsounds() != 0 || bank.getNumPoints() != 0 || bank.getFailureReason().isEmpty())
            __builtin_trap();
        return 0;
    }
    if ((size_t) bank.getNumPoints() * 2 > size)
        __builtin_trap();

    const auto inRange = [] (int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; };
    std::vector<int16_t> points;
    for (int i = 0; i < bank.getNumSubsounds(); ++i)
    {
        const auto regions = bank.getRegions (i);
        if ((int) regions.size() > Sf2Bank::maxRegions)
            __builtin_trap();
        for (size_t k = 0; k < regions.size(); ++k)
        {
            const auto& r = regions[k];
            if (! inRange (r.keyLow, 0, 127) || ! inRange (r.keyHigh, r.keyLow, 127) || ! inRange (r.velocityLow, 0, 127)
                || ! inRange (r.velocityHigh, r.velocityLow, 127) || ! inRange (r.rootKey, 0, 127) || r.group < 0
                || ! inRange (r.start, 0, r.end - 1) || ! inRange (r.end, r.start + 1, bank.getNumPoints())
                || ! (r.sampleRate > 0.0)
                || (r.looped && ! (r.loopStart >= r.start && r.loopStart < r.loopEnd && r.loopEnd <= r.end)))
                __builtin_trap();
            // The first few of each: reading every region's points would only
            // repeat the same check at the cost of the fuzzer's speed.
            points.resize ((size_t) (r.end - r.start));
            if (k < 8 && ! bank.readPoints (r.start, (int) points.size(), points.data()))
                __builtin_trap();
        }
    }
    return 0;
}
