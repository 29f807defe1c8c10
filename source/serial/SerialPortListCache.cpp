/*
 * Keeps the last USB serial port list for one device root, using an inotify descriptor opened once
 * and a single watch on that root's dev folder. Each getAllSerialPorts call reads the root (a new
 * one drops the watch and the kept list), drains pending notifications and watches again when the
 * watch is gone. It then returns the kept list only while that list is valid, unchanged and
 * younger than the relist interval; otherwise it lists anew. Now gives milliseconds from the
 * injected clock or from the steady clock.
 */
#include "serial/SerialPortListCache.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace
{
// A node made, removed or renamed in the dev folder, or the folder itself gone.
constexpr juce::uint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
} // namespace

SerialPortListCache::SerialPortListCache(std::function<juce::int64()> clock) : m_clock(std::move(clock))
{
    // Non-blocking, so the reads in DrainChanges stop once nothing is pending; if this call fails,
    // m_fd stays negative and every call lists the ports.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

SerialPortListCache::~SerialPortListCache()
{
    if (m_fd >= 0)
        close(m_fd);
}

juce::int64 SerialPortListCache::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SerialPortListCache::Watch(const juce::String& root)
{
    if (m_fd < 0)
        return;
    const auto devFolder = juce::File(root).getChildFile("dev").getFullPathName();
    // Returns -1 when the folder can't be watched (for root /r, the folder /r/dev), which keeps
    // the list invalid and makes the next call try again.
    m_watch = inotify_add_watch(m_fd, devFolder.toRawUTF8(), kWatchMask);
}

void SerialPortListCache::Unwatch()
{
    if (m_fd >= 0 && m_watch >= 0)
        inotify_rm_watch(m_fd, m_watch);
    m_watch = -1;
}

bool SerialPortListCache::DrainChanges()
{
    if (m_fd < 0)
        return true;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;)
    {
        const auto got = read(m_fd, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        changed = true;
        // Each event is its header plus len name bytes: a 16-byte header followed by a 16-byte
        // name puts the next event at offset 32.
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;)
        {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof(event));
            // The folder was removed or its file system unmounted: watch it again
            // on the next call.
            if ((event.mask & IN_IGNORED) != 0 && event.wd == m_watch)
                m_watch = -1;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    return changed;
}

std::vector<SerialPort::PortEntry> SerialPortListCache::getAllSerialPorts(juce::String* errorLog, bool* failed)
{
    const auto rootFolder = SerialPort::deviceRoot();
    const auto root = rootFolder.getFullPathName();
    if (root != m_root)
    {
        Unwatch();
        m_root = root;
        m_bValid = false;
    }
    // Changes are read before the list is made: one that comes in while it is
    // being made has the next call list the ports again.
    const bool changed = DrainChanges();
    if (m_watch < 0)
    {
        m_bValid = false;
        Watch(root);
    }

    // Listed at 1000 ms with no change since, a call at 2500 returns the kept list and a call at
    // 3000 lists again.
    if (m_bValid && !changed && Now() - m_tListed < kRelistIntervalMs)
    {
        if (failed != nullptr)
            *failed = false;
        return m_ports;
    }

    bool listFailed = false;
    auto ports = SerialPort::getAllSerialPorts(rootFolder, errorLog, &listFailed);
    if (failed != nullptr)
        *failed = listFailed;
    // A failed listing or a missing watch leaves m_ports as it was and marks it invalid.
    m_bValid = !listFailed && m_watch >= 0;
    if (m_bValid)
    {
        m_ports = ports;
        m_tListed = Now();
    }
    return ports;
}

juce::StringPairArray SerialPortListCache::getSerialPortPaths(juce::String* errorLog, bool* failed)
{
    return SerialPort::toPortPaths(getAllSerialPorts(errorLog, failed));
}
