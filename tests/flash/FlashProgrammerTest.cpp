// The flash programmer's word flow against the bootloader model, in process.
#include "flash/FlashRig.h"

#include <gtest/gtest.h>

using flashtest::Delivery;
using flashtest::FakeEngine;
using flashtest::MakeImage;
using namespace qvsim::eefc;

namespace
{
// Drives the flash programmer in process through a FakeEngine rig against the bootloader model,
// checking what lands in the model's flash, which controller commands and addresses the model
// sees, and what the rig records of errors, logs and the update flow's answers. Each test builds a
// chip with Chip() and changes its faults or layout. It may then set up the rig (expected
// signature, target device, recovery, the user's answer), load an image with SetImage and call
// RunFrom with a starting state, then read the model's access log and counters. Parameterised
// tables cover programming, reply delivery, failures, recovery and bounded waits, with small
// helpers that scan the access log.
constexpr juce::uint32 kGlassMoor = 0x7B3DA1C5;

// Builds a 64 KiB chip description with the given page size and signature; callers change further
// fields (planes, faults, silences) on the returned copy before handing it to FakeEngine.
qvsim::BootloaderConfig Chip(juce::uint32 pageSize, juce::uint32 signature)
{
    qvsim::BootloaderConfig chip;
    chip.flashSize = 64 * 1024;
    chip.pageSize = pageSize;
    chip.signature = signature;
    return chip;
}

// Fills the flash with a pattern so that "erased" differs from what a fresh
// model holds.
void Scribble(qvsim::BootloaderModel& model)
{
    // flashForTest gives write access to the model's array; each byte becomes the low 8 bits of
    // i*7+3 (byte 0 is 3, byte 1 is 10), so the array no longer reads as all 0xFF and any 0xFF
    // tail seen after a run shows that the erase took place.
    auto& flash = model.flashForTest();
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = (uint8_t) (i * 7 + 3);
}

// The addresses a correct run touches, and nothing else.
bool OnlyKnownAddresses(const qvsim::BootloaderModel& model, juce::uint32 pageSize, juce::uint32 imageBytes,
                        std::string& bad)
{
    // Walks the model's whole access log; the first access that is refused or falls outside the
    // allowed set is copied into bad and ends the scan with false.
    for (const auto& a : model.accesses())
    {
        // Accesses of kind N and V are the handshake's "N#" and "V#" commands and carry no address
        // worth checking.
        if (a.kind == 'N' || a.kind == 'V')
            continue;
        // Word writes are allowed only within the first page above kFlashBase, the page latch; a
        // write past pageSize bytes, even inside the flash, fails the check.
        const bool latch = a.kind == 'W' && a.address >= kFlashBase && a.address < kFlashBase + pageSize;
        // Word reads of the array are allowed up to imageBytes; callers pass the padded size, so
        // reading the 0xFF tail of the last page passes while a read of the next page fails.
        const bool flashRead = a.kind == 'w' && a.address >= kFlashBase && a.address < kFlashBase + imageBytes;
        // Any access to one of these four registers passes, whatever its kind, value or position
        // in the run.
        const bool reg = a.address == kFcr || a.address == kFsr || a.address == kFrr || a.address == kAircr;
        if (a.refused || !(latch || flashRead || reg))
        {
            bad = a.text;
            return false;
        }
    }
    return true;
}

// Collects, in order, the value of every word write to kFcr; the programming test compares this
// list with the exact command sequence it expects.
std::vector<uint32_t> FcrCommands(const qvsim::BootloaderModel& model)
{
    std::vector<uint32_t> commands;
    for (const auto& a : model.accesses())
        if (a.kind == 'W' && a.address == kFcr)
            commands.push_back(a.value);
    return commands;
}

// Assembles a little-endian 32-bit word from four image bytes at offset; callers keep offset+4
// within the image. The cast on p[3] keeps the shift by 24 in unsigned arithmetic, since the byte
// would otherwise be promoted to int.
juce::uint32 ImageWordAt(const juce::MemoryBlock& image, size_t offset)
{
    const auto* p = static_cast<const uint8_t*>(image.getData()) + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((juce::uint32) p[3] << 24);
}

// ---------------------------------------------------------------------------
// Programming table: page sizes x image sizes x signature.

struct ProgramCase
{
    juce::uint32 pageSize;
    int imageKind; // 0: 1000 bytes, 1: exactly one page, 2: three pages and one byte
    // Whether the chip starts with signature 0xFFFFFFFF, which sends the run through the user's
    // answer and the signature repair before anything is erased.
    bool blankSignature;
};

size_t ImageSize(const ProgramCase& c)
{
    // With a 256-byte page: kind 0 gives 1000 bytes (four pages, the last partly filled), kind 1
    // gives 256 (no padding), kind 2 gives 769 (three full pages and a fourth holding one byte).
    return c.imageKind == 0 ? 1000 : c.imageKind == 1 ? c.pageSize : 3 * c.pageSize + 1;
}

class ProgramTable : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P(ProgramTable, WritesPaddedImageVerifiesThenSetsBootBitAndResets)
{
    const auto c = GetParam();
    // The chip holds either the expected signature or a blank one; expectedSignature is always
    // kGlassMoor, so in the blank case the run has to write that value before erasing.
    FakeEngine rig(Chip(c.pageSize, c.blankSignature ? 0xFFFFFFFF : kGlassMoor));
    Scribble(rig.model);
    rig.expectedSignature = kGlassMoor;
    rig.targetDevice = 2;
    // A blank signature is written only with the user's yes for the model.
    rig.blankSignatureHandled = true;
    // Answer 2 names the same model as targetDevice, the answer that lets the blank signature be
    // written.
    rig.answer = 2;
    const auto image = MakeImage(ImageSize(c));
    rig.programmer.SetImage(image);

    // RunFrom returns the state the run settles in; idle here means the whole sequence through the
    // reset finished.
    EXPECT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);

    // Rounds up to whole pages: 769 bytes at 256 per page gives (769+255)/256 = 4 pages and 1024
    // padded bytes; 1000 bytes at 512 per page gives 2 pages, also 1024 padded.
    const auto pages = (juce::uint32) ((image.getSize() + c.pageSize - 1) / c.pageSize);
    const auto padded = pages * c.pageSize;
    const auto& flash = rig.model.flash();
    // Checks every byte of the 64 KiB array, not just the image: the scribbled pattern beyond the
    // image must now read 0xFF, which only the erase provides.
    for (size_t i = 0; i < flash.size(); ++i)
    {
        const uint8_t want = i < image.getSize() ? static_cast<const uint8_t*>(image.getData())[i] : 0xFF;
        ASSERT_EQ(flash[i], want) << "flash byte " << i;
    }
    EXPECT_EQ(rig.model.signatureWord(), kGlassMoor);
    EXPECT_TRUE(rig.model.bootBit());
    EXPECT_TRUE(rig.model.resetRequested());
    EXPECT_EQ(rig.reprogrammed, 1);
    EXPECT_TRUE(rig.bootloaderErrors.isEmpty());
    EXPECT_TRUE(rig.errorStates.empty());
    EXPECT_TRUE(rig.model.violations().isEmpty()) << rig.model.violations().joinIntoString("\n");

