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
TEST(SingleInstanceChannel, SocketLivesOnlyInAFolderOfTheUsersOwn)
{
    qvtest::TempFolder privateDir("qvtest-rt");
    chmod(privateDir.path().toRawUTF8(), 0700);
    qvtest::TempFolder openDir("qvtest-rt-open");
    chmod(openDir.path().toRawUTF8(), 0777);
    const auto uid = juce::String(static_cast<int>(getuid()));

    {
        qvtest::ScopedEnv env("XDG_RUNTIME_DIR", privateDir.path());
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), privateDir.path() + "/QVPlatformUpdater.instance");
    }
    {
        qvtest::ScopedEnv env("XDG_RUNTIME_DIR", "");
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("TMPDIR");
        const auto folder = "/tmp/QVPlatformUpdater-" + uid;
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), folder + "/instance");
        struct stat info;
        ASSERT_EQ(stat(folder.toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    // Without a runtime folder of the user's own, the temporary folder's
    // folder of ours when it is the user's alone, else one in the user's
    // configuration folder; an unsafe folder is never used, nor changed.
    enum class TmpFolder
    {
        Absent,
        Private,
        OpenMode,
        OtherOwner,
        Symlink
    };
    struct Case
    {
        const char* what;
        const char* runtimeDir; // nullptr: unset; "open": a folder others may enter
        TmpFolder tmp;
        bool fallbackUnsafe; // the configuration folder's folder exists, others may enter
        const char* expected; // "tmp", "config" or "" (no safe place at all)
    };
    const Case cases[] = {
        { "unset, no folder yet", nullptr, TmpFolder::Absent, false, "tmp" },
        { "unset, our folder", nullptr, TmpFolder::Private, false, "tmp" },
        { "runtime folder others may enter", "open", TmpFolder::Absent, false, "tmp" },
        { "relative runtime folder", "relative/dir", TmpFolder::Private, false, "tmp" },
        { "unset, folder mode 0755", nullptr, TmpFolder::OpenMode, false, "config" },
        { "unset, another user's folder", nullptr, TmpFolder::OtherOwner, false, "config" },
        { "unset, a link to a private folder", nullptr, TmpFolder::Symlink, false, "config" },
        { "runtime folder others may enter, folder mode 0755", "open", TmpFolder::OpenMode, false, "config" },
        { "no safe folder anywhere", nullptr, TmpFolder::OpenMode, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder tmpBase("qvtest-tmpdir");
        qvtest::TempFolder config("qvtest-config");
        qvtest::ScopedEnv tmpEnv("TMPDIR", tmpBase.path());
        qvtest::ScopedEnv configEnv("XDG_CONFIG_HOME", config.path());
        qvtest::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", "");
        if (c.runtimeDir == nullptr)
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", juce::String(c.runtimeDir) == "open" ? openDir.path().toRawUTF8() : c.runtimeDir, 1);

        const auto tmpFolder = tmpBase.path() + "/QVPlatformUpdater-" + uid;
        const auto settingsFolder = config.file().getChildFile("DI Reroredo Zazodod");
        const auto configFolder = settingsFolder.getChildFile("instance-" + juce::SystemStats::getComputerName());
        mode_t tmpMode = 0700;
        switch (c.tmp)
        {
            case TmpFolder::Absent: break;
            case TmpFolder::Private: ASSERT_EQ(mkdir(tmpFolder.toRawUTF8(), 0700), 0); break;
            case TmpFolder::OpenMode:
                ASSERT_EQ(mkdir(tmpFolder.toRawUTF8(), 0700), 0);
                ASSERT_EQ(chmod(tmpFolder.toRawUTF8(), 0755), 0);
                tmpMode = 0755;
                break;
            case TmpFolder::OtherOwner:
                ASSERT_EQ(mkdir(tmpFolder.toRawUTF8(), 0700), 0);
                if (chown(tmpFolder.toRawUTF8(), getuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)) != 0)
                    GTEST_SKIP() << "cannot give a folder to another user here";
                break;
            case TmpFolder::Symlink:
                ASSERT_EQ(symlink(privateDir.path().toRawUTF8(), tmpFolder.toRawUTF8()), 0);
                break;
        }
        if (c.fallbackUnsafe)
        {
            ASSERT_TRUE(configFolder.createDirectory());
            ASSERT_EQ(chmod(configFolder.getFullPathName().toRawUTF8(), 0755), 0);
        }

        const juce::String expected = juce::String(c.expected) == "tmp"      ? tmpFolder + "/instance"
                                      : juce::String(c.expected) == "config" ? configFolder.getFullPathName() + "/instance"
                                                                             : juce::String();
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), expected);
        EXPECT_EQ(InstanceLock::LockPath(), expected.isEmpty() ? juce::String() : expected + ".lock");
        if (expected.isNotEmpty())
        {
            struct stat info;
            ASSERT_EQ(lstat(expected.upToLastOccurrenceOf("/", false, false).toRawUTF8(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u) << "the folder used is the user's alone";
            EXPECT_EQ(info.st_uid, getuid());
        }
        if (c.tmp == TmpFolder::OpenMode)
        {
            struct stat info;
            ASSERT_EQ(lstat(tmpFolder.toRawUTF8(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, tmpMode) << "an unsafe folder is left as it is";
        }
        if (c.tmp == TmpFolder::Symlink)
        {
            EXPECT_EQ(juce::File(privateDir.path()).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        }
    }
}

class ChannelTest : public ::testing::Test
{
protected:
    void SetUp() override { chmod(m_runtime.path().toRawUTF8(), 0700); }

    qvtest::TempFolder m_runtime { "qvtest-rt" };
    qvtest::ScopedEnv m_env { "XDG_RUNTIME_DIR", m_runtime.path() };
    juce::StringArray m_received;
};

TEST_F(ChannelTest, CommandLinesReachTheReceiverOnTheMessageThread)
{
    EXPECT_FALSE(SingleInstanceChannel::SendToRunningInstance("nobody listens"));

    bool onMessageThread = true;
    auto channel = std::make_unique<SingleInstanceChannel>([&](const juce::String& text) {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        m_received.add(text);
    });
    ASSERT_TRUE(channel->StartListening());

    const juce::String lines[] = { "--open \"my file\"", "", juce::String::fromUTF8("caf\xc3\xa9 \xe2\x82\xac") };
    for (const auto& line : lines)
        EXPECT_TRUE(SingleInstanceChannel::SendToRunningInstance(line));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_received.size() == 3; }, qvtest::kEventWaitMs));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_received[i], lines[i]);
    EXPECT_TRUE(onMessageThread);

    // Too long a command line is cut, not refused.
    m_received.clear();
    EXPECT_TRUE(SingleInstanceChannel::SendToRunningInstance(juce::String::repeatedString("x", 100000)));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_received.size() == 1; }, qvtest::kEventWaitMs));
    EXPECT_EQ(m_received[0].length(), SingleInstanceChannel::kMaxMessageBytes);

    const auto path = SingleInstanceChannel::SocketPath();
    channel.reset();
    EXPECT_FALSE(juce::File(path).exists()) << "the socket is removed with the channel";
    EXPECT_FALSE(SingleInstanceChannel::SendToRunningInstance("gone"));
}

