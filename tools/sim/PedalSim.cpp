/*
 * Simulates the pedal firmware's text protocol on a SimPort. onBytes() appends to m_in, and
 * parse() takes commands, record lines and garbage off its front, recording each one and every
 * violation on the port. Commands pass through dispatch(), which checks the accepted set and the
 * fault rules, then execute(), which changes settings and presets, then reply(), which shapes the
 * answer. StPrst arms m_expectRecord so that the next hex line goes to storeRecord(). Update and
 * the unplug fault set m_left, after which incoming bytes are ignored until plug().
 */
#include "sim/PedalSim.h"

#include <cstdio>

namespace qvsim
{
namespace
{
// Holds a command name and whether two hex digits follow it. takeCommand tries the entries in
// table order.
struct CommandSpec
{
    const char* name;
    bool hasValue; // followed by two upper-case hex digits
};

// These are every name the parser recognizes, whatever the model. Acceptance is decided later by
// m_accepted, so a name the model does not accept is still recorded as a command.
const CommandSpec kCommands[] = {
    {"Version", false}, {"Serial", false}, {"Factory", false}, {"GetMCh", false}, {"GetBPM", false},
    {"GetDrK", false},  {"GetPng", false}, {"SetMCh", true},   {"SetBPM", true},  {"SetDrK", true},
    {"SetPng", true},   {"Preset", true},  {"StPrst", false},  {"Update", false},
};

// A record line is at most the slot, a 512-byte image and the checksum.
constexpr size_t kMaxRecordLine = 2 * (1 + 512 + 1) + 2;

// Records and command values must use only digits and upper-case A to F.
bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Either case. Used to tell where a value or a record line starts, so lower case is reported as
// lower case rather than treated as garbage.
bool isHex(char c)
{
    return isUpperHex(c) || (c >= 'a' && c <= 'f');
}

// Gives two upper-case hex digits of the low byte, so 255 gives "FF" and 256 gives "00".
std::string hex2(int value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
    return text;
}

// Settings by command family: GET reply prefix, valid values.
struct SettingSpec
{
    const char* get;
    const char* set;
    const char* prefix;
    // Member pointer to the PedalSettings field that the GET/SET pair reads and writes.
    int PedalSettings::*field;
};

// Each GET/SET pair shares one field and the prefix used by GET and by SetReply::Value.
const SettingSpec kSettings[] = {
    {"GetMCh", "SetMCh", "MidiCh:", &PedalSettings::midiChannel},
    {"GetBPM", "SetBPM", "BmpMode:", &PedalSettings::bpmMode},
    {"GetDrK", "SetDrK", "DryKill:", &PedalSettings::dryKill},
    {"GetPng", "SetPng", "PingPong:", &PedalSettings::pingPong},
};

// Ranges for the SET commands: MIDI channel 0 to 15 or 255, DryKill 0 to 2, and 0 or 1 for any
// other name.
bool validSetting(const std::string& family, int value)
{
    if (family == "SetMCh")
        return (value >= 0 && value <= 15) || value == 255;
    if (family == "SetDrK")
        return value >= 0 && value <= 2;
    return value >= 0 && value <= 1;
}

// Matches either the GET or the SET name. It returns null for every other command, which execute
// then tests by name.
const SettingSpec* settingFor(const std::string& family)
{
    for (const auto& s : kSettings)
        if (family == s.get || family == s.set)
            return &s;
    return nullptr;
}
} // namespace

// Counts only calls for the rule's command (every call if command is empty), and none at all under
// When::Never. Once fires on the first match, Nth on the nth, Always on every match. With command
// SetMCh and Nth, n 2, only the second SetMCh fires; the counter never resets.
bool FaultRule::hit(const std::string& family)
{
    if (when == When::Never || (!command.empty() && command != family))
        return false;
    ++m_seen;
    switch (when)
    {
        case When::Once:
            return m_seen == 1;
        case When::Always:
            return true;
        case When::Nth:
            return m_seen == n;
        case When::Never:
            break;
    }
    return false;
}

// Returns the base set plus the tempo, dry-kill and ping-pong pairs that pedalFeatures reports for
// this model and firmware.
std::set<std::string> pedalCommands(int model, const std::string& firmwareVersion)
{
    std::set<std::string> commands = {"Version", "Serial", "Factory", "GetMCh", "SetMCh",
                                      "Preset",  "StPrst", "Update"};
    const auto features = pedalFeatures(model, firmwareVersion);
    if (features.tempo)
        commands.insert({"GetBPM", "SetBPM"});
    if (features.dryKill)
        commands.insert({"GetDrK", "SetDrK"});
    if (features.pingPong)
        commands.insert({"GetPng", "SetPng"});
    return commands;
}

// An unknown model or 0 becomes model 1 before anything uses it. Missing presets are filled with
// default images up to 128, and the whole config is then copied into m_factory, which Factory
// restores later.
PedalSim::PedalSim(fakeusb::FakeUsbTree& tree, PedalConfig config)
    : m_config(std::move(config)),
      m_port("pedal", *this, tree, PortIdentity{})
{
    if (simModel(m_config.model) == nullptr || m_config.model == 0)
        m_config.model = 1;
    m_config.presets.resize(128);
    for (int slot = 0; slot < 128; ++slot)
        if (m_config.presets[size_t(slot)].empty())
            m_config.presets[size_t(slot)] = defaultPresetImage(m_config.model, slot, m_config.rawBodySize);
    m_factory = m_config;
    for (size_t slot = 0; slot < 128; ++slot)
        m_presets[slot] = m_config.presets[slot];
    // An explicit acceptedCommands list overrides the derived set, and setFirmwareVersion then
    // leaves it as it is.
    m_accepted = m_config.acceptedCommands ? *m_config.acceptedCommands
                                           : pedalCommands(m_config.model, m_config.firmwareVersion);

    const auto* model = simModel(m_config.model);
    // The identity is set only after the model has been validated, so simModel here cannot return
    // null.
    m_port.setIdentity({m_config.ttyName, model->vendorId, model->productId, fakeusb::PortShape::Acm, m_config.usbPath});
    m_port.setBytesPerSecond(m_config.bytesPerSecond);
}

PedalSim::~PedalSim()
{
    m_port.stop();
}

// Clearing m_left and the input lets the pedal answer again after an Update or an unplug fault.
bool PedalSim::plug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_in.clear();
        m_expectRecord = false;
        m_left = false;
        m_unplugNow = false;
    }
    return m_port.plug();
}

