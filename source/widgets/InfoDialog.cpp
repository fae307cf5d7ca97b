/*
 * Shows one message at a time in a box centred on a layer that covers the parent. show() sets the
 * text, raises overlayOpen and attaches the dialog; the OK button detaches it and clears the flag.
 * paint() wraps and draws the text itself, because messageLabel is never made visible and only
 * supplies text, font and colour.
 */
#include "widgets/InfoDialog.h"

#include "widgets/IKivInfoDialogHost.h"
#include "widgets/KivColourIds.h"
#include "widgets/TextLines.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"

namespace
{
constexpr int boxWidth = 450;
constexpr int boxHeight = 300;
constexpr int textMargin = 20;
} // namespace

InfoDialog::InfoDialog (juce::Component* contentComponent, KivCore* processor)
    : parent (contentComponent), core (processor)
{
    if (parent != nullptr)
    {
        // The size is taken from the parent once, here, and OK is placed from it. With a height of
        // 600 the box spans y 150 to 450 and OK sits at 360.
        setSize (parent->getWidth(), parent->getHeight());
        setCentrePosition (parent->getWidth() / 2, parent->getHeight() / 2);
    }

    const int w = getWidth();
    const int h = getHeight();
    // The label holds the message and gives its font and colour; paint() draws
    // it wrapped inside the box, where a label would run one line past its edges.
    addChildComponent (messageLabel);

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
    // Starts with the component itself and stops at the nearest host, so the caller needs no
    // pointer to the editor. False means that nothing was shown.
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
    // Only detaches the dialog, so show() can add it again.
    if (parent != nullptr && parent->getIndexOfChildComponent (this) >= 0)
        parent->removeChildComponent (this);
    if (core != nullptr && core->getParamHelper() != nullptr)
        core->getParamHelper()->overlayOpen = false;
}

void InfoDialog::paintGround (const juce::Component& dialog, juce::Graphics& g, juce::Rectangle<int> box)
{
    // Alpha 0x66 is 40 percent, so the editor stays visible behind the box.
    g.fillAll (juce::Colour (0x66aaaaaa));
    paintBox (dialog, g, box);
}

void InfoDialog::paintBox (const juce::Component& dialog, juce::Graphics& g, juce::Rectangle<int> box)
{
    g.setColour (dialog.findColour (KivColourIds::backgroundColourId).brighter (0.4f));
    g.fillRoundedRectangle (box.toFloat(), 5.0f);
    g.setColour (juce::Colour (0xff000000));
    g.drawRoundedRectangle (box.toFloat(), 5.0f, 1.0f);
}

void InfoDialog::paint (juce::Graphics& g)
{
    const auto box = juce::Rectangle<int> ((getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2, boxWidth, boxHeight);
    paintGround (*this, g, box);

    // The lines stand centred on the middle of the editor less 20 pixels (where
    // a one-line message has always stood), between the box's top margin and
    // the OK button.
    const auto font = getLookAndFeel().getLabelFont (messageLabel);
    const auto lineHeight = (int) std::ceil (font.getHeight());
    const auto lines = TextLines::wrap (messageLabel.getText(), font, (float) (boxWidth - 2 * textMargin));
    const int top = box.getY() + textMargin;
    const int bottom = okButton.getY() - textMargin / 2;
    const int centre = getHeight() / 2 - 20;
    // The text grows evenly both ways from centre, so the smaller side sets the limit. At height
    // 600, top is 170, bottom 350 and centre 280: min(110, 70) = 70, which leaves 140 pixels, or 8
    // lines of 17.
    const int halfSpace = juce::jmin (centre - top, bottom - centre);
    const int shown = juce::jmin (lines.size(), juce::jmax (1, 2 * halfSpace / lineHeight));
    // A long list (one line per file that failed) ends with how much was cut.
    auto shownLines = lines;
    // The notice takes the last row, so the line it replaces counts as cut too: of 12 lines with 8
    // rows, 7 are drawn and the notice says 12 - 8 + 1 = 5.
    if (shown < lines.size())
        shownLines.set (shown - 1, "... and " + juce::String (lines.size() - shown + 1) + " more lines");
    g.setFont (font);
    g.setColour (messageLabel.findColour (juce::Label::textColourId));
    int y = centre - shown * lineHeight / 2;
    for (int i = 0; i < shown; ++i, y += lineHeight)
        g.drawText (shownLines[i], box.getX() + textMargin, y, boxWidth - 2 * textMargin, lineHeight, juce::Justification::centred,
                    false);
}
