/*
 * Converts a preset between its fields and three outside forms: a byte image with a hexadecimal
 * text form, an encoded ".pst" block, and a TAB-separated table row. BuildImage lays out record
 * code, name and body, and both Serialize and WritePresetFileBlock start from it. ParseSerialized
 * is the one decoder; ReadPresetFileBlock reaches it by undoing its byte transform and turning the
 * block into hex text. The anonymous helpers check and read table cells for IsTableRow and
 * ParseTableRow. The file-block and table readers and the edits end in MarkChanged, which flags
 * the record for sending and, with notification on, marks the owner bank modified.
 */
#include "presets/PresetRecord.h"

#include "presets/PlatformTable.h"
#include "presets/PresetFile.h"
#include "presets/PresetBank.h"
#include "support/Utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Indexed by a 4-bit value, so each byte becomes two upper-case hex digits, high nibble first:
// 0x3C gives "3C".
const char* const kHexDigits = "0123456789ABCDEF";

// Copies the float's 32 bits without converting the value, so BuildImage emits the exact bit
// pattern; memcpy avoids the aliasing rules a pointer cast would break.
std::uint32_t FloatBits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Inverse of FloatBits: ParseSerialized rebuilds each value from its four big-endian bytes, so NaN
// payloads and -0.0 survive the round trip.
float FloatFromBits(std::uint32_t bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The low 8 bits of the leading decimal number of a cell (leading blanks and a
// minus sign allowed), 0 when there is none.
std::uint8_t LeadingIntLow8(const juce::String& cell)
{
    auto p = cell.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    // Unsigned arithmetic wraps modulo 2^32, which 256 divides, so the low 8 bits stay right
    // however long the number is: "300" gives 44, and "-5" becomes 0u - 5 and gives 251.
    unsigned value = 0;
    for (;;)
    {
        // The loop stops at the first non-digit, the terminating zero included, so "12abc" reads
        // as 12 and an empty cell as 0.
        const juce::juce_wchar c = p.getAndAdvance();
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<unsigned>(c - '0');
    }
    if (negative)
        value = 0u - value;
    return static_cast<std::uint8_t>(value & 0xFFu);
}

// A table line's cells: split at every TAB, without the line end.
juce::StringArray TableCells(const juce::String& line)
{
    juce::StringArray cells;
    // Only CR and LF are trimmed, so cells keep their own blanks. Every TAB starts a new cell:
    // "a\t\tb" gives "a", "" and "b"; a trailing TAB gives a final empty cell; an empty line gives
    // one empty cell.
    const juce::String text = line.trimCharactersAtEnd("\r\n");
    int start = 0;
    for (;;)
    {
        const int tab = text.indexOfChar(start, '\t');
        cells.add(text.substring(start, tab < 0 ? text.length() : tab));
        if (tab < 0)
            return cells;
        start = tab + 1;
    }
}

// A whole number (kept to its low 8 bits when read), or blank (read as 0).
bool IsWholeCell(const juce::String& cell)
{
    // Blanks are trimmed first and one leading minus is allowed: "  -12 " passes, while "-" alone,
    // "+3" and "1.0" fail.
    const juce::String text = cell.trim();
    const juce::String digits = text.startsWithChar('-') ? text.substring(1) : text;
    return text.isEmpty() || (digits.isNotEmpty() && digits.containsOnly("0123456789"));
}

// A decimal number, or blank (read as 0).
bool IsDecimalCell(const juce::String& cell)
{
    const juce::String text = cell.trim();
    if (text.isEmpty())
        return true;
    auto p = text.getCharPointer();
    if (*p == '-' || *p == '+')
        ++p;
    // digits counts integer and fraction digits together, so ".5" and "5." pass while "." and "-"
    // fail.
    int digits = 0;
    while (juce::CharacterFunctions::isDigit(*p))
        ++p, ++digits;
    if (*p == '.')
    {
        ++p;
        while (juce::CharacterFunctions::isDigit(*p))
            ++p, ++digits;
    }
    if (digits == 0)
        return false;
    // An exponent needs at least one digit after its optional sign: "1e" and "1e+" are refused.
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        if (!juce::CharacterFunctions::isDigit(*p))
            return false;
        while (juce::CharacterFunctions::isDigit(*p))
            ++p;
    }
    // Any character left after the number fails the check, and so does a value that is not finite.
    return p.isEmpty() && std::isfinite(text.getDoubleValue());
}

// Whether the leading decimal number of a cell is greater than 0.
bool LeadingIntIsPositive(const juce::String& cell)
{
    // Zeros are skipped until a nonzero digit answers true; a minus, a non-digit or the end
    // answers false. So "007" is positive, and "000", "-3" and "" are not.
    auto p = cell.getCharPointer().findEndOfWhitespace();
    if (*p == '-')
        return false;
    for (;;)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c < '0' || c > '9')
            return false;
        if (c != '0')
            return true;
    }
}