    std::string bad;
    // The padded size, not the image size, bounds the allowed reads, since verify reads the whole
    // last page.
    EXPECT_TRUE(OnlyKnownAddresses(rig.model, c.pageSize, padded, bad)) << bad;

    // The controller sees exactly: signature read (and repair), descriptor,
    // erase, one write per page in order, the boot bit; then the reset.
    std::vector<uint32_t> want = { 0x5A000014, 0x5A000015 };
    // A blank signature adds four commands before the descriptor: the repair, then the signature
    // read once more.
    if (c.blankSignature)
        want.insert(want.end(), { 0x5A000013, 0x5A000012, 0x5A000014, 0x5A000015 });
    want.insert(want.end(), { 0x5A000000, 0x5A000005 });
    // Each page write carries its page number from bit 8 upward: page 0 is 0x5A000001, page 3 is
    // 0x5A000301.
    for (juce::uint32 p = 0; p < pages; ++p)
        want.push_back(0x5A000001 | (p << 8));
    want.push_back(0x5A00010B);
    EXPECT_EQ(FcrCommands(rig.model), want);
    // The last access of all is the text write that resets the chip, sent after the boot-bit
    // command.
    EXPECT_EQ(rig.model.accesses().back().text, "We000ed0c,05fa0004#");

    // Every word of the padded image read back once (plus the signature reads).
    int arrayReads = 0;
    // Counts word reads anywhere in the 1 MiB above kFlashBase, so a stray read beyond the padded
    // image shows as a wrong total as well.
    for (const auto& a : rig.model.accesses())
        arrayReads += (a.kind == 'w' && a.address >= kFlashBase && a.address < kFlashBase + 0x100000) ? 1 : 0;
    // Example: 769 bytes at 256 per page pad to 1024, giving 256 array reads, plus one signature
    // read, or two when the signature was repaired and read again.
    EXPECT_EQ(arrayReads, (int) (padded / 4) + (c.blankSignature ? 2 : 1));

    // The rig's file lines carry the sizes the programmer computed; each must agree with the
    // figure derived in this test.
    EXPECT_TRUE(rig.fileLines.contains("Data size: " + juce::String((int) image.getSize())));
    EXPECT_TRUE(rig.fileLines.contains("Page size: " + juce::String(c.pageSize)));
    EXPECT_TRUE(rig.fileLines.contains("Padded size: " + juce::String(padded)));
    EXPECT_TRUE(rig.fileLines.contains("Pages: " + juce::String(pages)));
    EXPECT_TRUE(rig.LoggedContaining("SIGNATURE_VALID"));
    EXPECT_EQ(rig.LoggedContaining("ERASE_SIGNATURE"), c.blankSignature);
    EXPECT_EQ(rig.blankSignatureReports, c.blankSignature ? 1 : 0);
    EXPECT_TRUE(rig.LoggedContaining("Program Device... (page " + juce::String(pages) + " of " + juce::String(pages) + ")"));
    EXPECT_TRUE(rig.LoggedContaining("<PROFILE>VERIFY DEVICE: "));
    EXPECT_TRUE(rig.statusLines.contains("<RED>Rebooting device."));
    // trackerStates lists, in order, the progress states the programmer reported over the run.
    EXPECT_EQ(rig.trackerStates, (std::vector<int> { 3, 4, 5, 6 }));
}

std::vector<ProgramCase> ProgramCases()
{
    // Two page sizes, three image kinds and two signature states give twelve cases.
    std::vector<ProgramCase> cases;
    for (juce::uint32 page : { 256u, 512u })
        for (int kind : { 0, 1, 2 })
            for (bool blank : { false, true })
                cases.push_back({ page, kind, blank });
    return cases;
}

std::string ProgramCaseName(const ::testing::TestParamInfo<ProgramCase>& info)
{
    const auto& c = info.param;
    static const char* const kinds[] = { "1000B", "OnePage", "ThreePagesPlus1" };
    // Yields names such as Page256_ThreePagesPlus1_Blank, unique across the twelve combinations,
    // as gtest requires.
    return "Page" + std::to_string(c.pageSize) + "_" + kinds[c.imageKind] + (c.blankSignature ? "_Blank" : "_Matching");
}

INSTANTIATE_TEST_SUITE_P(Flash, ProgramTable, ::testing::ValuesIn(ProgramCases()), ProgramCaseName);

// ---------------------------------------------------------------------------
// The same run with the replies cut up, held back or lost.

struct DeliveryCase
{
    const char* name;
    Delivery delivery;
    // Zero leaves every status reply in place; a positive value makes the model lose a status
    // reply after that page write, which the checks below expect to cost one time-out.
    int dropStatusAfterPageWrite;
    // Handed to FlashProgrammer::Options; the OneWordAtATime case sets it to 1, every other case
    // to 16.
    int verifyWindow;
    juce::uint32 statusExtraBits = 0; // status bits that signal no error
};

class DeliveryTable : public ::testing::TestWithParam<DeliveryCase>
{
};

TEST_P(DeliveryTable, SameResult)
{
    const auto c = GetParam();
    // With 256-byte pages the 769-byte image below takes four page writes in a clean run.
    auto chip = Chip(256, kGlassMoor);
    chip.dropStatusAfterPageWrite = c.dropStatusAfterPageWrite;
    chip.statusExtraBits = c.statusExtraBits;
    FlashProgrammer::Options options;
    options.verifyWindow = c.verifyWindow;
    FakeEngine rig(chip, options);
    rig.delivery = c.delivery;
    rig.expectedSignature = kGlassMoor;
    const auto image = MakeImage(3 * 256 + 1);
    rig.programmer.SetImage(image);

    EXPECT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
    EXPECT_TRUE(rig.model.bootBit());
    EXPECT_TRUE(rig.model.resetRequested());
    EXPECT_EQ(0, memcmp(rig.model.flash().data(), image.getData(), image.getSize()));
    EXPECT_TRUE(rig.bootloaderErrors.isEmpty()) << rig.bootloaderErrors.joinIntoString("\n");
    EXPECT_TRUE(rig.model.violations().isEmpty()) << rig.model.violations().joinIntoString("\n");
    // A lost status after a page write costs one time-out and one repeated write: four pages plus
    // the repeat make five WP commands.
    if (c.dropStatusAfterPageWrite > 0)
    {
        // One time-out, then the same page written again.
        EXPECT_EQ(rig.CountLogged("COMM_PROGRAM_DEVICE timeout"), 1);
        EXPECT_EQ(rig.model.commandCount(WP), 5);
    }
}

