/*
 * Gives each test a file navigation of its own and an empty folder to point it at. A test fills
 * the folder with folderWith(), opens it with show(), which runs the message loop until the
 * navigation is idle, and then compares rowNames() with what it expects.
 */
#pragma once

// A side browser's navigation on its own, at the browser's size, over a
// temporary folder the test fills; the editor and loader behind it do nothing.

#include <gtest/gtest.h>

#include "browser/KivFileNavigation.h"
#include "browser/QuietBrowserHosts.h"
#include "common/TestHelpers.h"
#include "widgets/KivColourScheme.h"
#include "widgets/KivLookAndFeel.h"

namespace browsertest
{
/** Message thread. */
struct NavigationFixture : public ::testing::Test
{
    NavigationFixture()
    {
        KivLookAndFeel::installAsDefault();
        KivColourScheme::apply (*KivLookAndFeel::getInstance(), KivColourScheme::getDefaultColours());
        root = kivtest::uniqueTemporaryFolder ("kivscan");
        root.createDirectory();
        navigation = std::make_unique<KivFileNavigation> (editor, loader);
        navigation->setSize (312, 600);
    }

    ~NavigationFixture() override
    {
        // Members are destroyed only after this body, so without the reset the navigation would
        // still be there while its folder is deleted.
        navigation.reset();
        root.deleteRecursively();
    }

    // Called again with the same name, this adds to the folder and does not empty it first.
    juce::File folderWith (const juce::String& name, const juce::StringArray& files, const juce::StringArray& folders = {})
    {
        auto folder = root.getChildFile (name);
        folder.createDirectory();
        for (const auto& f : files)
            folder.getChildFile (f).replaceWithText ("x");
        for (const auto& f : folders)
            folder.getChildFile (f).createDirectory();
        return folder;
    }

    void show (const juce::File& folder, const juce::File& fileToSelect = {})
    {
        navigation->changeDirectory (folder, fileToSelect);
        // A timeout fails the test but returns only from show(); the test's own body carries on.
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return navigation->isIdle(); }, 60000));
    }

    juce::StringArray rowNames()
    {
        juce::StringArray names;
        auto& list = navigation->getFileList();
        for (int i = 0; i < list.getNumRows(); ++i)
            names.add (list.getRow (i)->getFile().getFileName());
        return names;
    }

    juce::File root;
    // Editor and loader stand before the navigation that is built on them, so they are destroyed
    // after it.
    QuietEditor editor;
    QuietLoader loader;
    std::unique_ptr<KivFileNavigation> navigation;
};

// Counts from 0 without padding: "a", 3 and ".wav" give a0.wav, a1.wav and a2.wav. In plain text
// order a10 would therefore come before a2.
inline juce::StringArray numbered (const juce::String& prefix, int count, const juce::String& suffix)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add (prefix + juce::String (i) + suffix);
    return names;
}
} // namespace browsertest
