// The channel by which a second start hands its command line to the running
// instance.
#include "app/SingleInstanceChannel.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The instance folder of a settings folder on this host.
juce::File InstanceFolderOf(const qvtest::TempFolder& config)
{
    // The instance folder sits under the settings folder and its name carries the host's name, so
    // hosts that share one settings folder each get their own lock and socket.
    return config.file().getChildFile("DI Reroredo Zazodod").getChildFile("instance-" + juce::SystemStats::getComputerName());
}

// One place for the lock and the socket whatever the environment says of
// runtime and temporary folders: a desktop start and a shell start meet.
TEST(SingleInstanceChannel, OnePlaceWhateverTheRuntimeAndTemporaryFolders)
{
    // The settings folder is pointed at a fresh temporary folder, so every path under test derives
    // from it and not from the user's real settings.
    qvtest::TempFolder config("qvtest-config");
    qvtest::ScopedEnv configEnv("XDG_CONFIG_HOME", config.path());
    qvtest::TempFolder privateDir("qvtest-rt");
    // One runtime folder is private (0700) and one is open to all (0777); the cases then show that
    // neither mode, nor either variable, moves the lock or the socket.
    chmod(privateDir.path().toRawUTF8(), 0700);
    qvtest::TempFolder openDir("qvtest-rt-open");
    chmod(openDir.path().toRawUTF8(), 0777);
    // Worked out once before the loop: all five cases must give this same socket path, and the
    // lock path is always this path plus ".lock".
    const auto expected = InstanceFolderOf(config).getFullPathName() + "/instance";

    struct Case
    {
        const char* what;
        const char* runtimeDir; // nullptr: unset
        const char* tmpDir;     // nullptr: unset
    };
    const auto priv = privateDir.path().toStdString();
    const auto open = openDir.path().toStdString();
    const Case cases[] = {
        { "desktop start: a runtime folder", priv.c_str(), nullptr },
        { "shell start: neither", nullptr, nullptr },
        { "a temporary folder of its own", nullptr, priv.c_str() },
        { "both set", priv.c_str(), open.c_str() },
        { "a runtime folder others may enter", open.c_str(), nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each iteration's guards restore both variables when it ends; SetOrUnsetEnv then sets
        // each one or, for nullptr, removes it.
        qvtest::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", "");
        qvtest::ScopedEnv tmpEnv("TMPDIR", "");
        qvtest::SetOrUnsetEnv("XDG_RUNTIME_DIR", c.runtimeDir);
        qvtest::SetOrUnsetEnv("TMPDIR", c.tmpDir);
        // The lstat below expects the instance folder to exist once these paths have been asked
        // for, though nothing else here creates it.
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), expected);
        EXPECT_EQ(InstanceLock::LockPath(), expected + ".lock");
        struct stat info;
        ASSERT_EQ(lstat(InstanceFolderOf(config).getFullPathName().toRawUTF8(), &info), 0);
        // lstat does not follow links, so this checks the folder itself: mode exactly 0700 and
        // owned by the user running the test.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "the folder is the user's alone";
        EXPECT_EQ(info.st_uid, getuid());
    }
    // After all the cases, nothing at all has been created in the runtime or temporary folders.
    EXPECT_EQ(juce::File(privateDir.path()).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ(juce::File(openDir.path()).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

// An instance folder that is not the user's alone is never used, nor changed:
// the lock is refused, with a reason for the user.
TEST(SingleInstanceChannel, AnUnsafeInstanceFolderIsRefused)
{
    // The destination of the link case; it must still be empty at the end, so nothing was written
    // through the link.
    qvtest::TempFolder target("qvtest-rt");
    chmod(target.path().toRawUTF8(), 0700);
    enum class Folder
    {
        OpenMode,
        OtherOwner,
        Symlink,
        File
    };
    struct Case
    {
        const char* what;
        Folder folder;
    };
    const Case cases[] = {
        { "folder mode 0755", Folder::OpenMode },
        { "a link to a private folder", Folder::Symlink },
        { "a file", Folder::File },
        { "another user's folder", Folder::OtherOwner },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case needs its own settings folder, because each one prepares the instance folder
        // in a different unsafe way.
        qvtest::TempFolder config("qvtest-config");
        qvtest::ScopedEnv configEnv("XDG_CONFIG_HOME", config.path());
        const auto folder = InstanceFolderOf(config);
        // Only the parent is created; the switch below decides what stands at the instance
        // folder's own path.
        ASSERT_TRUE(folder.getParentDirectory().createDirectory());
        const auto path = folder.getFullPathName();
        switch (c.folder)
        {
            case Folder::OpenMode:
                ASSERT_EQ(mkdir(path.toRawUTF8(), 0700), 0);
                // chmod after mkdir gives exactly 0755, whatever the umask did to the mode mkdir
                // asked for.
                ASSERT_EQ(chmod(path.toRawUTF8(), 0755), 0);
                break;
            case Folder::OtherOwner:
                ASSERT_EQ(mkdir(path.toRawUTF8(), 0700), 0);
                // Hands the folder to another uid, root unless the test already runs as root;
                // without the rights to do so, the case is skipped.
                if (chown(path.toRawUTF8(), getuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)) != 0)
                    continue; // no other user to give it to here
                break;
            case Folder::Symlink: ASSERT_EQ(symlink(target.path().toRawUTF8(), path.toRawUTF8()), 0); break;
            case Folder::File: ASSERT_TRUE(folder.replaceWithText("x")); break;
        }
        // An empty path marks refusal, and each entry point then fails in its own way: Acquire
        // returns NoSafePlace with the folder's path in Problem, sending returns false and
        // listening returns false.
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), "");
        EXPECT_EQ(InstanceLock::LockPath(), "");
        InstanceLock lock;
        EXPECT_EQ(lock.Acquire(), InstanceLock::Result::NoSafePlace);
        EXPECT_TRUE(lock.Problem().contains(path)) << lock.Problem();
        EXPECT_FALSE(SingleInstanceChannel::SendToRunningInstance("x"));
        SingleInstanceChannel channel([](const juce::String&) {});
        EXPECT_FALSE(channel.StartListening());
        // Only the open-mode case is checked for its mode: the refusal must not tighten the
        // permissions of a folder it declined to use.
        if (c.folder == Folder::OpenMode)
        {
            struct stat info;
            ASSERT_EQ(lstat(path.toRawUTF8(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0755u) << "an unsafe folder is left as it is";
        }
        EXPECT_EQ(juce::File(target.path()).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}

// Each test gets its own settings folder. m_env is declared after m_config, so it is built once
// the folder exists and restored before the folder goes away.
class ChannelTest : public ::testing::Test
{
protected:
    qvtest::TempFolder m_config { "qvtest-config" };
    qvtest::ScopedEnv m_env { "XDG_CONFIG_HOME", m_config.path() };
    // Filled by the receivers in the tests below, in the order the command lines arrive.
    juce::StringArray m_received;
};

TEST_F(ChannelTest, CommandLinesReachTheReceiverOnTheMessageThread)
{
    // With no listener yet, a send fails instead of waiting for one.
    EXPECT_FALSE(SingleInstanceChannel::SendToRunningInstance("nobody listens"));

    // Starts true and is ANDed on every call, so a single call off the message thread leaves it
    // false.
    bool onMessageThread = true;
    auto channel = std::make_unique<SingleInstanceChannel>([&](const juce::String& text) {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        m_received.add(text);
    });
    ASSERT_TRUE(channel->StartListening());

    // Spaces and quotes, an empty line, and non-ASCII UTF-8 text: each must arrive unchanged and
    // in the order sent.
    const juce::String lines[] = { "--open \"my file\"", "", juce::String::fromUTF8("caf\xc3\xa9 \xe2\x82\xac") };
    for (const auto& line : lines)
        EXPECT_TRUE(SingleInstanceChannel::SendToRunningInstance(line));
    // Delivery happens later on the message thread, so the test waits, at most kEventWaitMs, for
    // all three lines.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_received.size() == 3; }, qvtest::kEventWaitMs));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_received[i], lines[i]);
    EXPECT_TRUE(onMessageThread);

    // Too long a command line is cut, not refused.
    m_received.clear();
    // 100000 single-byte characters, so the received length in characters equals its length in
    // bytes. The send still succeeds, and exactly kMaxMessageBytes of it arrive.
    EXPECT_TRUE(SingleInstanceChannel::SendToRunningInstance(juce::String::repeatedString("x", 100000)));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_received.size() == 1; }, qvtest::kEventWaitMs));
    EXPECT_EQ(m_received[0].length(), SingleInstanceChannel::kMaxMessageBytes);

    // Taken before the reset so the file can still be checked once the channel is destroyed.
    const auto path = SingleInstanceChannel::SocketPath();
    channel.reset();
    EXPECT_FALSE(juce::File(path).exists()) << "the socket is removed with the channel";
    EXPECT_FALSE(SingleInstanceChannel::SendToRunningInstance("gone"));
}

