// Test entry point: every test process gets a fresh, empty home folder (JUCE
// reads it from HOME) so that log files and settings never touch the real ones,
// and a JUCE message manager for the tests that need one.
#include "common/TestSupport.h"
#include "xerrors/LenientXErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            listing = true;

    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();

    qvtest::TempFolder home("qvtest-home");
    setenv("HOME", home.path().toRawUTF8(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("QV_DEVICE_ROOT");
    // Update checks and event reports of the tools under test go to a closed
    // local port unless a test points them at its own server: never the internet.
    setenv("QV_DOWNLOAD_BASE", "http://127.0.0.1:9/", 1);
    setenv("QV_EVENT_URL", "http://127.0.0.1:9/", 1);

    xerrors::InstallLenientXErrorHandler();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
