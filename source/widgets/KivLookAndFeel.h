#pragma once

#include "widgets/KivLookAndFeelBase.h"

#include <atomic>

/** The one process-wide look-and-feel: the editor installs it as the
    framework's default, it holds the colour scheme's table, answers every
    font with one of the two embedded faces and draws the tab bars.

    The shared instance is made by the first getInstance and lives until the
    framework shuts down (after every editor is gone): it is then removed as
    default and deleted, so the next start of the framework makes a new one.
    Other objects of this class (the browser slider's look-and-feel) are
    ordinary objects.

    Thread contract: getInstance any thread (lock-free once the instance
    exists); everything else on the message thread.
*/
class KivLookAndFeel : public KivLookAndFeelBase
{
public:
    KivLookAndFeel();
    ~KivLookAndFeel() override;

    /** The shared instance, made on first use; null only when called from inside its own construction. */
    static KivLookAndFeel* getInstance();

    /** Whether the shared instance exists now; creates nothing. Any thread, lock-free. */
    static bool instanceExists() { return instance.load() != nullptr; }

    /** Makes the shared instance the framework's default look-and-feel and,
        when another was the default, drops the framework's cached typefaces,
        so every font made from now on resolves through it. Message thread,
        before any font is built. */
    static void installAsDefault();

    /** The font height whose em is the given point size in the face that the
        typeface name resolves to. Any thread. */
    static float pixelHeightForPoints (float points, const juce::String& typefaceName);

    /** A new slider text box (centred, transparent outline, centred while
        typing); the caller owns it. */
    juce::Label* createSliderTextBox();
    juce::Label* createSliderTextBox (juce::Slider&) override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label&) override;

    int getTabButtonOverlap (int tabDepth) override;
    int getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth) override;
    void drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
    void drawTabButtonText (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int, int) override {}
    void createTabButtonShape (juce::TabBarButton& button, juce::Path& path, bool isMouseOver, bool isMouseDown) override;

private:
    class Reaper;
    static void shutdown();

    static std::atomic<KivLookAndFeel*> instance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivLookAndFeel)
};
