// The bootloader simulator: the flash controller model on its own, then the
// monitor on a pseudo-terminal through a plain serial client.
#include "common/TestSupport.h"
#include "sim/BootloaderSim.h"
#include "sim/TtyClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

using namespace qvsim;
using namespace qvsim::eefc;

namespace
{
// Write to the command register in the monitor's text form: 'W', 8 hex digits of address, ',', 8
// hex digits of value, '#', 19 characters in all.
std::string Fcr(uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "W%08x,%08x#", kFcr, value);
    return text;
}

// Same format for any address; the 32-byte buffer holds the 19 characters and the terminator.
std::string Write(uint32_t address, uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "W%08x,%08x#", address, value);
    return text;
}

// Read command 'w', 8 hex digits, ',#': 11 characters plus the terminator in 16 bytes.
std::string Read(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "w%08x,#", address);
    return text;
}

// Read replies are four bytes, lowest first: bytes 44 33 22 11 give 0x11223344. The top byte is
// widened to uint32_t before its shift by 24 so it never reaches int's sign bit; any other length
// returns a fixed sentinel instead of a partial word.
uint32_t Word(const std::string& le)
{
    if (le.size() != 4)
        return 0xDEADBEEF;
    return (uint8_t) le[0] | ((uint8_t) le[1] << 8) | ((uint8_t) le[2] << 16) | ((uint32_t) (uint8_t) le[3] << 24);
}

// Runs commands through the model and returns the words it answered.
class ModelClient
{
public:
    // Sends 'N#' first, as every terminal script below also does before its reads.
    explicit ModelClient(BootloaderConfig config = {}) : model(config) { send("N#"); }

    // The model may answer one text with several replies; their bytes are concatenated in order.
    std::string send(const std::string& text)
    {
        std::string out;
        for (const auto& r : model.feed(text.data(), text.size()))
            out.append(static_cast<const char*>(r.bytes.getData()), r.bytes.getSize());
        return out;
    }
    uint32_t read(uint32_t address) { return Word(send(Read(address))); }
    // Polls the status word up to 100 times and returns silently if it never reads kFsrReady,
    // leaving the following expectations to fail.
    void waitReady()
    {
        for (int i = 0; i < 100 && read(kFsr) != kFsrReady; ++i)
        {
        }
    }

    BootloaderModel model;
};

// Flash is zeroed first so the erase shows as all ones. Page 2 with 256-byte pages starts at 2 ×
// 256 = 512, so latch words 0 and 4 land at 512 and 516.
TEST(BootloaderModel, EraseAllThenPageWriteAndsTheLatchIntoThePage)
{
    BootloaderConfig config;
    config.flashSize = 4096;
    config.pageSize = 256;
    ModelClient c(config);
    std::fill(c.model.flashForTest().begin(), c.model.flashForTest().end(), (uint8_t) 0x00);

    c.send(Fcr(0x5A000005));
    EXPECT_EQ(c.read(kFsr), 0u); // busy for one read
    EXPECT_EQ(c.read(kFsr), kFsrReady);
    EXPECT_EQ(c.read(kFlashBase + 4092), 0xFFFFFFFFu);

    c.send(Write(kFlashBase + 0, 0x11223344) + Write(kFlashBase + 4, 0xF0F0F0F0));
    c.send(Fcr(0x5A000001 | (2 << 8))); // page 2
    c.waitReady();
    EXPECT_EQ(c.read(kFlashBase + 512), 0x11223344u);
    EXPECT_EQ(c.read(kFlashBase + 516), 0xF0F0F0F0u);
    EXPECT_EQ(c.read(kFlashBase + 520), 0xFFFFFFFFu); // latch words not written stay erased

    // Programming again without erasing only clears bits: caught by the AND.
    c.send(Write(kFlashBase + 4, 0x0F0F0F0F) + Fcr(0x5A000001 | (2 << 8)));
    c.waitReady();
    EXPECT_EQ(c.read(kFlashBase + 516), 0x00000000u);
    EXPECT_TRUE(c.model.violations().isEmpty()) << c.model.violations().joinIntoString("\n");
}

// Reads of kFrr step through id, flash size, page size, plane count and each plane's size, lock
// region count and each region's size: 1+1+1+1+2+1+3 = 10 words, so the 11th read must be 0.
TEST(BootloaderModel, DescriptorWordsInOrderThenZero)
{
    BootloaderConfig config;
    config.flashSize = 64 * 1024;
    config.pageSize = 512;
    config.planes = { 32768, 32768 };
    config.lockRegions = { 8192, 8192, 49152 };
    ModelClient c(config);
    c.send(Fcr(0x5A000000));
    c.waitReady();
    std::vector<uint32_t> words;
    for (int i = 0; i < 11; ++i)
        words.push_back(c.read(kFrr));
    EXPECT_EQ(words, (std::vector<uint32_t> { config.flashId, 65536, 512, 2, 32768, 32768, 3, 8192, 8192, 49152, 0 }));
}

