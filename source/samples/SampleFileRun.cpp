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
        ownerGone = true;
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

SampleFileRun::Folders SampleFileRun::foldersOf (const std::vector<Item>& items)
{
    Folders folders;
    // The folders above, each looked at once however many folders share it.
    std::map<juce::String, FileIdentity> looked;
    const auto identitiesAbove = [&looked] (const juce::File& path) {
        std::vector<FileIdentity> above;
        for (auto folder = path; folder.getParentDirectory() != folder;)
        {
            folder = folder.getParentDirectory();
            const auto [known, isNew] = looked.try_emplace (folder.getFullPathName());
            if (isNew)
                known->second = FileIdentity::of (folder);
            above.push_back (known->second);
        }
        return above;
    };
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        if (item.folder == juce::File())
        {
            folders.targets.push_back (i);
            continue;
        }
        const auto identity = FileIdentity::of (item.folder);
        // Another name of a folder met already: one turn serves both. A
        // folder that cannot be read keeps a place of its own per path.
        auto known = std::find_if (folders.inOrder.begin(), folders.inOrder.end(), [&] (const Folders::Folder& folder) {
            return identity.exists ? identity.isSameFileAs (folder.identity)
                                   : ! folder.identity.exists && folder.path == item.folder;
        });
        if (known == folders.inOrder.end())
            known = folders.inOrder.insert (folders.inOrder.end(), { item.folder, identity, {}, identitiesAbove (item.folder) });
        known->items.push_back (i);
    }
    // Those that cannot be read first: their failure ends the run before
    // it waits for anything.
    std::stable_sort (folders.inOrder.begin(), folders.inOrder.end(), [] (const Folders::Folder& a, const Folders::Folder& b) {
        return a.identity.exists != b.identity.exists ? ! a.identity.exists : a.identity < b.identity;
    });
    return folders;
}

const SampleFileRun::Folders::Folder* SampleFileRun::Folders::folderOf (size_t item) const
{
    for (const auto& folder : inOrder)
        if (std::find (folder.items.begin(), folder.items.end(), item) != folder.items.end())
            return &folder;
    return nullptr;
}

juce::Result SampleFileRun::checkAllReached (const Folders& folders, const std::vector<Item>& items)
{
    for (const auto& folder : folders.inOrder)
        if (auto reached = checkReached (folder, items, nullptr); reached.failed())
            return reached;
    return juce::Result::ok();
}

