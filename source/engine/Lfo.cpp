#include "engine/Lfo.h"

#include <array>
#include <cmath>

namespace
{
constexpr int tableSize = 257;

struct LfoTables
{
    std::array<float, tableSize> triangle {};
    std::array<float, tableSize> saw {};
    std::array<float, tableSize> rectangle {};
    std::array<float, tableSize> sine {};

    LfoTables()
    {
        for (int j = 0; j < 64; ++j)
        {
            triangle[(size_t) j] = (float) j / 64.0f;
            triangle[(size_t) (64 + j)] = (float) (64 - j) / 64.0f;
            triangle[(size_t) (128 + j)] = (float) -j / 64.0f;
            triangle[(size_t) (192 + j)] = (float) (j - 64) / 64.0f;
        }
        triangle[256] = 0.0f;

        for (int i = 0; i < 256; ++i)
        {
            saw[(size_t) i] = -1.0f + (float) i / 127.5f;
            rectangle[(size_t) i] = i < 128 ? 1.0f : -1.0f;
            sine[(size_t) i] = (float) std::sin (2.0 * 3.141592653589793 * i / 256.0);
        }

        // The cycle is 255 steps long, so entry 256 is only reached by the
        // interpolation of the last step; the saw drops back to -1 at the wrap.
        saw[256] = -1.0f;
        rectangle[256] = 1.0f;
        sine[256] = 0.0f;
    }
};

// One set for all LFOs; built at the first construction (message thread) and
// read-only afterwards.
const LfoTables& tables()
{
    static const LfoTables instance;
    return instance;
}

} // namespace

const float* Lfo::triangleTable() { return tables().triangle.data(); }
const float* Lfo::sawTable() { return tables().saw.data(); }
const float* Lfo::rectangleTable() { return tables().rectangle.data(); }
const float* Lfo::sineTable() { return tables().sine.data(); }

Lfo::Lfo (float rate, uint32_t seed) : random (seed)
{
    table = tables().triangle.data();
    setSampleRate (rate);
}

void Lfo::changeWaveform (int newWaveform)
{
    waveform = newWaveform;

    const auto& t = tables();
    switch (waveform)
    {
        case 0: table = t.triangle.data(); break;
        case 1: table = t.saw.data(); break;
        case 2: table = t.rectangle.data(); break;
        case 5: table = t.sine.data(); break;
        default: table = nullptr; break; // drawn, or an unknown waveform that keeps its last value
    }
}

void Lfo::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    storedRate = 1.0f;
    phaseIncrement = stepsPerCycle / sampleRate;
}

void Lfo::changeRate (float hertz)
{
    storedRate = hertz > 0.0f ? hertz : 0.0f; // negative and NaN stop the phase

    // Faster than one cycle every two samples means nothing for a control signal
    // and would only race the phase towards the float range's end.
    const float increment = storedRate * stepsPerCycle / sampleRate;
    phaseIncrement = increment < 0.5f * stepsPerCycle ? increment : 0.5f * stepsPerCycle;
}

void Lfo::setPhase (float steps)
{
    if (! std::isfinite (steps))
    {
        phase = 0.0f;
        return;
    }

    float wrappedPhase = std::fmod (steps, stepsPerCycle);
    if (wrappedPhase < 0.0f)
        wrappedPhase += stepsPerCycle;

    // fmod of a tiny negative value plus 255 can round up to 255 itself.
    phase = wrappedPhase < stepsPerCycle ? wrappedPhase : 0.0f;
}

float Lfo::tickDrawn()
{
    switch (waveform)
    {
        case 3:
            if (wrapped)
                heldValue = random.bipolarOpen();
            output = heldValue;
            break;

        case 4:
            output = random.bipolarOpen();
            break;

        default:
            break; // an unknown waveform keeps the last value
    }

    return output;
}