TEST_F(ChannelTest, InstanceLockIsOneHolderPerSettingsFolder)
{
    EXPECT_EQ(InstanceLock::LockPath(), InstanceFolderOf(m_config).getFullPathName() + "/instance.lock");
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->Acquire(), InstanceLock::Result::Held);
    // Acquiring again on the same object returns Held, not OtherRuns.
    EXPECT_EQ(first->Acquire(), InstanceLock::Result::Held) << "taking it again keeps it";

    InstanceLock second;
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::OtherRuns) << "a second holder of the same user";
    {
        // Other runtime and temporary folders: the same user all the same.
        qvtest::TempFolder otherRuntime("qvtest-rt-other");
        chmod(otherRuntime.path().toRawUTF8(), 0700);
        // Both guards end with this block, so the checks after it see the fixture's environment
        // again.
        qvtest::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", otherRuntime.path());
        qvtest::ScopedEnv tmpEnv("TMPDIR", otherRuntime.path());
        InstanceLock elsewhere;
        EXPECT_EQ(elsewhere.Acquire(), InstanceLock::Result::OtherRuns);
    }
    {
        // Another settings folder (another test run) has a lock of its own.
        qvtest::TempFolder otherConfig("qvtest-config-other");
        // A different settings folder gives a different instance folder and so a separate lock
        // that is free.
        qvtest::ScopedEnv env("XDG_CONFIG_HOME", otherConfig.path());
        InstanceLock elsewhere;
        EXPECT_EQ(elsewhere.Acquire(), InstanceLock::Result::Held);
    }

    first.reset();
    // Destroying the first holder frees the lock, and the second one's retry now succeeds.
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::Held) << "the lock ends with its holder";
}