void PedalSim::unplug()
{
    m_port.unplug();
}

void PedalSim::setFaults(const PedalFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

// A new version changes the accepted set unless that set was given explicitly.
void PedalSim::setFirmwareVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.firmwareVersion = version;
    if (!m_config.acceptedCommands)
        m_accepted = pedalCommands(m_config.model, version);
}

void PedalSim::setSerialNumber(const std::string& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.serialNumber = serial;
}

std::string PedalSim::firmwareVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.firmwareVersion;
}

void PedalSim::setUpdateHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_updateHandler = std::move(handler);
}

PedalSettings PedalSim::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.settings;
}

void PedalSim::setSettings(const PedalSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.settings = settings;
}

// A slot outside 0 to 127 gives an empty image, and setPresetImage ignores such slots.
std::vector<uint8_t> PedalSim::presetImage(int slot) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return slot >= 0 && slot < 128 ? m_presets[size_t(slot)] : std::vector<uint8_t>{};
}

void PedalSim::setPresetImage(int slot, const std::vector<uint8_t>& image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot >= 0 && slot < 128)
        m_presets[size_t(slot)] = image;
}

int PedalSim::storedRecords() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storedRecords;
}

// Takes no lock; dispatch calls it while holding m_mutex.
std::string PedalSim::describe() const
{
    return std::string(simModel(m_config.model)->name) + " firmware " + m_config.firmwareVersion;
}

