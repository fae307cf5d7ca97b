#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "samples/SampleFileRun.h"
#include "widgets/KivTextButtonComponent.h"

/** The progress of a run that writes sample files (SampleFileRun): a box
    over the editor that says what the run does ("Copying the samples (2 of
    5)...", "Waiting for another operation in this folder...",
    "Cancelling..."), a bar of how far it has come, and "Cancel", which
    stops it. The editor goes on answering meanwhile.

    When the run's files are in, the box goes and the owner's apply puts
    them to use (SampleFileRun::Done); after a cancel apply is told so and
    the run removes what it made. Deleting the dialog stops a run still
    going, which then removes what it made, and apply is not called.

    Without a parent (an owner that shows no editor) the run goes all the
    same, unseen.

    Thread contract: message thread.
*/
class SampleRunDialog : public juce::Component, public juce::Button::Listener, private juce::Timer
{
public:
    explicit SampleRunDialog (juce::Component* parent);
    ~SampleRunDialog() override;

    /** Shows the box and starts the run; activity names what it does
        ("Copying the samples"). False, starting nothing, while a run goes. */
    bool start (const juce::String& activity, SampleFileRun::Request request, SampleFileRun::Done apply);

    /** True from start until apply has been called. */
    bool isRunning() const { return run != nullptr && ! handedOver; }

    /** True when no run is held: none was started, or the last one has
        removed what is in no use, written what apply asked for and given
        its turns up, and the timer has let it go. */
    bool isIdle() const { return run == nullptr; }

    /** While apply runs: the run writes this text file after the hand-over,
        off the message thread (SampleFileRun::writeAfterwards). False, and
        nothing written, at any other time. */
    bool writeAfterwards (SampleFileRun::Afterwards afterwards);

    /** As "Cancel" does. */
    void cancel();

    /** The text the box shows. */
    juce::String getStatusText() const { return status; }

    /** Pixels of the bar that the run's progress fills, and where the bar is. */
    int getBarWidth() const;
    juce::Rectangle<int> getProgressArea() const { return { 30, 62, getWidth() - 60, 12 }; }
    KivTextButtonComponent& getCancelButton() { return cancelButton; }

    /** A run's progress bar, as this box and the SF2 import show it: the
        pixels of the bar that fraction (0 to 1) fills, and the bar painted
        with filled pixels filled, in the dialog's colours. */
    static int barWidthFor (juce::Rectangle<int> bar, float fraction);
    static void paintBar (const juce::Component& dialog, juce::Graphics& g, juce::Rectangle<int> bar, int filled);

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

    static constexpr const char* waitingText = "Waiting for another operation in this folder...";
    static constexpr const char* cancellingText = "Cancelling...";

private:
    void timerCallback() override;
    void refresh();
    void close();

    juce::Component* parent = nullptr;
    KivTextButtonComponent cancelButton { "Cancel", true };
    juce::Label statusLabel;
    std::unique_ptr<SampleFileRun> run;
    juce::String activity, status;
    int shownBarWidth = -1;
    bool handedOver = false, applying = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleRunDialog)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleRunDialog)
};
