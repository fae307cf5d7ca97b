/*
 * Shows a question with a row of answer buttons over its parent and reports the index of the
 * chosen one once. A press reaches buttonClicked, which posts a call to answer; that hides the
 * dialog and then runs the callback given to ask. The asking flag marks an open question and makes
 * later answers to it do nothing.
 */
#include "browser/QuestionDialog.h"

#include <cmath>

#include "widgets/InfoDialog.h"
#include "widgets/TextLines.h"

namespace
{
constexpr int boxWidth = 450;
constexpr int boxHeight = 200;
constexpr int textMargin = 20;
constexpr int buttonWidth = 90;
constexpr int buttonGap = 20;
} // namespace

QuestionDialog::QuestionDialog (juce::Component* owner) : parent (owner)
{
    // The label is never shown here; it carries the font and text colour that paint reads.
    font.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
}

QuestionDialog::~QuestionDialog()
{
    for (auto& button : buttons)
        button->removeListener (this);
}

juce::Rectangle<int> QuestionDialog::getBox() const
{
    return { (getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2, boxWidth, boxHeight };
}

void QuestionDialog::ask (const juce::String& text, const juce::StringArray& answers, std::function<void (int)> onAnswer)
{
    question = text;
    // Asking while a question is open replaces it, and the earlier callback is dropped without
    // being called.
    told = std::move (onAnswer);
    asking = true;
    for (auto& button : buttons)
        button->removeListener (this);
    buttons.clear();

    // Must come before getBox, which centres the box in the dialog's current size.
    if (parent != nullptr)
        setBounds (parent->getLocalBounds());
    const auto box = getBox();
    // Three answers need 3 * 90 + 2 * 20 = 310 pixels, so around a centre of 400 the buttons start
    // at 245, 355 and 465.
    const int rowWidth = answers.size() * buttonWidth + (answers.size() - 1) * buttonGap;
    int x = box.getCentreX() - rowWidth / 2;
    for (const auto& answerText : answers)
    {
        auto button = std::make_unique<KivTextButtonComponent> (answerText, true);
        button->setBounds (x, box.getBottom() - 44, buttonWidth, 24);
        button->setWantsKeyboardFocus (false);
        button->addListener (this);
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
        x += buttonWidth + buttonGap;
    }

    if (parent != nullptr)
    {
        setVisible (true);
        parent->addAndMakeVisible (this);
        toFront (false);
    }
    repaint();
}

juce::StringArray QuestionDialog::getAnswers() const
{
    juce::StringArray answers;
    for (const auto& button : buttons)
        answers.add (button->getButtonText());
    return answers;
}

KivTextButtonComponent* QuestionDialog::getAnswerButton (int index)
{
    return index >= 0 && index < (int) buttons.size() ? buttons[(size_t) index].get() : nullptr;
}

void QuestionDialog::answer (int index)
{
    // A second press may already be queued when the first is answered; it finds asking false and
    // is ignored.
    if (! asking || index < 0 || index >= (int) buttons.size())
        return;
    asking = false;
    if (parent != nullptr)
        if (const int shown = parent->getIndexOfChildComponent (this); shown >= 0)
            parent->removeChildComponent (shown);
    // Told last, from a copy: the answer may ask again.
    const auto onAnswer = std::move (told);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly, and before
    // the call, since a new ask inside it sets told again.
    told = nullptr;
    if (onAnswer)
        onAnswer (index);
}

void QuestionDialog::buttonClicked (juce::Button* button)
{
    // The buttons act when they go down.
    if (button == nullptr || ! button->getToggleState())
        return;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].get() == button)
        {
            // Answered after this press is handled: the answer removes the buttons.
            juce::Component::SafePointer<QuestionDialog> self (this);
            juce::MessageManager::callAsync ([self, i] {
                if (self != nullptr)
                    self->answer ((int) i);
            });
        }
}

void QuestionDialog::paint (juce::Graphics& g)
{
    const auto box = getBox();
    InfoDialog::paintGround (*this, g, box);

    const auto textFont = getLookAndFeel().getLabelFont (font);
    const auto lineHeight = (int) std::ceil (textFont.getHeight());
    // The margin comes off first, then the button row's 44 pixels, which leaves 410 by 116 for the
    // text and a 20 pixel gap above the buttons.
    const auto area = box.reduced (textMargin).withTrimmedBottom (44);
    // Whole lines only: a line height of 15 allows 116 / 15 = 7. At least one line is requested
    // even when the font is taller than the area.
    const auto lines = TextLines::fit (question, textFont, (float) area.getWidth(), juce::jmax (1, area.getHeight() / lineHeight));
    g.setFont (textFont);
    g.setColour (font.findColour (juce::Label::textColourId));
    // Centres the block of lines by the number fit returned, so a short question sits in the
    // middle.
    int y = area.getCentreY() - lines.size() * lineHeight / 2;
    for (const auto& line : lines)
    {
        g.drawText (line, area.getX(), y, area.getWidth(), lineHeight, juce::Justification::centred, false);
        y += lineHeight;
    }
}