TEST_F(ChannelTest, InstanceLockIsOneHolderPerRuntimeFolder)
{
    EXPECT_EQ(InstanceLock::LockPath(), m_runtime.path() + "/QVPlatformUpdater.instance.lock");
    auto first = std::make_unique<InstanceLock>();
    ASSERT_TRUE(first->Acquire());
    EXPECT_TRUE(first->Acquire()) << "taking it again keeps it";

    InstanceLock second;
    EXPECT_FALSE(second.Acquire()) << "a second holder in the same runtime folder";
    {
        // Another session (or another test run) has a runtime folder of its own.
        qvtest::TempFolder otherRuntime("qvtest-rt-other");
        chmod(otherRuntime.path().toRawUTF8(), 0700);
        qvtest::ScopedEnv env("XDG_RUNTIME_DIR", otherRuntime.path());
        InstanceLock elsewhere;
        EXPECT_TRUE(elsewhere.Acquire());
    }

    first.reset();
    EXPECT_TRUE(second.Acquire()) << "the lock ends with its holder";
}

TEST_F(ChannelTest, StaleSocketOfAnEndedInstanceIsReplaced)
{
    // A socket file left behind by an instance that crashed.
    const auto path = SingleInstanceChannel::SocketPath();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toRawUTF8(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);

    SingleInstanceChannel channel([&](const juce::String& text) { m_received.add(text); });
    ASSERT_TRUE(channel.StartListening());
    EXPECT_TRUE(SingleInstanceChannel::SendToRunningInstance("after a crash"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_received.size() == 1; }, qvtest::kEventWaitMs));
    EXPECT_EQ(m_received[0], "after a crash");
}
} // namespace