std::string DeliveryCaseName(const ::testing::TestParamInfo<DeliveryCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Flash, DeliveryTable,
                         ::testing::Values(DeliveryCase { "ByteByByte", Delivery::ByteByByte, 0, 16 },
                                           DeliveryCase { "Coalesced", Delivery::Coalesced, 0, 16 },
                                           DeliveryCase { "OneWordAtATime", Delivery::ByteByByte, 0, 1 },
                                           DeliveryCase { "DroppedStatusAfterPageWrite", Delivery::Whole, 2, 16 },
                                           DeliveryCase { "DroppedStatusByteByByte", Delivery::ByteByByte, 1, 16 },
                                           DeliveryCase { "ReadyStatusWithExtraBits", Delivery::Whole, 0, 16, 0x00010000 }),
                         DeliveryCaseName);

// A reply lost while reads are in flight shifts the words that follow; the
// mismatch this causes is read again alone on a quiet line and the run goes on.
TEST(FlashVerify, LostReplyInFlightIsNotTakenForAMismatch)
{
    // A first clean run with the same chip and image serves only to find where the read of the
    // word at offset 0x20 falls among all reads.
    FakeEngine probe(Chip(256, kGlassMoor));
    probe.expectedSignature = kGlassMoor;
    probe.programmer.SetImage(MakeImage(1024));
    probe.RunFrom(FlashProgrammer::kStateFoundBootloader);
    int readNumber = 0;
    // readNumber counts every word read, signature reads included, up to and including the one at
    // kFlashBase+0x20, giving its 1-based position.
    for (const auto& a : probe.model.accesses())
        if (a.kind == 'w')
        {
            ++readNumber;
            if (a.address == kFlashBase + 0x20)
                break;
        }

    auto chip = Chip(256, kGlassMoor);
    // The second run loses exactly that reply; the position found by the clean run holds because
    // both runs send the same reads up to that point.
    chip.droppedReads = { readNumber };
    FakeEngine rig(chip);
    rig.expectedSignature = kGlassMoor;
    rig.programmer.SetImage(MakeImage(1024));
    EXPECT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
    EXPECT_TRUE(rig.model.bootBit());
    EXPECT_TRUE(rig.errorStates.empty());
    // One read in the verify pass and one more sent alone after the mismatch that the lost reply
    // caused.
    EXPECT_EQ(rig.ReadCommandsOf(kFlashBase + 0x20), 2); // read again alone
}

// ---------------------------------------------------------------------------
// Failures: none of them may leave the boot bit set.

struct FailureCase
{
    const char* name;
    void (*setUp)(qvsim::BootloaderConfig&);
    void (*check)(FakeEngine&);
    bool erased; // whether the flash was erased before the failure
    size_t imageSize;
    // The update flow and the run: how it answers, where the run starts.
    void (*rigSetUp)(FakeEngine&) = nullptr;
    // Most cases begin where the bootloader has been found; the recovery rows start at the
    // platform state instead.
    int startState = FlashProgrammer::kStateFoundBootloader;
};

class FailureTable : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(FailureTable, StopsWithoutBootBit)
{
    const auto& c = GetParam();
    auto chip = Chip(256, kGlassMoor);
    // setUp changes the chip before the rig is built, so the fault is part of the model from its
    // first access.
    c.setUp(chip);
    FakeEngine rig(chip);
    rig.expectedSignature = kGlassMoor;
    rig.programmer.SetImage(MakeImage(c.imageSize));
    if (c.rigSetUp != nullptr)
        c.rigSetUp(rig);

    // The returned state is not checked here; each row's check function says what its failure must
    // look like.
    rig.RunFrom(c.startState);

    EXPECT_FALSE(rig.model.bootBit());
    EXPECT_FALSE(rig.model.resetRequested());
    // No SGPB command means the boot-bit command never went out, whichever step failed.
    EXPECT_EQ(rig.model.commandCount(SGPB), 0);
    // The erase must have been sent exactly in the rows marked erased: failures during or after
    // the erase, not those stopped before it.
    EXPECT_EQ(rig.model.commandCount(EA) > 0, c.erased);
    EXPECT_EQ(rig.reprogrammed, 0);
    c.check(rig);
}

// Flips the word at offset 260, in the second 256-byte page, so verify has already passed the
// whole first page when it meets the mismatch.
void FlipWord(qvsim::BootloaderConfig& chip) { chip.flipWordAt = 256 + 4; }
void CheckFlipWord(FakeEngine& rig)
{
    ASSERT_EQ(rig.errorStates.size(), 1u);
    // The error text gives the address as the flash base plus 260 (0x104) and the value read as
    // the expected word with bit 8 flipped.
    const auto want = ImageWordAt(MakeImage(1000), 260);
    EXPECT_EQ(rig.errorStates[0].first,
              juce::String::formatted("at 0x400104 expected 0x%08x, got 0x%08x", want, want ^ 0x100u));
    EXPECT_EQ(rig.errorStates[0].second, 2); // scanning finds the monitor again
    EXPECT_EQ(rig.trackerStates.back(), FlashProgrammer::kTrackVerifyFailed);
    ASSERT_EQ(rig.errorMessages.size(), 1);
    EXPECT_TRUE(rig.errorMessages[0].contains("at 0x400104"));
    EXPECT_EQ(rig.fatalErrors, 0);
}

// 1020 is the last word of a 1024-byte image (0x3fc), so the mismatch lies in the final word that
// verify reads.
void FlipLastWord(qvsim::BootloaderConfig& chip) { chip.flipWordAt = 1024 - 4; }
void CheckFlipLastWord(FakeEngine& rig)
{
    ASSERT_EQ(rig.errorStates.size(), 1u);
    EXPECT_TRUE(rig.errorStates[0].first.startsWith("at 0x4003fc expected 0x")) << rig.errorStates[0].first;
}

// Offset 0 puts the mismatch in the first word of the array.
void FlipFirstWord(qvsim::BootloaderConfig& chip) { chip.flipWordAt = 0; }
void CheckFlipFirstWord(FakeEngine& rig)
{
    ASSERT_EQ(rig.errorStates.size(), 1u);
    EXPECT_TRUE(rig.errorStates[0].first.startsWith("at 0x400000 expected 0x"));
}

// The flash error bit is set before the run starts, so the run stops before any erase, as the
// row's erased flag of false requires.
void StickyFromStart(qvsim::BootloaderConfig& chip) { chip.stickyErrorBits = kFsrFlashError; }
void CheckStickyFromStart(FakeEngine& rig)
{
    EXPECT_EQ(rig.fatalErrors, 1);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    // The status appears as an eight-digit hex word holding the sticky bit.
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("status 0x00000008"));
}

