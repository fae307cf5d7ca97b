// The processor's editor is made here, so that the processor folder needs no
// editor header.
#include "editor/KivComponent.h"
#include "processor/KivCore.h"

juce::AudioProcessorEditor* KivCore::createEditor()
{
    return new KivComponent (this);
}
