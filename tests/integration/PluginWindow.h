#pragma once

#include "PluginHost.h"
#include "common/XCapture.h"
#include "common/XInput.h"

#include <gtest/gtest.h>

#include <map>

// The built VST3's editor in a real window of this host, and the settings
// file its instances share, for the tests that use both as a person does.
// The plug-in runs on this host's message loop with a copy of the framework
// of its own, so a test sees neither its mouse nor its settings writer: it
// learns what the plug-in has taken through the X server, and what is on its
// way to the disk through the threads of this process. Main thread.
namespace kivhost
{
/** One plug-in instance with its editor in a top-level window at (0, 0). */
class PluginWindow
{
public:
    /** Opens the editor and waits until the server shows it painted, and
        painted again after the plug-in has taken what came with the window's
        opening. */
    PluginWindow();
    ~PluginWindow();

    bool isOpen() const { return editor != nullptr && window != 0 && painted; }

    int getWidth() const { return editor != nullptr ? editor->getWidth() : 0; }
    int getHeight() const { return editor != nullptr ? editor->getHeight() : 0; }

    /** The window's pixels as the server has them, kept as PNG beside the
        test's output when named. */
    kivtest::WindowPixels grab (const juce::String& name = {});

    /** Lets the plug-in paint until the pixel shows the colour; false when
        the watchdog ran out. */
    bool waitForPixel (juce::Point<int> p, juce::uint32 argb);

    /** Waits until the plug-in has taken every X event sent to it so far
        (the input sent through `input` included); false when the watchdog
        ran out. */
    bool waitUntilTaken();

    /** Waits until the plug-in has taken every X event sent to it so far and
        painted the area (none: the whole window) again since, so that a
        picture of it shows what those events left; false when the watchdog
        ran out. */
    bool waitUntilRepainted (juce::Rectangle<int> area = {});

    /** A press at p, once the plug-in has taken it. */
    void pressAndWait (juce::Point<int> p);
    /** A release at p, once the plug-in has taken it. */
    void releaseAndWait (juce::Point<int> p);

    /** A press and release at p, then the pointer parked away from the
        window (no hover light in the pictures that follow), each taken. */
    void click (juce::Point<int> p);

    kivtest::XInput input;

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    unsigned long window = 0;
    bool painted = false;
};

/** The plug-in's settings file under the test's home; none until an
    instance has written it. */
juce::File settingsFile();

/** The settings file read as the framework reads it. */
std::unique_ptr<juce::PropertiesFile> openSettings();

/** Waits until nothing of the settings is on its way to the disk: every
    instance that wrote them has gone, and so have their writers, which go
    on writing on threads of their own after their instance has gone. */
::testing::AssertionResult waitForSettingsWriters();

/** Once nothing else is on its way to the settings file: sets the values
    and removes the keys there, and checks that the file holds that. */
::testing::AssertionResult storeSettings (const std::map<juce::String, juce::String>& values,
                                          const juce::StringArray& removed = {});
} // namespace kivhost
