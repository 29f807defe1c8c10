/*
 * Runs the single-instance check with POSIX calls. InstanceFolder::Find makes or checks a private
 * folder per host under the settings folder. InstanceLock takes a non-blocking exclusive flock on
 * a file there, and SingleInstanceChannel listens on a Unix-domain socket in the same folder. The
 * instance holding the lock should call StartListening; its own thread then serves one connection
 * at a time and hands each command line to the receiver on the message thread. A second start
 * sends its command line with SendToRunningInstance. Both sides check the peer's user id, and
 * socket paths too long for a socket address are reached through /proc/self/fd.
 */
#include "app/SingleInstanceChannel.h"

#include "engine/AppCommon.h"
#include "support/AppInfo.h"
#include "support/DebugLogger.h"
#include "support/Utilities.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// A folder that only the current user can enter.
bool IsPrivateFolder(const juce::String& path)
{
    struct stat info;
    if (lstat(path.toRawUTF8(), &info) != 0)
        return false;
    // lstat checks a symlink itself, so a link fails the directory test. The mask 077 demands no
    // group or other bits: mode 0700 passes and 0750 fails.
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

// The host's name as a short file-name part (letters, digits, '.', '-', '_').
juce::String HostPart()
{
    auto name = juce::SystemStats::getComputerName()
                    .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
                    .substring(0, 32);
    // An empty result becomes "host", and one that starts with '.' gets "host" in front, so ".lan"
    // becomes "host.lan".
    return name.isEmpty() || name.startsWithChar('.') ? "host" + name : name;
}

bool FillAddress(const juce::String& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const auto bytes = path.toStdString();
    // The length must leave at least one zero byte at the end of sun_path, which the memset
    // provides; an empty path is refused.
    if (bytes.empty() || bytes.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, bytes.data(), bytes.size());
    return true;
}

constexpr const char* kSocketName = "instance";
constexpr const char* kLockName = "instance.lock";

bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd entry { fd, events, 0 };
    int result;
    // After a signal, poll is retried with the full timeout again. The result is true only when
    // the descriptor is ready, and false on timeout or error.
    do
        result = poll(&entry, 1, timeoutMs);
    while (result < 0 && errno == EINTR);
    return result > 0;
}
} // namespace

namespace InstanceFolder
{
Place Find()
{
    const auto settings = AppCommon::GetSettingsFolder();
    const auto folder = settings.getChildFile("instance-" + HostPart()).getFullPathName();
    // createDirectory also succeeds when the folder already exists.
    if (!settings.createDirectory())
        return { {}, "The folder " + settings.getFullPathName() + " can't be made." };
    // An existing folder (EEXIST) is accepted here and then judged by IsPrivateFolder, just like
    // one made now.
    if (mkdir(folder.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return { {}, "The folder " + folder + " can't be made (" + juce::String(std::strerror(errno)) + ")." };
    if (!IsPrivateFolder(folder))
        return { {},
                 folder + " is not a folder of yours alone (a link, another user's, or open to others), so it "
                          "can't keep other copies of the tool from starting. Remove it, then start the tool again." };
    return { folder, {} };
}
} // namespace InstanceFolder

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        close(m_fd); // releases the lock
}

juce::String InstanceLock::LockPath()
{
    const auto place = InstanceFolder::Find();
    return place.folder.isEmpty() ? juce::String() : place.folder + "/" + kLockName;
}

InstanceLock::Result InstanceLock::Acquire()
{
    // A second call while the lock is held returns Held without opening the file again.
    if (m_fd >= 0)
        return Result::Held;
    const auto place = InstanceFolder::Find();
    // Empty when a folder is found, so Problem reflects only this call.
    m_problem = place.problem;
    if (place.folder.isEmpty())
    {
        DebugLogger::Log("InstanceLock: no safe place for the lock: " + m_problem);
        return Result::NoSafePlace;
    }
    const auto path = place.folder + "/" + kLockName;
    // Not inherited by programs the tool starts: they would keep the lock.
    const int fd = open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        m_problem = "The lock file " + path + " can't be opened (" + juce::String(std::strerror(errno)) + ").";
        DebugLogger::Log("InstanceLock: " + m_problem);
        return Result::NoSafePlace;
    }
    int result;
    // With LOCK_NB, a lock held elsewhere fails at once instead of waiting; only EINTR is retried.
    do
        result = flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // Every other failure is reported as another instance running, and the descriptor is closed so
    // that no lock is kept.
    if (result != 0)
    {
        close(fd);
        return Result::OtherRuns;
    }
    // The descriptor stays open for the object's life; the destructor's close ends the lock.
    m_fd = fd;
    return Result::Held;
}

