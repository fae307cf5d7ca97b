// Telling files apart as the file system does: a file's identity and which
// version of it this is, and the order in which a sample run takes the turns
// of its folders (one order in every process, each folder once whatever path
// names it). Built for Windows as well (tests/windows), where both take other
// ways.
#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "samples/FileIdentity.h"
#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"
#include "samples/SampleFileRun.h"

#include <cstring>
#include <iostream>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <winioctl.h>
#endif

using samplefixtures::TempFolder;

TEST (FileIdentity, EachSaveIsAnotherVersionAndReadingChangesNothing)
{
    TempFolder temp;
    const auto file = temp.file ("Kit.kivsmpl");
    EXPECT_FALSE (FileIdentity::of (file).exists);

    FileIdentity written;
    ASSERT_TRUE (SafeFileWriter::writeText (file, "one", written));
    const auto first = FileIdentity::of (file);
    EXPECT_EQ (written, first) << "the write knows the version it made, through the rename";
    EXPECT_TRUE (first.exists);
    EXPECT_EQ (first.size, 3);
    (void) file.loadFileAsString();
    EXPECT_EQ (FileIdentity::of (file), first) << "a read is no new version";

    // The same bytes saved again at once, within one tick of the clock: still another version.
    ASSERT_TRUE (SafeFileWriter::writeText (file, "one"));
    EXPECT_NE (FileIdentity::of (file), first);

    // Written in place by another program: the size or the time tells.
    const auto second = FileIdentity::of (file);
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
        out.writeText ("other", false, false, nullptr);
    }
    EXPECT_NE (FileIdentity::of (file), second);
    ASSERT_TRUE (file.deleteFile());
    EXPECT_FALSE (FileIdentity::of (file).exists);
}

TEST (SampleFileRunTurns, EachFolderOnceInOneOrderWhateverNamesIt)
{
    TempFolder temp;
    const auto b = temp.file ("b"), a = temp.file ("a");
    ASSERT_TRUE (b.createDirectory() && a.createDirectory());
    juce::Array<juce::File> other;
#if JUCE_WINDOWS
    other.add (temp.file ("B")); // letter case does not count here
#else
    const auto link = temp.file ("link to b");
    ASSERT_TRUE (b.createSymbolicLink (link, true));
    other.add (link);
#endif
    const auto itemIn = [] (const juce::File& folder) {
        SampleFileRun::Item item;
        item.folder = folder;
        item.nameFor = [] (int) { return juce::String ("x.wav"); };
        return item;
    };
    SampleFileRun::Item replacing; // written over a file of its own: no turn
    replacing.target = temp.file ("c/chosen.wav");
    const std::vector<SampleFileRun::Item> items { itemIn (b), itemIn (a), replacing, itemIn (other[0]), itemIn (b) };
    const auto folders = SampleFileRun::foldersOf (items);
    ASSERT_EQ (folders.inOrder.size(), 2u);
    const auto idA = FileIdentity::of (a), idB = FileIdentity::of (b);
    const auto& first = idA < idB ? idA : idB;
    EXPECT_TRUE (folders.inOrder[0].identity.isSameFileAs (first)) << "taken in the order of identities";
    EXPECT_EQ (folders.folderOf (0), folders.folderOf (3)) << "two names of b, one turn";
    EXPECT_EQ (folders.folderOf (0)->items, std::vector<size_t> ({ 0, 3, 4 }));
    EXPECT_NE (folders.folderOf (0), folders.folderOf (1));
    EXPECT_EQ (folders.folderOf (2), nullptr);
    EXPECT_EQ (folders.targets, std::vector<size_t> { 2 });
    // Asked in another order, the same order.
    const std::vector<SampleFileRun::Item> reversed { itemIn (other[0]), itemIn (a) };
    EXPECT_TRUE (SampleFileRun::foldersOf (reversed).inOrder[0].identity.isSameFileAs (first));
}