void StickyWhileProgramming(qvsim::BootloaderConfig& chip)
{
    // The lock error shows only from the second page write, so the run stops after two WP
    // commands.
    chip.stickyErrorBits = kFsrLockError;
    chip.errorBitsFromPageWrite = 2;
}
void CheckStickyWhileProgramming(FakeEngine& rig)
{
    EXPECT_EQ(rig.fatalErrors, 1);
    EXPECT_EQ(rig.model.commandCount(WP), 2);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("status 0x00000004"));
}

// From the second page write on, the model answers nothing at all.
void SilentWhileProgramming(qvsim::BootloaderConfig& chip) { chip.silentFromPageWrite = 2; }
void CheckSilentWhileProgramming(FakeEngine& rig)
{
    // The page goes out once and three times again, then the fatal path.
    EXPECT_EQ(rig.CountLogged("COMM_PROGRAM_DEVICE timeout"), 4);
    // The first page goes out normally, then the second page four times.
    EXPECT_EQ(rig.model.commandCount(WP), 1 + 4);
    EXPECT_EQ(rig.fatalErrors, 1);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_EQ(rig.bootloaderErrors[0], FlashProgrammer::kStepTimeoutText);
}

// After 40 array reads the model falls silent, part-way through verifying the 1000-byte image.
void SilentWhileVerifying(qvsim::BootloaderConfig& chip) { chip.silentAfterArrayReads = 40; }
void CheckSilentWhileVerifying(FakeEngine& rig)
{
    EXPECT_EQ(rig.CountLogged("COMM_VERIFY_DEVICE timeout"), 4);
    EXPECT_EQ(rig.fatalErrors, 1);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_EQ(rig.bootloaderErrors[0], FlashProgrammer::kStepTimeoutText);
}

void SilentWhileErasing(qvsim::BootloaderConfig& chip) { chip.silentAfterRead = 27; } // the reads up to the erase
void CheckSilentWhileErasing(FakeEngine& rig)
{
    // Four time-outs in the erase state lead to the fatal path.
    EXPECT_EQ(rig.CountLogged("COMM_ERASE_DEVICE timeout"), 4);
    EXPECT_EQ(rig.fatalErrors, 1);
}

// A signature that matches none of the known models.
void UnknownSignature(qvsim::BootloaderConfig& chip) { chip.signature = 0x12345678; }
void CheckUnknownSignature(FakeEngine& rig)
{
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_EQ(rig.bootloaderErrors[0], FlashProgrammer::InvalidSignatureText(0x12345678));
    // The alert shows the signature in decimal: 0x12345678 is 305419896.
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("[ 305419896 ]"));
    ASSERT_EQ(rig.errorStates.size(), 1u);
    EXPECT_EQ(rig.errorStates[0].first, "Invalid platform signature: 305419896");
}

// Gives the blank-signature question a handler and the answer 2, the model this image is for.
void UserSaysYes(FakeEngine& rig)
{
    rig.blankSignatureHandled = true;
    rig.answer = 2;
}

// The signature stays blank because WUS changes nothing in the model, so every attempt at writing
// it fails.
void WusWithoutEffect(qvsim::BootloaderConfig& chip)
{
    chip.signature = 0xFFFFFFFF;
    chip.wusHasNoEffect = true;
}
void CheckWusWithoutEffect(FakeEngine& rig)
{
    // Three WUS commands go out before the run gives up with the signature text.
    EXPECT_EQ(rig.model.commandCount(WUS), 3);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_EQ(rig.bootloaderErrors[0], FlashProgrammer::kUnableToUpdateSignatureText);
}

// The failure rows use 0, 32, 100, 257 and 8192, page sizes the programmer must refuse before
// erasing.
template <juce::uint32 PageSize>
void SetPageSize(qvsim::BootloaderConfig& chip)
{
    chip.pageSize = PageSize;
}
template <juce::uint32 PageSize>
void CheckPageSizeRefused(FakeEngine& rig)
{
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("page size of " + juce::String(PageSize) + " bytes"));
    EXPECT_EQ(rig.fatalErrors, 1);
}

// Sixty-five planes, each a sixty-fifth of the flash; the descriptor read must stop at the plane
// count rather than read 65 plane sizes.
void TooManyPlanes(qvsim::BootloaderConfig& chip) { chip.planes.assign(65, chip.flashSize / 65); }
void CheckTooManyPlanes(FakeEngine& rig)
{
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("65 flash planes"));
    EXPECT_EQ(rig.ReadCommandsOf(kFrr), 4); // stops at the count
}

// A thousand lock regions of 64 bytes each, a count the programmer must refuse.
void TooManyLocks(qvsim::BootloaderConfig& chip) { chip.lockRegions.assign(1000, 64); }
void CheckTooManyLocks(FakeEngine& rig)
{
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("1000 lock regions"));
}

// Leaves the chip as Chip() made it; the row's image size or rig set-up carries the failure.
void NoChange(qvsim::BootloaderConfig&) {}
void CheckEmptyImage(FakeEngine& rig)
{
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("image is empty"));
}
void CheckImageTooLarge(FakeEngine& rig)
{
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_TRUE(rig.bootloaderErrors[0].contains("larger than the device's flash"));
}

void BadLines(qvsim::BootloaderConfig& chip)
{
    // Two garbage lines on the line, and no answer to the version request.
    chip.garbageLines = 2;
    chip.noVersionAnswer = true;
}
void CheckBadLines(FakeEngine& rig)
{
    // The LF CR of "N#" is the first bad line, the two garbage lines the others.
    ASSERT_EQ(rig.errorStates.size(), 1u);
    EXPECT_EQ(rig.errorStates[0].first, "Bad response from bootloader [?garbage 1]");
    EXPECT_EQ(rig.errorStates[0].second, 2);
}

void NoVersion(qvsim::BootloaderConfig& chip) { chip.noVersionAnswer = true; }
void CheckNoVersion(FakeEngine& rig)
{
    // One bad line per handshake (its LF CR); the count starts over with each
    // handshake, so the fourth silent one ends it with the timed-out alert.
    int handshakes = 0;
    // Each "N#" access is one handshake.
    for (const auto& a : rig.model.accesses())
        handshakes += a.text == "N#" ? 1 : 0;
    EXPECT_EQ(handshakes, 4);
    EXPECT_EQ(rig.CountLogged("COMM_STATE_FOUND_BOOTLOADER timeout"), 4);
    EXPECT_EQ(rig.fatalErrors, 1);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_EQ(rig.bootloaderErrors[0], ""); // the engine's timed-out text
    EXPECT_TRUE(rig.errorStates.empty());
}

