#include "samples/SampleFileRun.h"

#include <algorithm>
#include <map>

#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"

#if ! JUCE_WINDOWS
 #include <cstdlib>
#endif

namespace
{
/** The folder's path as every process names it: links resolved (POSIX),
    letter case folded where the file system ignores it (Windows). Two
    runs that take turns in the order of these texts never wait for each
    other in a circle. */
juce::String orderKeyOf (const juce::File& folder)
{
#if JUCE_WINDOWS
    return folder.getFullPathName().toLowerCase();
#else
    if (char* const real = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        const auto text = juce::String::fromUTF8 (real);
        ::free (real);
        return text;
    }
    return folder.getFullPathName();
#endif
}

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

juce::Array<juce::File> SampleFileRun::turnsFor (const std::vector<Item>& items)
{
    std::map<juce::String, juce::File> byKey;
    for (const auto& item : items)
        if (item.folder != juce::File())
            byKey.emplace (orderKeyOf (item.folder), item.folder);
    juce::Array<juce::File> folders;
    for (const auto& [key, folder] : byKey)
        folders.add (folder);
    return folders;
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

    // The turns are taken and given up on this thread (a Windows mutex belongs to its thread).
    std::vector<std::unique_ptr<FolderLock>> turns;
    std::map<juce::String, const FolderLock*> turnByFolder;
    for (const auto& folder : turnsFor (request.items))
    {
        turns.push_back (std::make_unique<FolderLock> (folder, FolderLock::Target::folder, stopped,
                                                       [this] { progress.waiting = true; }));
        turnByFolder[orderKeyOf (folder)] = turns.back().get();
        if (! turns.back()->isHeld())
        {
            if (stopped())
                outcome->cancelled = true;
            else
                outcome->result = turns.back()->getResult();
            break;
        }
    }
    progress.waiting = false;
    const auto turnFor = [&turnByFolder] (const Item& item) -> const FolderLock* {
        const auto found = turnByFolder.find (orderKeyOf (item.folder));
        return found != turnByFolder.end() ? found->second : nullptr;
    };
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
            outcome->placed[i] = write (request.items[i], done, total, turnFor (request.items[i]), placements[i]);
            done += sizes[i];
            progress.itemsDone = (int) i + 1;
        }
        outcome->cancelled = stopped();
        if (! outcome->cancelled)
            progress.fraction = 1.0f;
    }

    // The files go to use on the message thread while this run still holds
    // the turns; what is in no use afterwards goes again.
    juce::MessageManager::callAsync ([this, living = alive, outcome] {
        if (! *living)
            return;
        if (progress.stopRequested.load())
            outcome->cancelled = true;
        inUse = onDone (*outcome);
        settled.signal();
    });
    settled.wait (-1);

    for (size_t i = 0; i < outcome->placed.size(); ++i)
    {
        const auto& placed = outcome->placed[i];
        const bool used = i < inUse.size() && inUse[i];
        if (placed.written && ! used && request.items[i].folder != juce::File())
            if (const auto* turn = turnFor (request.items[i]))
                SafeFileWriter::removePlaced (*turn, placements[i]);
    }
    if (afterwards.has_value())
    {
        const auto written = SafeFileWriter::writeText (afterwards->file, afterwards->text);
        juce::MessageManager::callAsync ([living = alive, told = std::move (afterwards->written), written] {
            if (*living && told)
                told (written);
        });
    }
    turns.clear();
}
