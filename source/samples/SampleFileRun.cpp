#include "samples/SampleFileRun.h"

#include <algorithm>
#include <map>

#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"

namespace
{
SampleFileContent::Content contentOf (const SampleFileRun::Item& item, const juce::MemoryBlock& key,
                                      SampleFileContent::Progress progress)
{
    if (item.from == SampleFileRun::Item::Source::audio)
        return SampleFileContent::ofAudio (item.audio, item.cipher, key, std::move (progress));
    return SampleFileContent::ofFile (item.source, item.cipher, key, std::move (progress));
}

/** Bytes an item writes, for the progress: its size, or what its frames take. */
juce::int64 bytesOf (const SampleFileRun::Item& item, const SampleFileContent::Content& content)
{
    if (content.size >= 0)
        return content.size;
    if (item.audio != nullptr)
        return 44 + (juce::int64) item.audio->getNumFrames() * PooledSampleData::channelsPerFrame * 4;
    return 0;
}
} // namespace

std::function<juce::String (int)> SampleFileRun::numberedNames (const juce::String& fileName)
{
    const juce::File named (juce::File::getSeparatorString() + fileName);
    const auto stem = named.getFileNameWithoutExtension();
    const auto extension = named.getFileExtension();
    return [fileName, stem, extension] (int n) {
        return n <= 1 ? fileName : stem + " (" + juce::String (n) + ")" + extension;
    };
}

SampleFileRun::Item SampleFileRun::heldAudio (PooledSampleData::Ptr audio, const juce::String& path, const juce::File& folder)
{
    Item item;
    item.from = Item::Source::audio;
    item.audio = std::move (audio);
    item.folder = folder;
    item.nameFor = numberedNames (juce::File (path).getFileNameWithoutExtension() + ".wav");
    return item;
}

SampleFileRun::SampleFileRun (Request r, Done done)
    : juce::Thread ("Sample files"), request (std::move (r)), onDone (std::move (done))
{
    startThread();
}

SampleFileRun::~SampleFileRun()
{
    // A run that has ended has nothing left to stop, and what it told the
    // message thread last (Afterwards::written) may still be on its way.
    if (isThreadRunning())
    {
        *alive = false;
        cancel();
        // Without the hand-over, the run removes all it made.
        settled.signal();
    }
    waitForThreadToExit (-1);
}

void SampleFileRun::cancel()
{
    progress.stopRequested = true;
}

void SampleFileRun::writeAfterwards (Afterwards a)
{
    afterwards = std::move (a);
}

SampleFileRun::Turns SampleFileRun::turnsFor (const std::vector<Item>& items)
{
    Turns turns;
    for (const auto& item : items)
    {
        if (item.folder == juce::File() || turns.byFolder.count (item.folder.getFullPathName()) != 0)
            continue;
        auto opened = FolderLock::open (item.folder, FolderLock::Target::folder);
        const FolderLock* turn = opened.get();
        // Another name of a folder opened already: one turn serves both.
        for (const auto& other : turns.inOrder)
            if (opened->getIdentity().isSameFileAs (other->getIdentity()))
                turn = other.get();
        turns.byFolder[item.folder.getFullPathName()] = turn;
        if (turn == opened.get())
            turns.inOrder.push_back (std::move (opened));
    }
    // Those that could not be opened first: their failure ends the run
    // before it waits for anything.
    std::sort (turns.inOrder.begin(), turns.inOrder.end(), [] (const auto& a, const auto& b) {
        const auto& x = a->getIdentity();
        const auto& y = b->getIdentity();
        return x.exists != y.exists ? ! x.exists : x < y;
    });
    return turns;
}

const FolderLock* SampleFileRun::Turns::turnFor (const Item& item) const
{
    const auto found = byFolder.find (item.folder.getFullPathName());
    return found != byFolder.end() ? found->second : nullptr;
}

juce::Result SampleFileRun::Turns::checkReached (const std::vector<Item>& items) const
{
    for (const auto& item : items)
        if (const auto* turn = turnFor (item); turn != nullptr && turn->isHeld() && ! turn->isReachedBy (item.folder))
            return juce::Result::fail ("The folder " + item.folder.getFullPathName() + " was moved or renamed during the run");
    return juce::Result::ok();
}

