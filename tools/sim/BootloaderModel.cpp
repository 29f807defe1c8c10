/*
 * Simulates the ROM monitor and its flash controller as pure state. feed() splits the incoming
 * bytes at '#', and execute() sorts each command, sending word reads to readWord() and word writes
 * to writeWord(); writes to the command register go on to runEefcCommand(). The flash array, the
 * page latch and the user-signature page are byte vectors that the controller commands combine.
 * m_busyLeft counts the status reads that still answer busy, and m_signatureMode maps the
 * signature page in at the flash base. Every refusal is added to the violation list and every
 * command to the access log, so tests can inspect both afterwards.
 */
#include "sim/BootloaderModel.h"

#include <algorithm>

namespace qvsim
{
using namespace eefc;

// Builds the word least significant byte first. An offset whose four bytes do not all fit yields 0
// instead of reading past the end; for example, offset 510 of a 512-byte vector gives 0.
uint32_t readLe32(const std::vector<uint8_t>& bytes, size_t offset)
{
    if (offset + 4 > bytes.size())
        return 0;
    return (uint32_t) bytes[offset] | ((uint32_t) bytes[offset + 1] << 8) | ((uint32_t) bytes[offset + 2] << 16)
           | ((uint32_t) bytes[offset + 3] << 24);
}

namespace
{
// Stores value least significant byte first and does no bounds check. Callers keep offset+4 inside
// the vector: latch writes through writeWord's range test, and the flip through the page range it
// lies in.
void writeLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + (size_t) i] = (uint8_t) (value >> (8 * i));
}

// Reads exactly eight hex digits from start, most significant first, so "400e0c08" yields
// 0x400E0C08. It fails on a short string or on any non-hex character, and in that case value may
// hold a partial result.
bool parseHex8(const juce::String& text, int start, uint32_t& value)
{
    if (text.length() < start + 8)
        return false;
    value = 0;
    for (int i = start; i < start + 8; ++i)
    {
        const auto c = text[i];
        const int digit = juce::CharacterFunctions::getHexDigitValue(c);
        if (digit < 0)
            return false;
        value = (value << 4) | (uint32_t) digit;
    }
    return true;
}

