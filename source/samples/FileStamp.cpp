/*
 * Asks the system for a path's attributes, never its contents, and hands back the default stamp on
 * any failure, so two failed looks compare equal.
 */
#include "samples/FileStamp.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <sys/stat.h>
#endif

FileStamp FileStamp::of (const juce::File& path)
{
    FileStamp stamp;
    if (path.getFullPathName().isEmpty())
        return stamp;
#if JUCE_WINDOWS
    // Backup semantics let a folder be opened too; asking for attributes only, with all sharing
    // allowed, keeps out of other openers' way.
    const auto handle = ::CreateFileW (path.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info {};
    if (::GetFileInformationByHandle (handle, &info))
    {
        stamp.exists = true;
        stamp.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        stamp.device = info.dwVolumeSerialNumber;
        // Widened before the shift, as moving a 32-bit value by 32 is undefined: high 1 and low 2
        // give 0x100000002.
        stamp.file = ((juce::uint64) info.nFileIndexHigh << 32) | info.nFileIndexLow;
        stamp.size = (juce::int64) (((juce::uint64) info.nFileSizeHigh << 32) | info.nFileSizeLow);
        stamp.modified = (juce::int64) (((juce::uint64) info.ftLastWriteTime.dwHighDateTime << 32)
                                        | info.ftLastWriteTime.dwLowDateTime);
    }
    ::CloseHandle (handle);
#else
    struct stat info {};
    // Any error ends here, a folder on the way that may not be searched as much as a missing name.
    if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.folder = S_ISDIR (info.st_mode);
    stamp.device = (juce::uint64) info.st_dev;
    stamp.file = (juce::uint64) info.st_ino;
    stamp.size = (juce::int64) info.st_size;
    // Widened before multiplying, so seconds cannot overflow a narrower type: 2 s and 5 ns give
    // 2000000005.
    stamp.modified = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
#endif
    return stamp;
}
