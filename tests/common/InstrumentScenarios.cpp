/*
 * Describes fixed instrument set-ups as plain values and turns one of them into a running KivCore
 * that renders in 64-frame blocks. The rig's constructor prepares the core, has a generated tone
 * written to a WAV, loads that file into the zones of each enabled layer, and sets the parameters
 * last. The caller then passes notesOn() to render(), which feeds it to the first block and plays
 * on without new notes. The loading wait and the parameter writes belong to the set-up, so that
 * process() and render() have only the engine's work to do; fingerprint() reduces their output to
 * one comparable number.
 */
#include "common/InstrumentScenarios.h"

#include <cmath>
#include <cstring>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 // Left undefined on other processors, where the preprocessor reads the name as 0 and the
 // floating-point mode is not touched.
 #define KIV_SCENARIO_HAS_MXCSR 1
#endif

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"

namespace kivscenario
{
// A note sounds once in each enabled layer, so voiceLayers() multiplies by this count: 12 notes in
// heavy() give 48, in typical() 12.
int Scenario::enabledLayers() const
{
    int count = 0;
    for (const auto& layer : layers)
        count += layer.enabled ? 1 : 0;
    return count;
}

// Layer A stays enabled although no note is played, so a zone is still loaded and the engine is
// measured with a sample in place.
Scenario idle()
{
    Scenario s;
    s.name = "idle";
    s.layers[0] = { true, noStretch, 0.5f };
    return s;
}

// The single note is key 48, an octave below the sample's root key 60, so the converter has to
// interpolate instead of copying frames.
Scenario oneVoice()
{
    Scenario s;
    s.name = "one_voice";
    s.numNotes = 1;
    s.layers[0] = { true, noStretch, 0.5f };
    s.converterModel = linear;
    return s;
}

Scenario typical()
{
    Scenario s;
    s.name = "typical";
    s.numNotes = 12;
    s.layers[0] = { true, noStretch, 0.5f };
    s.converterModel = variable;
    s.filterBus = true;
    s.filterMode = lowPass4;
    s.filterEnvelope = true;
    s.lfoOnCutoff = true;
    s.lfoOnTune = true;
    s.chorus = s.delay = s.reverb = true;
    return s;
}

Scenario heavy()
{
    Scenario s;
    s.name = "heavy";
    s.numNotes = 12;
    // One layer for each stretch mode, so that every note runs all four kinds of playback at once.
    s.layers = { { { true, noStretch, 0.5f }, { true, cyclic, 0.5f }, { true, intelligent, 0.5f }, { true, grain, 0.5f } } };
    s.converterModel = s1000;
    s.filterBus = true;
    s.filterMode = butterworth6;
    s.filterEnvelope = true;
    s.lfoOnCutoff = true;
    s.lfoOnTune = true;
    s.fastCutoffModulation = true;
    s.eq = s.chorus = s.delay = s.reverb = true;
    return s;
}

// Starts from heavy(), so a change made there to the notes, filter or effects changes this
// scenario too; only the name and the layers are its own.
Scenario grainCeiling()
{
    Scenario s = heavy();
    s.name = "grain_ceiling";
    for (auto& layer : s.layers)
        layer = { true, grain, 1.0f };
    return s;
}

std::vector<int> keysOf (const Scenario& scenario)
{
    // 48, 51, ... 81: three octaves, no two notes an octave apart.
    std::vector<int> keys;
    // Steps of three semitones: i = 0 gives 48 and i = 11 gives 81. With no notes the list is
    // empty, and so are the MIDI buffers built from it.
    for (int i = 0; i < scenario.numNotes; ++i)
        keys.push_back (48 + 3 * i);
    return keys;
}

const SampleData& sample()
{
    // Built on the first call and shared from then on. That call allocates both channels and
    // computes every sine, so it should not fall inside a timed or real-time stretch.
    static const SampleData data = [] {
        SampleData d;
        d.left.resize (SampleData::frames);
        d.right.resize (SampleData::frames);
        // Key 60 is nine semitones below 69: 440 * 2^(-9/12) is about 261.6 Hz. The twelfth
        // harmonic is then near 3140 Hz, far below half the sample rate, so the tone does not
        // alias.
        const double f0 = 440.0 * std::pow (2.0, (SampleData::rootKey - 69) / 12.0);
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        for (int i = 0; i < SampleData::frames; ++i)
        {
            const double t = i / sampleRate;
            double l = 0.0, r = 0.0;
            for (int h = 1; h <= 12; ++h)
            {
                // Odd harmonics stronger on the left, even ones on the right,
                // with a slow beat so that no two cycles are alike.
                const double a = 0.25 / h;
                // The weights keep the sum within range: even if every harmonic peaked together,
                // the left would reach about 0.62 and the right about 0.54, so the 24-bit file is
                // not clipped.
                l += a * (h % 2 == 1 ? 1.0 : 0.5) * std::sin (twoPi * f0 * h * t);
                r += a * (h % 2 == 0 ? 1.0 : 0.5) * std::sin (twoPi * f0 * h * 1.002 * t + 0.3 * h);
            }
            d.left[(size_t) i] = (float) l;
            d.right[(size_t) i] = (float) r;
        }
        return d;
    }();
    return data;
}

juce::File writeSampleWav (const juce::File& folder)
{
    folder.createDirectory();
    auto file = folder.getChildFile ("scenario-tone.wav");
    // An existing file is taken as it is, without comparing its contents. After a change to
    // sample(), the folder must be emptied for the change to be heard.
    if (file.existsAsFile())
        return file;

    const auto& data = sample();
    juce::AudioBuffer<float> buffer (2, SampleData::frames);
    buffer.copyFrom (0, 0, data.left.data(), SampleData::frames);
    buffer.copyFrom (1, 0, data.right.data(), SampleData::frames);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    jassert (stream != nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    // The writer takes the stream over only when it was made; otherwise the stream pointer still
    // owns it and closes it. The writer is destroyed on return, which completes the file before
    // the caller loads it.
    if (writer != nullptr)
    {
        stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return file;
}

// Left and right are mixed in alternately, frame by frame, so swapped channels give another hash.
// The left length decides how many frames count: missing right samples are read as 0, and further
// ones are ignored. As bits are compared and not values, 0.0 and -0.0 differ.
uint64_t fingerprint (const std::vector<float>& left, const std::vector<float>& right)
{
    uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash] (float value) {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's
        // byte order.
        for (int i = 0; i < 4; ++i)
        {
            hash ^= (bits >> (8 * i)) & 0xffu;
            hash *= 1099511628211ull;
        }
    };
    for (size_t i = 0; i < left.size(); ++i)
    {
        mix (left[i]);
        mix (i < right.size() ? right[i] : 0.0f);
    }
    return hash;
}

InstrumentRig::InstrumentRig (const Scenario& scenario, const juce::File& folder) : setup (scenario)
{
    // The set-up runs as on a host's message thread, with subnormal numbers
    // kept: a thread that has already rendered has flush-to-zero left on by
    // processBlock, and the parameter listeners would then compute a few
    // values differently, so the output would depend on what ran before.
#if KIV_SCENARIO_HAS_MXCSR
    const auto floatingPointMode = _mm_getcsr();
    // Clears just these two bits and keeps rounding and exception masks: 0x9fc0 becomes 0x1f80.
    _mm_setcsr (floatingPointMode & ~0x8040u); // flush-to-zero and denormals-are-zero off
#endif

    kivCore = std::make_unique<KivCore>();
    // Stored in the processor first, so that getSampleRate() and getBlockSize() already answer
    // correctly inside prepareToPlay.
    kivCore->setRateAndBufferSizeDetails (sampleRate, blockSize);
    kivCore->prepareToPlay (sampleRate, blockSize);

    loadZones (writeSampleWav (folder));
    applyParameters();
#if KIV_SCENARIO_HAS_MXCSR
    // The mode belongs to the thread, not to the rig, so the caller gets back what it had.
    _mm_setcsr (floatingPointMode);
#endif

    // Room for the on-screen keyboard's notes, which the block takes over.
    emptyMidi.ensureSize (1024);
}

InstrumentRig::~InstrumentRig()
{
    kivCore->releaseResources();
    kivCore.reset();
}

void InstrumentRig::loadZones (const juce::File& wav)
{
    auto& loader = *kivCore->getAudioDataLoader();
    auto& lists = loader.getMappingLists();

    std::vector<MappedSample*> zones;
    for (int layer = 0; layer < 4; ++layer)
    {
        if (! setup.layers[(size_t) layer].enabled)
            continue;

        // Counts the zones already there, so only the missing ones are added; the code below
        // addresses the first zonesPerLayer of the list.
        while (lists.getNumZones (layer) < setup.zonesPerLayer)
            loader.addMappedSample (layer);

        for (int i = 0; i < setup.zonesPerLayer; ++i)
        {
            auto* zone = lists.getZone (layer, i);
            loader.loadSample (wav, zone, true);
            zones.push_back (zone);
        }
    }

    // Wait for the worker: every job dequeued and returned, every zone filled
    // and out of its loading mark. Only then are the zone's settings ours to
    // set: a load still running would put the file's own loop points back.
    const auto loaded = [&] {
        // Both counts are needed, as a job that has left the queue may still be writing to its
        // zone.
        if (loader.getThreadPool().getNumJobs() > 0 || KivAudioDataLoader::getNumRunningJobs() > 0)
            return false;
        for (auto* zone : zones)
            if (zone->frameCount <= 0 || zone->loading)
                return false;
        return true;
    };
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (! loaded() && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    jassert (loaded());

    // The zones' settings, made inside the loading gate as a preset restore
    // makes them: leaving the gate is where the engine learns which layers
    // now need their stretch buffers.
    loader.setLoading (true, true);
    // Counts enabled layers only, because zones has no entries for the others. With layers 0 and 2
    // enabled and two zones each, layer 2 has layerIndex 1 and its zones are at 2 and 3.
    int layerIndex = 0;
    for (int layer = 0; layer < 4; ++layer)
    {
        if (! setup.layers[(size_t) layer].enabled)
            continue;

        for (int i = 0; i < setup.zonesPerLayer; ++i)
        {
            auto* zone = zones[(size_t) (layerIndex * setup.zonesPerLayer + i)];
            jassert (zone->frameCount > 0);
            // Both bounds use the same rounded division, so the ranges meet without gap or overlap
            // and end at 127. Three zones give 0-41, 42-84 and 85-127.
            zone->lowkey = 128 * i / setup.zonesPerLayer;
            zone->highkey = 128 * (i + 1) / setup.zonesPerLayer - 1;
            zone->velocitystart = 0;
            zone->velocityend = 127;
            zone->rootkey = SampleData::rootKey;
            zone->startsample = 0;
            zone->endsample = SampleData::frames - 1;
            // A start of 0 is a valid choice, so only a negative value selects the sample's own
            // loop.
            zone->loopstartsample = setup.loopStart >= 0 ? setup.loopStart : SampleData::loopStart;
            zone->loopendsample = setup.loopEnd >= 0 ? setup.loopEnd : SampleData::loopEnd;
            zone->loopenabled = setup.loop == LoopMode::oneShot ? 0 : 1;
            zone->pingpongloop = setup.loop == LoopMode::pingPong ? 1 : 0;
            zone->reverse = setup.loop == LoopMode::reverse ? 1 : 0;
            zone->stretchmode = setup.layers[(size_t) layer].stretchMode;
            zone->stretchvalue = 0.5f; // with the layer's knob centred: the material's own speed
            zone->graindensity = setup.layers[(size_t) layer].grainDensity;
        }
        // Comes after the layer's last zone has its mode, and still inside the loading gate.
        loader.getMappingLists().noteStretchModesChanged (layer);
        ++layerIndex;
    }
    loader.setLoading (false, false);
}

void InstrumentRig::setPlain (const juce::String& identifier, float plainValue)
{
    auto* parameter = kivCore->getParams()->getParameter (identifier);
    jassert (parameter != nullptr);
    // setValueNotifyingHost expects 0 to 1, so the plain value goes through the parameter's own
    // range first. The identifier must exist.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void InstrumentRig::applyParameters()
{
    namespace id = ParameterIds;
    setPlain (id::numvoices, 11.0f); // all 12 voices, as a user comparing samplers sets it

    const juce::String* enabled[] = { &id::sampleenableda, &id::sampleenabledb, &id::sampleenabledc, &id::sampleenabledd };
    const juce::String* toFilter[] = { &id::filterlayera, &id::filterlayerb, &id::filterlayerc, &id::filterlayerd };
    for (int layer = 0; layer < 4; ++layer)
    {
        const bool on = setup.layers[(size_t) layer].enabled;
        setPlain (*enabled[layer], on ? 1.0f : 0.0f);
        // A disabled layer is never routed to the filter, whatever the scenario says.
        setPlain (*toFilter[layer], on && setup.filterBus ? 1.0f : 0.0f);
    }

    setPlain (id::sampleresamplermode, (float) setup.converterModel);
    setPlain (id::filtermode, (float) setup.filterMode);
    setPlain (id::filtercutoff, 0.55f);
    setPlain (id::filterresonance, 0.3f);

    if (setup.filterEnvelope)
    {
        setPlain (id::filterenvelope, 0.8f);
        setPlain (id::adsrvcfattack, 0.2f);
        setPlain (id::adsrvcfdecay, 0.5f);
        setPlain (id::adsrvcfsustain, 0.4f);
    }

    auto& helper = *kivCore->getParamHelper();
    const juce::String* amounts[] = { &id::mod_amount_index_start, &id::mod_amount_index_start_1 };
    int slot = 0;
    // Fills the modulation slots in order of use: with only lfoOnTune set, the tune takes slot 0.
    // The amount is passed as the normalised value, unlike in setPlain. There are two slots in
    // amounts, so a third assignment needs a third entry.
    const auto assign = [&] (int target, int source, float amount) {
        helper.setMatrixTarget (slot, target);
        helper.setMatrixSource (slot, source);
        kivCore->getParams()->getParameter (*amounts[slot])->setValueNotifyingHost (amount);
        ++slot;
    };
    constexpr int lfo1Source = 3, lfo2Source = 4;
    if (setup.lfoOnCutoff)
        assign (EngineIndex::filterCutoff, lfo1Source, 0.65f);
    if (setup.lfoOnTune)
        assign (EngineIndex::masterTune, lfo2Source, 0.55f);

    if (setup.fastCutoffModulation)
    {
        // An audible-rate LFO and a short, repeating envelope segment: the
        // cutoff differs at every sample, so the filter recomputes every sample.
        setPlain (id::lforate1, 0.9f);
        setPlain (id::lfowaveform1, 1.0f);
        // Replaces the 0.2 written with the filter envelope above, so this block must stay after
        // that one.
        setPlain (id::adsrvcfattack, 0.6f);
    }

    // Off is written as well as on, so the result does not rest on the parameters' defaults.
    setPlain (id::effecteq1enabled, setup.eq ? 1.0f : 0.0f);
    setPlain (id::chorusenabled, setup.chorus ? 1.0f : 0.0f);
    setPlain (id::chorusone, setup.chorus ? 1.0f : 0.0f);
    setPlain (id::chorustwo, setup.chorus ? 1.0f : 0.0f);
    setPlain (id::effectdelayon, setup.delay ? 1.0f : 0.0f);
    setPlain (id::effectreverbon, setup.reverb ? 1.0f : 0.0f);
}

juce::MidiBuffer InstrumentRig::notesOn() const
{
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    // Every event is at sample 0, so all voices start in the same block and the first block
    // carries the whole cost of starting them.
    for (const int key : keysOf (setup))
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), 0);
    return midi;
}

juce::MidiBuffer InstrumentRig::notesOff() const
{
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    for (const int key : keysOf (setup))
        midi.addEvent (juce::MidiMessage::noteOff (1, key, (juce::uint8) 0), 0);
    return midi;
}

void InstrumentRig::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedLock callback (kivCore->getCallbackLock());
    kivCore->processBlock (buffer, midi);
}

// The first block's MIDI is handed on by reference and processBlock may change it, so take a new
// buffer from notesOn() for another start.
double InstrumentRig::render (int frames, juce::MidiBuffer& firstBlockMidi, std::vector<float>* leftOut, std::vector<float>* rightOut)
{
    double sum = 0.0;
    for (int done = 0; done < frames; done += blockSize)
    {
        // The last block may be shorter: 100 frames are rendered as 64 and 36.
        const int n = std::min (blockSize, frames - done);
        // The last argument keeps the memory already allocated; as n never exceeds blockSize,
        // resizing does not allocate on the audio thread.
        block.setSize (2, n, false, false, true);
        block.clear();
        process (block, done == 0 ? firstBlockMidi : emptyMidi);

        const float* l = block.getReadPointer (0);
        const float* r = block.getReadPointer (1);
        for (int i = 0; i < n; ++i)
        {
            sum += (double) l[i] * l[i];
            // Frames beyond the vector's size are dropped but still count towards the RMS.
            if (leftOut != nullptr && (size_t) (done + i) < leftOut->size())
                (*leftOut)[(size_t) (done + i)] = l[i];
            if (rightOut != nullptr && (size_t) (done + i) < rightOut->size())
                (*rightOut)[(size_t) (done + i)] = r[i];
        }
    }
    return frames > 0 ? std::sqrt (sum / frames) : 0.0;
}
} // namespace kivscenario