// ---- A board that may not be the pedal: nothing is written without a yes ----

void BlankSignature(qvsim::BootloaderConfig& chip) { chip.signature = 0xFFFFFFFF; }
// With no handler for the blank-signature question, the run must stop rather than write a
// signature.
void NobodyToAsk(FakeEngine& rig) { rig.blankSignatureHandled = false; }
void UserCancels(FakeEngine& rig)
{
    rig.blankSignatureHandled = true;
    // An answer of -1 is the user's cancel.
    rig.answer = -1;
}
void UserNamesAnotherModel(FakeEngine& rig)
{
    rig.blankSignatureHandled = true;
    rig.answer = 3; // the image is for model 2
}
void CheckNothingChangedOnTheBoard(FakeEngine& rig)
{
    // Neither EUS nor WUS was sent, and the signature still reads blank.
    EXPECT_EQ(rig.model.commandCount(EUS), 0);
    EXPECT_EQ(rig.model.commandCount(WUS), 0);
    EXPECT_EQ(rig.model.signatureWord(), 0xFFFFFFFFu);
}
void CheckBlankSignatureStops(FakeEngine& rig)
{
    CheckNothingChangedOnTheBoard(rig);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_EQ(rig.bootloaderErrors[0], FlashProgrammer::kBlankSignatureText);
    EXPECT_EQ(rig.fatalErrors, 1);
}
void CheckBlankSignatureCancelled(FakeEngine& rig)
{
    CheckNothingChangedOnTheBoard(rig);
    // The question was asked once and the cancel ended the run without an error message or the
    // fatal path.
    EXPECT_EQ(rig.blankSignatureReports, 1);
    EXPECT_EQ(rig.cancelled, 1);
    EXPECT_TRUE(rig.bootloaderErrors.isEmpty());
    EXPECT_EQ(rig.fatalErrors, 0);
}

// ---- A lost reply must not let a word pass unread ----

// A run of equal words with one flipped, whose own read reply is lost: the
// reply of the next (equal) word would stand in for it.
void FlippedWordReplyLost(qvsim::BootloaderConfig& chip)
{
    // Offset 260 sits in a run of equal words (see EqualWords), so a reply shifted by one would
    // carry the expected value.
    chip.flipWordAt = 260;
    // 260 / 4 + 1 = 66 in the model's count of array reads, the flipped word's own reply per the
    // comment above.
    chip.droppedArrayReads = { 260 / 4 + 1 };
}
void EqualWords(FakeEngine& rig)
{
    // 1000 is a multiple of 4, so the image is 250 copies of the same word with no partial word at
    // the end.
    juce::MemoryBlock image(1000);
    for (size_t i = 0; i < image.getSize(); i += 4)
    {
        const juce::uint32 word = 0x11223344;
        memcpy(static_cast<char*>(image.getData()) + i, &word, 4);
    }
    rig.programmer.SetImage(image);
}
void CheckFlippedWordReplyLost(FakeEngine& rig)
{
    ASSERT_EQ(rig.errorStates.size(), 1u);
    // The value read is the equal word with bit 8 flipped; a single time-out shows the lost reply
    // was waited for, not replaced by the next word's reply.
    EXPECT_EQ(rig.errorStates[0].first, "at 0x400104 expected 0x11223344, got 0x11223244");
    EXPECT_EQ(rig.CountLogged("COMM_VERIFY_DEVICE timeout"), 1);
}

// ---- A status that never ends ----

void NeverReadyAfterErase(qvsim::BootloaderConfig& chip) { chip.neverReadyAfter = EA; }
// The start-signature command changes nothing in the model, and the run ends with the same
// controller-busy text as a never-ready erase.
void StartSignatureWithoutEffect(qvsim::BootloaderConfig& chip) { chip.stusHasNoEffect = true; }
void CheckControllerBusy(FakeEngine& rig)
{
    EXPECT_EQ(rig.fatalErrors, 1);
    ASSERT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_EQ(rig.bootloaderErrors[0], FlashProgrammer::kControllerBusyText);
    // Polled for the command's deadline, not for ever.
    EXPECT_LT(rig.ReadCommandsOf(kFsr), 25000);
    // rig.now is the rig's clock in milliseconds; the busy wait ends within 25 seconds of it.
    EXPECT_LE(rig.now, 25000.0);
}

// ---- Recovery waits for the update flow instead of starting over ----

void RecoveryFlowNotThereYet(FakeEngine& rig)
{
    // Recovery with identifiedLeavesTo set to -1; the checks below show the programmer then keeps
    // waiting for the update flow's answer.
    rig.recovery = true;
    rig.identifiedLeavesTo = -1;
}
void RecoveryFlowCancels(FakeEngine& rig)
{
    RecoveryFlowNotThereYet(rig);
    // The same wait, ended by the cancel answer.
    rig.answer = -1;
}
int Handshakes(const FakeEngine& rig)
{
    int n = 0;
    for (const auto& a : rig.model.accesses())
        n += a.text == "N#" ? 1 : 0;
    return n;
}
void CheckRecoveryWaits(FakeEngine& rig)
{
    EXPECT_GE(rig.now, 60000.0); // a minute of waiting
    EXPECT_EQ(rig.identifiedDevice, 2);
    // A single handshake and a single STUS show the minute of waiting did not start the run over.
    EXPECT_EQ(Handshakes(rig), 1);
    EXPECT_EQ(rig.model.commandCount(STUS), 1);
    EXPECT_TRUE(rig.programmer.IsWaitingForAnswer());
    EXPECT_TRUE(rig.bootloaderErrors.isEmpty());
}
// In recovery a blank board's model comes from the user; an answer that is
// no model (outside 1 to 3) is a cancel, not a signature to write.
template <int Model>
void RecoveryNamesModel(FakeEngine& rig)
{
    // Each instance hands the programmer one model number on a blank board; the rows use 4, 0 and
    // -1, none of them a model.
    RecoveryFlowNotThereYet(rig);
    rig.blankSignatureHandled = true;
    rig.answer = Model;
    rig.answerAsGiven = true;
}
void CheckNoModelNamed(FakeEngine& rig)
{
    CheckNothingChangedOnTheBoard(rig);
    EXPECT_EQ(rig.model.commandCount(EA), 0);
    EXPECT_EQ(rig.cancelled, 1);
    EXPECT_EQ(rig.identifiedDevice, -1) << "no model was identified";
}

void CheckRecoveryCancelled(FakeEngine& rig)
{
    EXPECT_EQ(rig.identifiedDevice, 2);
    EXPECT_EQ(rig.cancelled, 1);
    EXPECT_EQ(Handshakes(rig), 1);
    // The cancel also ends the wait for an answer.
    EXPECT_FALSE(rig.programmer.IsWaitingForAnswer());
    EXPECT_TRUE(rig.bootloaderErrors.isEmpty());
    // The signature the board had is left as it was.
    EXPECT_EQ(rig.model.signatureWord(), kGlassMoor);
}

