/*
 * Keeps a mutex-guarded, time-stamped list of wire events. add stamps each event with milliseconds
 * since construction or the last clear and wakes any waiters through a condition variable. The
 * readers copy or filter the list under the same lock. The waitFor family blocks on that condition
 * until a predicate over all events so far holds or the time runs out. printable and dump render
 * events as text for logs.
 */
#include "sim/WireRecord.h"

#include <cstdio>

namespace qvsim
{
WireRecord::WireRecord() : m_start(std::chrono::steady_clock::now()) {}

void WireRecord::add(const std::string& source, WireKind kind, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stamp is taken under the lock, so stamps rise in list order and never mix with a
        // concurrent clear's new start.
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - m_start;
        m_events.push_back({elapsed.count(), source, kind, text});
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once.
    m_changed.notify_all();
}

std::vector<WireEvent> WireRecord::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::string> WireRecord::texts(WireKind kind, const std::string& source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& e : m_events)
        if (e.kind == kind && (source.empty() || e.source == source))
            result.push_back(e.text);
    return result;
}

size_t WireRecord::count(WireKind kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& e : m_events)
        n += e.kind == kind ? 1 : 0;
    return n;
}

bool WireRecord::waitFor(const std::function<bool(const std::vector<WireEvent>&)>& done, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before any wait and again on every wakeup. The result is its last
    // value, so a condition already met returns true at once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_events); });
}

bool WireRecord::waitForCommands(size_t wanted, int timeoutMs) const
{
    return waitFor(
        [wanted](const std::vector<WireEvent>& events)
        {
            size_t n = 0;
            for (const auto& e : events)
                n += e.kind == WireKind::Command ? 1 : 0;
            return n >= wanted;
        },
        timeoutMs);
}

bool WireRecord::waitForCommand(const std::string& text, int timeoutMs) const
{
    return waitFor(
        [&text](const std::vector<WireEvent>& events)
        {
            for (const auto& e : events)
                if (e.kind == WireKind::Command && e.text == text)
                    return true;
            return false;
        },
        timeoutMs);
}

void WireRecord::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_start = std::chrono::steady_clock::now();
}

std::string WireRecord::printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes)
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F)
        {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string WireRecord::dump() const
{
    // Indexed by WireKind's underlying value, so this order must match the enum's.
    static const char* const kindNames[] = {"command", "reply", "VIOLATION", "event"};
    std::string out;
    // events() returns a copy taken under the lock, so formatting runs without holding it.
    for (const auto& e : events())
    {
        char stamp[32];
        std::snprintf(stamp, sizeof(stamp), "%10.3f ", e.ms);
        out += stamp + e.source + " " + kindNames[static_cast<int>(e.kind)] + " " + printable(e.text) + "\n";
    }
    return out;
}
} // namespace qvsim
