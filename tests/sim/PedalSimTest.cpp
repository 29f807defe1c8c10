// The simulated pedal: its protocol byte for byte, its strictness and its
// fault knobs, driven by a plain tty client.
#include "common/TestSupport.h"
#include "sim/PedalSim.h"
#include "sim/TtyClient.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using qvsim::FaultRule;
using qvsim::PedalConfig;
using qvsim::PedalFaults;
using qvsim::PedalSim;

// Milliseconds allowed for any single reply or wait in these tests; the replug wait further down
// allows ten times this, 20 s.
constexpr int kWait = 2000;

// Sum of all bytes of a hex text, modulo 256, as the tool's reader checks it.
int hexSum(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // Text that fromHex rejects gives -1, which lies outside every real sum of 0 to 255.
    if (!qvsim::fromHex(hex, bytes))
        return -1;
    // The sum is unsigned and only its low byte is kept, so bytes 0xFF and 0x02 add to 0x101 and
    // give 1.
    unsigned sum = 0;
    for (auto b : bytes)
        sum += b;
    return int(sum & 0xFF);
}

// A record line as the tool sends it after "GO": slot, image, checksum, CR LF.
std::string recordLine(int slot, const std::vector<uint8_t>& image)
{
    // The slot goes in front as one byte in two hex digits, and presetText supplies the image,
    // checksum and CR LF. The cast keeps 0x80 as "80", so a slot above 7F can be built.
    return qvsim::toHex({static_cast<uint8_t>(slot)}) + qvsim::presetText(image);
}

// Members are built in the order written, so the folder exists before the tree that uses it. They
// are destroyed in reverse: the client first, then the pedal, the tree and last the folder.
struct PedalFixture : ::testing::Test
{
    qvtest::TempFolder folder{"qvsim-pedal"};
    fakeusb::FakeUsbTree tree{folder.file()};
    std::unique_ptr<PedalSim> pedal;
    qvsim::TtyClient client;

    // Tests call this again to swap in a pedal with another config. The client is closed first so
    // it drops the old device node. An ASSERT failure here returns only from this helper, not from
    // the calling test.
    void start(PedalConfig config = {})
    {
        client.close();
        pedal = std::make_unique<PedalSim>(tree, std::move(config));
        ASSERT_TRUE(pedal->plug());
        ASSERT_TRUE(client.open(pedal->port().devNode().getFullPathName().toStdString()));
    }
    // Every test starts with a default-config pedal plugged in and the client open on its node.
    void SetUp() override { start(); }

    // Sends one command and reads one line within kWait. A failed write is only a non-fatal
    // failure, and the read still runs.
    std::string ask(const std::string& command)
    {
        EXPECT_TRUE(client.write(command));
        return client.readLine(kWait);
    }
    // Nothing at all arrives within the time.
    void expectSilence(int ms = 300) { EXPECT_EQ(client.readQuiet(ms), ""); }
    // One violation per line, so a test can compare with "" for none or search for a phrase with
    // find.
    std::string violations() const
    {
        std::string all;
        for (const auto& v : pedal->violations())
            all += v + "\n";
        return all;
    }
};

// Model 3 with firmware 1.01.042 has every optional command family. Each Set is checked by the Get
// after it, so the state carries from row to row. The last SetMCh0F leaves the channel at 0x0F,
// which is 15.
TEST_F(PedalFixture, AnswersEveryCommandFamilyInItsExactFormat)
{
    PedalConfig config;
    config.model = 3;
    config.firmwareVersion = "v1.01.042.0.release.20220102030405";
    config.serialNumber = "LT-7781";
    config.settings = {9, 1, 2, 1};
    start(config);

    struct Case
    {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"Version", "v1.01.042.0.release.20220102030405\r\n"},
        {"Serial", "LT-7781\r\n"},
        {"GetMCh", "MidiCh:09\r\n"},
        {"GetBPM", "BmpMode:01\r\n"},
        {"GetDrK", "DryKill:02\r\n"},
        {"GetPng", "PingPong:01\r\n"},
        {"SetMChFF", "OK\r\n"},
        {"GetMCh", "MidiCh:FF\r\n"},
        {"SetMCh0F", "OK\r\n"},
        {"GetMCh", "MidiCh:0F\r\n"},
        {"SetBPM00", "OK\r\n"},
        {"GetBPM", "BmpMode:00\r\n"},
        {"SetDrK01", "OK\r\n"},
        {"GetDrK", "DryKill:01\r\n"},
        {"SetPng00", "OK\r\n"},
        {"GetPng", "PingPong:00\r\n"},
        {"StPrst", "GO\r\n"},
    };
    // commands() logs each command as received, so it must equal this list in the same order.
    std::vector<std::string> sent;
    for (const auto& c : cases)
    {
        EXPECT_EQ(ask(c.command), c.reply) << c.command;
        sent.push_back(c.command);
    }
    EXPECT_EQ(pedal->commands(), sent);
    EXPECT_EQ(pedal->settings().midiChannel, 15);
    EXPECT_EQ(violations(), "");
}

