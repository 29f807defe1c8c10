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

    {
        qvtest::ScopedEnv env("XDG_RUNTIME_DIR", privateDir.path());
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), privateDir.path() + "/QVPlatformUpdater.instance");
    }
    {
        qvtest::ScopedEnv env("XDG_RUNTIME_DIR", openDir.path());
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), "") << "others may enter that folder";
    }
    {
        qvtest::ScopedEnv env("XDG_RUNTIME_DIR", "relative/dir");
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), "");
    }
    {
        qvtest::ScopedEnv env("XDG_RUNTIME_DIR", "");
        unsetenv("XDG_RUNTIME_DIR");
        const auto folder = "/tmp/QVPlatformUpdater-" + juce::String(static_cast<int>(getuid()));
        EXPECT_EQ(SingleInstanceChannel::SocketPath(), folder + "/instance");
        struct stat info;
        ASSERT_EQ(stat(folder.toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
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