TEST(BootloaderModel, SignatureModeReadsTheUserSignatureUntilStopped)
{
    BootloaderConfig config;
    config.signature = 0x7B3DA1C5;
    ModelClient c(config);
    // Byte 0 is zeroed so the read after SPUS can be told from the signature, whose low byte is
    // 0xC5.
    c.model.flashForTest()[0] = 0x00;

    c.send(Fcr(0x5A000014)); // STUS
    EXPECT_NE(c.read(kFsr), kFsrReady);
    EXPECT_NE(c.read(kFsr), kFsrReady); // stays "not ready" until SPUS
    EXPECT_EQ(c.read(kFlashBase), 0x7B3DA1C5u);
    c.send(Fcr(0x5A000015)); // SPUS
    EXPECT_EQ(c.read(kFsr), kFsrReady);
    EXPECT_EQ(c.read(kFlashBase) & 0xFF, 0x00u); // the array again
}

TEST(BootloaderModel, SignatureEraseWriteAndTheKnobThatIgnoresTheWrite)
{
    // With wusHasNoEffect the erase still clears the signature to all ones, but the later write
    // leaves it erased.
    for (bool noEffect : { false, true })
    {
        BootloaderConfig config;
        config.signature = 0x12345678;
        config.wusHasNoEffect = noEffect;
        ModelClient c(config);
        c.send(Fcr(0x5A000013)); // EUS
        c.waitReady();
        EXPECT_EQ(c.model.signatureWord(), 0xFFFFFFFFu);
        c.send(Write(kFlashBase, 0x7B3DA1C6) + Fcr(0x5A000012)); // latch, WUS
        c.waitReady();
        EXPECT_EQ(c.model.signatureWord(), noEffect ? 0xFFFFFFFFu : 0x7B3DA1C6u);
    }
}

// Each refused access must add exactly one violation whose text names the reason; the error bit
// shows in the next status read and is cleared by it, and writing kResetValue to kAircr requests a
// reset.
TEST(BootloaderModel, BootBitResetAndRefusedAccesses)
{
    ModelClient c;
    c.send(Fcr(0x5A00010B));
    c.waitReady();
    EXPECT_TRUE(c.model.bootBit());
    EXPECT_TRUE(c.model.violations().isEmpty());

    struct Bad
    {
        std::string command;
        const char* why;
    };
    const Bad bad[] = {
        { Read(0x20000000), "read of 0x20000000" },
        { Write(kFlashBase + 0x400, 1), "write of 0x400400" },      // beyond the latch
        { Write(kFcr, 0x12000005), "FCR without key" },               // and FCMDE
        { Fcr(0x5A000001 | (0xFFFF << 8)), "WP beyond the flash" },
        { Write(kAircr, 0x12345678), "AIRCR write" },
        { "w400e0c08#", "malformed command" },
    };
    for (const auto& b : bad)
    {
        const auto before = c.model.violations().size();
        // Sent alone so the violation count rises by exactly one per entry; the malformed read
        // lacks the comma the Read format has.
        c.send(b.command);
        ASSERT_EQ(c.model.violations().size(), before + 1) << b.command;
        EXPECT_TRUE(c.model.violations()[before].contains(b.why)) << c.model.violations()[before];
    }
    EXPECT_EQ(c.read(kFsr) & kFsrCmdError, kFsrCmdError);
    EXPECT_EQ(c.read(kFsr) & kFsrCmdError, 0u); // error flags clear once read

    c.send(Write(kAircr, kResetValue));
    EXPECT_TRUE(c.model.resetRequested());
}

// A sticky bit is ORed into every status read and, unlike the command error bit, is not cleared by
// reading.
TEST(BootloaderModel, StickyErrorBitsStayOnEveryStatusRead)
{
    BootloaderConfig config;
    config.stickyErrorBits = kFsrFlashError;
    ModelClient c(config);
    EXPECT_EQ(c.read(kFsr), kFsrReady | kFsrFlashError);
    EXPECT_EQ(c.read(kFsr), kFsrReady | kFsrFlashError);
}

// ---------------------------------------------------------------------------
// On a pseudo-terminal.

class BootloaderOnPty : public ::testing::Test
{
protected:
    qvtest::TempFolder folder { "qvbootsim" };
    // The fake USB tree is rooted in the temp folder, so a plugged simulator's tty entry such as
    // sys/class/tty/ttyACM1 appears there.
    fakeusb::FakeUsbTree tree { folder.file() };
};