// Writer's and reader's byte transform of a ".pst" block, from byte 6 on.
constexpr int kBlockTransformStart = 6;
// Bytes 0 to 5, the 4-byte platform key and the 2-byte record code, are never transformed. At each
// later position the writer adds 78 + 13n and the reader adds 178 - 13n, modulo 256. Each pair
// sums to 256, which is 0 modulo 256, so the reader's addition undoes the writer's.
constexpr std::uint8_t kWriterKey = 78;
constexpr std::uint8_t kReaderKey = 178;
constexpr std::uint8_t kKeyStep = 13;
} // namespace

PresetRecord::PresetRecord() = default;

PresetRecord::PresetRecord(PresetBank* owner, int modelId, bool notifyOwner)
    : m_pOwner(owner), m_nModelId(modelId), m_bNotifyOwner(notifyOwner)
{
}

void PresetRecord::Init(PresetBank* owner, int modelId, bool notifyOwner)
{
    m_pOwner = owner;
    m_nModelId = modelId;
    m_bNotifyOwner = notifyOwner;
    m_rawBody.clear();
}

std::vector<std::uint8_t> PresetRecord::BuildImage() const
{
    std::vector<std::uint8_t> image;
    // A model without a platform table row has no record code, so the image stays empty.
    // Serialize, WritePresetFileBlock and UnsentSlotChanges take an empty image as nothing to
    // write.
    const PlatformTableRow* row = PlatformRowForModel(m_nModelId);
    if (row == nullptr)
        return image;

    image.reserve(kMaxImageBytes);
    // The record code goes high byte first, then the 16 name bytes; the 17th, the terminator, is
    // not part of the image.
    image.push_back(static_cast<std::uint8_t>(row->recordCode >> 8));
    image.push_back(static_cast<std::uint8_t>(row->recordCode & 0xFF));
    image.insert(image.end(), m_name, m_name + 16);
    // Model 1 has a fixed 55-byte image: 18 header bytes, the head byte, eight big-endian 4-byte
    // values, then tailA, tailB, the flag as 0 or 1, and tailC.
    if (m_nModelId == 1)
    {
        image.push_back(m_head);
        for (float value : m_values)
        {
            const std::uint32_t bits = FloatBits(value);
            for (int shift = 24; shift >= 0; shift -= 8)
                image.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
        image.push_back(m_tailA);
        image.push_back(m_tailB);
        image.push_back(m_bTailFlag ? 1 : 0);
        image.push_back(m_tailC);
    }
    else
    {
        // Other models append the raw body cut to 494 bytes (512 minus the 18 header bytes), so
        // the image never exceeds kMaxImageBytes and fits Serialize's buffer.
        const size_t room = static_cast<size_t>(kMaxImageBytes - kHeaderBytes);
        image.insert(image.end(), m_rawBody.begin(), m_rawBody.begin() + std::min(m_rawBody.size(), room));
    }
    return image;
}

juce::String PresetRecord::Serialize() const
{
    const std::vector<std::uint8_t> image = BuildImage();
    if (image.empty())
        return {};

    // Two digits per image byte, two for the checksum, CR LF.
    char text[2 * kMaxImageBytes + 4];
    size_t length = 0;
    std::uint8_t checksum = 0;
    for (size_t i = 0; i < image.size(); ++i)
    {
        text[length++] = kHexDigits[image[i] >> 4];
        text[length++] = kHexDigits[image[i] & 15];
        // The checksum is the modulo-256 sum of every image byte except byte 0, the record code's
        // high byte.
        if (i >= 1)
            checksum = static_cast<std::uint8_t>(checksum + image[i]);
    }
    text[length++] = kHexDigits[checksum >> 4];
    text[length++] = kHexDigits[checksum & 15];
    text[length++] = '\r';
    text[length++] = '\n';
    return juce::String(text, length);
}

juce::String PresetRecord::SerializeWithPrefix(int slot) const
{
    // The slot keeps only its low 8 bits: slot 5 gives "05", and slot 300 gives "2C", before the
    // text form.
    return ByteToHex(static_cast<juce::uint8>(slot)) + Serialize();
}

bool PresetRecord::ParseSerialized(const juce::String& text, int index, int modelId)
{
    // Set before any check, so a refused text still changes the model; -1 becomes 255.
    m_nModelId = modelId & 0xFF;

    // Pieces of two characters; characters that are not hex digits are skipped.
    std::uint8_t bytes[kMaxImageBytes];
    int count = 0;
    bool tooLong = false;
    auto p = text.getCharPointer();
    // Each piece of two characters makes one byte. A non-hex character is consumed without
    // shifting the value, so "4G" gives 0x04 and a piece with no hex digit gives 0.
    while (!p.isEmpty())
    {
        // Only a text with more than 512 pieces sets tooLong; exactly 512 are accepted.
        if (count == kMaxImageBytes)
        {
            tooLong = true;
            break;
        }
        unsigned value = 0;
        for (int k = 0; k < 2 && !p.isEmpty(); ++k)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue(p.getAndAdvance());
            if (digit >= 0)
                value = (value << 4) | static_cast<unsigned>(digit);
        }
        bytes[count++] = static_cast<std::uint8_t>(value & 0xFF);
    }

    // Model 1 needs its 55 image bytes plus the checksum, 56 bytes; other models need the 18
    // header bytes plus the checksum, 19. An empty text is therefore always refused.
    const int minimum = m_nModelId == 1 ? kModel1ImageBytes + 1 : kHeaderBytes + 1;
    bool ok = !tooLong && count >= minimum;
    if (ok)
    {
        // The last decoded byte must equal the modulo-256 sum of all bytes before it, record code
        // included.
        std::uint8_t sum = 0;
        for (int i = 0; i < count - 1; ++i)
            sum = static_cast<std::uint8_t>(sum + bytes[i]);
        ok = sum == bytes[count - 1];
    }
    if (!ok)
    {
        const juce::String message = index >= 0
            ? juce::String("<RED>") + "Checksum error in preset #" + juce::String(index) + ", ParseSerialized()"
            : juce::String("<RED>") + "Checksum error in preset, ParseSerialized()";
        if (m_pOwner != nullptr)
            m_pOwner->LogPresetError(message, false);
        return false;
    }

    // Only 16 name bytes are taken, and byte 16 is forced to zero, so the stored name always ends
    // in a zero byte.
    std::memcpy(m_name, bytes + 2, 16);
    m_name[16] = 0;
    if (m_nModelId == 1)
    {
        // Offsets follow BuildImage's layout: head at 18, values at 19 to 50, tail bytes at 51 to
        // 54. Any bytes between 54 and the checksum are ignored.
        m_head = bytes[18];
        for (int k = 0; k < 8; ++k)
        {
            const std::uint8_t* b = bytes + 19 + 4 * k;
            m_values[k] = FloatFromBits((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16)
                                        | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]));
        }
        m_tailA = bytes[51];
        m_tailB = bytes[52];
        m_bTailFlag = bytes[53] != 0;
        m_tailC = bytes[54];
    }
    else
    {
        // The raw body is everything between the header and the checksum; the model-1 fields keep
        // their previous values.
        m_rawBody.assign(bytes + kHeaderBytes, bytes + count - 1);
    }
    // A freshly parsed record matches its source, so neither a send nor a read is pending.
    // ReadPresetFileBlock sets pendingSend again afterwards.
    m_bPendingSend = false;
    m_bPendingRead = false;
    return true;
}

