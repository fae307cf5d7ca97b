#include "panels/ServiceControlDialog.h"

ServiceControlDialog::ServiceControlDialog (KivCore* kivCore, juce::Component* parent) : core (kivCore)
{
    setSize (500, 600);
    if (parent != nullptr)
        setCentrePosition (parent->getWidth() / 2, parent->getHeight() / 2);
    startTimer (200);
}

ServiceControlDialog::~ServiceControlDialog()
{
    stopTimer();
}

void ServiceControlDialog::updateEntries()
{
    ++updateCount;
}

void ServiceControlDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2a2a2a));
}