// The receiver is held by a shared_ptr so that calls queued for the message thread can hold only a
// weak reference to it.
SingleInstanceChannel::SingleInstanceChannel(Receiver receiver)
    : juce::Thread("SingleInstanceChannel"), m_receiver(std::make_shared<Receiver>(std::move(receiver)))
{
}

SingleInstanceChannel::~SingleInstanceChannel()
{
    signalThreadShouldExit();
    // Writing to the eventfd wakes the thread from its poll with no timeout; without that write,
    // stopThread would have to wait its full 2000 ms.
    if (m_wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wakeFd, &one, sizeof(one));
    }
    stopThread(2000);
    // The descriptors are closed only after the thread has stopped, because run polls them.
    if (m_wakeFd >= 0)
    {
        close(m_wakeFd);
        m_wakeFd = -1;
    }
    if (m_listenFd >= 0)
    {
        close(m_listenFd);
        m_listenFd = -1;
        // Only the instance that bound the socket removes its file.
        unlink(m_path.toRawUTF8());
    }
    // Command lines still queued for the message thread find no receiver.
    m_receiver.reset();
}

juce::String SingleInstanceChannel::SocketPath()
{
    const auto place = InstanceFolder::Find();
    return place.folder.isEmpty() ? juce::String() : place.folder + "/" + kSocketName;
}

bool SingleInstanceChannel::MakeAddress(const juce::String& path, sockaddr_un& address, int& folderFd)
{
    folderFd = -1;
    if (path.isEmpty())
        return false;
    // A path that fits is used as it is, and no folder descriptor is opened.
    if (FillAddress(path, address))
        return true;
    // Too long for the address (a long home folder): the same socket through
    // a descriptor of its folder, a short path that names the same node.
    folderFd = open(path.upToLastOccurrenceOf("/", false, false).toRawUTF8(),
                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    // For example, folder descriptor 7 and the name "instance" give "/proc/self/fd/7/instance". If
    // even that is too long, the descriptor is closed and false is returned.
    if (FillAddress("/proc/self/fd/" + juce::String(folderFd) + "/" + path.fromLastOccurrenceOf("/", false, false),
                    address))
        return true;
    close(folderFd);
    folderFd = -1;
    return false;
}

bool SingleInstanceChannel::StartListening()
{
    m_path = SocketPath();
    sockaddr_un address;
    int folderFd = -1;
    if (!MakeAddress(m_path, address, folderFd))
    {
        DebugLogger::Log("SingleInstanceChannel: no safe socket path");
        return false;
    }

    // SOCK_CLOEXEC keeps the listening socket from being inherited by programs the tool starts.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        if (folderFd >= 0)
            close(folderFd);
        return false;
    }

    // We hold the instance lock, so a socket left at the path is a stale one of
    // an instance that ended without cleaning up.
    struct stat info;
    // Only a socket node is unlinked; any other file at the path stays, and bind then fails.
    if (lstat(m_path.toRawUTF8(), &info) == 0 && S_ISSOCK(info.st_mode))
        unlink(m_path.toRawUTF8());

    // A backlog of 4 lets a few second starts queue while one connection is being served.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 4) == 0;
    // errno is saved before close can change it, so the logged reason is the one from bind or
    // listen.
    const int error = errno;
    if (folderFd >= 0)
        close(folderFd);
    if (!bound)
    {
        DebugLogger::Log("SingleInstanceChannel: cannot listen on " + m_path + " (" + juce::String(std::strerror(error))
                         + ")");
        close(fd);
        return false;
    }
    // Owner-only permissions on the node itself.
    chmod(m_path.toRawUTF8(), 0600);
    m_listenFd = fd;
    // The listening thread sleeps until a connection comes or this says stop.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts only after both descriptors are set, because run reads them.
    startThread();
    return true;
}

