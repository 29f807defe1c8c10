// The launcher: which addresses it accepts, and that it starts the opener with
// exactly one argument, without a shell, without our descriptors and without
// leaving a child behind.
#include "AppHarness.h"
#include "common/TestSupport.h"
#include "support/Launcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
TEST(Launcher, AcceptsOnlyWellFormedWebAddresses)
{
    struct Case
    {
        const char* address;
        bool safe;
    };
    const Case cases[] = {
        { "https://example.com", true },
        { "https://example.com/docs/manual.pdf?lang=en&v=2#page=3", true },
        { "http://127.0.0.1:8080/a/b", true },
        { "https://[::1]:443/x", true },
        { "HTTPS://Example.COM/Manual", true },
        { "https://example.com/a%20b/(c)/$d;e,f!g*h+i=j~k@l", true },
        { "", false },
        { "example.com", false },
        { "ftp://example.com/x", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///path", false },
        { "https://exa mple.com/", false },
        { "https://example.com/\"x", false },
        { "https://example.com/'$(touch x)'", false },
        { "https://example.com/`id`", false },
        { "https://example.com/a\\b", false },
        { "https://example.com/\nx", false },
        { "https://example.com/\tx", false },
        { "https://user:pw@example.com/", false },
        { "https://-example.com/", false },
        { "https://example..com/", false },
        { "https://example.com:99999/", false },
        { "https://example.com:/", false },
        { "https://example.com:80a/", false },
        { "https://[::1/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Launcher::IsSafeWebAddress(juce::String::fromUTF8(c.address)), c.safe) << c.address;

    EXPECT_FALSE(Launcher::IsSafeWebAddress(juce::String::fromUTF8("https://ex\xc3\xa4mple.com/")));
    EXPECT_FALSE(Launcher::IsSafeWebAddress(juce::String::fromUTF8("https://example.com/\xc3\xa4")));
    EXPECT_FALSE(Launcher::IsSafeWebAddress("https://example.com/" + juce::String::repeatedString("a", 2100)));
}

// Every process that is a child of this one (running, or ended and not yet
// reaped), from each of its threads.
juce::Array<pid_t> ChildrenOfThisProcess()
{
    juce::Array<pid_t> children;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        for (const auto& pid : juce::StringArray::fromTokens(task.getChildFile("children").loadFileAsString(), false))
            if (pid.getIntValue() > 0)
                children.add(static_cast<pid_t>(pid.getIntValue()));
    return children;
}

// A stand-in for xdg-open that records its arguments (one per line) and its
// open descriptors, then renames the record into place.
class LauncherRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto script = "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '"
            + m_work.path() + "/args.tmp'\n"
                              "ls /proc/$$/fd > '"
            + m_work.path() + "/fds'\n"
                              "mv '"
            + m_work.path() + "/args.tmp' '" + m_work.path() + "/args'\n";
        m_opener.replaceWithText(script, false, false, "\n");
        m_opener.setExecutePermission(true);
        Launcher::SetOpenerForTesting(m_opener.getFullPathName());
    }
    void TearDown() override { Launcher::SetOpenerForTesting({}); }

    juce::String WaitForArgs()
    {
        const auto args = m_work.file().getChildFile("args");
        qvtest::pumpUntil([&] { return args.existsAsFile(); }, qvtest::kEventWaitMs);
        return args.loadFileAsString();
    }

    qvtest::TempFolder m_work { "qvtest-launch" };
    juce::File m_opener { m_work.file().getChildFile("opener") };
};

TEST_F(LauncherRun, AddressReachesTheOpenerAsOneUntouchedArgument)
{
    const juce::String address = "https://example.com/x;touch%20pwned$(touch%20pwned)&y=1";
    const juce::File cwdMarker = juce::File::getCurrentWorkingDirectory().getChildFile("pwned");
    cwdMarker.deleteFile();

    // A descriptor of ours without close-on-exec (like a serial port) must not
    // reach the opened program.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 77), 77);

    ASSERT_TRUE(Launcher::OpenWebAddress(address));
    EXPECT_EQ(WaitForArgs(), "[" + address + "]\n");
    EXPECT_FALSE(cwdMarker.exists());

    const auto fds = juce::StringArray::fromLines(m_work.file().getChildFile("fds").loadFileAsString());
    EXPECT_FALSE(fds.contains("77")) << fds.joinIntoString(" ");
    close(77);
    close(fd);

    // The opener was started detached: no child of ours is left, running or
    // to reap (the X server of the test process's own windows aside).
    auto children = ChildrenOfThisProcess();
    children.removeFirstMatchingValue(apptest::OwnDisplayServerPid());
    EXPECT_TRUE(children.isEmpty()) << children.size() << " children left";
}

TEST_F(LauncherRun, FilePathWithBlanksAndQuotesIsPassedAsItIs)
{
    const auto file = m_work.file().getChildFile("my \"setup\" $(x) 'v2'.run");
    ASSERT_TRUE(file.replaceWithText("x"));
    ASSERT_TRUE(Launcher::OpenFile(file));
    EXPECT_EQ(WaitForArgs(), "[" + file.getFullPathName() + "]\n");
}

TEST_F(LauncherRun, RefusedOrImpossibleStartsRunNothing)
{
    EXPECT_FALSE(Launcher::OpenWebAddress("https://example.com/\"; touch pwned"));
    EXPECT_FALSE(Launcher::OpenFile(m_work.file().getChildFile("missing.run")));
    qvtest::pumpFor(300);
    EXPECT_FALSE(m_work.file().getChildFile("args").exists());

    Launcher::SetOpenerForTesting(m_work.file().getChildFile("no-such-opener").getFullPathName());
    EXPECT_FALSE(Launcher::OpenWebAddress("https://example.com/"));

    // A program that exists but cannot be executed.
    const auto notExecutable = m_work.file().getChildFile("plain");
    notExecutable.replaceWithText("#!/bin/sh\n", false, false, "\n");
    Launcher::SetOpenerForTesting(notExecutable.getFullPathName());
    EXPECT_FALSE(Launcher::OpenWebAddress("https://example.com/"));
}
} // namespace
