#pragma once
// Hands the command line of a second start of the tool to the running instance.
// The instance lock below decides which process runs (the framework's own lock
// is one file in /var/tmp for the whole machine, and on this platform it does
// not pass the second start's command line on); the running instance listens
// on a Unix-domain socket of the user's own and the second start writes its
// command line there before it ends.
//
// Socket: $XDG_RUNTIME_DIR/QVPlatformUpdater.instance; without a runtime
// folder of the user's own, $TMPDIR (default /tmp)/QVPlatformUpdater-<uid>/
// instance in a folder only the user may enter; and when that folder is not
// the user's alone (another owner, or others may enter it), it is never used:
// the socket goes to <settings folder>/instance-<host>/instance, a folder only
// the user may enter. Only peers of the same user are listened to.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// Decides which process of the user is the running instance: the one that
// holds a lock on a file beside the instance socket (the socket's path with
// ".lock" added). The lock belongs to the user's session, not to the machine,
// so other users (and test runs with a runtime folder of their own) do not see
// it; it ends with the process that holds it.
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock now. Without any safe place for
    // the lock file (see SocketPath) the tool runs without one, which is logged.
    bool Acquire();

    // The lock file's path; empty when no safe place exists.
    static juce::String LockPath();

private:
    int m_fd = -1;
};

class SingleInstanceChannel : private juce::Thread
{
public:
    using Receiver = std::function<void(const juce::String& commandLine)>;

    // Longest command line passed on; anything longer is cut.
    static constexpr int kMaxMessageBytes = 64 * 1024;

    // `receiver` is called on the message thread for every command line received.
    explicit SingleInstanceChannel(Receiver receiver);
    ~SingleInstanceChannel() override;

    // Binds the socket (replacing a stale one) and starts listening.
    bool StartListening();
    bool IsListening() const { return m_listenFd >= 0; }

    // The socket's path; empty when no safe place exists.
    static juce::String SocketPath();

    // Second start: sends the command line to the running instance. False when
    // nobody listens or the path is not safe.
    static bool SendToRunningInstance(const juce::String& commandLine, int timeoutMs = 2000);

private:
    void run() override;
    void ServeConnection(int fd);

    std::shared_ptr<Receiver> m_receiver;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd that wakes the listening thread to stop
    juce::String m_path;

    JUCE_DECLARE_NON_COPYABLE(SingleInstanceChannel)
};