// Copies the UTF-8 bytes of text without a terminating zero, so only the visible characters go on
// the wire.
juce::MemoryBlock textBytes(const juce::String& text)
{
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

// Flash, latch and signature all start erased (every byte 0xFF). The configured signature word
// then fills the first four signature bytes.
BootloaderModel::BootloaderModel(const BootloaderConfig& config) : m_config(config)
{
    m_flash.assign(m_config.flashSize, 0xFF);
    m_latch.assign(pageBytes(), 0xFF);
    m_userSignature.assign(kUserSignatureBytes, 0xFF);
    writeLe32(m_userSignature, 0, m_config.signature);
    m_bootBit = m_config.bootBit;

    // The defaults are filled in before the descriptor is built, so the descriptor and config()
    // both show them. The defaults are one plane spanning the flash, or 16 lock regions of
    // flashSize/16 bytes each (16384 for a 256 KiB flash).
    if (m_config.planes.empty())
        m_config.planes.push_back(m_config.flashSize);
    if (m_config.lockRegions.empty())
        m_config.lockRegions.assign(16, m_config.flashSize / 16);

    // These are the words GETD hands out through FRR, in this order: flash id, size, page size,
    // plane count, each plane's size, lock-region count and each region's size. With the defaults
    // that is 4 + 1 + 1 + 16 = 22 words.
    m_descriptor = { m_config.flashId, m_config.flashSize, m_config.pageSize, (uint32_t) m_config.planes.size() };
    m_descriptor.insert(m_descriptor.end(), m_config.planes.begin(), m_config.planes.end());
    m_descriptor.push_back((uint32_t) m_config.lockRegions.size());
    m_descriptor.insert(m_descriptor.end(), m_config.lockRegions.begin(), m_config.lockRegions.end());
}

uint32_t BootloaderModel::pageBytes() const
{
    // A descriptor may report a page size the tool must refuse; the array
    // itself still needs a usable page for the model to work at all.
    const auto p = m_config.pageSize;
    // For example, a configured page size of 0 or 6 gives 256, while 512 stays 512. A multiple of
    // four keeps every latch word whole.
    return (p >= 4 && (p % 4) == 0) ? p : 256;
}

uint32_t BootloaderModel::signatureWord() const
{
    return readLe32(m_userSignature, 0);
}

// Counts every code written to FCR, including commands refused for a wrong key or a busy
// controller, because runEefcCommand logs the code before any check.
int BootloaderModel::commandCount(uint32_t eefcCommand) const
{
    return (int) std::count(m_eefcCommands.begin(), m_eefcCommands.end(), eefcCommand);
}

// m_readCount, m_pageWrites, m_arrayReads and both logs survive, so fault knobs counted in reads
// or page writes keep counting across resets.
void BootloaderModel::powerCycle()
{
    m_binaryMode = false;
    m_signatureMode = false;
    m_stuck = false;
    m_busyLeft = 0;
    m_pendingErrors = 0;
    m_descriptorValid = false;
    m_resetRequested = false;
    m_partial.clear();
    std::fill(m_latch.begin(), m_latch.end(), (uint8_t) 0xFF);
}

void BootloaderModel::refuse(const juce::String& what)
{
    m_violations.add(what);
}

// Bytes gather in m_partial across calls until a '#' runs the command, so a command split over
// several writes runs when its '#' arrives. Once the text is longer than 32 characters, the next
// byte that is not '#' discards it as overlong, and that byte is dropped too rather than starting
// a new command.
std::vector<ModelReply> BootloaderModel::feed(const void* data, size_t size)
{
    std::vector<ModelReply> replies;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = (char) bytes[i];
        if (c == '#')
        {
            execute(m_partial, replies);
            m_partial.clear();
        }
        else if (m_partial.length() > 32)
        {
            refuse("overlong command: " + m_partial);
            m_partial.clear();
        }
        else
        {
            // Each byte becomes one character of the same code value, so bytes above 0x7F still
            // appear in violation text.
            m_partial += juce::String::charToString((juce::juce_wchar) (uint8_t) c);
        }
    }
    return replies;
}