// A record line is accepted exactly when StPrst is, since it only follows StPrst.
bool PedalSim::accepted(const std::string& family) const
{
    return m_accepted.count(family == "record" ? "StPrst" : family) > 0;
}

// Bytes are ignored once the pedal has left. m_unplugNow is read and cleared under the lock, and
// the unplug itself runs after the lock is released.
void PedalSim::onBytes(SimPort& port, const char* data, size_t size)
{
    bool unplugNow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_left)
            return; // the pedal has gone; the bytes reach nobody
        m_in.append(data, size);
        parse();
        unplugNow = m_unplugNow;
        m_unplugNow = false;
    }
    if (unplugNow)
        port.unplug();
}

void PedalSim::onUnplugged(SimPort&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_in.clear();
    m_expectRecord = false;
}

// Bytes still waiting when the client closes count as a violation unless the pedal had already
// left.
void PedalSim::onClientClosed(SimPort& port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_in.empty() && !m_left)
        port.recordViolation("incomplete command when the port was closed: " + WireRecord::printable(m_in));
    m_in.clear();
    m_expectRecord = false;
}

// Loops until m_in is empty, only a partial command or line remains, or the pedal has left. Each
// pass either removes at least one byte or returns, so the loop always ends.
void PedalSim::parse()
{
    while (!m_in.empty() && !m_left)
    {
        const auto take = takeCommand();
        if (take == Take::Taken)
            continue;
        if (take == Take::Partial)
            return; // the beginning of a command: wait for the rest

        // Not a command (nor the start of one). A hex digit starts a record line.
        if (isHex(m_in[0]))
        {
            // Hex digits up to CR LF (or LF). Anything else inside breaks the
            // line: the digits so far were no record but noise.
            size_t end = 0;
            // A CR as the very last byte counts as unfinished rather than broken, because its LF
            // may still arrive.
            while (end < m_in.size() && isHex(m_in[end]))
                ++end;
            const bool broken = end < m_in.size() && m_in[end] != '\n'
                                && !(m_in[end] == '\r' && (end + 1 == m_in.size() || m_in[end + 1] == '\n'));
            if (broken)
            {
                // The message depends on whether StPrst had armed a record. Either way the stray
                // digits are dropped and the record is disarmed.
                m_port.recordViolation((m_expectRecord ? "record line broken off: " : "malformed bytes: ")
                                       + WireRecord::printable(m_in.substr(0, end)));
                m_in.erase(0, end);
                m_expectRecord = false;
                continue;
            }
            const auto lf = m_in.find('\n');
            if (lf == std::string::npos)
            {
                // A line still without its LF beyond 1030 characters, the longest record, is
                // dropped whole.
                if (m_in.size() > kMaxRecordLine)
                {
                    m_port.recordViolation("record line too long or without LF: " + WireRecord::printable(m_in));
                    m_in.clear();
                    m_expectRecord = false;
                }
                return; // wait for the rest of the line
            }
            std::string line = m_in.substr(0, lf + 1);
            m_in.erase(0, lf + 1);
            takeRecordLine(std::move(line));
            continue;
        }

        // Garbage: drop it up to the next byte that may start a command.
        size_t skip = 1;
        // Garbage runs up to the next hex digit or to the next byte equal to any command's first
        // letter, so "xyzSetMCh01" drops "xyz" and then takes SetMCh01.
        while (skip < m_in.size() && !isHex(m_in[skip]))
        {
            bool starts = false;
            for (const auto& spec : kCommands)
                starts |= m_in[skip] == spec.name[0];
            if (starts)
                break;
            ++skip;
        }
        m_port.recordViolation("malformed bytes: " + WireRecord::printable(m_in.substr(0, skip)));
        m_in.erase(0, skip);
    }
}

