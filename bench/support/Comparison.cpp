/*
 * Times the reference kernel and FluidSynth on one scenario and turns their CPU seconds into
 * nanoseconds per voice, layer and sample. comparisonFor runs timeReference and timeFluid for
 * several passes, keeps the fastest of each and stores the result under the scenario's name, so a
 * later call with that name measures nothing. Each pass builds its player anew, outside the timed
 * span.
 */
#include "support/Comparison.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/BenchEnvironment.h"
#include "support/FluidSynthRig.h"
#include "support/ReferenceKernel.h"

namespace kivbench
{
namespace
{
constexpr int passes = 3;
constexpr int passFrames = (int) kivscenario::sampleRate;

double rmsOf (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}
} // namespace

double timeReference (const kivscenario::Scenario& scenario, int frames, double* rms)
{
    ReferenceKernel kernel (kivscenario::sample(), kivscenario::keysOf (scenario), scenario.enabledLayers(),
                            kivscenario::sampleRate);
    std::vector<float> left ((size_t) frames), right ((size_t) frames);

    // In host blocks, cleared first, as a plug-in would.
    const double start = threadCpuSeconds();
    for (int done = 0; done < frames; done += kivscenario::blockSize)
    {
        const int n = std::min (kivscenario::blockSize, frames - done);
        std::fill_n (left.data() + done, n, 0.0f);
        std::fill_n (right.data() + done, n, 0.0f);
        kernel.render (left.data() + done, right.data() + done, n);
    }
    const double seconds = threadCpuSeconds() - start;
    // The level is computed after the clock has been read, so it does not count as rendering time.
    if (rms != nullptr)
        *rms = rmsOf (left);
    return seconds;
}

double timeFluid (const kivscenario::Scenario& scenario, int frames, int* voices, double* rms)
{
    FluidSynthRig fluid (prepareEnvironment(), kivscenario::keysOf (scenario), scenario.enabledLayers(),
                         kivscenario::sampleRate);
    if (! fluid.isReady())
        return -1.0;

    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    fluid.startNotes();
    // The buffers hold only frames samples, so the untimed lead-in is capped at that length; the
    // timed render then overwrites it.
    fluid.render (left.data(), right.data(), std::min (frames, 12000)); // past the attacks

    const double start = threadCpuSeconds();
    fluid.render (left.data(), right.data(), frames);
    const double seconds = threadCpuSeconds() - start;
    if (voices != nullptr)
        *voices = fluid.activeVoices();
    if (rms != nullptr)
        *rms = rmsOf (left);
    return seconds;
}

const Comparison& comparisonFor (const kivscenario::Scenario& scenario)
{
    // Inserting into a std::map leaves its elements in place, so references returned earlier stay
    // valid.
    static std::map<std::string, Comparison> measured;
    auto found = measured.find (scenario.name);
    if (found != measured.end())
        return found->second;

    Comparison c;
    // With 48000 frames and 10 voice-layers, 0.0048 s would become 0.0048 * 1e9 / 480000 = 10 ns.
    // The floor of 1 prevents a division by zero when no notes are held.
    const double perVoiceLayerSample = 1e9 / ((double) passFrames * std::max (1, scenario.voiceLayers()));

    // The fastest of a few passes: the least disturbed by the rest of the machine.
    double best = 1e30;
    for (int i = 0; i < passes; ++i)
        best = std::min (best, timeReference (scenario, passFrames));
    c.referenceNs = best * perVoiceLayerSample;

    best = 1e30;
    for (int i = 0; i < passes; ++i)
    {
        const double seconds = timeFluid (scenario, passFrames, &c.fluidVoices, &c.fluidRms);
        if (seconds < 0.0)
        {
            // The zero carries through to fluidNs, where it means that FluidSynth did not start.
            best = 0.0;
            break;
        }
        best = std::min (best, seconds);
    }
    c.fluidNs = best * perVoiceLayerSample;

    return measured.emplace (scenario.name, c).first->second;
}
} // namespace kivbench