// Logs one MonitorAccess for every command, refused or not. Its kind is the first character ('?'
// when the command is empty), and its text has the '#' put back.
void BootloaderModel::execute(const juce::String& command, std::vector<ModelReply>& replies)
{
    MonitorAccess access;
    access.timeMs = juce::Time::getMillisecondCounterHiRes();
    access.kind = command.isEmpty() ? '?' : (char) command[0];
    access.text = (command + "#").toStdString();

    // After an accepted reset write, every later command is refused and logged until powerCycle()
    // clears the flag.
    if (m_resetRequested)
    {
        refuse("command after reset: " + command);
        access.refused = true;
        m_accesses.push_back(access);
        return;
    }

    // N switches to binary mode until powerCycle() and answers LF CR.
    if (command == "N")
    {
        m_binaryMode = true;
        replies.push_back({ textBytes("\n\r"), 0 });
    }
    else if (command == "V")
    {
        // The noise lines come first, then the version line unless it is suppressed. If both are
        // off, no reply is queued at all.
        juce::String text;
        for (int i = 0; i < m_config.garbageLines; ++i)
            text << "?garbage " << i << "\n\r";
        if (!m_config.noVersionAnswer)
            text << m_config.versionLine << "\n\r";
        if (text.isNotEmpty())
            replies.push_back({ textBytes(text), 0 });
    }
    else if (access.kind == 'w' && command.length() == 10 && command[9] == ',' && parseHex8(command, 1, access.address))
    {
        // A read must be exactly 'w', eight hex digits and a comma, 10 characters in all.
        // m_readCount numbers reads from 1, counting dropped and refused reads too, so
        // droppedReads and BootloaderSim's delayedReads use the same numbering.
        ++m_readCount;
        const auto value = readWord(access.address, access.refused);
        access.value = value;
        // The read has already taken effect before the drop decision; an FSR read has used a busy
        // count and cleared its errors. Thresholds are strict: silentAfterRead 5 answers reads 1
        // to 5 and drops read 6 onward. Because readWord has already counted this array read,
        // silentAfterArrayReads 3 drops the fourth array read onward.
        bool drop = m_config.droppedReads.count(m_readCount) > 0
                    || (m_config.silentAfterRead > 0 && m_readCount > m_config.silentAfterRead)
                    || (m_config.silentFromPageWrite > 0 && m_pageWrites >= m_config.silentFromPageWrite)
                    || (m_config.silentAfterArrayReads > 0 && m_arrayReads > m_config.silentAfterArrayReads);
        // This fires only on the read that raised m_arrayReads. A later FSR or FRR read leaves the
        // count unchanged and is not dropped again for it.
        if (m_arrayReadsAnswered != m_arrayReads && m_config.droppedArrayReads.count(m_arrayReads) > 0)
            drop = true;
        m_arrayReadsAnswered = m_arrayReads;
        // Only the first FSR read after the matching page write loses its reply, because the flag
        // clears here.
        if (access.address == kFsr && m_dropNextStatus)
        {
            drop = true;
            m_dropNextStatus = false;
        }
        if (!drop)
        {
            // Binary mode answers four raw bytes, least significant first, tagged with the read
            // number so the replies can be delayed per read.
            if (m_binaryMode)
            {
                const uint8_t le[4] = { (uint8_t) value, (uint8_t) (value >> 8), (uint8_t) (value >> 16),
                                        (uint8_t) (value >> 24) };
                replies.push_back({ juce::MemoryBlock(le, 4), m_readCount });
            }
            else
            {
                // A read in terminal mode counts as a violation but is still answered, as LF CR,
                // 0x, eight hex digits, LF CR and the prompt '>'.
                refuse("word read in terminal mode");
                replies.push_back({ textBytes("\n\r0x" + juce::String::toHexString((juce::int64) value).paddedLeft('0', 8)
                                              + "\n\r>"),
                                    m_readCount });
            }
        }
    }
    else if (access.kind == 'W' && command.length() == 18 && command[9] == ',' && parseHex8(command, 1, access.address)
             && parseHex8(command, 10, access.value))
    {
        // A write must be 'W', eight hex digits, a comma and eight more hex digits, 18 characters
        // in all. It never gets a reply; refused only records whether writeWord took the address.
        access.refused = !writeWord(access.address, access.value);
    }
    else
    {
        // Anything else is refused with no reply, including the known letters with the wrong
        // length or separator.
        refuse("malformed command: " + command);
        access.refused = true;
    }
    m_accesses.push_back(access);
}

