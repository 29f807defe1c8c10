/*
 * Runs one simulated serial port on its own thread. plug() opens a pseudo-terminal master and
 * registers it in the fake USB tree. The loop in run() fires due timers, writes queued replies to
 * the master, reads the tool's bytes and hands them to the device hooks. Other threads reach the
 * thread only through the m_mutex-guarded queues (m_out, m_timers) and the eventfd, which send(),
 * after() and unplug() signal so that ppoll returns early. With a byte rate set, both directions
 * move in pieces of about 2 ms of line time. An unplug from another thread is handed to the
 * thread, which closes the master and notifies m_closed before the caller removes the tree entry.
 */
#include "sim/SimPort.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace qvsim
{
namespace
{
using Clock = SimPort::Clock;

// The line-speed limit moves bytes in pieces of about 2 ms of line time.
size_t pieceBytes(double rate)
{
    // Each piece is at least one byte, so slow rates still make progress. At 11520 bytes/s, 11520
    // * 0.002 = 23.04 floors to 23 bytes; at 300 bytes/s the product 0.6 is raised to 1.
    return static_cast<size_t>(std::max(1.0, std::floor(rate * 0.002)));
}

Clock::duration lineTime(size_t bytes, double rate)
{
    // Line time is bytes divided by rate, converted to clock ticks: 23 bytes at 11520 bytes/s is
    // about 2.0 ms. Callers pass only a positive rate.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(bytes) / rate));
}

// Where the next piece starts. While bytes keep waiting to cross, pieces follow
// each other back to back: a late wake-up of the thread is caught up (up to
// 200 ms of it). After an idle line the piece starts now.
Clock::time_point lineStart(Clock::time_point freeAt, Clock::time_point now, bool continuous)
{
    // Example, continuous with freeAt 50 ms in the past: the start is now - 50 ms, so a 2 ms piece
    // is already due and goes at once. With freeAt 300 ms back, the start is clamped to now - 200
    // ms.
    return continuous ? std::max(freeAt, now - std::chrono::milliseconds(200)) : std::max(freeAt, now);
}
} // namespace

SimPort::SimPort(std::string name, SimDevice& device, fakeusb::FakeUsbTree& tree, PortIdentity identity)
    : m_name(std::move(name)),
      m_device(device),
      m_tree(tree),
      m_identity(std::move(identity)),
      m_record(std::make_shared<WireRecord>())
{
    // Non-blocking counter: each wake() adds 1, and the thread drains it after ppoll.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Holding the lock while the thread starts keeps run() at its opening lock until m_threadId is
    // set, so onPortThread() is correct from the thread's first step.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
}

SimPort::~SimPort()
{
    // stop() joins the thread before the eventfd it polls is closed.
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void SimPort::stop()
{
    // A second stop() finds the thread already joined and returns here.
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true; // no timer of the port's may plug it again now
    }
    // Called from this thread, not the port's, unplug() waits for the running loop to close the
    // master; m_stop is set only afterwards so the loop is still there to serve that request.
    unplug();
    m_stop = true;
    // Makes ppoll return now rather than at its deadline of up to 200 ms.
    wake();
    m_thread.join();
}

void SimPort::wake()
{
    const uint64_t one = 1;
    // A missed wake-up still ends at the thread's next deadline, at most 200 ms away.
    [[maybe_unused]] const auto ignored = ::write(m_wakeFd, &one, sizeof(one));
}

bool SimPort::plug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Plugging twice reports success without doing anything; once stop() has begun, plugging
        // is refused.
        if (m_plugged)
            return true;
        if (m_stopping)
            return false;

        // Each plug gets a new master, later made non-blocking and close-on-exec; the slave name
        // is read with ptsname_r into a 128-byte buffer.
        const int fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0)
            return false;
        char slave[128] = {};
        if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, slave, sizeof(slave)) != 0)
        {
            ::close(fd);
            return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);

        // A fresh USB ACM port comes up cooked at 9600 baud; so does ours, so
        // that a tool which forgets to configure the port is caught.
        termios settings{};
        if (tcgetattr(fd, &settings) == 0)
        {
            cfsetispeed(&settings, B9600);
            cfsetospeed(&settings, B9600);
            tcsetattr(fd, TCSANOW, &settings);
        }

        fakeusb::PortSpec spec;
        spec.ttyName = m_identity.ttyName;
        spec.vendorId = m_identity.vendorId;
        spec.productId = m_identity.productId;
        spec.shape = m_identity.shape;
        spec.nodeTarget = slave;
        spec.busId = m_identity.usbPath;
        // A socket held by another plugged port is refused before the tree is changed; only the
        // pty is closed.
        if (m_tree.isUsbDeviceInUse(spec))
        {
            m_record->add(m_name, WireKind::Event, "socket " + m_identity.usbPath + " in use: not plugged");
            ::close(fd);
            return false;
        }
        if (!m_tree.addPort(spec))
        {
            m_tree.removePort(spec.ttyName);
            ::close(fd);
            return false;
        }

        m_fd = fd;
        m_slavePath = slave;
        m_plugged = true;
        // The identity used for this plug is kept apart, so unplug() removes the right tree entry
        // even after setIdentity() has changed m_identity.
        m_pluggedIdentity = m_identity;
        m_record->add(m_name, WireKind::Event, "plugged " + m_identity.ttyName + " -> " + m_slavePath);
    }
    // onPlugged is queued as a zero-delay timer rather than called here, so it runs on the port's
    // thread and outside m_mutex, as the other hooks do.
    after(0, [this] { m_device.onPlugged(*this); });
    return true;
}