// 'N' and '#V#' arrive in separate writes and 'w400e0' is completed only by a later write, yet the
// recorded commands show each command whole; the reply starts with '\n\r' and the version line.
TEST_F(BootloaderOnPty, ScriptedExchangeSplitAndMerged)
{
    BootloaderSimConfig config;
    config.chip.signature = 0x7B3DA1C4;
    BootloaderSim boot(tree, config);
    ASSERT_TRUE(boot.plug());
    EXPECT_TRUE(tree.root().getChildFile("sys/class/tty/ttyACM1").exists());

    TtyClient client;
    ASSERT_TRUE(client.open(boot.port().devNode().getFullPathName().toStdString()));
    ASSERT_TRUE(client.write("N"));
    ASSERT_TRUE(client.write("#V#"));
    EXPECT_EQ(client.readBytes(2, 2000), "\n\r");
    EXPECT_EQ(client.readLine(2000), "v1.1 Dec 15 2010 19:25:04\n");

    // STUS, status, signature, SPUS in one write, then a split read.
    ASSERT_TRUE(client.write(Fcr(0x5A000014) + Read(kFsr) + Read(kFlashBase) + Fcr(0x5A000015) + "w400e0"));
    // A leftover '\r' precedes the binary words of the combined write.
    client.readBytes(1, 2000); // the '\r' after the version line
    // In signature mode the status reads 0, and the flash base returns the configured signature.
    EXPECT_EQ(Word(client.readBytes(4, 2000)), 0u);
    EXPECT_EQ(Word(client.readBytes(4, 2000)), 0x7B3DA1C4u);
    ASSERT_TRUE(client.write("c08,#"));
    // Once SPUS has run, the read completed by this write answers ready.
    EXPECT_EQ(Word(client.readBytes(4, 2000)), kFsrReady);

    EXPECT_EQ(boot.commands(), (std::vector<std::string> { "N#", "V#", "W400e0c04,5a000014#", "w400e0c08,#",
                                                            "w00400000,#", "W400e0c04,5a000015#", "w400e0c08,#" }));
    EXPECT_TRUE(boot.violations().empty());
}

// Both delivery modes must hand over the same 14 bytes, 2 for the '\n\r' after 'N#' and 4 for each
// of three status words, and the delayed-read entry makes the transfer take at least 140 ms.
TEST_F(BootloaderOnPty, RepliesByteByByteCoalescedOrDelayed)
{
    using D = BootloaderSimConfig::Delivery;
    for (auto delivery : { D::ByteByByte, D::Coalesced })
    {
        BootloaderSimConfig config;
        config.delivery = delivery;
        config.delayedReads = { { 2, 150 } };
        BootloaderSim boot(tree, config);
        ASSERT_TRUE(boot.plug());
        TtyClient client;
        ASSERT_TRUE(client.open(boot.port().devNode().getFullPathName().toStdString()));
        ASSERT_TRUE(client.write("N#" + Read(kFsr) + Read(kFsr) + Read(kFsr)));
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto bytes = client.readBytes(2 + 12, 3000);
        EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - started, 140.0);
        EXPECT_EQ(bytes.substr(0, 2), "\n\r");
        ASSERT_EQ(bytes.size(), 14u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Word(bytes.substr(2 + 4 * (size_t) i, 4)), kFsrReady);
        boot.unplug();
    }
}

// The handler's results are held in atomics and awaited with pumpUntil for up to 3000 ms; the
// reset must unplug the port and remove its tty entry, and after plugging again the model is in
// terminal mode with its boot bit kept.
TEST_F(BootloaderOnPty, ResetLeavesThePortAndReportsTheBootBit)
{
    for (bool setBootBit : { false, true })
    {
        BootloaderSim boot(tree);
        std::atomic<int> resets { 0 };
        std::atomic<bool> bootFromFlash { false };
        boot.setResetHandler(
            [&](bool fromFlash)
            {
                bootFromFlash = fromFlash;
                ++resets;
            });
        ASSERT_TRUE(boot.plug());
        TtyClient client;
        ASSERT_TRUE(client.open(boot.port().devNode().getFullPathName().toStdString()));
        std::string script = "N#";
        // Two status reads follow the boot-bit command, since a command can read busy once, as the
        // erase test shows.
        if (setBootBit)
            script += Fcr(0x5A00010B) + Read(kFsr) + Read(kFsr);
        script += Write(kAircr, kResetValue);
        ASSERT_TRUE(client.write(script));
        EXPECT_TRUE(qvtest::pumpUntil([&] { return resets.load() == 1; }, 3000));
        EXPECT_EQ(bootFromFlash.load(), setBootBit);
        EXPECT_FALSE(boot.isPlugged());
        EXPECT_FALSE(tree.root().getChildFile("sys/class/tty/ttyACM1").exists());
        EXPECT_FALSE(client.stillThere());

        // Plugged again, it is the monitor afresh (terminal mode) with its flash kept.
        ASSERT_TRUE(boot.plug());
        boot.withModel([&](BootloaderModel& m) { EXPECT_FALSE(m.binaryMode()); });
        EXPECT_EQ(boot.bootBit(), setBootBit);
    }
}
} // namespace
