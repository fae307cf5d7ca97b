#pragma once

// The editor and loader behind a side browser measured on its own: they do
// nothing (the loader notes what it is asked to open and load).
//
// Threads: the message thread.

#include "browser/KivBrowserInterfaces.h"
#include "widgets/IKivSampleBrowser.h"

namespace browsertest
{
struct QuietEditor : public IKivSampleBrowser
{
    void setProperty (const juce::String&, const juce::String&) override {}
    juce::String getProperty (const juce::String&) override { return {}; }
    void saveKitFavorites (const juce::StringArray&) override {}
    juce::StringArray loadKitFavorites() override { return {}; }
    void saveSampleFavorites (const juce::StringArray&) override {}
    juce::StringArray loadSampleFavorites() override { return {}; }
    juce::String getMappedFileName (int, int) override { return {}; }
    void stopAudition() override {}
    bool isAuditioning() override { return false; }
    void loadFile (const juce::String&, int, int, bool) override {}
    void auditionFile (const juce::String&, int, float, int, int) override {}
    void copyMapping (int, int) override {}
    void pasteMapping (int, int) override {}
};

struct QuietLoader : public IKivLoadFile
{
    void loadFile (const juce::File& file) override { loaded.add (file); }
    void openFile (const juce::File& file) override { opened.add (file); }
    void restartPreview() override {}

    juce::Array<juce::File> loaded, opened;
};
} // namespace browsertest