void SimPort::unplug()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_plugged)
        return;
    // Clearing m_plugged first makes send() drop new bytes at once, even before the master is
    // closed.
    m_plugged = false;
    m_record->add(m_name, WireKind::Event, "unplugged " + m_pluggedIdentity.ttyName);

    // The master closes first, so that once the entry has left the tree the
    // tool's descriptor is dead too.
    if (onPortThread())
    {
        // On the port's thread the close happens here; the lock is released before onUnplugged so
        // the hook may call send() or plug() without blocking on m_mutex.
        closeMaster();
        m_tree.removePort(m_pluggedIdentity.ttyName);
        lock.unlock();
        m_device.onUnplugged(*this);
        return;
    }
    // From another thread, run() does the close on its next round; the wait also ends once the
    // thread has been joined.
    m_closeRequested = true;
    wake();
    m_closed.wait(lock, [this] { return m_fd < 0 || !m_thread.joinable(); });
    m_tree.removePort(m_pluggedIdentity.ttyName);
}

void SimPort::closeMaster()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resets the connection state: queued writes are dropped unrecorded, pending input is
    // discarded, and the continuity flags are cleared so the next connection's pacing starts idle.
    // Timers are kept.
    m_fd = -1;
    m_closeRequested = false;
    m_slavePath.clear();
    m_out.clear();
    m_inPending.clear();
    m_clientOpen = false;
    m_hangup = false;
    m_outPieceSize = 0;
    m_outContinuous = false;
    m_outBlocked = false;
    m_inContinuous = false;
    // Releases unplug() callers waiting on another thread.
    m_closed.notify_all();
}

bool SimPort::isPlugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

std::string SimPort::slavePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slavePath;
}

juce::File SimPort::devNode() const
{
    // Uses the current identity, which after setIdentity() may differ from the one that was
    // plugged.
    return m_tree.devNode(identity().ttyName);
}

void SimPort::setIdentity(const PortIdentity& identity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identity = identity;
}

PortIdentity SimPort::identity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_identity;
}

void SimPort::send(const std::string& bytes, int delayMs)
{
    // Empty sends are ignored and not recorded.
    if (bytes.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_plugged)
        {
            m_record->add(m_name, WireKind::Event, "dropped (unplugged): " + bytes);
            return;
        }
        // Negative delays count as zero. Example: send(a, 50) then send(b, 0) gives b the due time
        // of a, so b leaves after a.
        auto due = Clock::now() + std::chrono::milliseconds(std::max(0, delayMs));
        // Writes leave in the order of the calls, whatever their delays.
        if (!m_out.empty())
            due = std::max(due, m_out.back().due);
        m_out.push_back({due, bytes, false});
    }
    wake();
}