// Each row gives a name, the chip set-up, the check, whether an erase was expected and the image
// size, and some rows a rig set-up and a start state.
const FailureCase kFailureCases[] = {
    { "FlippedWord", FlipWord, CheckFlipWord, true, 1000 },
    { "FlippedFirstWord", FlipFirstWord, CheckFlipFirstWord, true, 1000 },
    { "FlippedLastWord", FlipLastWord, CheckFlipLastWord, true, 1024 },
    { "StickyErrorBitsFromStart", StickyFromStart, CheckStickyFromStart, false, 1000 },
    { "StickyErrorBitsWhileProgramming", StickyWhileProgramming, CheckStickyWhileProgramming, true, 1000 },
    { "FourTimeoutsWhileErasing", SilentWhileErasing, CheckSilentWhileErasing, true, 1000 },
    { "FourTimeoutsWhileProgramming", SilentWhileProgramming, CheckSilentWhileProgramming, true, 1000 },
    { "FourTimeoutsWhileVerifying", SilentWhileVerifying, CheckSilentWhileVerifying, true, 1000 },
    { "UnknownSignature", UnknownSignature, CheckUnknownSignature, false, 1000 },
    { "WusWithoutEffect", WusWithoutEffect, CheckWusWithoutEffect, false, 1000, UserSaysYes },
    { "PageSize0", SetPageSize<0>, CheckPageSizeRefused<0>, false, 1000 },
    { "PageSize32", SetPageSize<32>, CheckPageSizeRefused<32>, false, 1000 },
    { "PageSize100", SetPageSize<100>, CheckPageSizeRefused<100>, false, 1000 },
    { "PageSize257", SetPageSize<257>, CheckPageSizeRefused<257>, false, 1000 },
    { "PageSize8192", SetPageSize<8192>, CheckPageSizeRefused<8192>, false, 1000 },
    { "TooManyPlanes", TooManyPlanes, CheckTooManyPlanes, false, 1000 },
    { "TooManyLockRegions", TooManyLocks, CheckTooManyLocks, false, 1000 },
    { "EmptyImage", NoChange, CheckEmptyImage, false, 0 },
    { "ImageLargerThanFlash", NoChange, CheckImageTooLarge, false, 64 * 1024 + 1 },
    { "BadLinesInsteadOfVersion", BadLines, CheckBadLines, false, 1000 },
    { "NoVersionAnswer", NoVersion, CheckNoVersion, false, 1000 },
    { "BlankSignatureNobodyToAsk", BlankSignature, CheckBlankSignatureStops, false, 1000, NobodyToAsk },
    { "BlankSignatureUserCancels", BlankSignature, CheckBlankSignatureCancelled, false, 1000, UserCancels },
    { "BlankSignatureOtherModelNamed", BlankSignature, CheckBlankSignatureStops, false, 1000, UserNamesAnotherModel },
    { "FlippedWordWhoseReplyIsLost", FlippedWordReplyLost, CheckFlippedWordReplyLost, true, 1000, EqualWords },
    { "EraseNeverReady", NeverReadyAfterErase, CheckControllerBusy, true, 1000 },
    { "StartSignatureWithoutEffect", StartSignatureWithoutEffect, CheckControllerBusy, false, 1000 },
    { "RecoveryWaitsForTheUpdateFlow", NoChange, CheckRecoveryWaits, false, 1000, RecoveryFlowNotThereYet,
      FlashProgrammer::kStateGetPlatform },
    { "RecoveryCancelled", NoChange, CheckRecoveryCancelled, false, 1000, RecoveryFlowCancels,
      FlashProgrammer::kStateGetPlatform },
    { "RecoveryBlankModel4", BlankSignature, CheckNoModelNamed, false, 1000, RecoveryNamesModel<4>,
      FlashProgrammer::kStateGetPlatform },
    { "RecoveryBlankModel0", BlankSignature, CheckNoModelNamed, false, 1000, RecoveryNamesModel<0>,
      FlashProgrammer::kStateGetPlatform },
    { "RecoveryBlankModelMinus1", BlankSignature, CheckNoModelNamed, false, 1000, RecoveryNamesModel<-1>,
      FlashProgrammer::kStateGetPlatform },
};

std::string FailureCaseName(const ::testing::TestParamInfo<FailureCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Flash, FailureTable, ::testing::ValuesIn(kFailureCases), FailureCaseName);

// ---------------------------------------------------------------------------
// The descriptor is read word by word, exactly as far as its counts say.

TEST(FlashDescriptor, TwoPlanesThreeLockRegionsTakeTenReads)
{
    // Two 32 KiB planes and three lock regions adding up to the 64 KiB flash.
    auto chip = Chip(512, kGlassMoor);
    chip.planes = { 32 * 1024, 32 * 1024 };
    chip.lockRegions = { 16 * 1024, 16 * 1024, 32 * 1024 };
    FakeEngine rig(chip);
    rig.expectedSignature = kGlassMoor;
    rig.programmer.SetImage(MakeImage(1000));
    EXPECT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
    // Four words up to the plane count (TooManyPlanes stops there), two plane sizes, the lock
    // count and three lock sizes make ten reads.
    EXPECT_EQ(rig.ReadCommandsOf(kFrr), 10);
    const auto& d = rig.programmer.GetDescriptor();
    EXPECT_EQ(d.pageSize, 512u);
    EXPECT_EQ(d.size, 64u * 1024u);
    EXPECT_EQ(d.planeCount, 2u);
    EXPECT_EQ(d.planes[1], 32u * 1024u);
    EXPECT_EQ(d.lockCount, 3u);
    EXPECT_TRUE(rig.model.bootBit());
}

// ---------------------------------------------------------------------------
// Recovery: the pedal was found only as its bootloader.

struct RecoveryCase
{
    const char* name;
    juce::uint32 signature;
    int identified;     // device handed to the update flow, -1 none
    bool blankReported; // the update flow was asked about a blank signature
    bool alert;         // the invalid-signature alert
};

class RecoveryTable : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P(RecoveryTable, SignatureDecidesTheModel)
{
    const auto& c = GetParam();
    // Only the chip's signature differs between the rows.
    FakeEngine rig(Chip(256, c.signature));
    rig.recovery = true;
    rig.programmer.SetImage(MakeImage(1000));
    // Recovery starts at the platform state, so the handshake and signature read come before
    // anything else.
    rig.RunFrom(FlashProgrammer::kStateGetPlatform);

