#pragma once
// The shared base of our device simulators: one USB serial port made of a
// pseudo-terminal, published in a fake USB tree (tools/fakeusb) so that the
// tool, pointed at the tree with QV_DEVICE_ROOT, finds and opens it like a real
// port.
//
// What the port does for a simulator
// ----------------------------------
// - plug(): opens a new pty master (left in the cooked state a fresh USB ACM
//   port has: the tool must configure it) and adds the tree entry whose dev node
//   links to the slave. unplug(): removes the entry and closes the master, so the
//   tool's open descriptor fails as on a real unplug. Both may be called from any
//   thread, including the port's own thread (from inside SimDevice::onBytes or a
//   timer); unplug() from another thread returns once the master is closed.
// - A thread of its own (for the port's whole life, plugged or not) reads the
//   master and hands the bytes, in arrival order, to SimDevice::onBytes. Commands
//   arrive split or merged in any way: the device keeps its own parse buffer.
//   A read that fails with EIO (and a hang-up) means the tool has not opened its
//   side yet or has closed it: the thread just waits for it to come back.
// - send(bytes, delayMs): one write of the bytes to the tool, after delayMs,
//   in the order of the calls. Bytes sent while unplugged, or due while the tool
//   has its side closed, are dropped (a real device's output goes nowhere then);
//   an unplug also drops every write still waiting.
// - after(delayMs, fn): runs fn on the port's thread later (plugged or not).
// - setBytesPerSecond(rate): the optional line-speed limit, both directions
//   (0 = off, the default; 11520 emulates 115200 baud 8N1). Incoming bytes reach
//   the device only after their transmission time; outgoing bytes reach the
//   tool only after theirs.
// - The WireRecord: recordCommand / recordViolation / note add time-stamped
//   events; replies are recorded by the port itself when written.
// - The line settings check: on the first bytes after the tool opened its side,
//   the port reads the terminal settings the tool gave the slave and records a
//   violation unless they are raw 8N1 at 115200 without flow control (a real
//   serial line would otherwise corrupt or stall the exchange). A pty always
//   keeps 8N1 without RTS/CTS, whatever the tool asks for, so of the line
//   format only the speed and XON/XOFF can be seen here; the raw modes (no
//   echo, no line editing, no translation, no output processing) all can.
//
// How a device simulator plugs into it
// ------------------------------------
//   class BootloaderSim : private qvsim::SimDevice
//   {
//   public:
//       BootloaderSim(fakeusb::FakeUsbTree& tree)
//           : m_port("bootloader", *this, tree, {"ttyACM1", "03eb", "6124"}) {}
//       ~BootloaderSim() { m_port.stop(); } // before any member the thread uses goes
//   private:
//       void onBytes(qvsim::SimPort& port, const char* data, size_t size) override
//       {
//           m_parse.append(data, size);  // take every complete command, in order:
//           port.recordCommand("V#");     //   record it,
//           port.send("v1.1 ...\n\r");    //   answer it (or not),
//           port.recordViolation("...");  //   or refuse it.
//       }
//       void onUnplugged(qvsim::SimPort&) override { m_parse.clear(); }
//       std::string m_parse;
//       qvsim::SimPort m_port; // last member: its thread stops first
//   };
// onBytes and the other hooks run on the port's thread; the device guards any
// state its owner reads from other threads with its own mutex.
//
// How a rig swaps the pedal for its bootloader and back
// -----------------------------------------------------
// Each device has its own port, both in one FakeUsbTree, usually with one shared
// WireRecord (SimPort::setRecord) for a single timeline. The pedal unplugs itself
// when it receives "Update" and, after its configurable delay, calls its update
// handler on its own thread (PedalSim::setUpdateHandler); the rig's handler plugs
// the bootloader (or, for the fault "the port never appears", does nothing). The
// bootloader does the same on a reset through AIRCR: it unplugs itself and calls
// the rig's reset handler, which plugs the pedal (after
// PedalSim::setFirmwareVersion with the flashed version) when the boot bit is set,
// or plugs the bootloader again when it is not:
//
//   pedal.setUpdateHandler([&] { boot.plug(); });
//   boot.setResetHandler([&](bool bootFromFlash)
//       { if (bootFromFlash) { pedal.setFirmwareVersion(v); pedal.plug(); } else boot.plug(); });
//
// plug() never waits for another port's thread, so handlers may plug any port.
// A port whose USB socket (PortIdentity::usbPath) holds another plugged port
// is not plugged: plug() returns false.
#include "fakeusb/FakeUsbTree.h"
#include "sim/WireRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvsim
{
class SimPort;

// The hooks a device simulator implements. All run on the port's thread.
class SimDevice
{
public:
    virtual ~SimDevice() = default;
    // Bytes from the tool, in arrival order, after the line-speed limit.
    virtual void onBytes(SimPort& port, const char* data, size_t size) = 0;
    virtual void onPlugged(SimPort&) {}
    virtual void onUnplugged(SimPort&) {}
    // The tool closed its side (hang-up / EIO seen on the master).
    virtual void onClientClosed(SimPort&) {}
};

// How the port shows itself in the fake USB tree.
struct PortIdentity
{
    std::string ttyName = "ttyACM0";
    std::string vendorId;  // lower-case hex as sysfs has it: "7b3d"
    std::string productId; // "a1c4"
    fakeusb::PortShape shape = fakeusb::PortShape::Acm;
    // The USB socket the board sits in: the USB device folder's name ("1-1").
    // A board that restarts into its ROM monitor comes back in the same socket;
    // two boards plugged in at once sit in two. Empty: one of its own per tty.
    std::string usbPath;
};

class SimPort
{
public:
    using Clock = std::chrono::steady_clock;

    // `name` labels the port's events in the record ("pedal"). The tree must
    // outlive the port. The thread starts here.
    SimPort(std::string name, SimDevice& device, fakeusb::FakeUsbTree& tree, PortIdentity identity);
    ~SimPort();
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    // Unplugs and stops the thread; no hook runs afterwards. Idempotent. The
    // owning device calls it first thing in its destructor.
    void stop();

    bool plug();
    void unplug();
    bool isPlugged() const;

    // The slave path of the current pty ("/dev/pts/7"); empty while unplugged.
    std::string slavePath() const;
    // The node the tool opens: <tree root>/dev/<tty name>.
    juce::File devNode() const;
    const std::string& name() const { return m_name; }

    void setIdentity(const PortIdentity& identity); // used from the next plug on
    PortIdentity identity() const;

    void send(const std::string& bytes, int delayMs = 0);
    void after(int delayMs, std::function<void()> fn);

    void setBytesPerSecond(double rate);
    double bytesPerSecond() const;
    void setCheckLineSettings(bool check);

    WireRecord& record() const { return *recordPtr(); }
    // This port's own entries in the record (which may be shared with other ports).
    std::vector<std::string> commands() const { return record().texts(WireKind::Command, m_name); }
    std::vector<std::string> violations() const { return record().texts(WireKind::Violation, m_name); }
    std::shared_ptr<WireRecord> recordPtr() const;
    void setRecord(std::shared_ptr<WireRecord> record);

    void recordCommand(const std::string& text);
    void recordViolation(const std::string& text);
    void note(const std::string& text);

    bool onPortThread() const { return std::this_thread::get_id() == m_threadId; }

private:
    struct OutItem
    {
        Clock::time_point due;
        std::string bytes;
        bool started = false;
    };
    struct Timer
    {
        Clock::time_point due;
        std::function<void()> fn;
    };

    void run();
    void wake();
    void closeMaster();            // port thread, lock held
    void runDueTimers();           // port thread
    void pumpOutput(Clock::time_point now);
    void pumpInput(Clock::time_point now, bool readable, bool hangup);
    void deliver(const std::string& bytes);
    void checkLineSettings();
    void clientClosed();
    Clock::time_point nextDeadline(Clock::time_point now) const;

    const std::string m_name;
    SimDevice& m_device;
    fakeusb::FakeUsbTree& m_tree;

    mutable std::mutex m_mutex;
    std::condition_variable m_closed;
    PortIdentity m_identity;
    PortIdentity m_pluggedIdentity;
    std::shared_ptr<WireRecord> m_record;
    int m_fd = -1;
    bool m_plugged = false;
    bool m_closeRequested = false;
    bool m_stopping = false;
    std::string m_slavePath;
    std::deque<OutItem> m_out;
    std::vector<Timer> m_timers;
    double m_rate = 0.0;
    bool m_checkLineSettings = true;

    // Port thread only.
    bool m_clientOpen = false; // bytes seen since the last hang-up
    bool m_hangup = false;     // the tool's side is closed (or never opened)
    std::string m_inPending;   // read, waiting for its transmission time
    Clock::time_point m_inDue{};
    Clock::time_point m_inFreeAt{};
    Clock::time_point m_outFreeAt{};
    bool m_inContinuous = false;
    bool m_outContinuous = false;
    bool m_outBlocked = false; // the last write found the slave's buffer full
    size_t m_outPieceSize = 0;
    Clock::time_point m_outPieceDue{};

    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::thread::id m_threadId;
    std::thread m_thread;
};
} // namespace qvsim
