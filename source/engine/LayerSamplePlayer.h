#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/KivGrainVco.h"
#include "engine/SamplePlayHead.h"

class MappedSample;
class VoiceModulation;

/** Turns a zone's frames into a stream of stereo frames at a given read step
    in one of four stretch modes: 0 "NO STRETCH" (the play head read as it
    is), 1 "CYCLIC" (fixed overlap-add cycles), 2 "INTELL" (overlap-add
    segments spliced where the material correlates best with the last
    crossfade) and 3 "GRAIN" (the granular oscillator).

    Memory: the stretch buffers are sized by allocate() for the largest
    lengths that the stretch formulas reach at a rate, on the message thread.
    prepare() only works out the lengths for a rate and never allocates: a
    rate beyond the allocated one (a host that changes rate without preparing)
    plays with windows shortened to fit. "INTELL" reads the play head on demand
    into its look-ahead, so it keeps only the frames that a splice can reach.

    Audio thread only, except allocate (message thread, audio stopped).
*/
class LayerSamplePlayer
{
public:
    enum StretchMode
    {
        noStretch = 0,
        cyclic = 1,
        intelligent = 2,
        grain = 3
    };

    LayerSamplePlayer (const VoiceModulation* params, int layerIndex, int reportSlot, uint32_t seed);

    /** Sizes the buffers for the largest lengths at this rate (grows only). Message thread. */
    void allocate (float sampleRate);

    /** Window lengths for a rate and a splice search window in ms; clears the
        queue. Never allocates. Audio thread. */
    void prepare (float sampleRate, int searchMs);

    /** Note start with the converter's octave shift m. */
    void startNote (MappedSample* zone, int octave);

    /** A new octave shift during the note: from the next frame on the head
        reads 2^octave frames per frame, and in "GRAIN" the grains alive are
        retuned by the octaves moved (new ones start at the new octave's
        step); the stretch lengths stay the note's. */
    void setOctave (int octave);

    /** One stereo frame. speed is the stretch speed, grainSize the zone's
        stretch grain size, step the read step in source frames (before the
        octave factor). Modes 0 to 2 leave the outputs untouched once finished
        and drained. */
    void process (float& left, float& right, float speed, float grainSize, float step)
    {
        ++framesServed;
        // The frames waiting (read ahead, or queued by a stretch) go out here;
        // the rest of the work is one call away.
        if (readAheadNext < readAheadCount && step == lastStep)
        {
            left = readAheadFrames[2 * readAheadNext];
            right = readAheadFrames[2 * readAheadNext + 1];
            ++readAheadNext;
        }
        else if (queuedCount > 0 && stretchMode != grain)
        {
            left = outputQueue[(size_t) queueRead];
            right = outputQueue[(size_t) queueRead + 1];
            queueRead += 2;
            queuedCount -= 2;
        }
        else
            processFrame (left, right, speed, grainSize, step);
    }

    /** Finished and nothing left to return: the head has ended and, in the
        stretch modes, the buffered material has played out. */
    bool isDone() const { return finished && queuedCount == 0; }

    /** A one-shot release: the main head plays to its stop point, and the grain
        scan head too (so a looping granular zone also ends). */
    void stopLooping();

    SamplePlayHead& getPlayHead()
    {
        settleReadAhead();
        return playHead;
    }
    KivGrainVco& getGrainOscillator() { return grainOscillator; }
    KivGrainBank& getGrainBank() { return grainOscillator.getGrains(); }
    const KivGrainBank& getGrainBank() const { return grainOscillator.getDistributor().grains; }
    const KivGrainVco& getGrainOscillator() const { return grainOscillator; }
    /** The frames process has handed out since the player was made: the
        measure of a voice's work that tests and benchmarks count. */
    uint64_t getFramesServed() const { return framesServed; }
    int getStretchMode() const { return stretchMode; }
    int getCycleLength() const { return cycleLength; }
    int getSegmentLength() const { return segmentLength; }
    int getCrossfadeLength() const { return crossfadeLength; }
    size_t getAllocatedBytes() const;

    /** The "INTELL" splice search over the interleaved floats of ahead: a
        coarse pass scores every g-th offset below 2 s by the sum of products
        with every g-th float of fadedTail below n, a fine pass every offset
        within g of the best by every third float; the first best wins.
        Returns the fine best in frames (0 when its range is empty). */
    static int spliceOffset (const float* ahead, const float* fadedTail, int s, int g, int n);

private:
    void refillCyclic (float speed, float grainSize, float step);
    void refillIntelligent (float speed, float grainSize, float step);
    void ensureLookAhead (int frames, float step);
    void consumeLookAhead (int frames, float step);
    void processFrame (float& left, float& right, float speed, float grainSize, float step);
    void readHead (float* frames, int count, float step);
    void settleReadAhead();
    float layerValue (int offset) const;

    float sampleRate = 44100.0f;
    bool needsPrime = false;
    float segmentScale = 1.0f;
    int searchLength = 0;
    int windowLong = 0;
    int windowShort = 0;
    int lookAheadCapacity = 0;
    int refillCounter = 0;
    std::vector<float> outputQueue;
    std::vector<float> tail;
    std::vector<float> fadedTail;
    std::vector<float> lookAhead;
    std::vector<float> cycleBuffer;
    int cycleUnit = 0;
    int cycleLimit = 0;
    int cyclePosition = 0;
    int queuedCount = 0;
    int queueRead = 0;
    SamplePlayHead playHead;
    const VoiceModulation* params = nullptr;
    int parameterBase = 0;
    int segmentLength = 0;
    int lookAheadLength = 0;
    int crossfadeLength = 0;
    int stretchMode = 0;
    bool finished = true;
    float intelSize = 0.0f;
    int cycleLength = 0;
    float octaveScale = 1.0f;
    float octaveFactor = 1.0f;
    int cycleAdvance = 0;
    KivGrainVco grainOscillator;
    int layerIndex = 0;
    MappedSample* zone = nullptr;

    // Frames of the look-ahead read so far (the rest is read when a splice
    // needs it), and whether the last stretch pass produced only silence.
    int lookAheadValid = 0;
    bool lastPassSilent = false;

    // "NO STRETCH" frames read ahead in one run while the caller's step holds
    // from call to call, handed out one per call. Only frames in which
    // nothing but the position moves are read ahead, so they are the frames
    // the calls would have read; a call with another step (or anything else
    // that reaches the head) first puts the head back to the first frame not
    // handed out.
    static constexpr int readAheadCapacity = 16;
    float readAheadFrames[2 * readAheadCapacity] {};
    double readAheadPositions[readAheadCapacity] {};
    double readAheadStart = 0.0, readAheadStartRead = 0.0;
    int readAheadCount = 0, readAheadNext = 0;
    // The step of the last call that read; frames are read ahead only at it,
    // and it holds while they wait.
    float lastStep = 0.0f;
    uint64_t framesServed = 0;
};