    EXPECT_EQ(rig.identifiedDevice, c.identified);
    EXPECT_EQ(rig.blankSignatureReports, c.blankReported ? 1 : 0);
    // The expected signature is taken over from the chip only when a model was identified.
    if (c.identified > 0)
    {
        EXPECT_EQ(rig.expectedSignature, c.signature);
    }
    EXPECT_EQ(rig.model.commandCount(EA), 0);
    EXPECT_EQ(rig.model.commandCount(WUS), 0);
    EXPECT_EQ(rig.model.commandCount(EUS), 0);
    EXPECT_FALSE(rig.model.bootBit());
    // Either the blank-signature report or the invalid-signature alert yields exactly one error;
    // the known models yield none.
    EXPECT_EQ(rig.bootloaderErrors.size(), (c.alert || c.blankReported) ? 1 : 0);
    if (c.alert)
    {
        EXPECT_EQ(rig.bootloaderErrors[0], FlashProgrammer::InvalidSignatureText(c.signature));
    }
    if (c.blankReported)
    {
        EXPECT_TRUE(rig.bootloaderErrors[0].contains("no platform signature"));
    }
    // The chip leaves signature mode again.
    EXPECT_EQ(rig.model.commandCount(SPUS), 1);
}

std::string RecoveryCaseName(const ::testing::TestParamInfo<RecoveryCase>& info)
{
    return info.param.name;
}

// Signatures 0x7B3DA1C4, 0x7B3DA1C5 and 0x7B3DA1C6 map to devices 1, 2 and 3; a blank one is
// reported, and any other raises the alert.
INSTANTIATE_TEST_SUITE_P(Flash, RecoveryTable,
                         ::testing::Values(RecoveryCase { "Veloran", 0x7B3DA1C4, 1, false, false },
                                           RecoveryCase { "GlassMoor", 0x7B3DA1C5, 2, false, false },
                                           RecoveryCase { "LowTide", 0x7B3DA1C6, 3, false, false },
                                           RecoveryCase { "Blank", 0xFFFFFFFF, -1, true, false },
                                           RecoveryCase { "Unknown", 0x03EB6124, -1, false, true }),
                         RecoveryCaseName);

TEST(FlashRecoveryWords, SilentMonitorGivesUpAfterFourHandshakes)
{
    auto chip = Chip(256, kGlassMoor);
    // Without a version answer in recovery, four handshakes are tried before the fatal path, as in
    // the update.
    chip.noVersionAnswer = true;
    FakeEngine rig(chip);
    rig.recovery = true;
    rig.RunFrom(FlashProgrammer::kStateGetPlatform);
    int handshakes = 0;
    for (const auto& a : rig.model.accesses())
        handshakes += a.text == "N#" ? 1 : 0;
    EXPECT_EQ(handshakes, 4);
    EXPECT_EQ(rig.fatalErrors, 1);
    EXPECT_EQ(rig.identifiedDevice, -1);
}

// The rest of the handshake's lines must not become the first word.
TEST(FlashRecoveryWords, HandshakeLeftoversDoNotShiftTheWords)
{
    auto chip = Chip(256, 0x7B3DA1C6);
    chip.garbageLines = 0;
    FakeEngine rig(chip);
    rig.recovery = true;
    // Byte-by-byte delivery spreads the handshake's line endings over many reads; the signature
    // must still be read as the first word.
    rig.delivery = Delivery::ByteByByte;
    rig.RunFrom(FlashProgrammer::kStateGetPlatform);
    EXPECT_EQ(rig.identifiedDevice, 3);
    EXPECT_EQ(rig.programmer.GetReadSignature(), 0x7B3DA1C6u);
}
} // namespace

namespace
{
TEST(FlashRecoveryWords, SignatureThatNeverComesEndsWithTheRecoveryError)
{
    auto chip = Chip(256, kGlassMoor);
    chip.silentAfterRead = 1; // the monitor answers the first status read only
    FakeEngine rig(chip);
    rig.recovery = true;
    rig.RunFrom(FlashProgrammer::kStateGetPlatform);
    EXPECT_EQ(rig.identifiedDevice, -1);
    ASSERT_EQ(rig.errorMessages.size(), 1);
    // The rig records each error message as title and text joined by a bar.
    EXPECT_EQ(rig.errorMessages[0], juce::String("Recovery error|") + FlashProgrammer::kUnableToRetrieveSignatureText);
    ASSERT_EQ(rig.errorStates.size(), 1u);
    EXPECT_EQ(rig.errorStates[0], std::make_pair(juce::String("Unable to retrieve platform signature."), 3));
    EXPECT_EQ(rig.fatalErrors, 1);
    EXPECT_EQ(rig.model.commandCount(EA), 0);
}
} // namespace

