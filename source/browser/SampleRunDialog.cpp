/*
 * Shows one SampleFileRun at a time and lets the user cancel it. start() creates the run with a
 * hand-over callback, and a timer at 30 Hz brings its progress into the label and the bar. At the
 * hand-over the box closes, the owner's apply is called, and the same timer then waits for the run
 * to end. The state lies in run and handedOver: running while a run is held and not handed over,
 * finishing once it is, idle when run is null.
 */
#include "browser/SampleRunDialog.h"

#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

namespace
{
constexpr int boxWidth = 520;
constexpr int boxHeight = 130;
} // namespace

SampleRunDialog::SampleRunDialog (juce::Component* owner) : parent (owner)
{
    // The size is fixed, so the children are placed once, here, and no resized() is needed.
    setSize (boxWidth, boxHeight);
    cancelButton.setBounds (boxWidth / 2 - 40, boxHeight - 40, 80, 24);
    cancelButton.setWantsKeyboardFocus (false);
    cancelButton.addListener (this);
    addAndMakeVisible (cancelButton);
    statusLabel.setBounds (30, 16, boxWidth - 60, 40);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffff00));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (statusLabel);
}

SampleRunDialog::~SampleRunDialog()
{
    stopTimer();
    // A run still going stops here and removes what it made.
    run.reset();
    cancelButton.removeListener (this);
}

bool SampleRunDialog::start (const juce::String& what, SampleFileRun::Request request, SampleFileRun::Done apply)
{
    // False also covers a run being cancelled, which counts as running until its hand-over. After
    // the hand-over a new start is accepted.
    if (isRunning())
        return false;
    // One that handed over is finishing: it removes what is in no use and gives its turns up.
    run.reset();

    activity = what;
    handedOver = false;
    juce::WeakReference<SampleRunDialog> self (this);
    run = std::make_unique<SampleFileRun> (std::move (request), [self, apply] (const SampleFileRun::Outcome& outcome) {
        // With the dialog gone, apply is not called and the empty vector names no file as used.
        if (self == nullptr)
            return std::vector<bool>();
        // Set before apply is called, so that isRunning() is already false inside it.
        self->handedOver = true;
        self->close();
        // Raised only around the call of apply: writeAfterwards() accepts a file in that span
        // alone.
        self->applying = true;
        const auto used = apply ? apply (outcome) : std::vector<bool>();
        self->applying = false;
        // The run is let go once it has removed what is in no use, written
        // what apply asked for and given its turns up: the timer looks, so
        // that the message thread never waits for the disk.
        self->startTimerHz (30);
        return used;
    });

    if (parent != nullptr)
    {
        setCentrePosition (parent->getWidth() / 2, parent->getHeight() / 2);
        setVisible (true);
        parent->addAndMakeVisible (this);
        toFront (false);
    }
    // An earlier cancel() may have left it disabled.
    cancelButton.setEnabled (true);
    // No real width is -1, so the refresh that follows paints the bar even at 0 pixels, over what
    // the last run left.
    shownBarWidth = -1;
    refresh();
    startTimerHz (30);
    return true;
}

bool SampleRunDialog::writeAfterwards (SampleFileRun::Afterwards afterwards)
{
    if (! applying || run == nullptr)
        return false;
    run->writeAfterwards (std::move (afterwards));
    return true;
}

void SampleRunDialog::cancel()
{
    if (! isRunning())
        return;
    run->cancel();
    // The box stays, with its button off, until the run hands over; cancelling does not close it.
    cancelButton.setEnabled (false);
    refresh();
}

int SampleRunDialog::getBarWidth() const
{
    if (! isRunning())
        return 0;
    return barWidthFor (getProgressArea(), run->getProgress().fraction.load());
}

int SampleRunDialog::barWidthFor (juce::Rectangle<int> bar, float fraction)
{
    // A fraction outside 0 to 1 is clamped, so the fill stays in the bar: of 460 pixels, 0.25
    // fills 115 and 1.2 fills 460.
    return juce::roundToInt ((float) bar.getWidth() * juce::jlimit (0.0f, 1.0f, fraction));
}

void SampleRunDialog::paintBar (const juce::Component& dialog, juce::Graphics& g, juce::Rectangle<int> bar, int filled)
{
    g.setColour (dialog.findColour (KivColourIds::sliderArcColourId));
    g.fillRect (bar.withWidth (filled));
    // The border is drawn last, so that the fill does not cover it.
    g.setColour (dialog.findColour (KivColourIds::borderColourId));
    g.drawRect (bar, 1);
}

void SampleRunDialog::buttonClicked (juce::Button* button)
{
    // The button acts when it goes down.
    if (button == &cancelButton && cancelButton.getToggleState())
        cancel();
}

void SampleRunDialog::timerCallback()
{
    if (handedOver)
    {
        // Until the run has ended this branch does nothing and the timer goes on; then isIdle()
        // becomes true.
        if (run == nullptr || run->hasEnded())
        {
            run.reset();
            stopTimer();
        }
        return;
    }
    if (! isRunning())
    {
        stopTimer();
        return;
    }
    refresh();
}

void SampleRunDialog::refresh()
{
    if (! isRunning())
        return;
    const auto& progress = run->getProgress();
    juce::String text;
    // Cancelling is shown even while the run waits. With several items the one in work is counted:
    // 1 done of 5 reads "2 of 5", and with all 5 done the minimum keeps it from reading "6 of 5".
    if (run->isCancelling())
        text = cancellingText;
    else if (progress.waiting.load())
        text = waitingText;
    else if (run->getNumItems() > 1)
        text = activity + " (" + juce::String (juce::jmin (progress.itemsDone.load() + 1, run->getNumItems())) + " of "
               + juce::String (run->getNumItems()) + ")...";
    else
        text = activity + "...";
    // The timer comes 30 times a second, and the label is set only when its text differs.
    if (text != status)
    {
        status = text;
        statusLabel.setText (status, juce::dontSendNotification);
    }
    // Only a bar that grew by a pixel is painted again.
    if (const int width = getBarWidth(); width != shownBarWidth)
    {
        shownBarWidth = width;
        repaint (getProgressArea());
    }
}

void SampleRunDialog::close()
{
    // The run itself is left alone: the hand-over calls this first and starts the timer again
    // after apply.
    stopTimer();
    if (parent != nullptr)
        if (const int index = parent->getIndexOfChildComponent (this); index >= 0)
            parent->removeChildComponent (index);
}

void SampleRunDialog::paint (juce::Graphics& g)
{
    InfoDialog::paintBox (*this, g, getLocalBounds().reduced (2));

    // Paints the width that refresh() last noted, not the run's current one, so the picture agrees
    // with the value it compares. Before the first refresh that is -1, hence the lower limit of 0.
    paintBar (*this, g, getProgressArea(), juce::jmax (0, shownBarWidth));
}