TEST_F(PedalFixture, PresetRepliesAreUpperCaseHexWithTheirChecksum)
{
    struct Case
    {
        int model;
        size_t rawBodySize;
        size_t imageBytes;
    };
    // Model 1 ignores rawBodySize: 40 still gives 55 bytes. Models 2 and 3 use 18 plus a body of
    // 24 or 32, and model 3 with a raw body of 5 gives 23. The line length is two hex digits per
    // image byte, plus two for the checksum and two for CR LF; for model 1 that is 55*2+2+2 = 114.
    for (const Case c : {Case{1, 0, 55}, Case{1, 40, 55}, Case{2, 0, 18 + 24}, Case{3, 0, 18 + 32}, Case{3, 5, 18 + 5}})
    {
        PedalConfig config;
        config.model = c.model;
        config.rawBodySize = c.rawBodySize;
        start(config);
        // The lowest slot, one in the middle and the highest valid slot.
        for (const char* slot : {"00", "2A", "7F"})
        {
            const auto line = ask(std::string("Preset") + slot);
            ASSERT_EQ(line.size(), c.imageBytes * 2 + 2 + 2) << "model " << c.model << " slot " << slot;
            ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
            const auto hex = line.substr(0, line.size() - 2);
            // Only upper-case hex digits may appear before CR LF.
            EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
            // The reader's rule: all bytes before the last sum to the last.
            EXPECT_EQ(hexSum(hex.substr(0, hex.size() - 2)), hexSum(hex.substr(hex.size() - 2)));
            // The image begins with the model's recordCode, high byte first.
            const auto code = qvsim::simModel(c.model)->recordCode;
            EXPECT_EQ(hex.substr(0, 4), qvsim::toHex({uint8_t(code >> 8), uint8_t(code & 0xFF)}));
        }
        // A record of the model's size goes back in and reads back the same.
        auto image = qvsim::defaultPresetImage(c.model, 0x2A, c.rawBodySize);
        // The last byte XOR 0x5A always differs from the default, so the readback proves the
        // stored record replaced the default.
        image[4] = '#';
        image.back() ^= 0x5A;
        EXPECT_EQ(ask("StPrst"), "GO\r\n");
        EXPECT_EQ(ask(recordLine(0x2A, image)), "OK\r\n");
        // The reply must equal presetText of the image, so the pedal recomputes the same checksum.
        EXPECT_EQ(ask("Preset2A"), qvsim::presetText(image));
        EXPECT_EQ(violations(), "");
    }
}

TEST_F(PedalFixture, StoresARecordAfterGoAndReadsItBack)
{
    // Byte 53 set to 1 is an accepted flag value; the violations test shows 7 is not.
    auto image = qvsim::defaultPresetImage(1, 5);
    image[2] = 'Z'; // renamed
    image[53] = 1;
    EXPECT_EQ(ask("StPrst"), "GO\r\n");
    const auto line = recordLine(5, image);
    // The record line split over three writes.
    ASSERT_TRUE(client.write(line.substr(0, 7)));
    ASSERT_TRUE(client.write(line.substr(7, 50)));
    ASSERT_TRUE(client.write(line.substr(57)));
    EXPECT_EQ(client.readLine(kWait), "OK\r\n");
    EXPECT_EQ(pedal->presetImage(5), image);
    EXPECT_EQ(pedal->storedRecords(), 1);
    EXPECT_EQ(ask("Preset05"), qvsim::presetText(image));
    // The record line is logged without its trailing CR LF.
    EXPECT_EQ(pedal->commands(),
              (std::vector<std::string>{"StPrst", line.substr(0, line.size() - 2), "Preset05"}));
    EXPECT_EQ(violations(), "");

    // Factory brings the preset and the settings back.
    ASSERT_EQ(ask("SetMCh03"), "OK\r\n");
    // Factory resets both the stored preset 5 and the MIDI channel that was just set to 3.
    EXPECT_EQ(ask("Factory"), "OK\r\n");
    EXPECT_EQ(pedal->presetImage(5), qvsim::defaultPresetImage(1, 5));
    EXPECT_EQ(pedal->settings().midiChannel, 0);
}

