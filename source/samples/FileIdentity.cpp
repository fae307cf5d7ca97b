/*
 * Takes a snapshot of what the system knows about a file: its kind, volume, number on that volume,
 * size and times. A path, an open handle or descriptor, or a name inside an open folder can be the
 * starting point, and each route ends in one converter per platform, fromInformation or
 * fromStatus. Any failure gives a default-constructed identity; exists is set only once the system
 * has answered.
 */
#include "samples/FileIdentity.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

namespace
{
#if JUCE_WINDOWS
juce::int64 fromFileTime (LARGE_INTEGER time)
{
    return (juce::int64) time.QuadPart;
}

FileIdentity fromInformation (const BY_HANDLE_FILE_INFORMATION& info)
{
    // This structure carries no change time, so changed keeps its default until ofOpen fills it
    // in.
    FileIdentity identity;
    identity.exists = true;
    identity.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
    identity.device = info.dwVolumeSerialNumber;
    // Two 32-bit halves make one number: high 1 and low 5 give 4294967301. The cast comes first
    // because shifting a 32-bit value by 32 is undefined.
    identity.file = ((juce::uint64) info.nFileIndexHigh << 32) | info.nFileIndexLow;
    identity.size = (juce::int64) (((juce::uint64) info.nFileSizeHigh << 32) | info.nFileSizeLow);
    // Counts 100-nanosecond steps, whereas fromStatus counts nanoseconds, so times from the two
    // platforms don't compare.
    identity.modified = (juce::int64) (((juce::uint64) info.ftLastWriteTime.dwHighDateTime << 32)
                                       | info.ftLastWriteTime.dwLowDateTime);
    return identity;
}
#else
FileIdentity fromStatus (const struct stat& info)
{
    FileIdentity identity;
    identity.exists = true;
    identity.folder = S_ISDIR (info.st_mode);
    identity.regular = S_ISREG (info.st_mode);
    identity.device = (juce::uint64) info.st_dev;
    identity.file = (juce::uint64) info.st_ino;
    identity.size = (juce::int64) info.st_size;
    // Widened before multiplying, so a 32-bit time_t can't overflow: 2 s and 5 ns become
    // 2000000005.
    identity.modified = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    identity.changed = (juce::int64) info.st_ctim.tv_sec * 1000000000 + (juce::int64) info.st_ctim.tv_nsec;
    return identity;
}
#endif
} // namespace

FileIdentity FileIdentity::of (const juce::File& path)
{
    if (path.getFullPathName().isEmpty())
        return {};
#if JUCE_WINDOWS
    // Opened as the system opens it for use: a junction or a link is
    // followed, a short name or a mapped drive reaches what it names.
    const auto handle = ::CreateFileW (path.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Folders get this far too, because FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open them.
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    const auto identity = ofOpen (handle);
    ::CloseHandle (handle);
    return identity;
#else
    struct stat info {};
    // stat follows symbolic links, so the identity is the target's, and a dangling link gives the
    // default one.
    if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return fromStatus (info);
#endif
}

#if JUCE_WINDOWS
FileIdentity FileIdentity::ofOpen (void* handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ! ::GetFileInformationByHandle (handle, &info))
        return {};
    auto identity = fromInformation (info);
    // The change time is kept by NTFS and ReFS; a file system without it
    // (FAT) leaves it 0, and the other marks must do.
    FILE_BASIC_INFO basic {};
    if (::GetFileInformationByHandleEx (handle, FileBasicInfo, &basic, sizeof (basic)))
        identity.changed = fromFileTime (basic.ChangeTime);
    return identity;
}
#else
FileIdentity FileIdentity::ofOpen (int descriptor)
{
    struct stat info {};
    // Asks about the file already open, so a rename or replacement at its path doesn't alter which
    // file is described. The descriptor remains the caller's to close.
    if (descriptor < 0 || ::fstat (descriptor, &info) != 0)
        return {};
    return fromStatus (info);
}

FileIdentity FileIdentity::ofNameIn (int folderDescriptor, const char* name)
{
    struct stat info {};
    // Unlike of, this doesn't follow a link in the last component: a symbolic link is described
    // itself, with folder and regular both false.
    if (::fstatat (folderDescriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return fromStatus (info);
}
#endif
