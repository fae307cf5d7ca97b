#include "browser/SampleNotFoundDialog.h"

SampleNotFoundDialog::SampleNotFoundDialog (KivCore* c, juce::Component* parent) : core (c)
{
    juce::ignoreUnused (parent);
}

SampleNotFoundDialog::~SampleNotFoundDialog() = default;

void SampleNotFoundDialog::updateList()
{
    ++updateCount;
}

void SampleNotFoundDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xc0000000));
}
