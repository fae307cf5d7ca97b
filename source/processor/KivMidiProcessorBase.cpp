#include "processor/KivMidiProcessorBase.h"

KivMidiProcessorBase::KivMidiProcessorBase (Params* p) : params (p)
{
    (void) params;
}

KivMidiProcessorBase::~KivMidiProcessorBase()
{
    stopTimer();
}

void KivMidiProcessorBase::start()
{
    startTimer (20);
}

void KivMidiProcessorBase::pushParameterChange (const juce::String&, float) {}

void KivMidiProcessorBase::pushProgramChange (int) {}

void KivMidiProcessorBase::timerCallback() {}