juce::String PresetRecord::GetName() const
{
    juce::String name;
    // Bytes map one by one to code points 0 to 255, and the loop stops at a zero or after 16
    // bytes.
    for (int i = 0; i < 16 && m_name[i] != 0; ++i)
        name += juce::String::charToString(static_cast<juce::juce_wchar>(m_name[i]));
    return name.removeCharacters("@#^;,");
}

juce::String PresetRecord::GetFileName() const
{
    return GetName() + ".pst";
}

void PresetRecord::SetName(const juce::String& text)
{
    // A 20-character text keeps its first 16 characters. Bytes from n through index 16 are zeroed,
    // so the terminator is kept.
    const int n = std::min(text.length(), 16);
    auto p = text.getCharPointer();
    for (int i = 0; i < n; ++i)
        m_name[i] = static_cast<std::uint8_t>(p.getAndAdvance() & 0xFF);
    for (int i = n; i <= 16; ++i)
        m_name[i] = 0;
    MarkChanged();
}

void PresetRecord::CopyFrom(const PresetRecord& source)
{
    // Copying from itself skips the copy but still marks the record changed.
    if (&source != this)
    {
        // The name is copied up to and including its first zero; the bytes after it keep this
        // record's old values.
        for (int i = 0; i <= 16; ++i)
        {
            m_name[i] = source.m_name[i];
            if (source.m_name[i] == 0)
                break;
        }
        // The layout is chosen by this record's model, not the source's: a model-1 target takes
        // the six fields, and any other model takes the raw body.
        if (m_nModelId == 1)
        {
            CopyModel1Fields(source);
        }
        else
        {
            m_rawBody = source.m_rawBody;
        }
    }
    MarkChanged();
}

