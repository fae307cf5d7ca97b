#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "samples/FileIdentity.h"
#include "samples/PooledSampleData.h"
#include "samples/SafeFileWriter.h"
#include "samples/SampleFileContent.h"

class FolderLock;

/** Sample files written on a thread of their own: the copies of "Copy
    Samples to Preset directory", the containers of "Convert wav Samples to
    kivwav" and the file of the mapping editor's "Save File". The editor goes
    on answering while they are written, and Cancel stops the run.

    A run goes:
    1. It takes the turn of each folder it places files into (FolderLock)
       when it comes to that folder's items, and gives it up once they are
       written: one turn at a time, so a run over a thousand folders holds
       what a run over one does, and two runs never wait for each other in
       a circle. The folders go in one order (by their identities, the same
       in every process), each once whatever names its items give it (a
       link, a bind mount). While another run holds one, progress says it
       waits, and a cancel ends the wait. Where the wait ends, a folder
       whose path no longer leads to the folder whose turn it got (renamed
       meanwhile) fails the run with the reason, before anything is
       written into it; so does one renamed while its items are written.
    2. Under the turn it writes that folder's items. An item placed into a
       folder takes the first free name of its series, or a file already
       holding exactly its bytes (SafeFileWriter::placeNew): no run ever
       replaces a file there, whoever put it there and whenever. An item
       with a target of its own replaces that file (SafeFileWriter::write:
       the user chose it); these come last. An item that fails does not
       stop the others; a cancel stops the run at the next piece of the
       file being written, and what the run made in the folder it holds
       then goes again at once.
    3. It looks that every folder's path still leads to the folder it
       wrote into (it gave up the turns of those it left, which may have
       been renamed since): otherwise the run fails. Then it hands its
       outcome to the message thread (onDone), which puts the files to use
       (points zones at them, saves the preset) and answers which placed
       files are in use. Just before, on the message thread, it looks at
       the folders again: a failure found there, or a cancel that came
       meanwhile, sends the outcome back to the run's thread first (4),
       and onDone is told after. A run that did not succeed is told only
       once it has removed what it made: what stays, it names
       (Outcome::leftBehind).
    4. It removes the files it made that are in no use (all of them after a
       cancel, a failure of the whole run, or when the owner went before
       onDone), taking each folder's turn again, one at a time, wherever
       the folder is now: through a path its items name that still leads
       to the folder it wrote into, or, where the folder or a folder above
       it was renamed beside its name, through the new names, found by
       their identities (from the nearest folder above whose path still
       leads to it, down again). A file goes
       only while its name in the folder the turn opened still leads to
       the very file it wrote, as it wrote it (SafeFileWriter::removePlaced):
       a folder that took the old name loses nothing of the user's, and a
       file another run found holding its bytes meanwhile is another
       version (placeNew renews what it takes) and stays. A file whose
       folder can no longer be found (moved elsewhere) stays where it is,
       named with the path it was written under. Then it writes the text
       onDone asked for (writeAfterwards: the preset that now names the
       files, so that no save waits on the disk on the message thread).

    Thread contract: made, asked and destroyed on the message thread; the
    progress may be read from any thread.
*/
class SampleFileRun : private juce::Thread
{
public:
    struct Item
    {
        enum class Source
        {
            file, ///< the bytes of source
            audio ///< audio, written as a WAV file
        };
        Source from = Source::file;
        juce::File source;
        PooledSampleData::Ptr audio;
        SampleFileContent::Cipher cipher = SampleFileContent::Cipher::none;

        /** Placed into folder under nameFor (1), nameFor (2), ... */
        juce::File folder;
        std::function<juce::String (int n)> nameFor;
        /** Or, where folder is empty, written over exactly this file. */
        juce::File target;
    };

    struct Request
    {
        std::vector<Item> items;
        juce::MemoryBlock key; ///< of the ".kivwav" cipher
        /** For tests: called on the run's thread before each item. */
        std::function<void (int item)> beforeItem;
        /** For tests: called on the run's thread once every item is
            written and checked, before the outcome is handed over. */
        std::function<void()> beforeHandOver;
    };

    /** What became of one item. */
    struct Placed
    {
        juce::Result result = juce::Result::ok(); ///< "Could not write <file>: <reason>", "Could not read <file>: ..."
        juce::File file;                           ///< where its content is, when written or found
        bool written = false;                      ///< made by this run (false: found holding its bytes)
    };

    struct Outcome
    {
        std::vector<Placed> placed; ///< one per item, in order
        bool cancelled = false;
        /** A failure of the whole run (a folder whose turn could not be
            taken); each item's own failure is in placed. */
        juce::Result result = juce::Result::ok();
        /** Files the run made that stay where it could not remove them,
            each "<file>: <why>": where the file is, or where it was written
            when its folder can no longer be found. Complete when a run that
            did not succeed is handed over (it removes first); what stays
            that onDone is not told of (the owner went first, or a file in
            no use could not be removed afterwards) is named in the log. */
        juce::StringArray leftBehind;

