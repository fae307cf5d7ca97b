/*
 * Gives InfoDialog a constructor that accepts both arguments and uses neither.
 */
#include "panels/InfoDialog.h"

InfoDialog::InfoDialog (juce::Component* parent, KivCore* core)
{
    juce::ignoreUnused (parent, core);
    
}

InfoDialog::~InfoDialog() = default;
