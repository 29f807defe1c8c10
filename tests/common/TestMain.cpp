// Test entry point: every test process gets a fresh, empty home folder (JUCE
// reads it from HOME) so that log files and settings never touch the real ones,
// and a JUCE message manager for the tests that need one.
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace
{
// The application installs a lenient X error handler when it starts; a test
// program has no application object, so Xlib's default handler would end the
// process on the first harmless error, e.g. a query about a window that another
// test process closed a moment ago on the shared virtual display. Install the
// same lenient handler here. libX11 is looked up at run time, as JUCE does.
int IgnoreXError(void*, void*)
{
    return 0;
}

void InstallLenientXErrorHandler()
{
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
        set(IgnoreXError);
}
} // namespace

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

    InstallLenientXErrorHandler();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