// Serves FSR, FRR and word-aligned flash, or the signature page while it is mapped. refused tells
// execute whether the access was allowed; a refused read returns 0.
uint32_t BootloaderModel::readWord(uint32_t address, bool& refused)
{
    refused = false;
    if (address == kFsr)
    {
        uint32_t value;
        // Signature mode and a stuck controller answer not ready without using busy counts.
        // Otherwise each busy read uses one count, so busyReads 1 gives one 0 and then ready.
        if (m_signatureMode || m_stuck)
            value = 0;
        else if (m_busyLeft > 0)
        {
            --m_busyLeft;
            value = 0;
        }
        else
            value = kFsrReady;
        // Pending command errors and the extra bits are ORed in whether ready or not. Sticky bits
        // join once page writes reach errorBitsFromPageWrite; a value of 0 means from the start.
        value |= m_pendingErrors | m_config.statusExtraBits;
        if (m_pageWrites >= m_config.errorBitsFromPageWrite)
            value |= m_config.stickyErrorBits;
        m_pendingErrors = 0; // error flags clear when read
        return value;
    }
    // FRR hands out one descriptor word per read, but only after GETD has marked the descriptor
    // valid and its busy reads are used up. Past the last word it answers 0, and a new GETD
    // restarts at the first word.
    if (address == kFrr)
    {
        if (!m_descriptorValid || m_busyLeft > 0)
        {
            refuse("FRR read without a finished GETD");
            refused = true;
            return 0;
        }
        return m_descriptorPos < m_descriptor.size() ? m_descriptor[m_descriptorPos++] : 0;
    }
    // Flash reads need a word-aligned address at or above the base. In signature mode only the
    // first 512 bytes are served, from the signature, and the array is hidden, so any other offset
    // falls through to the refusal.
    if ((address & 3) == 0 && address >= kFlashBase)
    {
        const auto offset = address - kFlashBase;
        if (m_signatureMode)
        {
            if (offset < kUserSignatureBytes)
                return readLe32(m_userSignature, offset);
        }
        else if (offset < m_config.flashSize)
        {
            // A read while busy is logged as a violation but is still served and counted.
            if (m_busyLeft > 0)
                refuse("flash read while the controller is busy");
            ++m_arrayReads;
            return readLe32(m_flash, offset);
        }
    }
    refuse("read of 0x" + juce::String::toHexString((juce::int64) address));
    refused = true;
    return 0;
}

// Returns false only for a refused address. An FCR write counts as accepted even when the command
// itself is refused, because that refusal shows up as an FSR error bit instead.
bool BootloaderModel::writeWord(uint32_t address, uint32_t value)
{
    if (address == kFcr)
    {
        runEefcCommand(value);
        return true;
    }
    // Only the exact reset value is accepted. It sets m_resetRequested, which makes execute refuse
    // all later commands and makes BootloaderSim unplug the port.
    if (address == kAircr)
    {
        if (value != kResetValue)
        {
            refuse("AIRCR write 0x" + juce::String::toHexString((juce::int64) value));
            return false;
        }
        m_resetRequested = true;
        return true;
    }
    // Any aligned write inside the first page's span of addresses fills the latch, whichever page
    // WP later programs. A write while busy or in signature mode is logged as a violation but is
    // still stored.
    if ((address & 3) == 0 && address >= kFlashBase && address - kFlashBase < pageBytes())
    {
        if (m_busyLeft > 0 || m_signatureMode)
            refuse("latch write while the controller is busy");
        writeLe32(m_latch, address - kFlashBase, value);
        return true;
    }
    refuse("write of 0x" + juce::String::toHexString((juce::int64) address));
    return false;
}

