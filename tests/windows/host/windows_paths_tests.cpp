// Where the Windows plug-in keeps and finds things: its settings under the
// user's application-data folder, and the MTS-ESP tuning library in "MTS-ESP"
// under the common program-files folder, wherever the system puts those.

#include "clap_host/ClapTestHost.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cmath>
#include <string>

namespace
{
std::wstring knownFolder (REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED (::SHGetKnownFolderPath (id, 0, nullptr, &path)))
        result = path;
    ::CoTaskMemFree (path);
    return result;
}

bool exists (const std::wstring& path)
{
    return ::GetFileAttributesW (path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring widen (const std::string& text)
{
    const int count = ::MultiByteToWideChar (CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide ((size_t) (count > 0 ? count : 1), L'\0');
    ::MultiByteToWideChar (CP_UTF8, 0, text.c_str(), -1, wide.data(), count);
    wide.resize (wide.size() - 1);
    return wide;
}

/** The fake tuning master installed where MTS-ESP puts LIBMTS.dll, removed again afterwards. */
class InstalledFakeMts
{
public:
    InstalledFakeMts()
    {
        folder = knownFolder (FOLDERID_ProgramFilesCommon) + L"\\MTS-ESP";
        path = folder + L"\\LIBMTS.dll";
        ::CreateDirectoryW (folder.c_str(), nullptr);
        std::string built = KIV_FAKE_MTS_DLL;
        for (auto& character : built)
            if (character == '/')
                character = '\\';
        installed = ::CopyFileW (widen (built).c_str(), path.c_str(), FALSE) != 0;

        // The same path in the same process is the same module as the plug-in
        // will load: the controls below steer the library the plug-in sees.
        module = installed ? ::LoadLibraryW (path.c_str()) : nullptr;
    }

    ~InstalledFakeMts()
    {
        if (module != nullptr)
            ::FreeLibrary (module);
        // A plug-in keeps the library it found until the process ends; then
        // the file only goes on the next run (run-wine-tests.sh clears it).
        ::DeleteFileW (path.c_str());
    }

    template <typename Fn>
    Fn get (const char* name) const
    {
        return reinterpret_cast<Fn> (reinterpret_cast<void*> (::GetProcAddress (module, name)));
    }

    std::wstring folder, path;
    bool installed = false;
    HMODULE module = nullptr;
};
} // namespace

TEST (WindowsPaths, SettingsAndPresetsFolderLiveUnderTheUsersApplicationData)
{
    using namespace kivclaphost;
    const auto company = knownFolder (FOLDERID_RoamingAppData) + L"\\QuorSonic";
    ASSERT_FALSE (company.empty());
    const auto settings = company + L"\\Kiv-Sampler.xml";
    ::DeleteFileW (settings.c_str());
    ASSERT_FALSE (exists (settings));

    {
        ClapLibrary library (pluginPath());
        ASSERT_TRUE (library.isLoaded()) << library.getError();
        TestHost host;
        PluginInstance instance (library, host);
        ASSERT_TRUE (instance.isValid());
    }

    EXPECT_TRUE (exists (settings)) << "the settings file is %APPDATA%\\QuorSonic\\Kiv-Sampler.xml";
    EXPECT_TRUE (exists (company + L"\\Kiv-Sampler\\presets")) << "the presets folder sits beside it";
}

TEST (WindowsPaths, FindsTheTuningLibraryUnderTheCommonProgramFilesFolder)
{
    using namespace kivclaphost;
    InstalledFakeMts fake;
    ASSERT_TRUE (fake.installed) << "could not install the fake LIBMTS.dll";
    ASSERT_NE (fake.module, nullptr);
    auto setMaster = fake.get<void (*) (bool, double)> ("fake_mts_set_master");
    auto registered = fake.get<int (*)()> ("fake_mts_registered");
    ASSERT_NE (setMaster, nullptr);
    ASSERT_NE (registered, nullptr);

    // The master raises A4 by a semitone; the plug-in follows it once its
    // MTS-ESP switch is on.
    setMaster (true, 100.0);
    {
        ClapLibrary library (pluginPath());
        ASSERT_TRUE (library.isLoaded()) << library.getError();
        TestHost host;
        PluginInstance instance (library, host);
        ASSERT_TRUE (instance.isValid());
        EXPECT_EQ (registered(), 1) << "the instance registered with the library it found";

        instance.setParameterWhileInactive (expectedParameterId ("mtsenabled"), 1.0);
        ASSERT_TRUE (instance.activate (48000.0, 512));
        InputEvents events;
        events.add (makeMidi (0, 0x90, 69, 100));
        std::vector<float> left, right;
        instance.render (512 * 40, events, left, right);
        EXPECT_GT (rms (left, 4096, left.size()), 0.01);
        EXPECT_NEAR (estimateFrequency (left, 4096, left.size(), 48000.0), 440.0 * std::pow (2.0, 1.0 / 12.0), 2.0);
    }
    EXPECT_EQ (registered(), 0) << "closing the instance deregistered it";
    setMaster (false, 0.0);
}
