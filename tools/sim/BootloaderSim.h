#pragma once
// The microcontroller's ROM bootloader on a SimPort (USB ids 03EB / 6124): the
// monitor and flash controller of BootloaderModel behind a pseudo-terminal.
//
// Every command is recorded ("N#", "V#", "w00400000,#", "W400e0c04,5a000005#");
// every access the model refuses is recorded as a violation. A reset through
// AIRCR unplugs the port and calls the reset handler (on the port's thread) with
// the boot bit: the rig plugs the pedal when it is set, the bootloader again
// when it is not (see SimPort.h).
//
// Delivery knobs shape how replies reach the tool: as the monitor writes them,
// byte by byte (one write per byte, byteGapMs apart), or coalesced (replies held
// for coalesceMs and written together). A read's reply can be delayed.
#include "sim/BootloaderModel.h"
#include "sim/SimPort.h"

#include <functional>
#include <string>
#include <vector>
#include <map>
#include <mutex>

namespace qvsim
{
struct BootloaderSimConfig
{
    BootloaderConfig chip;

    enum class Delivery
    {
        AsWritten,
        ByteByByte,
        Coalesced
    };
    Delivery delivery = Delivery::AsWritten;
    int byteGapMs = 1;
    int coalesceMs = 5;
    std::map<int, int> delayedReads; // read number (from 1) -> delay in ms

    std::string ttyName = "ttyACM1";
    // The USB socket (see PortIdentity::usbPath): by default the one the
    // pedal of PedalConfig sits in, as for the pedal's own ROM monitor.
    // Another board plugged in beside the pedal needs a socket of its own.
    std::string usbPath = "1-1";
    double bytesPerSecond = 0.0;
};

// The board is pulled out instead of answering the nth command that begins
// with `command` (counted from the previous cut; empty: any command), and is
// plugged in again after replugAfterMs (-1: it stays away). The command may
// have taken effect; no reply leaves.
struct BootloaderCut
{
    std::string command;
    int nth = 1;
    int replugAfterMs = -1;
};

class BootloaderSim : private SimDevice
{
public:
    explicit BootloaderSim(fakeusb::FakeUsbTree& tree, BootloaderSimConfig config = {});
    ~BootloaderSim() override;

    bool plug();
    void unplug();
    bool isPlugged() const { return m_port.isPlugged(); }
    SimPort& port() { return m_port; }
    WireRecord& record() const { return m_port.record(); }
    std::vector<std::string> commands() const { return m_port.commands(); }
    std::vector<std::string> violations() const { return m_port.violations(); }

    // Cuts that strike one after the other (see BootloaderCut).
    void setCuts(std::vector<BootloaderCut> cuts);
    // The number of cuts that struck.
    int cutsStruck() const;

    // Called on the port's thread after a reset, the port already unplugged.
    void setResetHandler(std::function<void(bool bootFromFlash)> handler);
    // Called on the port's thread with every command the monitor takes, once
    // recorded; true pulls the cable right there: the command's reply is not
    // sent and the port unplugs (the rig may plug it again, say with
    // port().after()). The chip keeps whatever the command did to it.
    void setCutHandler(std::function<bool(const std::string& command)> handler);

    // Runs fn with the model under the simulator's lock (to read or set up).
    void withModel(const std::function<void(BootloaderModel&)>& fn);

    // Convenience readers (each takes the lock).
    std::vector<uint8_t> flash() const;
    uint32_t signatureWord() const;
    bool bootBit() const;
    int resets() const;

private:
    void onBytes(SimPort& port, const char* data, size_t size) override;
    void onCommands(SimPort& port, const char* data, size_t size, bool& pulled);
    void onUnplugged(SimPort& port) override;
    void deliver(const ModelReply& reply);
    void flushCoalesced();

    mutable std::mutex m_mutex;
    BootloaderSimConfig m_config;
    BootloaderModel m_model;
    std::function<void(bool)> m_resetHandler;
    std::function<bool(const std::string&)> m_cutHandler;
    size_t m_accessesRecorded = 0;
    size_t m_violationsRecorded = 0;
    std::string m_coalesced;
    bool m_flushPending = false;
    int m_resets = 0;
    std::vector<BootloaderCut> m_cuts;
    size_t m_nextCut = 0;
    int m_cutMatches = 0;

    SimPort m_port; // last: its thread stops before the rest goes
};
} // namespace qvsim
