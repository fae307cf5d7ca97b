// Hosts and other programs that push the program files hard: bursts of
// program changes and steps from a host's audio thread, in every order
// within and across the change queue's ticks, offline renders mixed in,
// while the message thread is busy; and another program changing the
// folder around the listings and while a step searches it.
//
// Randomized: KIV_PROGRAM_ROUNDS asks for more rounds, KIV_PROGRAM_SEED
// repeats a run (each failure names its seed and round).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include "common/CapturedLog.h"
#include "common/TestHelpers.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/ProgramFiles.h"
#include "state/KivPropertiesBase.h"
#include "state/ProgramFileList.h"
#include "state/StateFixtures.h"
#include "ProgramFilesFixtures.h"

using namespace statefixtures;
namespace id = ParameterIds;
using programfixtures::currentName;
using programfixtures::Gate;
using programfixtures::settle;

namespace
{
int roundsAsked (int byDefault)
{
    const auto* text = std::getenv ("KIV_PROGRAM_ROUNDS");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : byDefault;
}

unsigned int seedAsked()
{
    const auto* text = std::getenv ("KIV_PROGRAM_SEED");
    return text != nullptr ? (unsigned int) std::strtoul (text, nullptr, 10) : std::random_device {}();
}

juce::String presetName (int i)
{
    return "P" + juce::String (i).paddedLeft ('0', 2) + ".kivsmpl";
}


/** What a host does from its audio thread, one thing at a time. */
struct HostEvent
{
    enum Kind
    {
        programChange, // in a block played in real time
        offlineProgramChange, // in a block rendered offline
        learnedStep, // a learned controller's press and release, in one block
        automatedStep, // the host's automation presses and releases the step parameter
        emptyBlocks, // time passes
        busyMessageThread // the message thread is held until the host has done two more things
    };
    Kind kind = emptyBlocks;
    int value = 0; // the program, the direction, or the number of blocks

    juce::String describe() const
    {
        switch (kind)
        {
            case programChange: return "program " + juce::String (value);
            case offlineProgramChange: return "offline program " + juce::String (value);
            case learnedStep: return value > 0 ? "learned Next" : "learned Prev";
            case automatedStep: return value > 0 ? "automated Next" : "automated Prev";
            case emptyBlocks: return juce::String (value) + " blocks";
            case busyMessageThread: return "message thread busy";
        }
        return {};
    }
};

/** The host's side: its audio thread, with the callback lock held around
    each block as the plug-in wrappers hold it. */
struct Host
{
    explicit Host (KivCore& c) : core (c) {}

    void block (const std::vector<juce::MidiMessage>& messages, bool offline)
    {
        core.setNonRealtime (offline);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        int position = 0;
        for (const auto& message : messages)
            midi.addEvent (message, position++);
        const juce::ScopedLock callbackLock (core.getCallbackLock());
        core.processBlock (buffer, midi);
    }

    void press (const juce::String& identifier)
    {
        auto& step = parameter (core, identifier);
        step.setValueNotifyingHost (1.0f);
        step.setValueNotifyingHost (0.0f);
    }

    void play (const HostEvent& event)
    {
        switch (event.kind)
        {
            case HostEvent::programChange: block ({ juce::MidiMessage::programChange (1, event.value) }, false); break;
            case HostEvent::offlineProgramChange: block ({ juce::MidiMessage::programChange (1, event.value) }, true); break;
            case HostEvent::learnedStep:
            {
                const int controller = event.value > 0 ? 20 : 21;
                block ({ juce::MidiMessage::controllerEvent (1, controller, 127), juce::MidiMessage::controllerEvent (1, controller, 0) },
                       false);
                break;
            }
            case HostEvent::automatedStep: press (event.value > 0 ? id::presetup : id::presetdown); break;
            case HostEvent::emptyBlocks:
                for (int i = 0; i < event.value; ++i)
                    block ({}, false);
                break;
            case HostEvent::busyMessageThread:
            {
                const int until = done.load() + 3; // this one and two more
                juce::MessageManager::callAsync ([this, until] {
                    while (done.load() < until && ! finished.load())
                        std::this_thread::yield();
                });
                break;
            }
        }
        core.setNonRealtime (false);
        ++done;
    }