TEST_F(PedalFixture, CommandsSplitOrMergedInAnyWayAreTakenInOrder)
{
    // Byte by byte.
    for (char c : std::string("Version"))
        ASSERT_TRUE(client.write(std::string(1, c)));
    // The default config's firmware string, answered only once the seventh byte arrives.
    EXPECT_EQ(client.readLine(kWait), "v1.05.000.0.master.20230301120000\r\n");
    // Several commands in one write, one split across the next write.
    ASSERT_TRUE(client.write("SerialGetMChSetM"));
    ASSERT_TRUE(client.write("Ch0APreset0"));
    ASSERT_TRUE(client.write("1"));
    // The replies come back one line each, in the order the commands were sent.
    EXPECT_EQ(client.readLine(kWait), "QV-000123\r\n");
    EXPECT_EQ(client.readLine(kWait), "MidiCh:00\r\n");
    EXPECT_EQ(client.readLine(kWait), "OK\r\n");
    EXPECT_EQ(client.readLine(kWait), qvsim::presetText(qvsim::defaultPresetImage(1, 1)));
    EXPECT_EQ(pedal->commands(), (std::vector<std::string>{"Version", "Serial", "GetMCh", "SetMCh0A", "Preset01"}));
    EXPECT_EQ(violations(), "");
}

