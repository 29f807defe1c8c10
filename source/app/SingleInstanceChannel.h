#pragma once
// Hands the command line of a second start of the tool to the running instance.
// The instance lock below decides which process runs (the framework's own lock
// is one file in /var/tmp for the whole machine, and on this platform it does
// not pass the second start's command line on); the running instance listens
// on a Unix-domain socket of the user's own and the second start writes its
// command line there before it ends.
//
// Both live in one folder: <settings folder>/instance-<host>/ ("instance.lock"
// and "instance"), a folder only the user may enter. Its place follows the
// settings file and nothing else, so every start of the user's (from the
// desktop or a shell, whatever XDG_RUNTIME_DIR or TMPDIR say) meets the same
// lock; the host's name keeps apart machines that share the home folder. A
// folder there that is not the user's alone (a link, another owner, open to
// others) is never used: the tool then does not start and says why. Only
// peers of the same user are listened to or written to.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace InstanceFolder
{
struct Place
{
    juce::String folder;  // the folder of the lock and the socket; empty when unsafe
    juce::String problem; // why there is no safe place, for the user
};
// Finds (and makes, for the user alone) the instance folder.
Place Find();
} // namespace InstanceFolder

// Decides which process of the user is the running instance: the one that
// holds a lock on "instance.lock" in the instance folder. The lock ends with
// the process that holds it.
class InstanceLock
{
public:
    enum class Result
    {
        Held,       // this process is the running instance
        OtherRuns,  // another process of the user holds it
        NoSafePlace // the instance folder is not safe: the tool must not run
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result Acquire();
    // Why the last Acquire found no safe place, for the user.
    const juce::String& Problem() const { return m_problem; }

    // The lock file's path; empty when no safe place exists.
    static juce::String LockPath();

private:
    int m_fd = -1;
    juce::String m_problem;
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
    // nobody of the user's listens or the path is not safe.
    static bool SendToRunningInstance(const juce::String& commandLine, int timeoutMs = 2000);

    // The address of the socket at `path`. A path longer than a socket address
    // holds is reached through the descriptor `folderFd` of its folder
    // (/proc/self/fd/<n>/<name>), which the caller opens with OpenFolder and
    // closes once bound or connected.
    static bool MakeAddress(const juce::String& path, struct sockaddr_un& address, int& folderFd);

private:
    void run() override;
    void ServeConnection(int fd);

    std::shared_ptr<Receiver> m_receiver;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd that wakes the listening thread to stop
    juce::String m_path;

    JUCE_DECLARE_NON_COPYABLE(SingleInstanceChannel)
};
