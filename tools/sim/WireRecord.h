#pragma once
// A time-stamped, thread-safe record of everything that crossed a simulated
// port: each command the simulator understood, each reply it wrote, each
// protocol violation it caught and a few notable events (plug, unplug, the tool
// closing its side, a fault that was applied).
//
// Several ports may share one record (a rig that swaps the pedal for its
// bootloader), so the events of both devices stand in one timeline; each event
// names the port it came from.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qvsim
{
enum class WireKind
{
    Command,   // a complete command as received, without any CR LF
    Reply,     // bytes the simulator wrote, exactly as written
    Violation, // something the real device would never accept or never get
    Event      // plug, unplug, client closed, fault applied, ...
};

struct WireEvent
{
    double ms = 0.0;    // milliseconds since the record was made (or cleared)
    std::string source; // the port's name ("pedal", "bootloader")
    WireKind kind = WireKind::Event;
    std::string text;
};

class WireRecord
{
public:
    WireRecord();

    void add(const std::string& source, WireKind kind, const std::string& text);

    std::vector<WireEvent> events() const;
    // The texts of one kind, in order; an empty source means every source.
    std::vector<std::string> texts(WireKind kind, const std::string& source = {}) const;
    std::vector<std::string> commands() const { return texts(WireKind::Command); }
    std::vector<std::string> replies() const { return texts(WireKind::Reply); }
    std::vector<std::string> violations() const { return texts(WireKind::Violation); }
    size_t count(WireKind kind) const;

    // Blocks until `done` (called under the record's lock with all events so
    // far) returns true or the time runs out. Returns the last result.
    bool waitFor(const std::function<bool(const std::vector<WireEvent>&)>& done, int timeoutMs) const;
    bool waitForCommands(size_t count, int timeoutMs) const;
    bool waitForCommand(const std::string& text, int timeoutMs) const;

    void clear();

    // Renders bytes for a log: CR as \r, LF as \n, other controls as \xNN.
    static std::string printable(const std::string& bytes);
    // All events, one per line ("  12.345 pedal command Version").
    std::string dump() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_start;
    std::vector<WireEvent> m_events;
};
} // namespace qvsim