// Every case: what the tool sends, the violation it must cause, the reply.
TEST_F(PedalFixture, RecordsEveryProtocolViolation)
{
    auto goodImage = qvsim::defaultPresetImage(1, 3);
    auto badChecksum = recordLine(3, goodImage);
    // Three from the end is the last checksum digit, just before CR LF. Picking '1' or '0' from
    // the current digit means it always changes.
    badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
    auto shortImage = goodImage;
    // One byte short of model 1's 55.
    shortImage.resize(54);
    auto wrongCode = goodImage;
    // Alters the second byte of the record code, its low byte as checked above.
    wrongCode[1] = 1;
    auto flag7 = goodImage;
    flag7[53] = 7;
    // Lower-cases the whole line, including the checksum digits; CR LF is unaffected.
    std::string lowerCase = recordLine(3, qvsim::defaultPresetImage(1, 10));
    for (auto& c : lowerCase)
        c = char(std::tolower(c));

    struct Case
    {
        int model;
        const char* firmware;
        std::string input;
        const char* violation;
        const char* reply; // "" for none
    };
    // Each StPrst row expects GO first and then ERR for the rejected record. "Version\r\n" is
    // still answered, but its CR LF is reported. Model 2 rejects model 1's 55-byte image, and
    // model 3 with a 31-byte body gives 18+31 = 49 bytes instead of 50.
    const Case cases[] = {
        {2, "v1.02.0.0.x.0", "GetBPM", "not understood by Glass Moor", ""},
        {2, "v1.02.0.0.x.0", "SetPng01", "not understood", ""},
        {2, "v1.00.9.0.x.0", "GetDrK", "not understood", ""},
        {1, "v1.04.4.0.x.0", "GetPng", "not understood by Veloran firmware v1.04.4.0.x.0", ""},
        {3, "v1.01.41.0.x.0", "SetPng00", "not understood", ""},
        {1, "v1.05.0.0.x.0", "SetMCh10", "SetMCh value out of range: 10", ""},
        {1, "v1.05.0.0.x.0", "SetDrK03", "out of range", ""},
        {1, "v1.05.0.0.x.0", "SetBPM02", "out of range", ""},
        {1, "v1.05.0.0.x.0", "SetMCh0f", "not in upper-case hex", ""},
        {1, "v1.05.0.0.x.0", "SetMChZZ", "without a two-digit hex value", ""},
        {1, "v1.05.0.0.x.0", "Preset80", "Preset number above 7F", ""},
        {1, "v1.05.0.0.x.0", "Version\r\n", "malformed bytes: \\r\\n", "v1.05.0.0.x.0\r\n"},
        {1, "v1.05.0.0.x.0", "version", "malformed bytes", ""},
        {1, "v1.05.0.0.x.0", recordLine(3, goodImage), "record line without StPrst/GO", ""},
        {1, "v1.05.0.0.x.0", "StPrst" + badChecksum, "bad checksum", "GO\r\nERR\r\n"},
        {1, "v1.05.0.0.x.0", "StPrst" + recordLine(3, shortImage), "image of 54 bytes", "GO\r\nERR\r\n"},
        {1, "v1.05.0.0.x.0", "StPrst" + recordLine(3, wrongCode), "record code", "GO\r\nERR\r\n"},
        {1, "v1.05.0.0.x.0", "StPrst" + recordLine(3, flag7), "flag byte 07", "GO\r\nERR\r\n"},
        {1, "v1.05.0.0.x.0", "StPrst" + lowerCase, "lower-case hex", "GO\r\nERR\r\n"},
        {1, "v1.05.0.0.x.0", "StPrst" + recordLine(0x80, goodImage), "slot above 7F", "GO\r\nERR\r\n"},
        {2, "v1.02.0.0.x.0", "StPrst" + recordLine(3, goodImage), "image of 55 bytes", "GO\r\nERR\r\n"},
        {3, "v1.02.0.0.x.0", "StPrst" + recordLine(3, qvsim::defaultPresetImage(3, 3, 31)), "image of 49 bytes",
         "GO\r\nERR\r\n"},
    };
    // Each case gets a fresh pedal. The loop waits until any Violation event is recorded instead
    // of sleeping a fixed time, then matches the violation text as a substring.
    for (const auto& c : cases)
    {
        PedalConfig config;
        config.model = c.model;
        config.firmwareVersion = c.firmware;
        start(config);
        ASSERT_TRUE(client.write(c.input));
        ASSERT_TRUE(pedal->record().waitFor(
            [](const std::vector<qvsim::WireEvent>& events)
            {
                for (const auto& e : events)
                    if (e.kind == qvsim::WireKind::Violation)
                        return true;
                return false;
            },
            kWait))
            << c.input;
        EXPECT_NE(violations().find(c.violation), std::string::npos) << c.input << " gave\n" << violations();
        // Whatever arrives in 200 ms must equal the listed reply exactly, so "" means the pedal
        // stayed silent.
        EXPECT_EQ(client.readQuiet(200), c.reply) << c.input;
    }
}

// After noise the pedal finds the next command again.
TEST_F(PedalFixture, NoiseIsRecordedAndTheNextCommandStillAnswered)
{
    struct Case
    {
        const char* input;
        const char* violation;
    };
    const Case cases[] = {
        {"xyz", "malformed bytes: xyz"},
        {"\x01\x02", "malformed bytes: \\x01\\x02"},
        {"3e7", "malformed bytes: 3e7"},
        {"version", "malformed bytes: v"},
        {"StPrst0003A1", "record line broken off: 0003A1"},
    };
    for (const auto& c : cases)
    {
        start();
        ASSERT_TRUE(client.write(std::string(c.input) + "Serial"));
        // Input that begins with StPrst gets its GO reply before the Serial answer.
        EXPECT_EQ(client.readQuiet(300), std::string(c.input).rfind("StPrst", 0) == 0 ? "GO\r\nQV-000123\r\n"
                                                                                       : "QV-000123\r\n")
            << c.input;
        EXPECT_NE(violations().find(c.violation), std::string::npos) << c.input << " gave\n" << violations();
        // The noise is not logged as the last command; the pedal resynchronised on Serial.
        EXPECT_EQ(pedal->commands().back(), "Serial");
    }
}