// Takes one whole command from the front of m_in: Taken. Only the beginning
// of one: Partial (wait for more bytes). Anything else: None.
PedalSim::Take PedalSim::takeCommand()
{
    // Names are tried in table order. A buffer shorter than a name that it prefixes waits for more
    // bytes; "Set" waits because SetMCh could follow.
    for (const auto& spec : kCommands)
    {
        const std::string name = spec.name;
        const size_t full = name.size() + (spec.hasValue ? 2 : 0);
        if (m_in.size() < name.size())
        {
            if (name.compare(0, m_in.size(), m_in) == 0)
                return Take::Partial;
            continue;
        }
        if (m_in.compare(0, name.size(), name) != 0)
            continue;
        // A valued command missing its digits waits only while what has arrived is hex. "SetMCh0"
        // waits, while "SetMChx" goes on and is refused below.
        if (m_in.size() < full)
        {
            const bool digitsSoFar = m_in.size() == name.size() || isHex(m_in[name.size()]);
            if (digitsSoFar)
                return Take::Partial;
        }

        int value = -1;
        std::string text = m_in.substr(0, std::min(full, m_in.size()));
        if (spec.hasValue)
        {
            const char hi = m_in[name.size()];
            const char lo = m_in.size() > name.size() + 1 ? m_in[name.size() + 1] : '\0';
            // Only the name is consumed and recorded, so the following bytes are parsed afresh.
            if (!isHex(hi) || !isHex(lo))
            {
                m_port.recordCommand(name);
                m_port.recordViolation(name + " without a two-digit hex value: " + WireRecord::printable(text));
                m_in.erase(0, name.size());
                return Take::Taken;
            }
            // The whole command is consumed and recorded, but nothing is executed or answered.
            if (!isUpperHex(hi) || !isUpperHex(lo))
            {
                m_port.recordCommand(text);
                m_port.recordViolation(name + " value not in upper-case hex: " + text);
                m_in.erase(0, full);
                return Take::Taken;
            }
            value = std::stoi(text.substr(name.size()), nullptr, 16);
        }
        m_in.erase(0, full);
        if (m_expectRecord)
        {
            // The tool gave up waiting for its record's answer, or never sent it.
            m_port.note("record line abandoned; next command " + text);
            m_expectRecord = false;
        }
        dispatch(name, text, value);
        return Take::Taken;
    }
    return Take::None;
}

// Strips the LF and an optional CR before the checks. A line ending in a bare LF is still stored,
// with a violation.
void PedalSim::takeRecordLine(std::string line)
{
    line.pop_back(); // LF
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf)
        line.pop_back();
    if (!m_expectRecord)
    {
        m_port.recordCommand(line);
        m_port.recordViolation("record line without StPrst/GO before it: " + line);
        return; // the firmware is not listening for one: no answer
    }
    m_expectRecord = false;
    if (!crlf)
        m_port.recordViolation("record line not ended by CR LF");
    dispatch("record", line, -1);
}

// The command is recorded, then checked against the accepted set, then the unplug fault, then
// noReply. noReply is consulted before execute, so the command still takes effect and only its
// reply is withheld. Its counter also counts commands that have no reply at all.
void PedalSim::dispatch(const std::string& family, const std::string& text, int value)
{
    m_port.recordCommand(text);

    if (!accepted(family))
    {
        m_port.recordViolation("command not understood by " + describe() + ": " + text);
        return;
    }
    if (m_faults.unplug.hit(family))
    {
        m_port.note("fault: unplug instead of answering " + family);
        // parse stops and onBytes ignores later bytes until plug(). The unplug waits for onBytes
        // to release the lock.
        m_left = true;
        m_unplugNow = true;
        if (m_faults.replugAfterMs >= 0)
            m_port.after(m_faults.replugAfterMs, [this] { plug(); });
        return;
    }
    const bool silent = m_faults.noReply.hit(family);
    std::string bytes = execute(family, text, value);
    if (bytes.empty())
        return;
    if (silent)
    {
        m_port.note("fault: no reply to " + family);
        return;
    }
    reply(family, std::move(bytes));
}