void SimPort::after(int delayMs, std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Timers are queued whether plugged or not; runDueTimers picks them in due order.
        m_timers.push_back({Clock::now() + std::chrono::milliseconds(std::max(0, delayMs)), std::move(fn)});
    }
    wake();
}

void SimPort::setBytesPerSecond(double rate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A zero or negative rate turns pacing off.
    m_rate = rate > 0.0 ? rate : 0.0;
}

double SimPort::bytesPerSecond() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate;
}

void SimPort::setCheckLineSettings(bool check)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkLineSettings = check;
}

std::shared_ptr<WireRecord> SimPort::recordPtr() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

void SimPort::setRecord(std::shared_ptr<WireRecord> record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null record is ignored, so m_record is never null.
    if (record)
        m_record = std::move(record);
}

void SimPort::recordCommand(const std::string& text)
{
    // recordPtr() reads the record under the lock; the add itself happens outside it.
    recordPtr()->add(m_name, WireKind::Command, text);
}

void SimPort::recordViolation(const std::string& text)
{
    recordPtr()->add(m_name, WireKind::Violation, text);
}

void SimPort::note(const std::string& text)
{
    recordPtr()->add(m_name, WireKind::Event, text);
}

void SimPort::runDueTimers()
{
    // Runs one due timer per pass, earliest first, with ties going to the timer added first. The
    // lock is released around fn so a timer may call send(), after() or plug(). A zero-delay timer
    // added by fn is picked up in the same loop.
    for (;;)
    {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto now = Clock::now();
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->due <= now && (due == m_timers.end() || it->due < due->due))
                    due = it;
            if (due == m_timers.end())
                return;
            fn = std::move(due->fn);
            m_timers.erase(due);
        }
        fn();
    }
}

Clock::time_point SimPort::nextDeadline(Clock::time_point now) const
{
    // The loop sleeps at most 200 ms.
    auto next = now + std::chrono::milliseconds(200);
    for (const auto& t : m_timers)
        next = std::min(next, t.due);
    if (!m_out.empty() && !m_outBlocked) // blocked: woken by POLLOUT instead
        next = std::min(next, m_outPieceSize > 0 ? m_outPieceDue : m_out.front().due);
    if (!m_inPending.empty())
        next = std::min(next, m_inDue);
    // A closed tool side is probed again every 5 ms.
    if (m_hangup)
        next = std::min(next, now + std::chrono::milliseconds(5));
    return next;
}

void SimPort::pumpOutput(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_fd >= 0 && !m_out.empty() && m_out.front().due <= now)
    {
        auto& item = m_out.front();
        // While the tool's side is closed, due items are dropped and recorded, not kept for later.
        if (m_hangup)
        {
            m_record->add(m_name, WireKind::Event, "dropped (port closed): " + item.bytes);
            m_out.pop_front();
            continue;
        }
        // A reply is recorded once, when the item is first taken up for writing, not when it is
        // queued or finished.
        if (!item.started)
        {
            item.started = true;
            m_record->add(m_name, WireKind::Reply, item.bytes);
        }

        size_t length = item.bytes.size();
        if (m_rate > 0.0)
        {
            // Example at 11520 bytes/s: a 50-byte reply goes out as pieces of 23, 23 and 4 bytes.
            // Each is written once its line time (about 2 ms, then 2 ms, then 0.35 ms) has passed
            // since the previous piece ended.
            if (m_outPieceSize == 0)
            {
                m_outPieceSize = std::min(item.bytes.size(), pieceBytes(m_rate));
                m_outPieceDue = lineStart(m_outFreeAt, now, m_outContinuous) + lineTime(m_outPieceSize, m_rate);
            }
            // Not yet time: the piece's size and due time are kept, so the next round resumes the
            // same piece.
            if (now < m_outPieceDue)
                return;
            length = m_outPieceSize;
        }

        // Unpaced, the whole remainder is offered at once, and the pty may take only part of it.
        const auto written = ::write(m_fd, item.bytes.data(), length);
        // Set only on EAGAIN. It keeps nextDeadline from waking for this item, while run() asks
        // ppoll for POLLOUT instead.
        m_outBlocked = written < 0 && errno == EAGAIN;
        if (written < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                return; // the tool is not reading: wait until there is room
            m_out.pop_front(); // EIO: the tool is gone; the bytes go nowhere
            m_outPieceSize = 0;
            continue;
        }
        // A partial write leaves the rest in the item.
        item.bytes.erase(0, static_cast<size_t>(written));
        if (m_rate > 0.0)
        {
            // The next piece starts where this one ended on the line, not when it was written.
            m_outFreeAt = m_outPieceDue;
            m_outPieceSize = 0;
        }
        if (item.bytes.empty())
            m_out.pop_front();
        else if (m_rate <= 0.0)
        {
            m_outBlocked = true; // the slave's buffer is full: wait for room
            return;
        }
        // The line stays continuous only while another item is already due, so pieces follow back
        // to back through lineStart.
        m_outContinuous = !m_out.empty() && m_out.front().due <= now;
    }
    // An empty queue or an item due later marks the line idle, so the next piece starts from now
    // instead of catching up.
    if (m_out.empty() || m_out.front().due > now)
        m_outContinuous = false;
}