TEST_F(PedalFixture, RecordWithoutCrLfIsStoredButFlagged)
{
    const auto image = qvsim::defaultPresetImage(1, 9);
    auto line = recordLine(9, image);
    // Removes only the CR and keeps the LF. The record is still stored, with OK, but a violation
    // is noted.
    line.erase(line.size() - 2, 1); // the CR
    EXPECT_EQ(ask("StPrst"), "GO\r\n");
    EXPECT_EQ(ask(line), "OK\r\n");
    EXPECT_NE(violations().find("not ended by CR LF"), std::string::npos);
}

TEST_F(PedalFixture, IncompleteCommandAtCloseIsAViolation)
{
    ASSERT_TRUE(client.write("Vers"));
    // Gives the pedal time to read the partial bytes before the port closes.
    qvtest::pumpFor(100);
    client.close();
    ASSERT_TRUE(pedal->record().waitFor(
        [](const std::vector<qvsim::WireEvent>& events)
        { return !events.empty() && events.back().kind == qvsim::WireKind::Violation; },
        kWait));
    EXPECT_NE(violations().find("incomplete command when the port was closed: Vers"), std::string::npos);
}

TEST_F(PedalFixture, DefaultCommandSetsFollowModelAndFirmware)
{
    struct Case
    {
        int model;
        const char* firmware;
        bool tempo, dryKill, pingPong;
    };
    // Versions compare by number within each field. Model 3 at 1.01.41 lacks ping-pong but gains
    // it at 1.01.042 (41 < 42), and model 1 gains it between 1.04.4 and 1.04.5. Model 1 gets dry
    // kill from 1.03. Model 2 never has tempo, lacks dry kill at 1.00 and has it at 9.99.
    const Case cases[] = {
        {1, "v1.02.9.0.x.0", true, false, false},   {1, "v1.03.0.0.x.0", true, true, false},
        {1, "v1.04.4.0.x.0", true, true, false},    {1, "v1.04.5.0.x.0", true, true, true},
        {2, "v1.00.0.0.x.0", false, false, false},  {2, "v9.99.0.0.x.0", false, true, false},
        {3, "v1.01.41.0.x.0", true, true, false},   {3, "v1.01.042.0.x.20220101000000", true, true, true},
        {3, "v2.00.0.0.x.0", true, true, true},
    };
    for (const auto& c : cases)
    {
        const auto commands = qvsim::pedalCommands(c.model, c.firmware);
        const std::string what = std::to_string(c.model) + " " + c.firmware;
        // The Get and Set of a family come as a pair, so the count is 2 or 0, never 1.
        EXPECT_EQ(commands.count("GetBPM") + commands.count("SetBPM"), c.tempo ? 2u : 0u) << what;
        EXPECT_EQ(commands.count("GetDrK") + commands.count("SetDrK"), c.dryKill ? 2u : 0u) << what;
        EXPECT_EQ(commands.count("GetPng") + commands.count("SetPng"), c.pingPong ? 2u : 0u) << what;
        // These eight commands exist exactly once for every model and firmware in the table.
        for (const char* always : {"Version", "Serial", "Factory", "GetMCh", "SetMCh", "Preset", "StPrst", "Update"})
            EXPECT_EQ(commands.count(always), 1u) << what << " " << always;
    }
}

TEST_F(PedalFixture, SetReplyIsConfigurable)
{
    struct Case
    {
        qvsim::SetReply mode;
        const char* reply;
    };
    // Whatever the reply mode, the setting itself changes, as checked below. Value answers in the
    // format of the matching Get.
    for (const Case c : {Case{qvsim::SetReply::None, ""}, Case{qvsim::SetReply::Ok, "OK\r\n"},
                         Case{qvsim::SetReply::Value, "DryKill:02\r\n"}})
    {
        PedalConfig config;
        config.setReply = c.mode;
        start(config);
        ASSERT_TRUE(client.write("SetDrK02"));
        EXPECT_EQ(client.readQuiet(200), c.reply);
        EXPECT_EQ(pedal->settings().dryKill, 2);
    }
}