namespace
{
// ---------------------------------------------------------------------------
// States 11, 12, 13 and 17 wait for a reply with a bound: a monitor that stops
// answering there ends on the fatal path after four time-outs.

struct SilentCase
{
    const char* name;
    const char* stateName;
    int answeredReads; // reads answered before the monitor falls silent; -1: up to the boot bit
};

class BoundedWaitTable : public ::testing::TestWithParam<SilentCase>
{
};

// Finds, in a clean run, how many word reads go out before the first read that follows the
// boot-bit command; -1 if that command never appears.
int ReadsBeforeTheBootBitStatus()
{
    FakeEngine probe(Chip(256, kGlassMoor));
    probe.expectedSignature = kGlassMoor;
    probe.programmer.SetImage(MakeImage(1000));
    probe.RunFrom(FlashProgrammer::kStateFoundBootloader);
    int reads = 0;
    bool bootBitWritten = false;
    for (const auto& a : probe.model.accesses())
    {
        // The same boot-bit command value as in the programming table.
        if (a.kind == 'W' && a.address == kFcr && a.value == 0x5A00010B)
            bootBitWritten = true;
        if (a.kind == 'w')
        {
            // Returns on the first read after the boot-bit write, so that read is not counted.
            if (bootBitWritten)
                return reads;
            ++reads;
        }
    }
    return -1;
}

TEST_P(BoundedWaitTable, SilentMonitorEndsOnTheFatalPath)
{
    const auto& c = GetParam();
    auto chip = Chip(256, kGlassMoor);
    // The monitor answers this many reads and then falls silent; for the reboot row the count is
    // taken from a clean run so the silence starts at the boot-bit status read.
    chip.silentAfterRead = c.answeredReads >= 0 ? c.answeredReads : ReadsBeforeTheBootBitStatus();
    // A count of zero or the probe's -1 would not place the silence in the intended state.
    ASSERT_GT(chip.silentAfterRead, 0);
    FakeEngine rig(chip);
    rig.expectedSignature = kGlassMoor;
    rig.programmer.SetImage(MakeImage(1000));

    // Even the fatal path leaves the run idle.
    EXPECT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
    EXPECT_EQ(rig.CountLogged(juce::String(c.stateName) + " timeout"), 4);
    EXPECT_EQ(rig.fatalErrors, 1);
    EXPECT_EQ(rig.bootloaderErrors.size(), 1);
    EXPECT_FALSE(rig.model.resetRequested());
    EXPECT_EQ(rig.reprogrammed, 0);
}

// One answered read stops the run in the platform check, three in the device-info request and ten
// in the device-info read.
INSTANTIATE_TEST_SUITE_P(Flash, BoundedWaitTable,
                         ::testing::Values(SilentCase { "VerifyPlatform", "COMM_VERIFY_DEVICE_PLATFORM", 1 },
                                           SilentCase { "RequestDeviceInfo", "COMM_REQUEST_DEVICE_INFO", 3 },
                                           SilentCase { "ReadDeviceInfo", "COMM_READ_DEVICE_INFO", 10 },
                                           SilentCase { "Reboot", "COMM_REBOOT_DEVICE", -1 }),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// The boot bit follows this run's verify of the whole image, and nothing else.

TEST(FlashBootBit, OnlyAfterThisRunsVerify)
{
    // Straight into state 17 without a verify.
    {
        // This rig never verified, so the reboot state has no verify to act on.
        FakeEngine rig(Chip(256, kGlassMoor));
        rig.programmer.SetImage(MakeImage(1000));
        rig.RunFrom(FlashProgrammer::kStateReboot);
        EXPECT_EQ(rig.model.commandCount(SGPB), 0);
        EXPECT_EQ(rig.fatalErrors, 1);
    }
    // A run that verified and set the boot bit: state 17 once more sets nothing.
    {
        FakeEngine rig(Chip(256, kGlassMoor));
        rig.expectedSignature = kGlassMoor;
        rig.programmer.SetImage(MakeImage(1000));
        ASSERT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
        ASSERT_EQ(rig.model.commandCount(SGPB), 1);
        rig.model.powerCycle();
        // A second pass from the reboot state, after the model's power cycle, sends no second
        // boot-bit command.
        rig.RunFrom(FlashProgrammer::kStateReboot);
        EXPECT_EQ(rig.model.commandCount(SGPB), 1);
    }
    // A verified image whose boot-bit command failed: a later state 17 sets nothing.
    {
        auto chip = Chip(256, kGlassMoor);
        // The boot-bit command never completes, so the run sends it once and ends fatally.
        chip.neverReadyAfter = SGPB;
        FakeEngine rig(chip);
        rig.expectedSignature = kGlassMoor;
        rig.programmer.SetImage(MakeImage(1000));
        rig.RunFrom(FlashProgrammer::kStateFoundBootloader);
        ASSERT_EQ(rig.model.commandCount(SGPB), 1);
        ASSERT_EQ(rig.fatalErrors, 1);
        rig.RunFrom(FlashProgrammer::kStateReboot);
        EXPECT_EQ(rig.model.commandCount(SGPB), 1);
    }
}

// ---------------------------------------------------------------------------
// After the reset the engine waits for the chip to leave its port, at most the
// settling time.

TEST(FlashReboot, IdleFollowsTheChipLeavingItsPortOrTheSettlingTime)
{
    struct Case
    {
        const char* what;
        bool portLeaves;
        double minMs, maxMs; // from the reset to idle, on the rig's clock
    };
    const Case cases[] = {
        { "the port goes with the reset", true, 0, 200 },
        { "the port stays", false, 3000, 3200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeEngine rig(Chip(256, kGlassMoor));
        rig.expectedSignature = kGlassMoor;
        rig.programmer.SetImage(MakeImage(1000));
        // Whether the chip's port goes away on the reset, which ends the wait early.
        rig.portLeavesOnReset = c.portLeaves;
        ASSERT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
        ASSERT_TRUE(rig.model.resetRequested());
        ASSERT_GE(rig.reprogrammedAt, 0);
        // Idle follows within 200 ms when the port leaves, or after 3000 to 3200 ms, the settling
        // time, when it stays.
        EXPECT_GE(rig.now - rig.reprogrammedAt, c.minMs);
        EXPECT_LE(rig.now - rig.reprogrammedAt, c.maxMs);
        EXPECT_EQ(rig.reprogrammed, 1);
        EXPECT_EQ(rig.fatalErrors, 0);
    }
}

// ---------------------------------------------------------------------------
// Entering binary mode drops what the text phase left on the line, so that it
// is not taken for the first word.

TEST(FlashBinaryMode, LeftoversOfTheTextPhaseAreDrained)
{
    FakeEngine rig(Chip(256, kGlassMoor));
    rig.expectedSignature = kGlassMoor;
    rig.programmer.SetImage(MakeImage(1000));
    // Bytes put on the line when the run enters that state; here the monitor's prompt arrives
    // late, just as binary mode begins.
    rig.bytesOnEntry[FlashProgrammer::kStateVerifyPlatform] = "\r>\n\r"; // the monitor's prompt, late
    EXPECT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
    EXPECT_TRUE(rig.errorStates.empty());
    EXPECT_TRUE(rig.bootloaderErrors.isEmpty()) << rig.bootloaderErrors.joinIntoString("\n");
    EXPECT_TRUE(rig.model.bootBit());
}

// ---------------------------------------------------------------------------
// Recovery of a board with a blank signature: the user names the model, and
// that answer (and only it) lets the update write the signature.

TEST(FlashRecoveryAnswer, NamedModelIsWrittenIntoTheBlankSignature)
{
    // A blank board in recovery, with the user ready to answer model 2.
    FakeEngine rig(Chip(256, 0xFFFFFFFF));
    rig.recovery = true;
    rig.blankSignatureHandled = true;
    rig.answer = 2;
    rig.identifiedLeavesTo = -1;
    rig.programmer.SetImage(MakeImage(1000));
    // The first run covers the identification; the update itself runs below from the
    // found-bootloader state.
    rig.RunFrom(FlashProgrammer::kStateGetPlatform, 5000);
    EXPECT_EQ(rig.blankSignatureReports, 1);
    EXPECT_EQ(rig.identifiedDevice, 2);
    EXPECT_EQ(rig.expectedSignature, kGlassMoor);
    EXPECT_EQ(rig.model.commandCount(EUS), 0);

    // The update flow goes on to the update (still in recovery): no second question.
    rig.answer = 0;
    EXPECT_EQ(rig.RunFrom(FlashProgrammer::kStateFoundBootloader), FlashProgrammer::kStateIdle);
    EXPECT_EQ(rig.blankSignatureReports, 1);
    EXPECT_EQ(rig.model.signatureWord(), kGlassMoor);
    EXPECT_TRUE(rig.model.bootBit());
}
} // namespace
