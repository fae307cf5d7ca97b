#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class KivAudioDataLoader;
class KivMpeProcessor;
class ParamHelper;
class Params;
class ProgramFiles;
class SynthEngine;

/** The processor's one listener on the 248 parameters, and the only way a
    parameter change reaches the parameter block and the engine.

    Each parameter has a tap that knows its host index; a change goes on as
    (index, value in the parameter's own units): first to the parameter block,
    which converts it, then to the engine, then to the processor's own actions
    ("panic" as a voice reset request, the MIDI-learn switches, the section
    locks, the MTS-ESP switch, preset stepping, the MPE switch), and last the
    parameter becomes the one MIDI learn binds a controller to. The switches
    of learning itself ("midilearn", "midilearndelete"), "panic" and the
    preset steps never become it, and switching learning on forgets it: only
    a parameter moved while learning is on is learned. No identifier
    is compared or looked up on the way; the actions are found by index in a
    table built once from the identifiers.

    A tap passes a change on only when the value differs from the last one it
    passed, except the first time, as the framework's parameter trees do for
    their listeners: setting a parameter to the value it has does nothing.

    Thread contract: construction, feedDefaults, setMpeProcessor and
    destruction on the message thread before audio runs (or after it stopped);
    the taps on whichever thread sets a parameter (host automation on the audio
    thread, the editor and the change queue on the message thread). A change
    takes no lock except a preset step (the timer list); "panic" only raises
    the engine's lock-free reset request.
*/
class ParameterFeed
{
public:
    /** engine, loader and programs may be null (a parameter model without
        them, as tests build one); their parts of a change are then skipped. */
    ParameterFeed (Params& params, ParamHelper& paramHelper, SynthEngine* engine, KivAudioDataLoader* loader,
                   ProgramFiles* programs);
    ~ParameterFeed();

    /** Gives every parameter's default to the block (normalised) and to the
        engine and the actions (in the parameter's units), leaving out the
        one-shot actions ("panic", the preset steps). Message thread, once. */
    void feedDefaults();

    /** The MPE front end that "mpeEnabled" switches; null for none. Message thread. */
    void setMpeProcessor (KivMpeProcessor* processor) { mpeProcessor = processor; }

    /** One change, by host index (0 to 247), in the parameter's own units. Thread of the caller. */
    void parameterChanged (int index, float value);

private:
    enum class Action : uint8_t
    {
        none,
        panic,
        mtsSwitch,
        midiLearnDelete,
        midiLearnLock,
        presetUp,
        presetDown,
        sectionLock,
        mpeSwitch,
        midiLearnSwitch
    };

    class Tap;

    void feedBlock (int index, float value);
    void act (Action action, int index, float value);
    /** False for the parameters MIDI learn never binds. */
    bool isLearnTarget (int index) const;

    Params& params;
    ParamHelper& paramHelper;
    SynthEngine* engine = nullptr;
    KivAudioDataLoader* loader = nullptr;
    ProgramFiles* programs = nullptr;
    KivMpeProcessor* mpeProcessor = nullptr;

    static constexpr int numParameters = 248;
    std::array<Action, numParameters> actions {};
    std::array<int, numParameters> lockSlots {};
    int midiLearnIndex = -1;
    std::array<std::unique_ptr<Tap>, numParameters> taps;

    JUCE_DECLARE_NON_COPYABLE (ParameterFeed)
};