// Carries out one command; returns the reply bytes (empty: none).
std::string PedalSim::execute(const std::string& family, const std::string& text, int value)
{
    if (family == "Version")
        return m_config.firmwareVersion + "\r\n";
    if (family == "Serial")
        return m_config.serialNumber + "\r\n";
    // Restores settings and every preset image from the copy taken at construction. Firmware
    // version and serial keep their current values.
    if (family == "Factory")
    {
        m_config.settings = m_factory.settings;
        for (size_t slot = 0; slot < 128; ++slot)
            m_presets[slot] = m_factory.presets[slot];
        return "OK\r\n";
    }
    if (const auto* setting = settingFor(family))
    {
        if (family == setting->get)
            return setting->prefix + hex2(m_config.settings.*(setting->field)) + "\r\n";
        // An out-of-range value changes nothing and gets no reply, only a violation.
        if (!validSetting(family, value))
        {
            m_port.recordViolation(family + " value out of range: " + hex2(value));
            return {};
        }
        m_config.settings.*(setting->field) = value;
        // The value is stored before the reply style is chosen, so SetReply::None still changes
        // it. With Value, SetMCh05 answers "MidiCh:05".
        switch (m_config.setReply)
        {
            case SetReply::None:
                return {};
            case SetReply::Ok:
                return "OK\r\n";
            case SetReply::Value:
                return setting->prefix + hex2(value) + "\r\n";
        }
        return {};
    }
    if (family == "Preset")
    {
        // Values up to FF parse, so slots 80 to FF are refused here, and the slot can then index
        // the 128 images directly.
        if (value > 0x7F)
        {
            m_port.recordViolation("Preset number above 7F: " + hex2(value));
            return {};
        }
        auto image = m_presets[size_t(value)];
        auto line = presetText(image);
        // Either the rule or the named slot overwrites the two characters that start four from the
        // end with the hex of presetChecksum plus one.
        if (m_faults.badChecksum.hit(family) || value == m_faults.badChecksumSlot)
        {
            m_port.note("fault: bad checksum in preset " + hex2(value));
            const auto bad = toHex({static_cast<uint8_t>(presetChecksum(image) + 1)});
            line.replace(line.size() - 4, 2, bad);
        }
        return line;
    }
    if (family == "StPrst")
    {
        // ERR leaves no record armed. OK in place of GO still arms one, so the next hex line is
        // stored either way.
        if (m_faults.errToStPrst.hit(family))
        {
            m_port.note("fault: ERR to StPrst");
            return "ERR\r\n";
        }
        m_expectRecord = true;
        if (m_faults.okInsteadOfGo.hit(family))
        {
            m_port.note("fault: OK in place of GO");
            return "OK\r\n";
        }
        return "GO\r\n";
    }
    if (family == "record")
        return storeRecord(text);
    // Update answers nothing. Bytes queued behind it are dropped, and the port unplugs once
    // onBytes releases the lock.
    if (family == "Update")
    {
        // The firmware restarts into the ROM monitor: the port goes away and the
        // bootloader's port appears (through the rig) after the delay.
        m_left = true;
        m_unplugNow = true;
        if (!m_in.empty())
            m_port.note("bytes after Update lost: " + WireRecord::printable(m_in));
        m_in.clear();
        // After updateDelayMs the handler is copied under the lock and called outside it.
        m_port.after(m_config.updateDelayMs,
                     [this]
                     {
                         std::function<void()> handler;
                         {
                             std::lock_guard<std::mutex> lock(m_mutex);
                             handler = m_updateHandler;
                         }
                         if (handler)
                             handler();
                         else
                             m_port.note("no bootloader to appear after Update");
                     });
        return {};
    }
    return {};
}

