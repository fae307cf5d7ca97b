#include "samples/MappedSample.h"

void MappedSample::validateRanges()
{
    const int n = frameCount;
    if (n == 0)
        return;

    const auto outside = [n] (int frame) { return frame < 0 || frame > n - 1; };

    if (outside (loopstartsample))
        loopstartsample = 0;
    if (outside (loopendsample))
        loopendsample = n - 1;
    // A start past the data moves to the last frame, not back to the first.
    if (outside (startsample))
        startsample = n - 1;
    // An end of 0 counts as unset: stored zones and fresh decodes use it to mean "to the end".
    if (outside (endsample) || endsample == 0)
        endsample = n - 1;

    for (int* key : { &lowkey, &highkey, &rootkey })
        if (*key < 0)
            *key = 0;
    for (int* key : { &lowkey, &highkey, &rootkey })
        if (*key > 127)
            *key = 127;

    if (lowkey > highkey)
        lowkey = highkey;
}

void MappedSample::updatePanGains()
{
    gainLeft = juce::jmin (1.0f, 2.0f - 2.0f * pan);
    gainRight = juce::jmin (1.0f, 2.0f * pan);
}