    KivCore& core;
    std::atomic<int> done { 0 };
    std::atomic<bool> finished { false };
};
} // namespace

TEST (ProgramFilesHostile, BurstsOfProgramChangesAndStepsFromTheAudioThreadEndOnTheHostsLastWord)
{
    const int rounds = roundsAsked (40);
    const auto seed = seedAsked();
    kivtest::CapturedLog log; // the numbers past the folder's end
    std::mt19937 random (seed);
    const auto below = [&] (int n) { return (int) (random() % (unsigned int) n); };

    KivCore core;
    TempFolder temp;
    for (int i = 0; i < 10; ++i)
    {
        set (core, id::volume, 0.01f * (float) (i + 1));
        auto file = temp.file (presetName (i));
        ASSERT_TRUE (core.savePreset (file));
    }
    ASSERT_TRUE (temp.folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    auto& programs = *core.getProgramFiles();
    core.getProperties()->setMidiProgramChangeEnabled (true);
    set (core, id::midilearnlock, 1.0f);
    core.getParams()->midiLearnMap[20] = core.getParams()->getIndex (id::presetup);
    core.getParams()->midiLearnMap[21] = core.getParams()->getIndex (id::presetdown);
    core.setRateAndBufferSizeDetails (44100.0, 64);
    core.prepareToPlay (44100.0, 64);
    ASSERT_TRUE (core.loadPreset (temp.file (presetName (0)), true));
    ASSERT_TRUE (settle (programs));

    int wrong = 0;
    for (int round = 0; round < rounds; ++round)
    {
        // Anything, past the folder's end and repeated numbers included;
        // then the last word: a program change, and at most one step after it.
        std::vector<HostEvent> script;
        for (int i = below (10); i > 0; --i)
        {
            const auto kind = (HostEvent::Kind) below (6);
            const int value = kind == HostEvent::programChange || kind == HostEvent::offlineProgramChange ? below (14)
                            : kind == HostEvent::emptyBlocks                                              ? 1 + below (8)
                                                                                                          : (below (2) == 0 ? 1 : -1);
            script.push_back ({ kind, value });
        }
        const int last = below (10);
        script.push_back ({ below (4) == 0 ? HostEvent::offlineProgramChange : HostEvent::programChange, last });
        int ends = last;
        if (below (2) == 0)
        {
            const int direction = below (2) == 0 ? 1 : -1;
            script.push_back ({ below (2) == 0 ? HostEvent::learnedStep : HostEvent::automatedStep, direction });
            ends = juce::jlimit (0, 9, last + direction);
        }
        juce::StringArray described;
        for (const auto& event : script)
            described.add (event.describe());

        Host host (core);
        std::thread audio ([&] {
            for (const auto& event : script)
                host.play (event);
            host.finished = true;
        });
        const bool played = kivtest::runMessageLoopUntil ([&] { return host.finished.load(); }, 60000);
        audio.join();
        ASSERT_TRUE (played);
        kivtest::runMessageLoopFor (60); // the change queue's ticks and the step's timer
        ASSERT_TRUE (settle (programs)) << "seed " << seed << ", round " << round;
        if (currentName (core) != presetName (ends))
            ++wrong;
        EXPECT_EQ (currentName (core), presetName (ends))
            << "seed " << seed << ", round " << round << ": " << described.joinIntoString (", ");
    }
    std::cout << "[ figures  ] " << rounds << " rounds, " << wrong << " ended elsewhere than the host's last word (seed "
              << seed << ")" << std::endl;
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

#if ! JUCE_WINDOWS
namespace
{
/** Another program at work in the preset folder: it adds presets (copies
    from a pool outside the folder), removes them, renames them (onto
    others too), replaces them by folders, adds damaged ones and links to
    others, and may put the folder's modification time back as it was.
    It knows what each name holds: a pool preset (by its number, whose
    main volume is 0.01 (n + 1)) or a damaged one (-1). */
struct FolderChanger
{
    FolderChanger (juce::File f, juce::File p, unsigned int seed) : folder (std::move (f)), pool (std::move (p)), random (seed) {}

    /** Once the pool is written. */
    void start()
    {
        juce::MemoryBlock whole;
        EXPECT_TRUE (pool.getChildFile ("0.kivsmpl").loadFileAsData (whole));
        damaged.append (whole.getData(), whole.getSize() / 2);
    }

    int below (int n) { return (int) (random() % (unsigned int) n); }

    juce::String freshName (const char* prefix)
    {
        for (;;)
        {
            const auto name = prefix + juce::String (below (400)).paddedLeft ('0', 3) + juce::String::charToString ((juce::juce_wchar) ('a' + below (3)))
                            + ".kivsmpl";
            if (! folder.getChildFile (name).exists() && ! folder.getChildFile (name).isSymbolicLink())
                return name;
        }
    }

    juce::String anyHeld()
    {
        auto it = held.begin();
        std::advance (it, below ((int) held.size()));
        return it->first;
    }

    /** count changes, each of which changes the folder. */
    void change (int count)
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (int i = 0; i < count; ++i)
        {
            // About ten presets: as many come as go.
            const int op = held.empty() || (held.size() < 10 && below (3) == 0) ? 0 : below (7);
            if (op == 0)
            {
                const auto name = freshName ("P");
                const int k = below (poolSize);
                EXPECT_TRUE (pool.getChildFile (juce::String (k) + ".kivsmpl").copyFileTo (folder.getChildFile (name)));
                held[name] = k;
                done.add ("add " + name);
            }
            else if (op == 1)
            {
                const auto name = anyHeld();
                EXPECT_TRUE (folder.getChildFile (name).deleteFile());
                held.erase (name);
                done.add ("remove " + name);
                if (! links.isEmpty() && below (2) == 0)
                {
                    const auto link = links[below (links.size())];
                    EXPECT_EQ (::unlink (folder.getChildFile (link).getFullPathName().toRawUTF8()), 0);
                    links.removeString (link);
                    done.add ("remove " + link);
                }
            }
            else if (op == 2)
            {
                const auto from = anyHeld();
                const auto to = freshName (below (2) == 0 ? "P" : "A");
                EXPECT_TRUE (folder.getChildFile (from).moveFileTo (folder.getChildFile (to)));
                held[to] = held[from];
                held.erase (from);
                done.add ("rename " + from + " to " + to);
            }
            else if (op == 3)
            {
                const auto name = anyHeld();
                EXPECT_TRUE (folder.getChildFile (name).deleteFile());
                EXPECT_TRUE (folder.getChildFile (name).createDirectory().wasOk());
                held.erase (name);
                done.add ("folder in place of " + name);
            }
            else if (op == 4)
            {
                const auto name = freshName ("P");
                EXPECT_TRUE (folder.getChildFile (name).replaceWithData (damaged.getData(), damaged.getSize()));
                held[name] = -1;
                done.add ("damaged " + name);
            }
            else if (op == 5)
            {
                const auto target = anyHeld();
                const auto name = freshName ("L");
                EXPECT_EQ (::symlink (target.toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8()), 0);
                links.add (name);
                done.add ("link " + name + " to " + target);
            }
            else
            {
                const auto from = anyHeld(), onto = anyHeld();
                if (from == onto)
                {
                    --i; // a change, each time
                    continue;
                }
                EXPECT_TRUE (folder.getChildFile (from).moveFileTo (folder.getChildFile (onto)));
                held[onto] = held[from];
                held.erase (from);
                done.add ("rename " + from + " onto " + onto);
            }
        }
        if (below (2) == 0)
        {
            const struct timespec times[2] = { longAgo, longAgo };
            EXPECT_EQ (::utimensat (AT_FDCWD, folder.getFullPathName().toRawUTF8(), times, 0), 0);
            done.add ("time put back");
        }
    }

    /** What a listed program holds: a pool number, -1 damaged, -2 unknown. */
    int contentOf (const KivScannedEntry& entry)
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto name = entry.name;
        if (entry.file.isSymbolicLink())
            name = entry.file.getLinkedTarget().getFileName();
        const auto found = held.find (name);
        return found == held.end() ? -2 : found->second;
    }

    static constexpr int poolSize = 40;
    const juce::File folder, pool;
    std::mt19937 random;
    juce::MemoryBlock damaged;
    std::mutex lock;
    std::map<juce::String, int> held; // the regular files of the folder
    juce::StringArray links;
    juce::StringArray done;
    struct timespec longAgo {};
};
} // namespace

