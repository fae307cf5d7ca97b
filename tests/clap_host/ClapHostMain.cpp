#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main (int argc, char** argv)
{
    // The plug-in keeps a settings file under HOME; the tests must not touch
    // the user's real one, nor see what an earlier run left there.
    char folder[] = "/tmp/kiv-clap-host-XXXXXX";
    const bool haveTemporaryHome = ::mkdtemp (folder) != nullptr;
    if (haveTemporaryHome)
        ::setenv ("HOME", folder, 1);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    if (haveTemporaryHome)
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
    return result;
}