void SimPort::deliver(const std::string& bytes)
{
    // The first bytes after the tool's side opened, or after a hang-up cleared m_clientOpen,
    // trigger the line settings check, so it runs once per session.
    if (!m_clientOpen)
    {
        m_clientOpen = true;
        checkLineSettings();
    }
    m_device.onBytes(*this, bytes.data(), bytes.size());
}

void SimPort::clientClosed()
{
    // Repeated EIO reads while the side is closed report the close only once.
    if (m_hangup)
        return;
    m_hangup = true;
    m_clientOpen = false;
    note("the tool closed the port");
    m_device.onClientClosed(*this);
}

void SimPort::pumpInput(Clock::time_point now, bool readable, bool hangup)
{
    // Rate and fd are copied under the lock; the device hook is then called without holding it.
    double rate = 0.0;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        rate = m_rate;
        fd = m_fd;
    }
    if (fd < 0)
        return;

    // A paced chunk waiting for its line time is handed over first, and nothing new is read until
    // it has been.
    if (!m_inPending.empty())
    {
        if (now < m_inDue)
            return;
        const std::string bytes = std::move(m_inPending);
        m_inPending.clear();
        deliver(bytes);
        return; // the device may have unplugged; look again next round
    }
    if (!readable && !hangup)
        return;

    char buffer[4096];
    // Paced reads take at most one piece, so at 11520 bytes/s only 23 bytes are read per round.
    const size_t wanted = rate > 0.0 ? std::min(sizeof(buffer), pieceBytes(rate)) : sizeof(buffer);
    const auto got = ::read(fd, buffer, wanted);
    if (got < 0)
    {
        if (errno == EIO)
            clientClosed(); // not open yet, or closed: wait for the tool to come back
        return;
    }
    if (got == 0)
        return;
    // Data read means the tool's side is open again.
    m_hangup = false;
    const std::string bytes(buffer, static_cast<size_t>(got));
    if (rate <= 0.0)
    {
        deliver(bytes);
        return;
    }
    m_inPending = bytes;
    // Example: 23 bytes read on a continuous line just after m_inFreeAt get m_inDue = m_inFreeAt +
    // 2.0 ms, so back-to-back reads reach the device at the line rate.
    m_inDue = lineStart(m_inFreeAt, now, m_inContinuous) + lineTime(bytes.size(), rate);
    m_inFreeAt = m_inDue;
    m_inContinuous = bytes.size() == wanted; // more was probably waiting
}