void BootloaderModel::runEefcCommand(uint32_t fcr)
{
    // Splits the FCR word into key (top byte), a 16-bit argument (bits 8 to 23) and command (low
    // byte). For example, 0x5A000301 is key 0x5A, argument 3, command WP.
    const uint32_t key = fcr >> 24;
    const uint32_t argument = (fcr >> 8) & 0xFFFF;
    const uint32_t command = fcr & 0xFF;
    m_eefcCommands.push_back(command);

    // A wrong key or a busy controller only sets the command-error bit, which the next FSR read
    // reports and then clears.
    if (key != 0x5A)
    {
        refuse("FCR without key: 0x" + juce::String::toHexString((juce::int64) fcr));
        m_pendingErrors |= kFsrCmdError;
        return;
    }
    // While the signature is mapped, only STUS and SPUS are taken.
    const bool busy = m_busyLeft > 0 || m_stuck || (m_signatureMode && command != SPUS && command != STUS);
    if (busy)
    {
        refuse("FCR command while busy: 0x" + juce::String::toHexString((juce::int64) fcr));
        m_pendingErrors |= kFsrCmdError;
        return;
    }

    // The stuck state starts as soon as this command arrives, even before it runs, and lasts until
    // powerCycle(). From then on every FSR read answers not ready and every later command is
    // refused as busy.
    if (m_config.neverReadyAfter >= 0 && command == (uint32_t) m_config.neverReadyAfter)
        m_stuck = true;
    const auto page = pageBytes();
    switch (command)
    {
        case GETD:
            m_descriptorValid = true;
            m_descriptorPos = 0;
            m_busyLeft = m_config.busyReads;
            return;
        // WP programs page argument from the latch. The AND lets bits only go from 1 to 0, so a
        // page programmed twice without EA keeps the zeros from both writes. With 256-byte pages,
        // page 3 covers offsets 768 to 1023; a page that reaches past the flash gets a command
        // error.
        case WP:
        {
            const uint64_t start = (uint64_t) argument * page;
            if (start + page > m_flash.size())
            {
                refuse("WP beyond the flash: page " + juce::String(argument));
                m_pendingErrors |= kFsrCmdError;
                return;
            }
            for (uint32_t i = 0; i < page; ++i)
                m_flash[(size_t) start + i] &= m_latch[i];
            // The flip applies only when the word lies in the page being programmed, and it comes
            // after the AND so it stays in the flash.
            if (m_config.flipWordAt >= 0 && (uint64_t) m_config.flipWordAt >= start
                && (uint64_t) m_config.flipWordAt < start + page)
            {
                const auto at = (size_t) (m_config.flipWordAt & ~(int64_t) 3);
                writeLe32(m_flash, at, readLe32(m_flash, at) ^ 0x00000100u);
            }
            // Erasing the latch makes the next page start from all ones. m_dropNextStatus is
            // recomputed on every page write, so it holds only right after the write whose count
            // matches.
            std::fill(m_latch.begin(), m_latch.end(), (uint8_t) 0xFF);
            m_busyLeft = m_config.busyReads;
            ++m_pageWrites;
            m_dropNextStatus = m_pageWrites == m_config.dropStatusAfterPageWrite;
            return;
        }
        // EA erases the array only; the signature page and the boot bit keep their values.
        case EA:
            std::fill(m_flash.begin(), m_flash.end(), (uint8_t) 0xFF);
            m_busyLeft = m_config.busyReads;
            return;
        // Only GPNVM bit 1 can be set. Any other bit is a violation but raises no error bit and
        // still costs the busy count.
        case SGPB:
            if (argument == 1)
                m_bootBit = true;
            else
                refuse("SGPB of GPNVM bit " + juce::String(argument));
            m_busyLeft = m_config.busyReads;
            return;
        // WUS programs the signature from the latch the same way WP does, over the shorter of the
        // two buffers. With 256-byte pages only the first half of the signature can change.
        case WUS:
            if (!m_config.wusHasNoEffect)
                for (size_t i = 0; i < m_userSignature.size() && i < m_latch.size(); ++i)
                    m_userSignature[i] &= m_latch[i];
            std::fill(m_latch.begin(), m_latch.end(), (uint8_t) 0xFF);
            m_busyLeft = m_config.busyReads;
            return;
        case EUS:
            std::fill(m_userSignature.begin(), m_userSignature.end(), (uint8_t) 0xFF);
            m_busyLeft = m_config.busyReads;
            return;
        // STUS and SPUS set no busy count. STUS maps the signature in unless stusHasNoEffect is
        // set.
        case STUS:
            m_signatureMode = !m_config.stusHasNoEffect;
            return;
        case SPUS:
            m_signatureMode = false;
            return;
        // An unknown code raises a command error, the same as a wrong key.
        default:
            refuse("unknown EEFC command 0x" + juce::String::toHexString((juce::int64) command));
            m_pendingErrors |= kFsrCmdError;
            return;
    }
}
} // namespace qvsim
