#pragma once

class MappedSample;
class VoiceModulation;

/** Reads a zone's frames with linear interpolation and owns its start, end and
    loop logic: one-shot, forward, reverse and ping-pong loops, loops whose end
    lies before their start, start, end and loop-point modulation, the
    crossfade at the loop seam and the zone's fade-in and fade-out.

    The loop type (0 to 9) is chosen at start from the zone's loop, reverse and
    ping-pong flags and the order of its loop points:

        type  loop  reverse  ping-pong  end before start
        0     off   no
        1     off   yes
        2-5   on    no/yes   no         no, no, yes, yes (reverse on 3 and 5)
        6-9   on    no,no,yes,yes  yes  no, yes, no, yes

    In the reverse types the step is negated by the reverse flag, so direction
    +1 means moving backward there.

    Positions, loop windows and stop points are doubles: whole-bank imports and
    long recordings place loops tens of millions of frames in, where a float
    no longer holds every frame. Up to 2^24 frames, where it does, a point
    worked out from a modulation keeps a float's rounding (see framePoint in
    the source), so that what played there before plays bit for bit. A head ends (finished) when it passes its
    stop point in its direction of travel: a released one-shot head that was
    moving against its playback direction ends at the other end of the zone's
    region, so no head runs forever.

    Audio thread only.
*/
class SamplePlayHead
{
public:
    SamplePlayHead (const VoiceModulation* params, int parameterBase, int reportSlot);

    /** Starts on the zone; octave shifts the speed by 2^octave. */
    void start (MappedSample* zone, float octave);

    /** From now on, steps 2^octave times as far (as start's octave). */
    void setOctave (float octave);

    /** Takes the waiting window into force and works out the next one from the
        zone's loop points and the loop-point modulation (swap: the points
        exchanged, for the loops that run against the playback). */
    void updateLoopWindow (bool swap);

    /** One interpolated, crossfaded, faded frame, then a step of speed frames;
        returns the finished flag. A finished head returns silence. */
    bool read (float& left, float& right, float speed);

    /** count frames into out (interleaved left, right): the same frames, and
        the head left in the same state, as count calls of read at this speed. */
    void readRun (float* out, int count, float speed);

    /** Reads ahead up to maxCount frames while nothing but the position
        moves (no loop rule, end, fade or crossfade can act), stopping before
        the frame whose step would leave the quiet span; positionsAfter[k] is
        the head's position after frame k. Returns how many it read (maybe 0).
        setPositions puts the head back to any of them. */
    int readQuietRun (float* out, double* positionsAfter, int maxCount, float speed);

    /** Applies the loop type's rule at newPosition; true with the wrapped
        position when the loop wrapped. */
    bool checkBoundary (double newPosition, double& wrapped);

    /** A one-shot release: from now on the head plays to its stop point
        without wrapping or turning. */
    void stopLooping()
    {
        loopType = 0;
        invertedLoop = false;
        updateQuietSpan();
    }

    /** Moves the head by increment frames through the loop logic without
        reading (the grain scan); returns the integer position. */
    int scan (float increment)
    {
        position += increment;
        if (position > quietLow && position < quietHigh)
        {
            readPosition = position;
            return (int) position;
        }
        return scanThroughLoopRule();
    }

    /** Off, every step takes the loop rule: the reference that the quiet
        spans are held to. On by default. */
    void useQuietSpans (bool on)
    {
        quietSpans = on;
        updateQuietSpan();
    }

    bool isFinished() const { return finished; }
    double getPosition() const { return position; }
    double getReadPosition() const { return readPosition; }
    void setPositions (double p, double r)
    {
        position = p;
        readPosition = r;
    }
    int getLoopType() const { return loopType; }
    double getLoopStart() const { return loopStart; }
    double getLoopEnd() const { return loopEnd; }
    double getStopPoint() const { return stopPoint; }
    float getDirection() const { return direction; }
    float getSpeedFactor() const { return speedFactor; }
    bool isReverse() const { return reverse; }

private:
    float lerpAt (double at, int channel) const;
    void clampAfterMove();
    void frameAt (float& left, float& right, float step) const;
    void moveThroughLoopRule();
    int scanThroughLoopRule();
    bool applyLoopRule (double x, double& wrapped);
    void updateQuietSpan();
    bool plainFrames() const;

    double position = 0.0;
    double readPosition = 0.0;
    int parameterBase = 0;
    bool finished = true;
    const VoiceModulation* params = nullptr;
    const float* data = nullptr;
    MappedSample* zone = nullptr;
    bool pingPong = false;
    bool reverse = false;
    bool invertedLoop = false;
    float direction = 1.0f;
    bool entered = false;
    double stopPoint = 0.0;
    double loopStart = 0.0, loopEnd = 0.0;
    double nextLoopStart = 0.0, nextLoopEnd = 0.0;
    int loopType = 0;
    double crossfadeLength = 0.0;
    float speedFactor = 1.0f;
    int reportSlot = 0;

    // The bounds of the zone's region (start and end with their modulation)
    // for a head moving against its playback direction after a release.
    double regionStart = 0.0;
    double regionEnd = 0.0;
    int frames = 0;

    // The positions near the seam of the waiting window (32 frames either
    // side of its points) where the loop crossfade is looked at.
    double seamLow = 1.0, seamHigh = 0.0;
    double seamLowInverted = 1.0, seamHighInverted = 0.0;

    // Positions strictly between quietLow and quietHigh meet no loop rule, no
    // stop point and no clamp, so a step that lands there is the whole move;
    // worked out again whenever the rule's state changes (start, a wrap or
    // turn, entering the loop, a release). Empty while the head is finished.
    double quietLow = 1.0, quietHigh = 0.0;
    bool quietSpans = true;
    // (reverse ? -direction : direction), kept with the quiet span.
    float stepDirection = 1.0f;
};