void SimPort::checkLineSettings()
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Switched off with setCheckLineSettings(false).
        if (!m_checkLineSettings)
            return;
        fd = m_fd;
    }
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        return;

    std::string problems;
    // The problems found are joined with commas into a single violation entry.
    auto problem = [&problems](const char* text) { problems += problems.empty() ? text : std::string(", ") + text; };
    const auto ispeed = cfgetispeed(&t);
    // An input speed of B0 is accepted too, since termios then takes the input speed to equal the
    // output speed.
    if (cfgetospeed(&t) != B115200 || (ispeed != B115200 && ispeed != B0))
        problem("speed not 115200");
    if ((t.c_cflag & CSIZE) != CS8)
        problem("not 8 data bits");
    if (t.c_cflag & PARENB)
        problem("parity on");
    if (t.c_cflag & CSTOPB)
        problem("2 stop bits");
    if (t.c_cflag & CRTSCTS)
        problem("RTS/CTS flow control");
    if (t.c_iflag & (IXON | IXOFF))
        problem("XON/XOFF flow control");
    if (t.c_lflag & ICANON)
        problem("line editing (ICANON)");
    if (t.c_lflag & (ECHO | ECHONL))
        problem("echo");
    if (t.c_lflag & (ISIG | IEXTEN))
        problem("control characters interpreted (ISIG/IEXTEN)");
    if (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IGNBRK | BRKINT | PARMRK))
        problem("input translation");
    if (t.c_oflag & OPOST)
        problem("output processing (OPOST)");
    if (!problems.empty())
        recordViolation("line settings: " + problems);
}

void SimPort::run()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex); // wait for the constructor
    }
    // Each round runs the timers, a pending close request, output and due paced input, then one
    // ppoll until the next deadline, a wake or activity on the master.
    while (!m_stop)
    {
        runDueTimers();

        bool wantUnplugHook = false;
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A close requested by unplug() from another thread happens here under the lock;
            // onUnplugged runs after the lock is released.
            if (m_closeRequested)
            {
                closeMaster();
                wantUnplugHook = true;
            }
            fd = m_fd;
        }
        if (wantUnplugHook)
            m_device.onUnplugged(*this);

        auto now = Clock::now();
        if (fd >= 0)
        {
            pumpOutput(now);
            // With neither flag set, this only hands over a pending paced chunk whose time has
            // come; new reads wait until after ppoll.
            pumpInput(now, false, false);
        }

        bool wantWrite = false;
        Clock::time_point deadline;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            fd = m_fd;
            now = Clock::now();
            // POLLOUT is asked for only when a write could happen now: an unpaced due item, or a
            // paced piece whose time has passed.
            wantWrite = fd >= 0 && !m_hangup && !m_out.empty() && m_out.front().due <= now
                        && (m_rate <= 0.0 || (m_outPieceSize > 0 && m_outPieceDue <= now));
            deadline = nextDeadline(now);
        }
        // While the tool's side is closed the master reports a hang-up at once:
        // look again every few milliseconds instead of spinning.
        const bool watchMaster = fd >= 0 && !m_hangup && (m_inPending.empty() || wantWrite);

        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, 0, 0}};
        // While a paced chunk is pending, POLLIN is not asked for, so reading waits until the
        // chunk is delivered.
        if (watchMaster)
            fds[1].events = static_cast<short>((m_inPending.empty() ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
        // The wait ends at the deadline itself, to the microsecond: a paced
        // piece of a few bytes lasts well under a millisecond on the line, and
        // a wait rounded to whole milliseconds would stretch every short reply.
        const auto waitUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        // A deadline already past gives a zero timeout, so ppoll only checks and returns.
        const long long us = std::clamp<long long>(waitUs, 0, 200000);
        const timespec timeout { static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000) };
        ::ppoll(fds, watchMaster ? 2 : 1, &timeout, nullptr);

        if (fds[0].revents & POLLIN)
        {
            uint64_t count = 0;
            // Draining the eventfd counter lets the next ppoll block again.
            [[maybe_unused]] const auto ignored = ::read(m_wakeFd, &count, sizeof(count));
        }
        // Unplugged: only timers and wakes matter.
        if (fd < 0)
            continue;

        now = Clock::now();
        if (m_hangup)
        {
            // Has the tool opened its side again?
            pollfd probe{fd, POLLIN, 0};
            // The probe does not wait; once POLLHUP is gone, the next round watches the master
            // again.
            if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP))
                m_hangup = false;
            continue;
        }
        const bool readable = watchMaster && (fds[1].revents & POLLIN);
        const bool hangup = watchMaster && (fds[1].revents & (POLLHUP | POLLERR));
        // New bytes are read only when no paced chunk is waiting.
        if (m_inPending.empty())
            pumpInput(now, readable, hangup);
    }
}
} // namespace qvsim
