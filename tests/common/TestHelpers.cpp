#include "common/TestHelpers.h"

#include "state/SettingsWriter.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace kivtest
{
namespace
{
    juce::File& homeFolder()
    {
        static juce::File folder;
        return folder;
    }
} // namespace

void useTemporaryHome()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("kiv-test-home-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    homeFolder() = folder;
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
}

void removeTemporaryHome()
{
    if (homeFolder() != juce::File())
        homeFolder().deleteRecursively();
}

juce::File temporaryHome()
{
    return homeFolder();
}

void emptyTemporaryHome()
{
    if (homeFolder() == juce::File())
        return;
    // The settings of an instance that went are written after it: by now,
    // or they would land in the next test's home.
    SettingsWriter::waitForHandedOver (60000);
    juce::Array<juce::File> children;
    for (const auto& entry : juce::RangedDirectoryIterator (homeFolder(), false, "*", juce::File::findFilesAndDirectories))
        children.add (entry.getFile());
    for (const auto& child : children)
    {
        // A test may have left a folder read-only (a user who may not write
        // there): its owner gets the right back to empty it.
        if (child.isDirectory() && ! child.isSymbolicLink())
            child.setReadOnly (false, true);
        child.deleteRecursively();
    }
}

bool runMessageLoopUntil (std::function<bool()> predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool untilOffTheMessageLoop (const std::function<bool()>& condition)
{
    // Counted in looks: a machine kept busy stretches each one, never the bound.
    for (int looks = 0; looks < 60000 && ! condition(); ++looks)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return condition();
}

bool messageThreadAnswers (int timeoutMs)
{
    auto answered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([answered] { *answered = true; });
    return runMessageLoopUntil ([answered] { return answered->load(); }, timeoutMs);
}
} // namespace kivtest