// A home folder so long that the socket's path does not fit a socket address:
// the running copy listens and a second start reaches it all the same.
TEST_F(ChannelTest, ALongHomeFolderStillHandsOver)
{
    auto deep = m_config.file();
    // Four nested names of 40 characters each add more than 160 bytes to the path.
    for (int i = 0; i < 4; ++i)
        deep = deep.getChildFile(juce::String::repeatedString("long", 10));
    ASSERT_TRUE(deep.createDirectory());
    qvtest::ScopedEnv env("XDG_CONFIG_HOME", deep.getFullPathName());
    const auto path = SingleInstanceChannel::SocketPath();
    // The test's precondition: the socket path really is too long to be copied into a socket
    // address.
    ASSERT_GT(static_cast<size_t>(path.getNumBytesAsUTF8()), sizeof(sockaddr_un::sun_path));

    auto channel = std::make_unique<SingleInstanceChannel>([&](const juce::String& text) { m_received.add(text); });
    ASSERT_TRUE(channel->StartListening());
    struct stat info;
    // The socket file must be at the long path itself, checked with lstat and S_ISSOCK.
    ASSERT_EQ(lstat(path.toRawUTF8(), &info), 0) << "the socket is in the instance folder";
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_TRUE(SingleInstanceChannel::SendToRunningInstance("--from \"a long home\""));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_received.size() == 1; }, qvtest::kEventWaitMs));
    EXPECT_EQ(m_received[0], "--from \"a long home\"");
    channel.reset();
    EXPECT_FALSE(juce::File(path).exists()) << "the socket is removed with the channel";
}

TEST_F(ChannelTest, StaleSocketOfAnEndedInstanceIsReplaced)
{
    // A socket file left behind by an instance that crashed.
    const auto path = SingleInstanceChannel::SocketPath();
    ASSERT_TRUE(path.isNotEmpty());
    // Binds a socket at the channel's path and closes it without unlinking it, leaving a socket
    // file that no one listens on.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toRawUTF8(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);

    SingleInstanceChannel channel([&](const juce::String& text) { m_received.add(text); });
    // Binding over an existing socket file fails, so listening only succeeds if the stale file is
    // replaced.
    ASSERT_TRUE(channel.StartListening());
    EXPECT_TRUE(SingleInstanceChannel::SendToRunningInstance("after a crash"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_received.size() == 1; }, qvtest::kEventWaitMs));
    EXPECT_EQ(m_received[0], "after a crash");
}
} // namespace
