// The framework's windows of a test process go to an X server of the process's
// own: windows of tests running beside it on a shared display would take the
// keyboard focus from them, and a guarded alert whose window loses the focus is
// armed again. (Without a server of its own the process keeps the display it
// was given.) A bare X server (no window manager) lacks the window-manager
// atoms that the framework reads without checking; an unknown atom there ends
// the process. Make them once before any test opens a window.
#include "AppHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class DisplayEnvironment : public ::testing::Environment
{
public:
    // The connection stays open: a bare X server resets, forgetting the atoms,
    // when its last client leaves.
    void SetUp() override
    {
        apptest::UseOwnDisplayForFramework();
        m_probe = std::make_unique<apptest::X11Probe>();
    }
    void TearDown() override { m_probe.reset(); }

private:
    std::unique_ptr<apptest::X11Probe> m_probe;
};

[[maybe_unused]] const auto* const kDisplayEnvironment =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment());
} // namespace
