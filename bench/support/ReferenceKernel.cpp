/*
 * Mixes looped, linearly interpolated voices into a stereo block as a baseline cost. The
 * constructor fixes a step and two gains for each key and layer, and render advances each voice's
 * position, which carries over from one call to the next.
 */
#include "support/ReferenceKernel.h"

#include <cmath>

namespace kivbench
{
// Keeps a reference to the sample, which must outlive this object.
ReferenceKernel::ReferenceKernel (const kivscenario::SampleData& s, const std::vector<int>& keys, int layers, double hostRate)
    : sample (s)
{
    for (size_t k = 0; k < keys.size(); ++k)
    {
        for (int layer = 0; layer < layers; ++layer)
        {
            Voice v;
            v.position = 0.0;
            v.step = std::pow (2.0, (keys[k] - kivscenario::SampleData::rootKey) / 12.0) * kivscenario::sampleRate / hostRate;
            // Two keys get pans 0.25 and 0.75; the first then has 0.9375 of the gain on the left
            // and 0.4375 on the right.
            const float pan = (float) ((k + 0.5) / (double) keys.size());
            const float gain = 0.2f / (float) layers;
            v.gainLeft = gain * (1.0f - pan * pan);
            v.gainRight = gain * (1.0f - (1.0f - pan) * (1.0f - pan));
            voices.push_back (v);
        }
    }
}

// Adds to what the buffers already hold, so the caller clears them first.
void ReferenceKernel::render (float* left, float* right, int numFrames)
{
    const float* sourceLeft = sample.left.data();
    const float* sourceRight = sample.right.data();
    const double loopStart = kivscenario::SampleData::loopStart;
    const double loopEnd = kivscenario::SampleData::loopEnd;
    const double loopLength = loopEnd - loopStart;

    for (auto& v : voices)
    {
        double position = v.position;
        for (int i = 0; i < numFrames; ++i)
        {
            const int index = (int) position;
            const float fraction = (float) (position - index);
            const float l = sourceLeft[index] + fraction * (sourceLeft[index + 1] - sourceLeft[index]);
            const float r = sourceRight[index] + fraction * (sourceRight[index + 1] - sourceRight[index]);
            left[i] += l * v.gainLeft;
            right[i] += r * v.gainRight;

            position += v.step;
            if (position >= loopEnd)
                position -= loopLength;
        }
        v.position = position;
    }
}
} // namespace kivbench