// Checks and stores a record line ("%02X" slot, image hex, checksum hex).
std::string PedalSim::storeRecord(const std::string& line)
{
    // Each refusal becomes a violation and answers ERR, the same reply the fault path gives.
    const auto refuse = [this](const std::string& why)
    {
        m_port.recordViolation("record refused: " + why);
        return std::string("ERR\r\n");
    };
    // The checks run in this order: characters, digit count, length, slot, image size, record
    // code, checksum, flag byte. The first failure decides the message.
    for (char c : line)
        if (!isUpperHex(c))
            return refuse(isHex(c) ? "lower-case hex" : "not hex: " + WireRecord::printable(std::string(1, c)));
    std::vector<uint8_t> bytes;
    if (!fromHex(line, bytes))
        return refuse("odd number of hex digits");
    if (bytes.size() < 3)
        return refuse("too short");

    // The first byte is the slot, the last the checksum, and the bytes between them the image. A
    // 512-byte image makes a line of 1028 digits.
    const int slot = bytes.front();
    const uint8_t checksum = bytes.back();
    std::vector<uint8_t> image(bytes.begin() + 1, bytes.end() - 1);
    if (slot > 0x7F)
        return refuse("slot above 7F: " + hex2(slot));
    const auto imageSize = presetImageSize(m_config.model, m_config.rawBodySize);
    if (image.size() != imageSize)
        return refuse("image of " + std::to_string(image.size()) + " bytes, the model's is " + std::to_string(imageSize));
    // The image's first two bytes, high byte first, must equal the model's record code.
    const unsigned code = unsigned(image[0]) << 8 | image[1];
    if (code != simModel(m_config.model)->recordCode)
        return refuse("record code " + std::to_string(code) + " is not the model's "
                      + std::to_string(simModel(m_config.model)->recordCode));
    // The checksum is the sum of the image bytes mod 256, without the slot. Bytes 10 20 F0 sum to
    // 0x120, so 20 is expected.
    unsigned sum = 0;
    for (auto b : image)
        sum += b;
    if ((sum & 0xFF) != checksum)
        return refuse("bad checksum " + hex2(checksum) + ", expected " + hex2(int(sum & 0xFF)));
    if (m_config.model == 1 && image[53] > 1)
        return refuse("flag byte " + hex2(image[53]) + " is not 0 or 1");

    // The fault refusals come after every check, so only a record that would have been stored is
    // turned away, and nothing is stored.
    if (m_faults.errToRecord.hit("record") || slot == m_faults.refusedRecordSlot)
    {
        m_port.note("fault: ERR to record for slot " + hex2(slot));
        return "ERR\r\n";
    }
    // Only the live preset changes; m_factory keeps the original for Factory.
    m_presets[size_t(slot)] = std::move(image);
    ++m_storedRecords;
    return "OK\r\n";
}

// The faults combine: a delay shifts both halves of a split, and the extra line is appended before
// splitting. "OK\r\n" splits into "OK" and "\r\n", with the second sent splitGapMs after the
// first. A one-byte reply is never split.
void PedalSim::reply(const std::string& family, std::string bytes)
{
    int delay = 0;
    if (m_faults.delayReply.hit(family))
    {
        m_port.note("fault: reply to " + family + " delayed");
        delay = m_faults.delayMs;
    }
    if (m_faults.twoLines.hit(family))
    {
        m_port.note("fault: a second line after the reply to " + family);
        bytes += m_faults.extraLine + "\r\n";
    }
    if (m_faults.splitReply.hit(family) && bytes.size() > 1)
    {
        m_port.note("fault: reply to " + family + " split in two writes");
        const size_t half = bytes.size() / 2;
        m_port.send(bytes.substr(0, half), delay);
        m_port.send(bytes.substr(half), delay + m_faults.splitGapMs);
        return;
    }
    m_port.send(bytes, delay);
}
} // namespace qvsim