        bool succeeded() const { return result.wasOk() && ! cancelled; }
    };

    struct Progress
    {
        std::atomic<float> fraction { 0.0f }; ///< 0 to 1, by bytes
        std::atomic<int> itemsDone { 0 };
        std::atomic<bool> waiting { false }; ///< for another run's turn at a folder
        std::atomic<bool> stopRequested { false };
    };

    /** A text file the run writes after the hand-over (SafeFileWriter), and
        what is told, on the message thread, how that went and which file
        it wrote (its identity as the write made it): not called when the
        run is destroyed before it has ended (the file is written all the
        same). */
    struct Afterwards
    {
        juce::File file;
        juce::String text;
        std::function<void (const juce::Result&, const FileIdentity&)> written;
    };

    /** Called on the message thread with the outcome; returns, per item,
        whether its file is in use (a short answer, or all false, leaves the
        rest to be removed where this run made them). */
    using Done = std::function<std::vector<bool> (const Outcome& outcome)>;

    /** Starts at once. */
    SampleFileRun (Request request, Done onDone);

    /** Asks a run still going to stop and waits for its thread, which
        removes what it made (onDone and Afterwards::written are not called
        once this has begun; after hasEnded, written still is). */
    ~SampleFileRun() override;

    void cancel();
    /** From within onDone only. */
    void writeAfterwards (Afterwards afterwards);
    /** True once the run's thread has done everything (ending it then
        waits for nothing). */
    bool hasEnded() const { return ! isThreadRunning(); }
    bool isCancelling() const { return progress.stopRequested.load(); }
    const Progress& getProgress() const { return progress; }
    int getNumItems() const { return (int) request.items.size(); }

    /** The folders a run places its items into, each once whatever names
        of it the items use, in the order the run takes their turns: by
        their identities (the same in every process), those whose identity
        cannot be read first (their failure ends the run before it waits
        for anything or writes). Nothing is opened: each turn is taken
        when the run comes to its folder. */
    struct Folders
    {
        struct Folder
        {
            juce::File path;           ///< as the first of its items names it
            FileIdentity identity;     ///< as it was when the run began
            std::vector<size_t> items; ///< the items placed into it, in order
            /** The folders above path (its parent first, up to the root),
                as they were when the run began: a folder renamed above it
                is found again through them. */
            std::vector<FileIdentity> above;
        };
        std::vector<Folder> inOrder;
        /** Items written over a target of their own (no folder, no turn). */
        std::vector<size_t> targets;

        /** The folder an item is placed into (nullptr for a target). */
        const Folder* folderOf (size_t item) const;
    };
    /** Any thread. */
    static Folders foldersOf (const std::vector<Item>& items);

    /** Whether the path of every item of the folder still leads to the
        folder the run began with and, when turn is given, to the very
        folder whose turn is held: otherwise the failure names the folder
        that moved. Any thread. */
    static juce::Result checkReached (const Folders::Folder& folder, const std::vector<Item>& items, const FolderLock* turn);
    /** checkReached for every folder, by path. Any thread. */
    static juce::Result checkAllReached (const Folders& folders, const std::vector<Item>& items);

    /** "name", then "stem (2).ext", "stem (3).ext" ... Any thread. */
    static std::function<juce::String (int n)> numberedNames (const juce::String& fileName);

    /** The item that writes what zones hold of a file gone from the disk:
        the audio as a WAV file placed into folder, named after the file
        (path) with the extension ".wav". Any thread. */
    static Item heldAudio (PooledSampleData::Ptr audio, const juce::String& path, const juce::File& folder);

private:
    void run() override;
    /** Writes one item; an item placed into a folder is placed there under
        turn (the folder as the turn opened it), and what placeNew did is
        kept in placement for its removal. */
    Placed write (const Item& item, juce::int64 doneBefore, juce::int64 total, const FolderLock* turn,
                  SafeFileWriter::Placement& placement);

    Request request;
    Progress progress;
    std::atomic<bool> ownerGone { false }; // the owner waits for the run's end: no turn is waited for any more
    Done onDone;
    juce::WaitableEvent settled;
    std::vector<bool> inUse; // written on the message thread before settled is signalled
    std::optional<Afterwards> afterwards; // likewise
    // Likewise: the outcome was found failed or cancelled on the message
    // thread, which is told once the run has removed what it made.
    bool removeBeforeTelling = false;
    // Likewise: how many of the files left behind onDone was told of.
    int leftBehindTold = 0;
    // Read and cleared on the message thread only: the hand-over looks whether the run still lives.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleFileRun)
};
