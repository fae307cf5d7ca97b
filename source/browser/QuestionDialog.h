#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

#include "widgets/KivTextButtonComponent.h"

/** A question over the whole editor content, with one button per answer:
    a grey veil, a box in the middle with the question and the answers side
    by side. Choosing one takes the box away and then tells the owner which.
    A new question replaces one not yet answered (which is then never told).

    Without a parent the question is asked unseen: answer() still answers it.

    Thread contract: message thread.
*/
class QuestionDialog : public juce::Component, public juce::Button::Listener
{
public:
    explicit QuestionDialog (juce::Component* parent);
    ~QuestionDialog() override;

    /** Shows the question; onAnswer gets the index of the answer chosen. */
    void ask (const juce::String& question, const juce::StringArray& answers, std::function<void (int answer)> onAnswer);

    bool isAsking() const { return asking; }
    juce::String getQuestion() const { return question; }
    juce::StringArray getAnswers() const;
    KivTextButtonComponent* getAnswerButton (int index);

    /** As pressing the answer's button. */
    void answer (int index);

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

private:
    juce::Rectangle<int> getBox() const;

    juce::Component* parent = nullptr;
    juce::Label font;
    juce::String question;
    std::vector<std::unique_ptr<KivTextButtonComponent>> buttons;
    std::function<void (int)> told;
    bool asking = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuestionDialog)
};
