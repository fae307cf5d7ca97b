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

void MappedSample::copySettingsFrom (const MappedSample& other)
{
    static_cast<KivGrainMapping&> (*this) = other;
    url = other.url;
    slice = other.slice;
    lowkey = other.lowkey;
    highkey = other.highkey;
    rootkey = other.rootkey;
    frameCount = other.frameCount.load();
    isromsample = other.isromsample;
    startsample = other.startsample;
    endsample = other.endsample;
    loopenabled = other.loopenabled;
    loopstartsample = other.loopstartsample;
    loopendsample = other.loopendsample;
    pan = other.pan;
    updatePanGains();

    velocitystart = juce::jmin (127, juce::jmin (other.velocitystart, velocityend - 10));
    if (velocitystart <= 0)
        velocitystart = 0;
    velocityend = juce::jmin (127, juce::jmax (other.velocityend, velocitystart + 10));

    // The fades are fractions of the start-to-end length; they are kept from
    // overlapping within other's length. Without a length there is nothing to
    // fit them into, so they are taken as they are.
    const float len = (float) other.endsample - (float) other.startsample;
    if (len > 0.0f)
    {
        const float a = juce::jmax (len * other.attack, 0.0f);
        attack = (len < a + release * len ? len - release * len : a) / len;
        const float r = juce::jmax (len * other.release, 0.0f);
        release = (len < attack * len + r ? len - attack * len : r) / len;
    }
    else
    {
        attack = other.attack;
        release = other.release;
    }

    fadeinsamples = other.fadeinsamples;
    stretchmode = other.stretchmode;
    stretchvalue = other.stretchvalue;
    stretchgrainsize = other.stretchgrainsize;
    filtermode = other.filtermode;
    filtercutoff = other.filtercutoff;
    filterhighpass = other.filterhighpass;
    loopenabled = other.loopenabled;
    stereoinverse = other.stereoinverse;
    transpose = other.transpose;
    volume = other.volume;
    detune = other.detune;
    pingpongloop = other.pingpongloop;
    reverse = other.reverse;
    viewStart = other.viewStart;
    viewEnd = other.viewEnd;

    frameCount = 0;
}

juce::String MappedSample::getDisplayName() const
{
    if (isromsample == 0 && url.isNotEmpty() && juce::File::isAbsolutePath (url))
        return juce::File (url).getFileName();
    return url;
}