TEST (ProgramFilesHostile, AnotherProgramChangingTheFolderAroundTheListingsNeverHasAStaleListServe)
{
    const int rounds = roundsAsked (60);
    const auto seed = seedAsked();
    kivtest::CapturedLog log; // the numbers past the folder's end

    // What the listing thread's hook reaches outlives the instance, which
    // waits for that thread as it goes.
    TempFolder temp;
    const auto folder = temp.folder.getChildFile ("Presets"), pool = temp.folder.getChildFile ("Pool");
    FolderChanger changer (folder, pool, seed);
    std::mt19937 random (seed + 1);
    const auto below = [&] (int n) { return (int) (random() % (unsigned int) n); };
    Gate listing;
    std::atomic<bool> armed { false };

    KivCore core;
    const struct OpenAtEnd
    {
        Gate& gate;
        ~OpenAtEnd() { gate.open(); }
    } opener { listing };
    ASSERT_TRUE (folder.createDirectory().wasOk() && pool.createDirectory().wasOk());
    for (int k = 0; k < FolderChanger::poolSize; ++k)
    {
        set (core, id::volume, 0.01f * (float) (k + 1));
        auto file = pool.getChildFile (juce::String (k) + ".kivsmpl");
        ASSERT_TRUE (core.savePreset (file));
    }
    changer.start();
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_TRUE (pool.getChildFile (juce::String (i) + ".kivsmpl").copyFileTo (folder.getChildFile (presetName (i))));
        changer.held[presetName (i)] = i;
    }
    ASSERT_TRUE (folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    struct stat longAgo {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &longAgo), 0);
    changer.longAgo = longAgo.st_mtim;
    auto& programs = *core.getProgramFiles();
    ASSERT_TRUE (core.loadPreset (folder.getChildFile (presetName (0)), true));
    ASSERT_TRUE (settle (programs));

    juce::StringArray told;
    programs.setFailureReporter ([&] (const juce::String& message) { told.add (message); });
    int modes[5] = {}, wrong = 0;
    for (int round = 0; round < rounds; ++round)
    {
        changer.done.clear();
        told.clear();
        const bool isStep = below (2) == 0;
        const int asked = isStep ? (below (2) == 0 ? 1 : -1) : below (12);
        const auto before = core.getCurrentPresetPath();
        const auto volumeBefore = value (core, id::volume);
        const int mode = below (5);
        ++modes[mode];

        listing.isOpen = listing.reached = false;
        armed = true;
        if (mode != 3)
            changer.change (1 + below (2));
        else
            armed = false;
        if (mode == 1)
            programs.onListing = [&] {
                if (armed.exchange (false))
                    changer.change (1 + below (3));
            };
        if (mode == 2)
            programs.onListing = [&] {
                if (armed.exchange (false))
                    listing.pass();
            };
        if (mode == 4) // while a step's search reads the folder
            programs.onSearchReading = [&] (const juce::File&) {
                if (armed.exchange (false))
                    changer.change (1 + below (3));
            };
        const int listed = programs.getListingCount();
        if (isStep)
            programs.requestStep (asked);
        else
            programs.selectProgram (asked);
        if (mode == 2)
        {
            // The list is made; another program changes the folder before
            // the message thread takes it.
            ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return listing.wasReached(); }, 60000))
                << "seed " << seed << ", round " << round << ": " << changer.done.joinIntoString (", ");
            listing.open();
            for (const auto start = std::chrono::steady_clock::now(); programs.getListingCount() == listed;)
            {
                ASSERT_LT (std::chrono::steady_clock::now() - start, std::chrono::minutes (1));
                std::this_thread::yield();
            }
            changer.change (1 + below (3));
        }
        const bool settled = settle (programs);
        programs.onListing = nullptr;
        programs.onSearchReading = nullptr;
        ASSERT_TRUE (settled) << "seed " << seed << ", round " << round << ", mode " << mode << (isStep ? ", step " : ", program ")
                              << asked << ": " << changer.done.joinIntoString (", ") << "; listing " << (int) programs.isListing()
                              << ", waiting " << programs.getWaitingCount() << ", hook armed " << (int) armed.load();

        // What the folder's order names now, as the side browser shows it.
        const auto order = listProgramFiles (folder);
        int expected = -1; // the program that opens, or none
        if (isStep)
        {
            int at = -1;
            for (int i = 0; i < order.size(); ++i)
                if (order.getReference (i).file.getFullPathName() == before)
                    at = i;
            for (int i = firstStepIndex (order, at, before, asked); i >= 0 && i < order.size(); i += asked)
                if (changer.contentOf (order.getReference (i)) >= 0)
                {
                    expected = i;
                    break;
                }
        }
        else if (asked < order.size() && changer.contentOf (order.getReference (asked)) >= 0)
            expected = asked;

        const auto what = juce::String ("seed ") + juce::String (seed) + ", round " + juce::String (round) + ", mode " + juce::String (mode)
                        + (isStep ? (asked > 0 ? ", Next from " : ", Prev from ") : ", program " + juce::String (asked) + " from ")
                        + juce::File (before).getFileName() + ": " + changer.done.joinIntoString (", ");
        bool right = true;
        if (expected < 0)
        {
            right = core.getCurrentPresetPath() == before && value (core, id::volume) == volumeBefore;
            EXPECT_EQ (core.getCurrentPresetPath(), before) << what;
        }
        else
        {
            const auto& entry = order.getReference (expected);
            right = currentName (core) == entry.name
                 && std::abs (value (core, id::volume) - 0.01f * (float) (changer.contentOf (entry) + 1)) < 1e-6f;
            EXPECT_EQ (currentName (core), entry.name) << what;
            EXPECT_NEAR (value (core, id::volume), 0.01f * (float) (changer.contentOf (entry) + 1), 1e-6f) << what;
        }
        if (! isStep && asked < order.size() && changer.contentOf (order.getReference (asked)) == -1)
        {
            EXPECT_TRUE (told.joinIntoString ("\n").contains (order.getReference (asked).name)) << what << ": not told";
        }
        for (const auto& message : told)
            for (const auto& line : juce::StringArray::fromLines (message))
                if (line.startsWith ("Could not load "))
                {
                    const auto path = line.fromFirstOccurrenceOf ("Could not load ", false, false).upToLastOccurrenceOf (": ", false, false);
                    EXPECT_EQ (juce::File (path).getParentDirectory(), folder) << what << ": " << line;
                    EXPECT_FALSE (line.contains ("does not exist")) << what << ": a stale list named " << line;
                }
        wrong += right ? 0 : 1;
    }
    programs.setFailureReporter (nullptr);
    std::cout << "[ figures  ] " << rounds << " rounds (modes " << modes[0] << " " << modes[1] << " " << modes[2] << " "
              << modes[3] << " " << modes[4] << "), " << wrong << " opened other than the folder's order named (seed " << seed << ")" << std::endl;
}

