#pragma once
// The microcontroller's ROM monitor and its embedded flash controller (EEFC) as
// plain logic: bytes from the tool go in, reply bytes come out. The pty device
// (BootloaderSim) and in-process tests both drive it.
//
// The monitor accepts exactly the commands the tool sends: "N#" (binary mode,
// answers LF CR), "V#" (version line), "w%08x,#" (read a word; binary mode: four
// bytes, least significant first) and "W%08x,%08x#" (write a word, no answer).
// Only the addresses the tool has a reason to touch are served; any other
// access is refused, answered with zero and recorded as a violation.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <set>
#include <vector>

namespace qvsim
{
namespace eefc
{
constexpr uint32_t kFlashBase = 0x00400000;
constexpr uint32_t kFcr = 0x400E0C04;
constexpr uint32_t kFsr = 0x400E0C08;
constexpr uint32_t kFrr = 0x400E0C0C;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kResetValue = 0x05FA0004;

constexpr uint32_t kFsrReady = 0x1;
constexpr uint32_t kFsrCmdError = 0x2;  // FCMDE
constexpr uint32_t kFsrLockError = 0x4; // FLOCKE
constexpr uint32_t kFsrFlashError = 0x8; // FLERR

enum Command : uint32_t
{
    GETD = 0x00,
    WP = 0x01,
    EA = 0x05,
    SGPB = 0x0B,
    WUS = 0x12,
    EUS = 0x13,
    STUS = 0x14,
    SPUS = 0x15
};

constexpr uint32_t kUserSignatureBytes = 512;
} // namespace eefc

struct BootloaderConfig
{
    uint32_t flashSize = 256 * 1024; // bytes
    uint32_t pageSize = 256;         // bytes; also what the descriptor reports
    uint32_t flashId = 0x285E0A60;
    // Descriptor contents; empty planes means one plane of the whole flash,
    // empty lock regions means 16 equal regions.
    std::vector<uint32_t> planes;
    std::vector<uint32_t> lockRegions;

    uint32_t signature = 0xFFFFFFFF; // word 0 of the user signature page
    bool bootBit = false;            // GPNVM1 at power-up
    juce::String versionLine = "v1.1 Dec 15 2010 19:25:04";

    // FSR reads that answer "busy" (0) after GETD, WP, EA, EUS, WUS and SGPB.
    int busyReads = 1;

    // ---- Fault knobs ----
    uint32_t stickyErrorBits = 0; // OR'ed into every FSR read (e.g. FLERR)
    bool noVersionAnswer = false; // "V#" gets no answer
    int garbageLines = 0;         // lines of noise sent before the version line
    bool wusHasNoEffect = false;  // WUS completes but writes nothing
    // Byte offset into the flash whose word is flipped (XOR 0x00000100) when
    // the page holding it is programmed; -1 = none.
    int64_t flipWordAt = -1;
    // Reads (1-based count of "w" commands) that get no reply at all.
    std::set<int> droppedReads;
    // The monitor stops answering reads after this many (0 = never).
    int silentAfterRead = 0;
    // The monitor stops answering reads after the nth page write (0 = never).
    int silentFromPageWrite = 0;
    // The monitor stops answering after this many reads of the flash array
    // (0 = never).
    int silentAfterArrayReads = 0;
    // The status read that follows the nth page write gets no reply (0 = none).
    int dropStatusAfterPageWrite = 0;
    // stickyErrorBits apply only from the nth page write on (0 = from the start).
    int errorBitsFromPageWrite = 0;
    // Bits that signal no error, OR'ed into every FSR read (e.g. 0x00010000).
    uint32_t statusExtraBits = 0;
    // The controller never finishes this EEFC command (e.g. EA): from then on
    // every FSR read answers busy. -1 = none.
    int neverReadyAfter = -1;
    bool stusHasNoEffect = false; // STUS completes but the signature stays unmapped
    // Reads of the flash array (1-based count, as verify makes them) that get
    // no reply.
    std::set<int> droppedArrayReads;
};

// What the model answers: bytes to send, after an optional delay.
struct ModelReply
{
    juce::MemoryBlock bytes;
    int readNumber = 0; // 1-based number of the "w" this answers (0: text)
};

// One command as it arrived.
struct MonitorAccess
{
    char kind = 0; // 'N', 'V', 'w', 'W'
    std::string text; // the command as received, with its '#'
    uint32_t address = 0;
    uint32_t value = 0;
    bool refused = false;
    double timeMs = 0; // juce::Time::getMillisecondCounterHiRes at arrival
};

class BootloaderModel
{
public:
    explicit BootloaderModel(const BootloaderConfig& config);

    // Parses bytes from the tool (commands may be split or merged) and executes
    // every complete command in arrival order. Returns the replies in order.
    std::vector<ModelReply> feed(const void* data, size_t size);

    // ---- Observation (for tests) ----
    const std::vector<MonitorAccess>& accesses() const { return m_accesses; }
    const juce::StringArray& violations() const { return m_violations; }
    const std::vector<uint8_t>& flash() const { return m_flash; }
    uint32_t signatureWord() const;
    bool bootBit() const { return m_bootBit; }
    bool resetRequested() const { return m_resetRequested; }
    bool binaryMode() const { return m_binaryMode; }
    int readCount() const { return m_readCount; }
    int commandCount(uint32_t eefcCommand) const;
    const BootloaderConfig& config() const { return m_config; }

    // Power-up after a reset: monitor state, latch and controller state are
    // cleared; flash, signature and boot bit are kept.
    void powerCycle();

    // Direct access for tests that set up flash contents.
    std::vector<uint8_t>& flashForTest() { return m_flash; }

private:
    void execute(const juce::String& command, std::vector<ModelReply>& replies);
    uint32_t readWord(uint32_t address, bool& refused);
    bool writeWord(uint32_t address, uint32_t value);
    void runEefcCommand(uint32_t fcr);
    void refuse(const juce::String& what);
    uint32_t pageBytes() const;

    BootloaderConfig m_config;
    std::vector<uint8_t> m_flash;
    std::vector<uint8_t> m_latch;
    std::vector<uint8_t> m_userSignature;
    std::vector<uint32_t> m_descriptor;
    size_t m_descriptorPos = 0;
    bool m_descriptorValid = false;
    bool m_bootBit = false;
    bool m_resetRequested = false;
    bool m_binaryMode = false;
    bool m_signatureMode = false;
    int m_busyLeft = 0;
    uint32_t m_pendingErrors = 0;
    int m_readCount = 0;
    int m_pageWrites = 0;
    int m_arrayReads = 0;
    bool m_dropNextStatus = false;
    bool m_stuck = false;
    int m_arrayReadsAnswered = 0; // m_arrayReads when the last read was answered
    juce::String m_partial;
    std::vector<MonitorAccess> m_accesses;
    std::vector<uint32_t> m_eefcCommands;
    juce::StringArray m_violations;
};

// Little-endian word of a byte vector at a byte offset.
uint32_t readLe32(const std::vector<uint8_t>& bytes, size_t offset);
} // namespace qvsim