juce::Result SampleFileRun::checkReached (const Folders::Folder& folder, const std::vector<Item>& items, const FolderLock* turn)
{
    for (const auto i : folder.items)
    {
        const auto& path = items[i].folder;
        const bool reached = turn != nullptr ? turn->getIdentity().isSameFileAs (folder.identity) && turn->isReachedBy (path)
                                             : FileIdentity::of (path).isSameFileAs (folder.identity);
        if (! reached)
            return juce::Result::fail ("The folder " + path.getFullPathName() + " was moved or renamed during the run");
    }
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

namespace
{
/** The child of in that is the folder wanted: the one of that name when it
    still is, else any that is no link. None where no child is. */
juce::File childThatIs (const juce::File& in, const juce::String& name, const FileIdentity& wanted)
{
    const auto reached = [&wanted] (const juce::File& path) { return FileIdentity::of (path).isSameFileAs (wanted); };
    if (const auto named = in.getChildFile (name); reached (named))
        return named;
    for (const auto& child : in.findChildFiles (juce::File::findDirectories, false))
        if (! child.isSymbolicLink() && reached (child))
            return child;
    return {};
}

/** The folder reached beneath folders above it renamed beside their names:
    from the nearest folder above whose path still leads to it, down again
    by identities. None where the chain breaks (a folder moved elsewhere). */
juce::File foundBelowRenamed (const SampleFileRun::Folders::Folder& folder)
{
    std::vector<juce::File> chain { folder.path }; // chain[k]: k levels up, which was above[k - 1]
    for (size_t level = 1; level <= folder.above.size(); ++level)
    {
        chain.push_back (chain.back().getParentDirectory());
        if (! FileIdentity::of (chain.back()).isSameFileAs (folder.above[level - 1]))
            continue;
        auto at = chain.back();
        for (size_t down = level; down-- > 0 && at != juce::File();)
            at = childThatIs (at, chain[down].getFileName(), down == 0 ? folder.identity : folder.above[down - 1]);
        return at;
    }
    return {};
}

/** The paths that lead to the very folder the run wrote into: those its
    items name that still do, or, where it or a folder above it was renamed
    beside its name, its path through the new names, found by identities.
    Empty where it can no longer be found. */
juce::Array<juce::File> pathsNow (const SampleFileRun::Folders::Folder& folder, const std::vector<SampleFileRun::Item>& items)
{
    juce::Array<juce::File> named, paths;
    for (const auto i : folder.items)
        named.addIfNotAlreadyThere (items[i].folder);
    for (const auto& path : named)
        if (FileIdentity::of (path).isSameFileAs (folder.identity))
            paths.add (path);
    if (paths.isEmpty())
        for (const auto& path : named)
            if (const auto renamed = childThatIs (path.getParentDirectory(), path.getFileName(), folder.identity); renamed != juce::File())
                paths.addIfNotAlreadyThere (renamed);
    if (paths.isEmpty())
        if (const auto found = foundBelowRenamed (folder); found != juce::File())
            paths.add (found);
    return paths;
}

/** The folder's turn taken again to remove what the run made there,
    through a path that leads to it now (at: that path, also where the
    turn is then not taken). Null where the folder can no longer be found
    or its turn taken (why: the reason), or where ownerGone ended the wait. */
std::unique_ptr<FolderLock> turnAgain (const SampleFileRun::Folders::Folder& folder, const std::vector<SampleFileRun::Item>& items,
                                       const std::atomic<bool>& ownerGone, const std::function<void()>& onWaiting, juce::File& at,
                                       juce::String& why)
{
    why = "its folder was moved or renamed during the run, and was not found again";
    // A turn is of what its path leads to when it comes: a folder renamed
    // while this one waited is looked for again where it is now.
    constexpr int mostLooks = 4;
    for (int look = 0; look < mostLooks; ++look)
    {
        bool movedWhileWaiting = false;
        for (const auto& path : pathsNow (folder, items))
        {
            auto turn = FolderLock::open (path, FolderLock::Target::folder);
            if (! turn->getIdentity().isSameFileAs (folder.identity))
            {
                if (turn->getResult().failed())
                    why = turn->getResult().getErrorMessage();
                continue;
            }
            // Found: what stays is named here, whether or not the turn comes.
            at = path;
            turn->take ([&ownerGone] { return ownerGone.load(); }, onWaiting);
            if (turn->isHeld() && turn->getIdentity().isSameFileAs (folder.identity))
                return turn;
            if (ownerGone)
            {
                why = "the run was closed while another run held its folder";
                return nullptr;
            }
            if (FileIdentity::of (path).isSameFileAs (folder.identity))
            {
                why = turn->getResult().getErrorMessage();
                return nullptr;
            }
            movedWhileWaiting = true;
            break;
        }
        if (! movedWhileWaiting)
            return nullptr;
    }
    return nullptr;
}

/** Removes the files of the folder's items that the run made, has not
    removed yet (pending) and that are not in use (used: per item, a short
    answer leaving the rest unused), under turn (the folder as it was
    opened) or under the folder's turn taken again for it wherever the
    folder is now (turnAgain); ownerGone ends a wait for that turn. Each is
    removed only while its name in the folder the turn opened still leads
    to the very file made. The removed are written no more; each that stays
    is named in left with the reason, where it is, or where it was written
    when its folder can no longer be found. */
void removeUnused (const SampleFileRun::Folders::Folder& folder, const std::vector<SampleFileRun::Item>& items,
                   const FolderLock* turn, const std::vector<bool>& used, std::vector<SampleFileRun::Placed>& placed,
                   const std::vector<SafeFileWriter::Placement>& placements, std::vector<bool>& pending,
                   const std::atomic<bool>& ownerGone, const std::function<void()>& onWaiting, juce::StringArray& left)
{
    std::vector<size_t> unused;
    for (const auto i : folder.items)
        if (pending[i] && ! (i < used.size() && used[i]))
            unused.push_back (i);
    if (unused.empty())
        return;
    auto at = folder.path;
    juce::String why;
    std::unique_ptr<FolderLock> again;
    if (turn == nullptr)
    {
        again = turnAgain (folder, items, ownerGone, onWaiting, at, why);
        turn = again.get();
    }
    for (const auto i : unused)
    {
        pending[i] = false;
        // On Windows the file is reached by its path: the held turn keeps
        // its folder from being renamed.
        auto placement = placements[i];
        placement.file = at.getChildFile (placement.file.getFileName());
        if (turn == nullptr)
        {
            left.add (placement.file.getFullPathName() + ": " + why);
            continue;
        }
        if (SafeFileWriter::removePlaced (*turn, placement))
        {
            placed[i].written = false;
            continue;
        }
#if JUCE_WINDOWS
        const auto there = FileIdentity::of (placement.file);
#else
        const auto there = FileIdentity::ofNameIn (turn->getDescriptor(), placement.file.getFileName().toRawUTF8());
#endif
        // Otherwise it is no longer the file made: gone, or taken by another run since.
        if (there.regular && there == placement.identity)
        {
            // Renamed while the turn was held: named where the folder is now.
            if (const auto now = pathsNow (folder, items); ! now.isEmpty())
                placement.file = now[0].getChildFile (placement.file.getFileName());
            left.add (placement.file.getFullPathName() + ": it could not be removed");
        }
    }
}
} // namespace

void SampleFileRun::run()
{
    auto outcome = std::make_shared<Outcome>();
    outcome->placed.resize (request.items.size());
    const auto stopped = [this] { return progress.stopRequested.load(); };
    const auto folders = foldersOf (request.items);
    std::vector<SafeFileWriter::Placement> placements (request.items.size());
    std::vector<bool> pending (request.items.size(), false); // made by the run, neither removed nor named yet
    const auto removeUnusedFiles = [&] (const std::vector<bool>& used) {
        for (const auto& folder : folders.inOrder)
            removeUnused (folder, request.items, nullptr, used, outcome->placed, placements, pending, ownerGone,
                          [this] { progress.waiting = true; }, outcome->leftBehind);
        progress.waiting = false;
    };

    // What each item writes, for the bar: the sizes are known before anything is written.
    juce::int64 total = 0, done = 0;
    std::vector<juce::int64> sizes;
    for (const auto& item : request.items)
    {
        sizes.push_back (bytesOf (item, contentOf (item, request.key, {})));
        total += sizes.back();
    }
    int itemsDone = 0;
    const auto writeItem = [&] (size_t i, const FolderLock* turn) {
        if (request.beforeItem)
            request.beforeItem ((int) i);
        outcome->placed[i] = write (request.items[i], done, total, turn, placements[i]);
        pending[i] = outcome->placed[i].written;
        done += sizes[i];
        progress.itemsDone = ++itemsDone;
    };

    // One folder's turn at a time, in the order of the folders' identities.
    for (const auto& folder : folders.inOrder)
    {
        if (stopped())
            break;
        auto turn = FolderLock::open (folder.path, FolderLock::Target::folder);
        turn->take (stopped, [this] { progress.waiting = true; });
        progress.waiting = false;
        if (! turn->isHeld())
        {
            if (! stopped())
                outcome->result = turn->getResult();
            break;
        }
        // Renamed while the run waited: its files would go into it (through
        // the turn's opening), but the zones would name whatever now bears
        // its old path.
        outcome->result = checkReached (folder, request.items, turn.get());
        if (outcome->result.failed())
            break;
        for (const auto i : folder.items)
            if (! stopped())
                writeItem (i, turn.get());
        // Renamed while its items were written, or the run stopped: what it
        // made here goes while the turn is still held.
        if (! stopped())
            outcome->result = checkReached (folder, request.items, turn.get());
        if (stopped() || outcome->result.failed())
        {
            removeUnused (folder, request.items, turn.get(), {}, outcome->placed, placements, pending, ownerGone, {}, outcome->leftBehind);
            break;
        }
    }
    if (outcome->result.wasOk())
        for (const auto i : folders.targets)
            if (! stopped())
                writeItem (i, nullptr);
    outcome->cancelled = stopped();
    if (outcome->succeeded())
        progress.fraction = 1.0f;
    // The folders it has left may have been renamed since: looked at here
    // first, so that such a failure removes what the run made before it
    // is told.
    if (outcome->succeeded())
        outcome->result = checkAllReached (folders, request.items);
    if (request.beforeHandOver)
        request.beforeHandOver();

    // The files go to use on the message thread; what is in no use
    // afterwards goes again. A run that did not succeed removes what it
    // made first, so that the outcome names what stays; one found failed
    // or cancelled only on the message thread comes back for that, and
    // is told after.
    for (;;)
    {
        if (! outcome->succeeded())
            removeUnusedFiles ({});
        juce::MessageManager::callAsync ([this, living = alive, outcome, &folders] {
            if (! *living)
                return;
            const bool removedFirst = ! outcome->succeeded();
            if (progress.stopRequested.load())
                outcome->cancelled = true;
            // Checked again where the files are put to use by their paths.
            if (outcome->succeeded())
                outcome->result = checkAllReached (folders, request.items);
            removeBeforeTelling = ! outcome->succeeded() && ! removedFirst;
            if (! removeBeforeTelling)
            {
                inUse = onDone (*outcome);
                leftBehindTold = outcome->leftBehind.size();
            }
            settled.signal();
        });
        settled.wait (-1);
        if (! removeBeforeTelling || ownerGone)
            break;
    }
    removeUnusedFiles (inUse);
    // What stays that no one was told of (the owner went first, or a file
    // in no use could not be removed after the hand-over) is named here.
    for (int i = leftBehindTold; i < outcome->leftBehind.size(); ++i)
        juce::Logger::writeToLog ("Kiv-Sampler: a sample run could not remove a file it wrote: " + outcome->leftBehind[i]);
    if (afterwards.has_value())
    {
        FileIdentity stamp;
        const auto written = SafeFileWriter::writeText (afterwards->file, afterwards->text, stamp);
        juce::MessageManager::callAsync ([living = alive, told = std::move (afterwards->written), written, stamp] {
            if (*living && told)
                told (written, stamp);
        });
    }
}