#if JUCE_WINDOWS
namespace
{
std::wstring wide (const juce::File& file)
{
    return file.getFullPathName().toWideCharPointer();
}

/** Makes link (a new folder) a junction to folder: empty when made, else why not. */
juce::String makeJunction (const juce::File& folder, const juce::File& link)
{
    if (! link.createDirectory())
        return "the junction's folder cannot be made";
    const auto handle = ::CreateFileW (wide (link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "the junction's folder cannot be opened";
    // A mount point's reparse data: the target as the system names it, then as a person does.
    const auto substitute = L"\\??\\" + wide (folder), print = wide (folder);
    const auto substituteBytes = (WORD) (substitute.size() * sizeof (wchar_t)), printBytes = (WORD) (print.size() * sizeof (wchar_t));
    std::vector<char> buffer (16 + (size_t) substituteBytes + (size_t) printBytes + 4, 0);
    const auto put16 = [&buffer] (size_t at, WORD value) { std::memcpy (buffer.data() + at, &value, sizeof (value)); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy (buffer.data(), &tag, sizeof (tag));
    put16 (4, (WORD) (buffer.size() - 8)); // the data after the tag, its length and a reserved word
    put16 (8, 0);
    put16 (10, substituteBytes);
    put16 (12, (WORD) (substituteBytes + 2));
    put16 (14, printBytes);
    std::memcpy (buffer.data() + 16, substitute.c_str(), substituteBytes);
    std::memcpy (buffer.data() + 16 + substituteBytes + 2, print.c_str(), printBytes);
    DWORD returned = 0;
    const bool made = ::DeviceIoControl (handle, FSCTL_SET_REPARSE_POINT, buffer.data(), (DWORD) buffer.size(), nullptr, 0,
                                         &returned, nullptr) != 0;
    const auto error = ::GetLastError();
    ::CloseHandle (handle);
    return made ? juce::String() : "FSCTL_SET_REPARSE_POINT failed with error " + juce::String ((int) error);
}

/** Under Wine, which cannot make a junction: a link made by the host
    system (Wine shows it as a reparse point to a folder, as a junction
    is). Empty when made, else why not. */
juce::String makeHostLink (const juce::File& folder, const juce::File& link)
{
    using ToUnix = char* (CDECL*) (LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix> (
        reinterpret_cast<void*> (::GetProcAddress (::GetModuleHandleW (L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return "not under Wine";
    auto* const from = toUnix (wide (folder).c_str());
    auto* const to = toUnix (wide (link).c_str());
    // Arguments as Windows quotes them: Wine hands them on split that way.
    std::string command = std::string ("/bin/ln -s \"") + (from != nullptr ? from : "") + "\" \"" + (to != nullptr ? to : "") + "\"";
    ::HeapFree (::GetProcessHeap(), 0, from);
    ::HeapFree (::GetProcessHeap(), 0, to);
    STARTUPINFOA startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    if (! ::CreateProcessA ("/bin/ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return "/bin/ln could not be started";
    ::WaitForSingleObject (process.hProcess, 10000);
    ::CloseHandle (process.hThread);
    ::CloseHandle (process.hProcess);
    // Wine starts a host program detached: the link is there once it is.
    for (int waited = 0; waited < 10000 && ! link.exists(); waited += 10)
        ::Sleep (10);
    return link.isDirectory() ? juce::String() : juce::String ("the link did not appear");
}

/** The folder's 8.3 short name, or why it has none. */
juce::String shortNameOf (const juce::File& folder, juce::File& shortName)
{
    wchar_t buffer[MAX_PATH] {};
    const auto length = ::GetShortPathNameW (wide (folder).c_str(), buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return "GetShortPathNameW failed with error " + juce::String ((int) ::GetLastError());
    shortName = juce::File (juce::String (buffer));
    if (shortName.getFileName() == folder.getFileName())
        return "the volume keeps no short names";
    return {};
}

/** A drive letter for the folder while it lives (as "subst" makes one). */
struct DriveLetter
{
    explicit DriveLetter (const juce::File& folder)
    {
        const auto used = ::GetLogicalDrives();
        for (wchar_t letter = L'Q'; letter <= L'Y' && name.empty(); ++letter)
            if ((used & (1u << (letter - L'A'))) == 0)
                name = std::wstring (1, letter) + L":";
        target = wide (folder);
        if (name.empty())
            why = "no free drive letter";
        else if (! ::DefineDosDeviceW (0, name.c_str(), target.c_str()))
            why = "DefineDosDeviceW failed with error " + juce::String ((int) ::GetLastError());
        else
            defined = true;
        if (defined && ! root().isDirectory())
            why = "the drive letter does not lead to the folder on this system (Wine keeps its drives elsewhere)";
    }
    ~DriveLetter()
    {
        if (defined)
            ::DefineDosDeviceW (DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name.c_str(), target.c_str());
    }
    juce::File root() const { return juce::File (juce::String (name.c_str()) + "\\"); }

    std::wstring name, target;
    juce::String why;
    bool defined = false;
};
} // namespace

// Another name of a folder reaches the same folder: it has the folder's
// identity, its turn is the folder's, and a run whose items use both names
// takes that turn once.
TEST (FileIdentity, EveryNameOfAFolderIsThatFolder)
{
    TempFolder temp;
    const auto folder = temp.file ("A folder with a long name");
    ASSERT_TRUE (folder.createDirectory());
    const DriveLetter drive (folder);

    struct Name
    {
        const char* kind;
        juce::File path;
        juce::String whyNot;
    };
    std::vector<Name> names { { "junction", temp.file ("junction"), {} },
                              { "link made by the host system", temp.file ("host link"), {} },
                              { "short name", {}, {} },
                              { "drive letter", drive.root(), drive.why } };
    names[0].whyNot = makeJunction (folder, names[0].path);
    names[1].whyNot = names[0].whyNot.isEmpty() ? juce::String ("a junction was checked") : makeHostLink (folder, names[1].path);
    names[2].whyNot = shortNameOf (folder, names[2].path);

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.kind);
        if (name.whyNot.isNotEmpty())
        {
            std::cout << "[  NOTE    ] not checked: a " << name.kind << " (" << name.whyNot << ")\n";
            continue;
        }
        ASSERT_TRUE (name.path.isDirectory()) << name.path.getFullPathName();
        EXPECT_TRUE (FileIdentity::of (name.path).isSameFileAs (FileIdentity::of (folder))) << name.path.getFullPathName();

        {
            const FolderLock held (folder, FolderLock::Target::folder);
            ASSERT_TRUE (held.isHeld());
            EXPECT_TRUE (held.isReachedBy (name.path));
            int waits = 0;
            const FolderLock other (name.path, FolderLock::Target::folder, [&waits] { return waits > 0; }, [&waits] { ++waits; });
            EXPECT_FALSE (other.isHeld()) << "one folder's turn held twice at once";
            EXPECT_EQ (waits, 1);
        }

        SampleFileRun::Item one, two;
        one.folder = folder;
        two.folder = name.path;
        const auto folders = SampleFileRun::foldersOf ({ one, two });
        EXPECT_EQ (folders.inOrder.size(), 1u);
        EXPECT_EQ (folders.folderOf (0), folders.folderOf (1));
    }
    EXPECT_TRUE ((names[0].whyNot.isEmpty() || names[1].whyNot.isEmpty()) && names[2].whyNot.isEmpty())
        << "a junction (or under Wine, which makes none, a link to a folder) and a short name are checked at least";
}
#endif