void SingleInstanceChannel::run()
{
    while (!threadShouldExit())
    {
        pollfd entries[2] { { m_listenFd, POLLIN, 0 }, { m_wakeFd, POLLIN, 0 } };
        // Without a wake-up descriptor, look for the stop request now and then.
        const int count = m_wakeFd >= 0 ? 2 : 1;
        // Timeouts, errors, and wake-ups with no pending connection all loop back to the exit
        // check.
        if (poll(entries, static_cast<nfds_t>(count), m_wakeFd >= 0 ? -1 : 100) <= 0
            || (entries[0].revents & POLLIN) == 0)
            continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Connections are served one after another on this thread, so a slow sender holds up the
        // others for up to the 2-second read deadline.
        ServeConnection(fd);
        close(fd);
    }
}

void SingleInstanceChannel::ServeConnection(int fd)
{
    ucred peer {};
    socklen_t length = sizeof(peer);
    // Peers whose credentials can't be read, or that belong to another user, are dropped unread;
    // the caller still closes the descriptor.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
    {
        DebugLogger::Log("SingleInstanceChannel: refused a peer of another user");
        return;
    }

    juce::MemoryBlock bytes;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    // Reading ends at the end of the stream, after 2 seconds in all, at the size cap, or on a stop
    // request; whatever has been read by then is passed on, even if it is empty.
    while (static_cast<int>(bytes.getSize()) < kMaxMessageBytes && !threadShouldExit())
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline || !WaitFor(fd, POLLIN, static_cast<int>(deadline - now)))
            break;
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    // The cap is checked before each read, so one 4096-byte read can overshoot it: 65000 bytes
    // plus a full read make 69096, which is cut back to 65536.
    if (static_cast<int>(bytes.getSize()) > kMaxMessageBytes)
        bytes.setSize(kMaxMessageBytes);

    const auto commandLine = SanitizeUtf8(bytes);
    std::weak_ptr<Receiver> receiver = m_receiver;
    // Delivered on the message thread; once the destructor has reset m_receiver, the weak pointer
    // fails to lock and the line is dropped.
    juce::MessageManager::callAsync([receiver, commandLine] {
        if (auto r = receiver.lock())
            (*r)(commandLine);
    });
}

bool SingleInstanceChannel::SendToRunningInstance(const juce::String& commandLine, int timeoutMs)
{
    sockaddr_un address;
    int folderFd = -1;
    if (!MakeAddress(SocketPath(), address, folderFd))
        return false;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // connect fails when nobody is listening, the usual way this returns false.
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // The folder descriptor is needed only for connect, so it is closed right after.
    if (folderFd >= 0)
        close(folderFd);
    if (fd < 0)
        return false;
    // Only the user's own running copy is told the command line.
    ucred peer {};
    socklen_t length = sizeof(peer);
    ok = ok && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
    if (ok)
    {
        // An empty command line sends nothing and counts as delivered once the peer checks pass.
        const auto bytes = commandLine.toStdString();
        size_t sent = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (ok && sent < bytes.size())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline || !WaitFor(fd, POLLOUT, static_cast<int>(deadline - now)))
            {
                ok = false;
                break;
            }
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ok = false;
            else
                sent += static_cast<size_t>(n);
        }
    }
    close(fd);
    // True only if every byte was handed to the socket before the deadline.
    return ok;
}
