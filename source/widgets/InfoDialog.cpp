#include "widgets/InfoDialog.h"

#include "widgets/IKivInfoDialogHost.h"
#include "widgets/KivColourIds.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"

InfoDialog::InfoDialog (juce::Component* contentComponent, KivCore* processor)
    : parent (contentComponent), core (processor)
{
    if (parent != nullptr)
    {
        setSize (parent->getWidth(), parent->getHeight());
        setCentrePosition (parent->getWidth() / 2, parent->getHeight() / 2);
    }

    const int w = getWidth();
    const int h = getHeight();
    messageLabel.setBounds (20, 20, w - 40, h - 80);
    messageLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (messageLabel);

    okButton.setButtonText ("OK");
    okButton.setBounds (w / 2 - 40, h - 240, 80, 20);
    okButton.setToggleState (false, juce::dontSendNotification);
    okButton.addListener (this);
    addAndMakeVisible (okButton);

    setVisible (false);
}

InfoDialog::~InfoDialog()
{
    okButton.removeListener (this);
}

void InfoDialog::show (const juce::String& text)
{
    messageLabel.setText (text, juce::dontSendNotification);
    if (core != nullptr && core->getParamHelper() != nullptr)
        core->getParamHelper()->overlayOpen = true;
    if (parent == nullptr)
        return;
    setVisible (true);
    parent->addAndMakeVisible (this);
    toFront (false);
    parent->repaint();
}

bool InfoDialog::showInEditorOf (juce::Component* component, const juce::String& text)
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
    {
        if (auto* host = dynamic_cast<IKivInfoDialogHost*> (c))
        {
            host->getInfoDialog().show (text);
            return true;
        }
    }
    return false;
}

void InfoDialog::buttonClicked (juce::Button* button)
{
    if (button != &okButton || ! okButton.getToggleState())
        return;
    if (parent != nullptr && parent->getIndexOfChildComponent (this) >= 0)
        parent->removeChildComponent (this);
    if (core != nullptr && core->getParamHelper() != nullptr)
        core->getParamHelper()->overlayOpen = false;
}

void InfoDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x66aaaaaa));
    const auto box = juce::Rectangle<int> ((getWidth() - 450) / 2, (getHeight() - 300) / 2, 450, 300).toFloat();
    g.setColour (findColour (KivColourIds::backgroundColourId).brighter (0.4f));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (juce::Colour (0xff000000));
    g.drawRoundedRectangle (box, 5.0f, 1.0f);
}
