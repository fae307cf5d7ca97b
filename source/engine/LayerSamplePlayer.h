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
        step); in "CYCLIC" and "INTELL" the buffered frames are dropped and
        the buffers filled again from the head at the new octave. The
        stretch lengths stay the note's. */
    void setOctave (int octave);

    /** The step the caller reads at moves by more than a bend does (an
        octave, or "Linear"'s doubling): "CYCLIC" and "INTELL" drop the
        frames they buffered at the old step and fill their buffers again
        from the head, as at the note's start. The other modes read at the
        step they are given: nothing to do. */
    void restartStretch();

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
            // Every 128th frame, a slice of the next splice's work.
            if (stretchMode == intelligent && (queuedCount & 255) == 0)
                prepareSplice (step);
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

    /** spliceOffset's search, which can stop after a number of products and
        go on later with the same sums (result: -1 until it has ended). */
    struct SpliceSearch
    {
        static constexpr int blockSize = 256; // offsets summed side by side

        void start (int s, int g, int n);
        /** At most about budget more products; true once it has ended. */
        bool run (const float* ahead, const float* fadedTail, int64_t budget);
        /** The products of the whole search, at most. */
        int64_t work() const;

        int s = 0, g = 1, n = 0;
        bool fine = false;
        int first = 0, count = 0, stride = 1, termStep = 1;
        int block = 0, term = 0;
        int best = 0;
        float bestScore = 0.0f;
        int result = -1;
        float scores[blockSize] {};
    };

private:
    void refillCyclic (float speed, float grainSize, float step);
    void refillIntelligent (float speed, float grainSize, float step);
    void ensureLookAhead (int frames, float step);
    /** While a segment plays out, a slice of what the next "INTELL" refill
        needs: the look-ahead's frames read a few at a time, then its splice
        search block by block, so that no refill does a segment's work at
        once. */
    void prepareSplice (float step);
    /** Puts the head back before the frames read ahead for the next splice
        (another step, octave or rule reaches the head). */
    void settlePreRead();
    /** A slice of the next refill's splice search, once its frames are read. */
    void searchAhead();
    /** fadedTail: the tail's first n frames faded out. */
    void fadeTail (int n);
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

    // "INTELL" frames read into the look-ahead while the queue plays out,
    // before the refill that needs them: only frames in which nothing but
    // the position moves, at one step, so that they are the frames that
    // refill would read, and the head goes back to preReadStart when that
    // refill comes at another step (or anything else reaches the head first).
    int preReadFrom = -1; // lookAheadValid before the first of them; -1: none
    bool preReadStopped = false; // a run ended short: the refill reads the rest
    float preReadStep = 0.0f;
    double preReadStart = 0.0, preReadStartRead = 0.0;
    // The frames the next refill's search and segment take from the look-ahead.
    int lookAheadWanted = 0;
    // The next refill's splice search, run in slices once the frames it
    // reads are in the look-ahead (spliceFrames of them), and the crossfade
    // length fadedTail was last worked out for (-1: a new tail).
    SpliceSearch nextSplice;
    bool nextSpliceLive = false;
    int spliceFrames = 0;
    int fadedFor = -1;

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
