#pragma once

// What the settings tests share: a fixture that starts every test as a
// fresh user, a writer's round held back on its thread, and the log
// captured. Message thread, but for HeldRound's hook (the writer's thread).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/CapturedLog.h"
#include "common/TestHelpers.h"
#include "state/KivProperties.h"
#include "state/SettingsWriter.h"

namespace settingsfixtures
{
using kivtest::CapturedLog;

/** Every test starts as a fresh user: no settings folder under HOME. */
struct SettingsFixture : public ::testing::Test
{
    juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::File quorSonic = home.getChildFile ("QuorSonic");
    juce::File settingsFile = quorSonic.getChildFile ("Kiv-Sampler.xml");
    juce::File scratch = home.getChildFile ("settings-scratch");

    void SetUp() override
    {
        ASSERT_TRUE (home.getFullPathName().contains (kivtest::temporaryHome().getFullPathName()))
            << "tests must never touch the user's real settings";
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        quorSonic.deleteRecursively();
        scratch.deleteRecursively();
        scratch.createDirectory();
    }

    void TearDown() override
    {
        // What instances that went left is written before the files go.
        SettingsWriter::waitForHandedOver (60000);
        quorSonic.deleteRecursively();
        scratch.deleteRecursively();
    }

    /** The stored text of a key, read from the file itself. */
    juce::String storedText (const juce::String& key) const
    {
        auto document = juce::parseXML (settingsFile);
        if (document == nullptr)
            return "<no document>";
        for (auto* value : document->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name").equalsIgnoreCase (key))
                return value->getStringAttribute ("val");
        return "<absent>";
    }

    /** Writes a settings file by hand, as an older version or another
        program might, once the instances that went have written theirs. */
    void writeSettings (std::initializer_list<std::pair<const char*, juce::String>> values) const
    {
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        writeSettingsNow (values);
    }

    /** The same at once, as the holder of the file's turn writes it. */
    void writeSettingsNow (std::initializer_list<std::pair<const char*, juce::String>> values) const
    {
        juce::XmlElement document ("PROPERTIES");
        for (const auto& [key, text] : values)
        {
            auto* value = document.createNewChildElement ("VALUE");
            value->setAttribute ("name", key);
            value->setAttribute ("val", text);
        }
        quorSonic.createDirectory();
        ASSERT_TRUE (document.writeTo (settingsFile));
    }
};

/** Holds a writer's round on its thread until let go, as a slow disk or a
    busy scheduler may: the writer waits before it asks for the turn. */
struct HeldRound
{
    explicit HeldRound (SettingsWriter& writer)
    {
        writer.beforeSettingsTurn = [this] (const juce::StringArray&) {
            std::unique_lock<std::mutex> guard (lock);
            entered = true;
            changed.notify_all();
            changed.wait (guard, [this] { return released; });
        };
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (60), [this] { return entered; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> guard (lock);
        released = true;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false;
};

constexpr SettingsWriter::Limits testLimits { KivPropertiesBase::maxSettingsBytes, KivPropertiesBase::maxSettingsKeys,
                                              KivPropertiesBase::maxFavoritesBytes };

/** A key's value as the file holds it, "<absent>" without it. */
inline juce::String shownValue (const juce::PropertySet& values, const juce::String& key)
{
    return values.containsKey (key) ? values.getValue (key) : juce::String ("<absent>");
}
} // namespace settingsfixtures
