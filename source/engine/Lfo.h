#pragma once

#include <cmath>

#include "params/FastMath.h"

/** One low-frequency oscillator of a voice.

    The phase runs over 255 table steps per cycle and reads 257-point tables
    (triangle, saw, rectangle, sine) with linear interpolation; sample-and-hold
    draws a new value at every wrap, noise at every tick. Waveforms: 0
    "Triangle", 1 "Saw", 2 "Rectangle", 3 "S&H Random", 4 "Noise", 5 "Sine".
    The voice sets the waveform and the rate before every tick and may restart
    the phase at a note start.

    Audio thread only (built on the message thread).
*/
class Lfo
{
public:
    static constexpr int numWaveforms = 6;
    static constexpr float stepsPerCycle = 255.0f;

    Lfo (float sampleRate, uint32_t seed);

    /** Rate (a rate of 0 or less becomes 44100); the stored LFO rate goes back to 1 Hz. */
    void setSampleRate (float sampleRate);

    /** Sets the rate in Hz when it differs from the stored one; negative and
        non-finite rates stop the phase. */
    void setRate (float hertz)
    {
        if (hertz != storedRate)
            changeRate (hertz);
    }

    void setWaveform (int newWaveform)
    {
        if (newWaveform != waveform)
            changeWaveform (newWaveform);
    }

    /** Restarts the cycle at a phase given in table steps; any value, also
        negative or huge, is wrapped into [0, 255). */
    void setPhase (float steps);

    /** Sets the sample-and-hold value held until the next wrap. */
    void setHeldValue (float value) { heldValue = value; }

    /** One sample of the waveform. */
    float tick()
    {
        const float a = nextPhase();
        if (table != nullptr)
        {
            // Linear interpolation between the table's entries.
            const int i = (int) a;
            const float y = table[i];
            output = y + (table[i + 1] - y) * (a - (float) i);
            return output;
        }
        return tickDrawn();
    }

    /** One sample of phase (and of the random draws) without the waveform, for
        an LFO that nothing reads: it stays where tick would have left it. */
    void advance()
    {
        nextPhase();

        // The random draws go on as in tick, so the sequence is the same whether
        // or not anything listened.
        if (waveform == 3 && wrapped)
            heldValue = random.bipolarOpen();
        else if (waveform == 4)
            random.bipolarOpen();
    }

    float getPhase() const { return phase; }
    float getOutput() const { return output; }
    float getRate() const { return storedRate; }
    float getPhaseIncrement() const { return phaseIncrement; }
    float getHeldValue() const { return heldValue; }

    /** The waveform tables (257 entries each). */
    static const float* triangleTable();
    static const float* sawTable();
    static const float* rectangleTable();
    static const float* sineTable();

private:
    void changeRate (float hertz);
    void changeWaveform (int newWaveform);

    /** tick for the waveforms without a table: sample-and-hold, noise and
        unknown ones. */
    float tickDrawn();

    /** Wraps the phase, steps it on and returns the position to read. */
    float nextPhase()
    {
        float a = phase;

        if (! (a >= 0.0f))
        {
            a = 0.0f; // never reached through the setters; keeps the table reads inside
            wrapped = false;
        }
        else if (a <= stepsPerCycle)
        {
            wrapped = false;
        }
        else
        {
            a = std::fmod (a, stepsPerCycle);
            if (a == 0.0f)
                a = stepsPerCycle;
            wrapped = true;
        }

        phase = a + phaseIncrement;
        return a;
    }

    float phase = 0.0f;
    float output = 0.0f;
    bool wrapped = false;
    float storedRate = 1.0f;
    ParkMillerRandom random;
    int waveform = 0;
    const float* table = nullptr; // the waveform's table, none for the random ones
    float phaseIncrement = 0.0f;
    float sampleRate = 44100.0f;
    float heldValue = 0.0f;
};