SampleFileRun::Placed SampleFileRun::write (const Item& item, juce::int64 doneBefore, juce::int64 total, const FolderLock* turn,
                                            SafeFileWriter::Placement& placement)
{
    const auto stopped = [this] { return progress.stopRequested.load(); };
    const auto named = item.folder != juce::File() ? item.folder.getChildFile (item.nameFor (1)) : item.target;

    juce::int64 size = 0;
    auto content = contentOf (item, request.key, [this, doneBefore, total, &size, stopped] (juce::int64 done) {
        // A file found under a name is compared first, then written: the
        // bar shows the furthest either came.
        const auto at = doneBefore + juce::jlimit ((juce::int64) 0, size, done);
        if (total > 0)
            progress.fraction = juce::jmax (progress.fraction.load(), (float) ((double) at / (double) total));
        return ! stopped();
    });
    size = bytesOf (item, content);
    if (content.result.failed())
        return { content.result, named, false };

    Placed placed;
    if (item.folder != juce::File())
    {
        placement = SafeFileWriter::placeNew (item.folder, item.nameFor, content.size, content.write, progress.stopRequested, turn);
        placed = { placement.result, placement.file, placement.written };
    }
    else
    {
        placed.result = SafeFileWriter::write (item.target, content.write);
        placed.file = item.target;
        placed.written = placed.result.wasOk();
    }
    if (placed.result.failed())
    {
        placed.written = false;
        if (stopped())
            placed.result = juce::Result::fail ("Stopped");
        else if (placed.result.getErrorMessage().endsWith ("its content could not be made"))
            // The content stops only when its source can no longer be read whole.
            placed.result = juce::Result::fail ("Could not read " + (item.from == Item::Source::file ? item.source.getFullPathName()
                                                                                                      : juce::String ("the sample"))
                                                + ": it changed or went while it was read");
    }
    return placed;
}

void SampleFileRun::run()
{
    auto outcome = std::make_shared<Outcome>();
    outcome->placed.resize (request.items.size());
    const auto stopped = [this] { return progress.stopRequested.load(); };

    // Opened first, then taken in the order of the folders' identities,
    // each folder once whatever names reach it: two runs never wait for
    // each other in a circle, and none for itself.
    auto turns = turnsFor (request.items);
    for (auto& turn : turns.inOrder)
    {
        turn->take (stopped, [this] { progress.waiting = true; });
        if (! turn->isHeld())
        {
            if (stopped())
                outcome->cancelled = true;
            else
                outcome->result = turn->getResult();
            break;
        }
    }
    progress.waiting = false;
    // A folder renamed while the run waited: its files would go into it
    // (through the turn's opening), but the zones would name whatever now
    // bears its old path.
    if (outcome->succeeded())
        outcome->result = turns.checkReached (request.items);
    std::vector<SafeFileWriter::Placement> placements (request.items.size());

    if (outcome->succeeded())
    {
        // What each item writes, for the bar: the sizes are known before anything is written.
        juce::int64 total = 0;
        std::vector<juce::int64> sizes;
        for (const auto& item : request.items)
        {
            sizes.push_back (bytesOf (item, contentOf (item, request.key, {})));
            total += sizes.back();
        }
        juce::int64 done = 0;
        for (size_t i = 0; i < request.items.size(); ++i)
        {
            if (stopped())
                break;
            if (request.beforeItem)
                request.beforeItem ((int) i);
            outcome->placed[i] = write (request.items[i], done, total, turns.turnFor (request.items[i]), placements[i]);
            done += sizes[i];
            progress.itemsDone = (int) i + 1;
        }
        outcome->cancelled = stopped();
        if (! outcome->cancelled)
            progress.fraction = 1.0f;
    }

    // The files go to use on the message thread while this run still holds
    // the turns; what is in no use afterwards goes again.
    juce::MessageManager::callAsync ([this, living = alive, outcome, &turns] {
        if (! *living)
            return;
        if (progress.stopRequested.load())
            outcome->cancelled = true;
        // Checked again where the files are put to use by their paths.
        if (outcome->succeeded())
            outcome->result = turns.checkReached (request.items);
        inUse = onDone (*outcome);
        settled.signal();
    });
    settled.wait (-1);

    for (size_t i = 0; i < outcome->placed.size(); ++i)
    {
        const auto& placed = outcome->placed[i];
        const bool used = i < inUse.size() && inUse[i];
        if (placed.written && ! used && request.items[i].folder != juce::File())
            if (const auto* turn = turns.turnFor (request.items[i]))
                SafeFileWriter::removePlaced (*turn, placements[i]);
    }
    if (afterwards.has_value())
    {
        FileIdentity stamp;
        const auto written = SafeFileWriter::writeText (afterwards->file, afterwards->text, stamp);
        juce::MessageManager::callAsync ([living = alive, told = std::move (afterwards->written), written, stamp] {
            if (*living && told)
                told (written, stamp);
        });
    }
    turns = {};
}