TEST (ProgramFilesHostile, RequestsPilingUpBehindASlowDiskAndAnInstanceClosedWhileItReads)
{
    // A step's search stands at its first file, as on a disk that does not
    // answer, while the user presses Next forty times, the host sends
    // program change 3, and the user presses Next four times more.
    Gate reading, listing; // outlive the instance, whose threads stand at them
    auto core = std::make_unique<KivCore>();
    const struct OpenAtEnd
    {
        Gate& a;
        Gate& b;
        ~OpenAtEnd()
        {
            a.open();
            b.open();
        }
    } opener { reading, listing };
    TempFolder temp;
    for (int i = 0; i < 10; ++i)
    {
        set (*core, id::volume, 0.01f * (float) (i + 1));
        auto file = temp.file (presetName (i));
        ASSERT_TRUE (core->savePreset (file));
    }
    ASSERT_TRUE (temp.folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (core->loadPreset (temp.file (presetName (0)), true));
    auto* programs = core->getProgramFiles();
    ASSERT_TRUE (settle (*programs));

    std::atomic<bool> holdOnce { true };
    programs->onSearchReading = [&] (const juce::File&) {
        if (holdOnce.exchange (false))
            reading.pass();
    };
    const auto stepTaken = [&] (int direction) {
        const int before = programs->getWaitingCount();
        programs->requestStep (direction);
        return kivtest::runMessageLoopUntil ([&] { return programs->getWaitingCount() > before || ! programs->isStepPending(); }, 60000);
    };
    const int opened = programs->getOpenCount();
    ASSERT_TRUE (stepTaken (1));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return reading.wasReached(); }, 60000));
    for (int i = 1; i < 40; ++i)
        ASSERT_TRUE (stepTaken (1));
    EXPECT_EQ (programs->getWaitingCount(), 40) << "each step waits";
    programs->selectProgram (3);
    EXPECT_EQ (currentName (*core), presetName (3)) << "the kept list serves the program change at once";
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (stepTaken (1));
    EXPECT_EQ (programs->getWaitingCount(), 4) << "the steps asked before the change are dropped";
    reading.open();
    ASSERT_TRUE (settle (*programs));
    EXPECT_EQ (currentName (*core), presetName (7));
    EXPECT_NEAR (value (*core, id::volume), 0.08f, 1e-6f);
    EXPECT_EQ (programs->getOpenCount() - opened, 5) << "the change and the four steps after it, each once";
    programs->onSearchReading = nullptr;

    // The folder changes and is listed again on a disk that does not answer;
    // requests pile up; the instance is closed while the listing stands.
    // It waits for the listing, which ends at once as the disk answers.
    programs->onListing = [&] { listing.pass(); };
    ASSERT_TRUE (temp.file (presetName (9)).copyFileTo (temp.file ("P10.kivsmpl")));
    for (int i = 0; i < 10; ++i)
    {
        programs->selectProgram (i % 3);
        ASSERT_TRUE (stepTaken (i % 2 == 0 ? 1 : -1));
    }
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return listing.wasReached(); }, 60000));
    EXPECT_GE (programs->getWaitingCount(), 2);
    std::atomic<bool> closing { false };
    std::thread disk ([&] {
        while (! closing.load())
            std::this_thread::yield();
        listing.open();
    });
    closing = true;
    core.reset();
    disk.join();

    // Closed while a step's search stands at its file.
    Gate searching;
    {
        auto another = std::make_unique<KivCore>();
        const struct OpenSearchAtEnd
        {
            Gate& gate;
            ~OpenSearchAtEnd() { gate.open(); }
        } searchOpener { searching };
        ASSERT_TRUE (another->loadPreset (temp.file (presetName (0)), true));
        auto* its = another->getProgramFiles();
        ASSERT_TRUE (settle (*its));
        its->onSearchReading = [&] (const juce::File&) { searching.pass(); };
        its->requestStep (1);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return searching.wasReached(); }, 60000));
        std::atomic<bool> going { false };
        std::thread slowDisk ([&] {
            while (! going.load())
                std::this_thread::yield();
            searching.open();
        });
        going = true;
        another.reset();
        slowDisk.join();
    }
    SUCCEED() << "closed";
}
#endif