// Because the comparison is bitwise, 0.0 and -0.0 also count as different values.
bool PresetRecord::HasSameContents(const PresetRecord& other) const
{
    // The values compare bit for bit: a NaN read from a block equals itself.
    return std::memcmp(m_name, other.m_name, sizeof m_name) == 0 && m_head == other.m_head
        && std::memcmp(m_values, other.m_values, sizeof m_values) == 0 && m_tailA == other.m_tailA
        && m_tailB == other.m_tailB && m_bTailFlag == other.m_bTailFlag && m_tailC == other.m_tailC
        && m_rawBody == other.m_rawBody;
}

void PresetRecord::AssignContents(const PresetRecord& source)
{
    // Unlike CopyFrom, it copies all 17 name bytes and both body forms whatever the model, and it
    // does not mark the record changed. UnsentSlotChanges::PutBack calls MarkChanged itself.
    std::memcpy(m_name, source.m_name, sizeof m_name);
    CopyModel1Fields(source);
    m_rawBody = source.m_rawBody;
}

void PresetRecord::CopyModel1Fields(const PresetRecord& source)
{
    m_head = source.m_head;
    std::copy(std::begin(source.m_values), std::end(source.m_values), std::begin(m_values));
    m_tailA = source.m_tailA;
    m_tailB = source.m_tailB;
    m_bTailFlag = source.m_bTailFlag;
    m_tailC = source.m_tailC;
}

void PresetRecord::MarkChanged()
{
    m_bPendingSend = true;
    if (m_bNotifyOwner && m_pOwner != nullptr)
        m_pOwner->SetModified(true);
}

bool PresetRecord::NameLess(const PresetRecord& a, const PresetRecord& b)
{
    // Bytes from 128 up read as negative, so a name starting with 0xE9 sorts before one starting
    // with 'A'. All 16 bytes are compared, including any past the terminator, and equal names give
    // false, as a strict ordering needs.
    for (int i = 0; i < 16; ++i)
    {
        const auto x = static_cast<std::int8_t>(a.m_name[i]);
        const auto y = static_cast<std::int8_t>(b.m_name[i]);
        if (x != y)
            return x < y;
    }
    return false;
}

