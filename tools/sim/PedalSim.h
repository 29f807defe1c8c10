#pragma once
// A simulated pedal (models 1-3) on a SimPort: it speaks the pedal's text
// protocol and is strict about it. Everything the real firmware would never
// receive is recorded as a violation, so that a test can assert that none
// happened:
// - a command the model or its firmware version lacks (a Glass Moor never gets
//   "GetBPM"; a Veloran below v1.04.5 never gets "GetPng"),
// - malformed bytes, a command argument that is not two upper-case hex digits,
//   a setting value out of its range, a preset number above 7F,
// - a record line without "StPrst"/"GO" before it, without CR LF, in lower-case
//   or odd hex, of the wrong length or record code for the model, with a bad
//   checksum or a flag byte other than 0 or 1 (answered "ERR", not stored),
// - a command still incomplete when the tool closes the port,
// - and, from the port, line settings other than raw 115200 8N1.
//
// Commands (no terminator) and replies (each line ends in CR LF):
//   "Version" -> the firmware version text;  "Serial" -> the serial number
//   "GetMCh"/"GetBPM"/"GetDrK"/"GetPng" -> "MidiCh:%02X" / "BmpMode:%02X" /
//       "DryKill:%02X" / "PingPong:%02X"
//   "SetMCh"/"SetBPM"/"SetDrK"/"SetPng" + %02X -> "OK" (see SetReply)
//   "Factory" -> settings and presets back to factory, "OK"
//   "Preset" + %02X -> the preset's text form (hex image, checksum, CR LF)
//   "StPrst" -> "GO"; then a record line "%02X" slot + text form -> "OK"
//   "Update" -> no answer: the pedal leaves (unplugs) and, after updateDelayMs,
//       calls the update handler (the rig plugs the bootloader; see SimPort.h).
#include "sim/SimCatalog.h"
#include "sim/SimPort.h"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvsim
{
// When a fault strikes: never, the first matching command only, every one, or
// only the nth (counted from 1). `command` names the command family it watches
// ("Version", "SetMCh", "Preset", "StPrst", "record" for a record line, ...);
// empty watches every command.
struct FaultRule
{
    enum class When
    {
        Never,
        Once,
        Always,
        Nth
    };
    std::string command;
    When when = When::Never;
    int n = 1;

    FaultRule() = default;
    FaultRule(std::string watched, When strikes, int nth = 1) : command(std::move(watched)), when(strikes), n(nth) {}
    static FaultRule once(std::string command = {}) { return {std::move(command), When::Once}; }
    static FaultRule always(std::string command = {}) { return {std::move(command), When::Always}; }
    static FaultRule nth(std::string command, int n) { return {std::move(command), When::Nth, n}; }

    // Counts a command of `family` when the rule watches it; true when it strikes.
    bool hit(const std::string& family);

private:
    int m_seen = 0;
};

struct PedalFaults
{
    FaultRule noReply;          // the command takes effect but no reply leaves
    FaultRule delayReply;       // the reply leaves delayMs late (on a SET: a late reply)
    int delayMs = 300;
    FaultRule splitReply;       // the reply leaves in two writes, splitGapMs apart
    int splitGapMs = 30;
    FaultRule twoLines;         // extraLine follows the reply in the same write
    std::string extraLine = "OK";
    FaultRule badChecksum;      // a "Preset" reply with its checksum one off
    int badChecksumSlot = -1;   // this preset's replies always carry a bad checksum
    FaultRule errToStPrst;      // "ERR" in place of "GO"
    FaultRule okInsteadOfGo;    // "OK" in place of "GO"
    FaultRule errToRecord;      // "ERR" to a good record line (not stored)
    int refusedRecordSlot = -1; // this preset's record lines are always answered "ERR"
    FaultRule unplug;           // the pedal unplugs instead of answering
    int replugAfterMs = -1;     // ... and comes back after this time (-1: stays away)
};

struct PedalSettings
{
    int midiChannel = 0; // 0-15 or 255
    int bpmMode = 0;     // 0-1
    int dryKill = 0;     // 0-2
    int pingPong = 0;    // 0-1
};

// What the pedal answers to a SET command (the tool reads no reply to it).
enum class SetReply
{
    None,
    Ok,   // "OK"
    Value // the matching GET reply with the new value
};

struct PedalConfig
{
    int model = 1;
    std::string firmwareVersion = "v1.05.000.0.master.20230301120000";
    std::string serialNumber = "QV-000123";
    PedalSettings settings;
    // Models 2 and 3: bytes of a preset body (0: the catalogue's size). Record
    // lines from the tool must have exactly this size.
    size_t rawBodySize = 0;
    // 128 preset images (record code, name, body; no checksum). Missing ones:
    // the defaults of defaultPresetImage. Factory restores these.
    std::vector<std::vector<uint8_t>> presets;
    // The commands the firmware understands ("Version", "GetBPM", "Preset", ...).
    // Unset: all base commands plus the settings of pedalFeatures(model, version).
    std::optional<std::set<std::string>> acceptedCommands;
    SetReply setReply = SetReply::Ok;
    int updateDelayMs = 1000; // from "Update" to the update handler
    std::string ttyName = "ttyACM0";
    std::string usbPath = "1-1"; // the USB socket (see PortIdentity::usbPath)
    double bytesPerSecond = 0.0;
};

// The commands the firmware of `model` at `firmwareVersion` understands.
std::set<std::string> pedalCommands(int model, const std::string& firmwareVersion);

class PedalSim : private SimDevice
{
public:
    explicit PedalSim(fakeusb::FakeUsbTree& tree, PedalConfig config = {});
    ~PedalSim() override;

    bool plug();
    void unplug();
    bool isPlugged() const { return m_port.isPlugged(); }
    SimPort& port() { return m_port; }
    WireRecord& record() const { return m_port.record(); }
    std::vector<std::string> commands() const { return m_port.commands(); }
    std::vector<std::string> violations() const { return m_port.violations(); }

    void setFaults(const PedalFaults& faults);
    void setFirmwareVersion(const std::string& version); // also recomputes the default command set
    std::string firmwareVersion() const;
    // The answer to "Serial" from now on (a flash may change it).
    void setSerialNumber(const std::string& serial);
    void setUpdateHandler(std::function<void()> handler);

    PedalSettings settings() const;
    void setSettings(const PedalSettings& settings);
    std::vector<uint8_t> presetImage(int slot) const;
    void setPresetImage(int slot, const std::vector<uint8_t>& image);
    int storedRecords() const; // record lines accepted and stored

private:
    void onBytes(SimPort& port, const char* data, size_t size) override;
    void onUnplugged(SimPort& port) override;
    void onClientClosed(SimPort& port) override;

    // All below run on the port's thread with m_mutex held.
    enum class Take
    {
        Taken,
        Partial,
        None
    };
    void parse();
    Take takeCommand();
    void takeRecordLine(std::string line);
    void dispatch(const std::string& family, const std::string& text, int value);
    std::string execute(const std::string& family, const std::string& text, int value);
    std::string storeRecord(const std::string& line);
    void reply(const std::string& family, std::string bytes);
    bool accepted(const std::string& family) const;
    std::string describe() const;

    mutable std::mutex m_mutex;
    PedalConfig m_config;
    PedalConfig m_factory;
    PedalFaults m_faults;
    std::array<std::vector<uint8_t>, 128> m_presets;
    std::set<std::string> m_accepted;
    std::function<void()> m_updateHandler;
    std::string m_in;
    bool m_expectRecord = false;
    bool m_left = false;      // "Update" or a fault unplug: the pedal has gone
    bool m_unplugNow = false; // unplug once the lock is released
    int m_storedRecords = 0;

    SimPort m_port; // last: its thread stops before the rest goes
};
} // namespace qvsim
