#pragma once
// One preset of a pedal: a 16-byte name and a model-specific body, with its
// byte image, its hexadecimal text form (one checksum byte) and its ".pst" block.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class PresetBank;

class PresetRecord
{
public:
    // The largest image that Serialize builds and the most bytes ParseSerialized
    // decodes (checksum included).
    static constexpr int kMaxImageBytes = 512;
    // Image bytes before the body: record code (2) and name (16).
    static constexpr int kHeaderBytes = 18;
    // A model-1 image: header, head, eight values, four tail bytes.
    static constexpr int kModel1ImageBytes = 55;
    // A raw body that can be written and read back.
    static constexpr int kMaxRawBodyBytes = kMaxImageBytes - kHeaderBytes - 1;

    PresetRecord();
    PresetRecord(PresetBank* owner, int modelId, bool notifyOwner);

    // Sets owner, model and notification and empties the raw body; name,
    // model-1 fields and pending flags stay.
    void Init(PresetBank* owner, int modelId, bool notifyOwner);

    // Text form: image bytes as upper-case hex, checksum as two hex digits, CR LF.
    // Empty for a model without a platform row (255, -1).
    juce::String Serialize() const;
    // The slot as two upper-case hex digits, then the text form.
    juce::String SerializeWithPrefix(int slot) const;
    // Fills the record from a text form. modelId takes the argument's low 8 bits
    // first, even when the text is refused. A text that decodes to fewer bytes
    // than the model's image needs, to more than 512 bytes, or whose checksum
    // does not match is refused: name, body and flags stay as they were, and the
    // owner bank is told. index names the preset in the message (-1 for none).
    bool ParseSerialized(const juce::String& text, int index, int modelId);

    // The name up to its first zero, without "@", "#", "^", ";" and ",".
    juce::String GetName() const;
    // GetName() + ".pst".
    juce::String GetFileName() const;
    // At most 16 characters, each as its low 8 bits; the rest of the name zero.
    void SetName(const juce::String& text);
    // Name and body in this record's own layout; marks the record changed.
    void CopyFrom(const PresetRecord& source);

    bool IsPendingSend() const { return m_bPendingSend; }
    void SetPendingSend(bool pending) { m_bPendingSend = pending; }

    // Compares the 16 name bytes as signed 8-bit values.
    static bool NameLess(const PresetRecord& a, const PresetRecord& b);

    // The record's ".pst" block (platform key, record code, transformed image
    // and checksum). Empty for a model without a platform key.
    void WritePresetFileBlock(juce::MemoryBlock& block) const;
    // Fills the record from a ".pst" block of its current model. On success the
    // record is marked changed; a refused block leaves it as it was.
    bool ReadPresetFileBlock(const juce::MemoryBlock& block);
    // Fills the model-1 body (and the name) from one line of a preset table of
    // the given version (1 to 3). Any other version is refused with a message;
    // a line that is not a preset row (IsTableRow) leaves the record as it was.
    bool ParseTableRow(const juce::String& line, int version);
    // Whether `line` is a model-1 preset of a table of `version` (1 to 3): its
    // cells separated by TAB (for versions 2 and 3 the name first), then one
    // to 13 data cells -- whole numbers, the eight values decimal numbers, a
    // blank cell 0 -- and past them only blank cells. False, with the reason
    // in `why`.
    static bool IsTableRow(const juce::String& line, int version, juce::String& why);

    // Whether name (all 17 bytes), model-1 fields and raw body are the same;
    // model, owner and flags are not compared.
    bool HasSameContents(const PresetRecord& other) const;

    // Takes name (all 17 bytes) and body from a record of the same model.
    void AssignContents(const PresetRecord& source);
    // The six model-1 body fields only.
    void CopyModel1Fields(const PresetRecord& source);

    // pendingSend := true, and the owner's modified flag when notifyOwner is set.
    void MarkChanged();

    // The bytes of the image (no checksum); empty for a model without a row.
    std::vector<std::uint8_t> BuildImage() const;

    PresetBank* m_pOwner = nullptr;
    std::uint8_t m_name[17] = {};
    std::uint8_t m_head = 0;
    float m_values[8] = {};
    std::uint8_t m_tailA = 0;
    std::uint8_t m_tailB = 0;
    bool m_bTailFlag = false;
    std::uint8_t m_tailC = 0;
    int m_nModelId = -1;
    std::vector<std::uint8_t> m_rawBody;
    bool m_bPendingSend = false;
    bool m_bPendingRead = false;
    bool m_bNotifyOwner = false;
    // The library file this record was read from; empty for device slots.
    juce::File m_sourceFile;
    // Why that file could not be read (the record then holds no preset of
    // it); empty when it was read.
    juce::String m_strFileProblem;
};
