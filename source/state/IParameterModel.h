#pragma once

#include <juce_core/juce_core.h>

#include <array>

#include "params/MicroTuning.h"
#include "params/RelaxedAtomic.h"
#include "params/SharedText.h"

namespace juce
{
class RangedAudioParameter;
}

/** What the state document reads and writes of the parameter model: the
    parameters by identifier and by index, and the state that belongs to the
    model as a whole. The processor side implements it.

    Thread contract: the lookups are lock-free from any thread; the texts are
    guarded (SharedText): written on the thread of a state call or preset load
    and read by saves on other threads; the single words by whichever thread
    changes them.
*/
class IParameterModel
{
public:
    static constexpr int numHostParameters = 246;
    static constexpr int numParameters = 248;
    static constexpr int midiLearnMapSize = 256;
    static constexpr int numMatrixSlots = 10;

    enum SectionLock
    {
        masterLock = 0,
        filterLock,
        matrixLock,
        dacLock,
        eqLock,
        delayLock,
        reverbLock,
        chorusLock,
        numSectionLocks
    };

    using MidiLearnMap = std::array<RelaxedAtomic<int>, midiLearnMapSize>;
    using MatrixDisplayAmounts = std::array<RelaxedAtomic<float>, numMatrixSlots>;
    using SectionLocks = std::array<RelaxedAtomic<bool>, numSectionLocks>;

    virtual ~IParameterModel() = default;

    /** The parameter stored under the identifier, or null. */
    virtual juce::RangedAudioParameter* getParameter (const juce::String& identifier) = 0;

    /** The parameter under an index (host index 0-245, 246, 247), or null. */
    virtual juce::RangedAudioParameter* getParameterByIndex (int index) const = 0;

    /** Every parameter but "midilearndelete", "midilearnlock" and "pitchwheel"
        back to its default, notifying the host. Message thread. */
    virtual void resetParametersToDefault() = 0;

    /** Texts a save on a host's thread reads while a restore writes them. */
    virtual SharedText& getProgramName() = 0;
    virtual SharedText& getCategoryText() = 0;
    virtual SharedText& getCurrentPresetPath() = 0;
    virtual MicroTuning& getMicroTuning() = 0;
    virtual const MicroTuning& getMicroTuning() const = 0;
    virtual MidiLearnMap& getMidiLearnMap() = 0;
    virtual const MidiLearnMap& getMidiLearnMap() const = 0;
    virtual MatrixDisplayAmounts& getMatrixDisplayAmounts() = 0;
    virtual SectionLocks& getSectionLocks() = 0;
};