TEST_F(PedalFixture, FaultKnobsChangeOnlyTheRepliesTheyAimAt)
{
    struct Case
    {
        const char* name;
        std::function<void(PedalFaults&)> set;
        std::vector<const char*> commands;
        std::string expected; // everything the client reads
        size_t writes;        // reply writes in the record
    };
    const auto image0 = qvsim::defaultPresetImage(1, 0);
    const auto preset0 = qvsim::presetText(image0);
    // The checksum plus one, wrapped to a byte by the uint8_t cast, so a checksum of 0xFF becomes
    // 0x00.
    const auto badPreset0 = qvsim::toHex(image0) + qvsim::toHex({uint8_t(qvsim::presetChecksum(image0) + 1)}) + "\r\n";
    const std::string version = "v1.05.000.0.master.20230301120000\r\n";

    // With no command name a rule applies to its own reply type. twoLines sends MidiCh and an
    // extra OK in one write, so three lines give two writes. splitReply sends one reply in two
    // writes, so two replies give three writes.
    const Case cases[] = {
        {"no reply once", [](PedalFaults& f) { f.noReply = FaultRule::once("Version"); },
         {"Version", "Version", "Version"}, version + version, 2},
        {"no reply always", [](PedalFaults& f) { f.noReply = FaultRule::always("GetMCh"); },
         {"GetMCh", "Serial", "GetMCh"}, "QV-000123\r\n", 1},
        {"no reply the 2nd time", [](PedalFaults& f) { f.noReply = FaultRule::nth("Serial", 2); },
         {"Serial", "Serial", "Serial"}, "QV-000123\r\nQV-000123\r\n", 2},
        {"bad checksum once", [](PedalFaults& f) { f.badChecksum = FaultRule::once(); },
         {"Preset00", "Preset00"}, badPreset0 + preset0, 2},
        {"bad checksum always", [](PedalFaults& f) { f.badChecksum = FaultRule::always(); },
         {"Preset00", "Preset00"}, badPreset0 + badPreset0, 2},
        {"ERR to StPrst", [](PedalFaults& f) { f.errToStPrst = FaultRule::once(); },
         {"StPrst", "StPrst"}, "ERR\r\nGO\r\n", 2},
        {"OK in place of GO", [](PedalFaults& f) { f.okInsteadOfGo = FaultRule::once(); },
         {"StPrst"}, "OK\r\n", 1},
        {"two lines in one write", [](PedalFaults& f) { f.twoLines = FaultRule::once("GetMCh"); },
         {"GetMCh", "GetMCh"}, "MidiCh:00\r\nOK\r\nMidiCh:00\r\n", 2},
        {"split reply", [](PedalFaults& f) { f.splitReply = FaultRule::once("Serial"); },
         {"Serial", "Serial"}, "QV-000123\r\nQV-000123\r\n", 3},
    };
    for (const auto& c : cases)
    {
        start();
        PedalFaults faults;
        c.set(faults);
        pedal->setFaults(faults);
        std::string got;
        for (const char* command : c.commands)
        {
            // Waiting until the pedal has logged this command before reading keeps each reply with
            // its own command.
            const auto before = pedal->commands().size();
            ASSERT_TRUE(client.write(command));
            ASSERT_TRUE(pedal->record().waitForCommands(before + 1, kWait));
            got += client.readQuiet(150); // one command at a time, as the tool sends them
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // replies() counts reply writes, not lines; dump() shows the whole record when the count
        // is off.
        EXPECT_EQ(pedal->record().replies().size(), c.writes) << c.name << "\n" << pedal->record().dump();
        EXPECT_EQ(violations(), "") << c.name;
    }
}

TEST_F(PedalFixture, ErrToARecordLeavesThePresetUnchanged)
{
    PedalFaults faults;
    faults.errToRecord = FaultRule::once();
    pedal->setFaults(faults);
    auto image = qvsim::defaultPresetImage(1, 7);
    image[5] = 'Q';
    // Only the first record is refused, by errToRecord once. The preset must stay unchanged after
    // ERR and match the image after OK.
    for (const char* expected : {"ERR\r\n", "OK\r\n"})
    {
        EXPECT_EQ(ask("StPrst"), "GO\r\n");
        EXPECT_EQ(ask(recordLine(7, image)), expected);
        EXPECT_EQ(pedal->presetImage(7) == image, std::string(expected) == "OK\r\n");
    }
    EXPECT_EQ(violations(), "");
}

// A SET whose reply comes late lands after the tool's next command.
TEST_F(PedalFixture, DelayedReplyArrivesAfterTheNextCommand)
{
    PedalFaults faults;
    faults.delayReply = FaultRule::once("SetMCh");
    faults.delayMs = 250;
    pedal->setFaults(faults);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.write("SetMCh05"));
    // GetMCh is sent only after the pedal has taken SetMCh, so the late OK lands behind it. 240 ms
    // leaves 10 ms of slack on the 250 ms delay, and MidiCh:05 then shows the set was already
    // applied.
    ASSERT_TRUE(pedal->record().waitForCommands(1, kWait));
    ASSERT_TRUE(client.write("GetMCh"));
    EXPECT_EQ(client.readLine(kWait), "OK\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(240));
    EXPECT_EQ(client.readLine(kWait), "MidiCh:05\r\n");
    EXPECT_EQ(violations(), "");
}

TEST_F(PedalFixture, UnplugMidWalkAndComeBack)
{
    PedalFaults faults;
    // The third Preset command unplugs the pedal; it is logged but not answered.
    faults.unplug = FaultRule::nth("Preset", 3);
    // Long enough for the test to see the pedal gone even on a loaded machine.
    faults.replugAfterMs = 1500;
    pedal->setFaults(faults);
    EXPECT_EQ(ask("Preset00"), qvsim::presetText(qvsim::defaultPresetImage(1, 0)));
    EXPECT_EQ(ask("Preset01"), qvsim::presetText(qvsim::defaultPresetImage(1, 1)));
    ASSERT_TRUE(client.write("Preset02"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !pedal->isPlugged(); }, kWait));
    EXPECT_FALSE(client.stillThere());
    // Once unplugged, the device node is no longer a symbolic link.
    EXPECT_FALSE(pedal->port().devNode().isSymbolicLink());

    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedal->isPlugged(); }, 10 * kWait));
    ASSERT_TRUE(client.open(pedal->port().devNode().getFullPathName().toStdString()));
    EXPECT_EQ(ask("Preset02"), qvsim::presetText(qvsim::defaultPresetImage(1, 2)));
    // The command that caused the unplug is logged, then logged again when it is resent after the
    // replug.
    EXPECT_EQ(pedal->commands(), (std::vector<std::string>{"Preset00", "Preset01", "Preset02", "Preset02"}));
    EXPECT_EQ(violations(), "");
}

