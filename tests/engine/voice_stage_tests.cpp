// The voices rendered stage by stage across them (envelope blocks and pitch
// ratios side by side in lanes) against each voice rendered alone through all
// of its stages: the same bits, through note starts, steals, fades, chokes,
// releases and layer delays.

#include <gtest/gtest.h>

#include <cstring>

#include "EngineTestHelpers.h"
#include "engine/EnvelopeLanes.h"
#include "engine/LaneDispatch.h"
#include "engine/SamplerVoice.h"
#include "engine/VoiceOutputSection.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
/** The voices' summed output, sample by sample, without the global chain. */
struct VoiceRender
{
    VoiceRender (bool sideBySide, bool allToFilter) : stageByStage (sideBySide)
    {
        // With layer A on the filter bus the direct bus carries only zeros,
        // which the saturation passes as they are. (The cascade, whose
        // filters draw no noise: a ladder's seed differs from rig to rig.)
        rig.set (id::filterlayera, allToFilter ? 1.0f : 0.0f);
        rig.set (id::filtermode, (float) VoiceOutputSection::bw6p);

        // Modulation that moves every voice's pitch every sample, envelopes
        // that pass through all their stages within the test, a layer delay.
        rig.helper().setMatrixTarget (0, EngineIndex::layerParameter (0, EngineIndex::layerTune));
        rig.helper().setMatrixSource (0, EngineIndex::source::lfo1);
        rig.set (id::mod_amount_index_start, 0.8f);
        rig.helper().setMatrixTarget (1, EngineIndex::layerParameter (0, EngineIndex::layerFineTune));
        rig.helper().setMatrixSource (1, EngineIndex::source::modEnvelope);
        rig.set (id::mod_amount_index_start_1, 0.9f);
        rig.set (id::lforate1, 0.6f);
        rig.set (id::sampledelaya, 0.02f);

        const float amp[] = { 0.0003f, 0.0001f, 0.001f, 0.5f, 0.0008f };
        const float mod[] = { 0.0f, 0.0f, 0.0004f, 0.2f, 0.0002f };
        for (int i = 0; i < 5; ++i)
        {
            rig.helper().values[(size_t) (EngineIndex::ampEnvelopeBase + i)] = amp[i];
            rig.helper().values[(size_t) (EngineIndex::modEnvelopeBase + i)] = mod[i];
        }
    }

    void render (int n)
    {
        juce::ScopedNoDenormals noDenormals;
        auto& controller = rig.voices();
        for (int i = 0; i < n; ++i)
        {
            controller.applyPendingRequests();
            controller.beginSample();

            SamplerVoice* voices[ManualVoiceController::voiceCount];
            SamplerVoice* sounding[ManualVoiceController::voiceCount];
            const int limit = juce::jlimit (1, ManualVoiceController::voiceCount, controller.voiceLimit.load());
            for (int v = 0; v < limit; ++v)
                voices[v] = &controller.getVoice (v);

            int count = 0;
            if (stageByStage)
                count = SamplerVoice::renderSourcesMany (voices, limit, sounding);
            else
                for (int v = 0; v < limit; ++v)
                    if (voices[v]->isSounding() && voices[v]->renderSources())
                        sounding[count++] = voices[v];

            SamplerVoice::renderFilters (sounding, count);
            float left = 0.0f, right = 0.0f;
            for (int k = 0; k < count; ++k)
                sounding[k]->renderFinish (left, right);
            output.push_back (left);
            output.push_back (right);
        }
    }

    /** The same script for both: a chord, then notes every 37 samples (more than there
        are voices, so old notes are stolen through their fade), keys let go
        during fades, then a mute group that chokes, then the releases. */
    void play()
    {
        // A chord first: every voice's envelope blocks fall due together.
        for (int i = 0; i < 12; ++i)
            rig.noteOn (45 + 2 * i, 0.8f);
        render (700);
        for (int i = 0; i < 12; ++i)
            rig.noteOff (45 + 2 * i);
        render (1500);

        for (int i = 0; i < 16; ++i)
        {
            rig.noteOn (40 + 3 * i, 0.4f + 0.03f * (float) i);
            render (37);
            if (i % 5 == 4)
                rig.noteOff (40 + 3 * (i - 1));
        }
        render (3000);

        rig.loader().getMappingLists().getZone (0, 0)->mutegroup = 1;
        for (int key : { 50, 55, 62 })
        {
            rig.noteOn (key, 0.9f);
            render (90);
            rig.noteOff (key);
            render (100);
        }
        for (int key = 0; key < 128; ++key)
            rig.noteOff (key);
        render (6000);
    }

    EngineRig rig;
    bool stageByStage;
    std::vector<float> output;
};
} // namespace

TEST (VoiceStages, SideBySideRendersTheBitsOfVoiceAfterVoiceAtBothWidths)
{
    const auto chosen = lanes::activePath();
    for (const auto path : { lanes::Path::sse2, lanes::Path::avx2 })
    {
        if (path == lanes::Path::avx2 && ! lanes::avx2Usable())
            continue;
        lanes::forcePath (path);

        for (const bool allToFilter : { false, true })
        {
            VoiceRender alone (false, allToFilter), sideBySide (true, allToFilter);
            alone.play();
            sideBySide.play();

            ASSERT_EQ (alone.output.size(), sideBySide.output.size());
            int differing = 0, firstDifference = -1;
            double energy = 0.0;
            for (size_t i = 0; i < alone.output.size(); ++i)
            {
                energy += (double) alone.output[i] * alone.output[i];
                if (std::memcmp (&alone.output[i], &sideBySide.output[i], sizeof (float)) != 0)
                {
                    if (differing++ == 0)
                        firstDifference = (int) i / 2;
                }
            }
            EXPECT_EQ (0, differing) << lanes::nameOf (path) << (allToFilter ? ", all to the filter" : "")
                                     << ": first at sample " << firstDifference;
            EXPECT_GT (energy, 1.0); // the notes sounded
        }
    }
    lanes::forcePath (chosen);
}