void PresetRecord::WritePresetFileBlock(juce::MemoryBlock& block) const
{
    block.reset();
    std::uint8_t key[4];
    // Without the model's 4-byte key, the block stays empty, as reset left it.
    if (!PlatformKeyBytes(m_nModelId, key))
        return;
    const std::vector<std::uint8_t> image = BuildImage();
    if (image.empty())
        return;

    std::vector<std::uint8_t> bytes(key, key + 4);
    bytes.insert(bytes.end(), image.begin(), image.end());
    std::uint8_t checksum = 0;
    // As in Serialize, the checksum leaves out image byte 0; it is appended after the image and is
    // transformed with it.
    for (size_t i = 1; i < image.size(); ++i)
        checksum = static_cast<std::uint8_t>(checksum + image[i]);
    bytes.push_back(checksum);

    // From byte 6 on, each byte gets k added, with k starting at 78 and rising by 13 modulo 256:
    // byte 6 gets +78, byte 7 gets +91, byte 8 gets +104.
    if (bytes.size() > static_cast<size_t>(kBlockTransformStart))
    {
        std::uint8_t k = kWriterKey;
        for (size_t i = kBlockTransformStart; i < bytes.size(); ++i, k = static_cast<std::uint8_t>(k + kKeyStep))
            bytes[i] = static_cast<std::uint8_t>(bytes[i] + k);
    }
    block.append(bytes.data(), bytes.size());
}

// For a refused block, ParseSerialized of an empty text fails its length check. It reports through
// the owner and returns false without touching name or body.
bool PresetRecord::ReadPresetFileBlock(const juce::MemoryBlock& block)
{
    // A block without the model's key, or too short or too long for its
    // image, is refused before it is turned into text.
    if (PresetFile::BlockProblem(block, m_nModelId).isNotEmpty())
        return ParseSerialized("", -1, m_nModelId);

    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(block.getData()),
                                    static_cast<const std::uint8_t*>(block.getData()) + block.getSize());
    if (bytes.size() > static_cast<size_t>(kBlockTransformStart))
    {
        std::uint8_t k = kReaderKey;
        for (size_t i = kBlockTransformStart; i < bytes.size(); ++i, k = static_cast<std::uint8_t>(k - kKeyStep))
            bytes[i] = static_cast<std::uint8_t>(bytes[i] + k);
    }

    char hex[2 * (4 + kMaxImageBytes)];
    size_t length = 0;
    // The bytes become upper-case hex text so that ParseSerialized, the one decoder, reads the
    // block.
    for (std::uint8_t b : bytes)
    {
        hex[length++] = kHexDigits[b >> 4];
        hex[length++] = kHexDigits[b & 15];
    }
    juce::String text(hex, length);
    const juce::String key = PlatformKeyForModel(m_nModelId);
    // The 4 key bytes are the first 8 hex characters. When they match the model's key, ignoring
    // case, they are cut off so the text starts at the record code.
    if (key.isNotEmpty() && text.substring(0, 8).equalsIgnoreCase(key))
        text = text.substring(8);

    if (!ParseSerialized(text, -1, m_nModelId))
        return false;
    // Marked changed only after parsing, because ParseSerialized clears pendingSend.
    MarkChanged();
    return true;
}