TEST_F(PedalFixture, UpdateLeavesWithoutAnswerAndCallsTheHandlerAfterTheDelay)
{
    PedalConfig config;
    config.updateDelayMs = 300;
    start(config);
    // Atomics, because the handler sets these while the test's wait loops read them.
    std::atomic<bool> called{false};
    std::atomic<bool> stillUnplugged{false};
    pedal->setUpdateHandler(
        [&]
        {
            stillUnplugged = !pedal->isPlugged();
            called = true;
            // A rig would plug the bootloader here; this one brings the pedal
            // back with new firmware, as after a successful flash.
            pedal->setFirmwareVersion("v1.06.000.0.master.20240101000000");
            pedal->plug();
        });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.write("Update"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !pedal->isPlugged(); }, kWait));
    // The pedal is unplugged at once, but the 300 ms delay has not run out, so the handler has not
    // been called.
    EXPECT_FALSE(called.load());
    EXPECT_EQ(client.readQuiet(50), "");
    ASSERT_TRUE(qvtest::pumpUntil([&] { return called.load(); }, kWait));
    // 290 ms gives 10 ms of slack on the configured 300 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_TRUE(stillUnplugged.load());

    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedal->isPlugged(); }, kWait));
    ASSERT_TRUE(client.open(pedal->port().devNode().getFullPathName().toStdString()));
    EXPECT_EQ(ask("Version"), "v1.06.000.0.master.20240101000000\r\n");
    // Update gets no reply, and the log continues across the unplug and replug.
    EXPECT_EQ(pedal->commands(), (std::vector<std::string>{"Update", "Version"}));
    EXPECT_EQ(violations(), "");
}
} // namespace