bool PresetRecord::IsTableRow(const juce::String& line, int version, juce::String& why)
{
    if (version < 1 || version > 3)
    {
        why = "a table of version " + juce::String(version) + ", which the tool does not know";
        return false;
    }
    constexpr int kDataCells = 13;
    const juce::StringArray cells = TableCells(line);
    // Version 1 rows have no name cell, so data starts at cell 0; versions 2 and 3 start at cell
    // 1.
    const int first = version == 1 ? 0 : 1;
    // Cells past the last one that holds something are none (a spreadsheet
    // may add blank ones); cells missing at the end read as 0.
    int used = cells.size();
    // For example, version 2 "Name\t1\t2\t\t" splits into 5 cells; dropping the trailing blanks
    // leaves 3 cells, that is 2 data cells.
    while (used > first && cells[used - 1].trim().isEmpty())
        --used;
    // A row with no data cell, or with more than 13 up to its last non-blank cell, is refused.
    if (used <= first || used > first + kDataCells)
    {
        why = juce::String(used - first) + " values where a preset row has " + (first == 1 ? "its name and " : "")
              + "up to " + juce::String(kDataCells);
        return false;
    }
    for (int k = 0; k < used - first; ++k)
    {
        const juce::String& cell = cells[first + k];
        // Data cell 0 is the head byte, cells 1 to 8 are the eight values, and cells 9 to 12 are
        // the tail. Blank cells between filled ones pass and read as 0.
        const bool decimal = k >= 1 && k <= 8;
        if (decimal ? !IsDecimalCell(cell) : !IsWholeCell(cell))
        {
            // The reported cell number counts from 1 over the whole line, the name cell included.
            why = "cell " + juce::String(first + k + 1) + " (\"" + cell + "\") is not "
                  + (decimal ? "a number" : "a whole number");
            return false;
        }
    }
    return true;
}

bool PresetRecord::ParseTableRow(const juce::String& line, int version)
{
    if (version < 1 || version > 3)
    {
        if (m_pOwner != nullptr)
        {
            m_pOwner->LogMessage("Bad preset format.", false);
            m_pOwner->LogColourMessage("<RED>Bad preset format.", true);
        }
        return false;
    }

    juce::String why;
    if (!IsTableRow(line, version, why))
    {
        if (m_pOwner != nullptr)
            m_pOwner->LogMessage("Not a preset row: " + why, false);
        return false;
    }
    // Split again to read the cells that IsTableRow has just checked.
    const juce::StringArray cells = TableCells(line);

    int firstDataCell = 0;
    if (version == 1)
    {
        // The version-1 name comes from the owner's cursor, raised by one per row: a cursor of 4
        // becomes 5 and gives "Prst:005". Without an owner, the counter stays 0 and the name is
        // "Prst:000".
        int counter = 0;
        if (m_pOwner != nullptr)
        {
            m_pOwner->SetCursor(m_pOwner->GetCursor() + 1);
            counter = m_pOwner->GetCursor();
        }
        const unsigned low = static_cast<unsigned>(counter) & 0xFFu;
        const char name[8] = { 'P', 'r', 's', 't', ':', low >= 100 ? '1' : '0',
                               static_cast<char>('0' + (low / 10) % 10), static_cast<char>('0' + low % 10) };
        std::memcpy(m_name, name, 8);
        // The name fills 8 bytes, and the rest through the terminator at index 16 is zeroed.
        for (int i = 8; i <= 16; ++i)
            m_name[i] = 0;
    }
    else
    {
        // Version 2 names hold at most 8 characters and version 3 names 16; each character keeps
        // its low 8 bits.
        const int maxLength = version == 2 ? 8 : 16;
        const juce::String name = cells[0];
        const int n = std::min(name.length(), maxLength);
        auto p = name.getCharPointer();
        for (int i = 0; i < n; ++i)
            m_name[i] = static_cast<std::uint8_t>(p.getAndAdvance() & 0xFF);
        for (int i = n; i <= maxLength; ++i)
            m_name[i] = 0;
        firstDataCell = 1;
    }

    // juce::StringArray returns an empty string for an index past its end, so data cells missing
    // at the end read as 0.
    auto cell = [&cells, firstDataCell](int k) { return cells[firstDataCell + k]; };
    m_head = LeadingIntLow8(cell(0));
    for (int k = 0; k < 8; ++k)
        m_values[k] = cell(1 + k).getFloatValue();
    m_tailA = LeadingIntLow8(cell(9));
    m_tailB = LeadingIntLow8(cell(10));
    // The flag is true only for a positive leading number: "2" sets it, while "0" and "-1" clear
    // it.
    m_bTailFlag = LeadingIntIsPositive(cell(11));
    m_tailC = LeadingIntLow8(cell(12));
    MarkChanged();
    return true;
}
