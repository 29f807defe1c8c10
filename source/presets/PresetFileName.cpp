/*
 * Turns a preset name into its library file name and judges the result. Control characters and DEL
 * are dropped, then JUCE's legal-name cleaning runs, and the stem is compared with the name asked
 * for. Names that end up empty or begin with a dot are refused; the others are taken, and marked
 * as changed when the cleaning altered them.
 */
#include "presets/PresetFileName.h"

namespace
{
constexpr int kExtensionLength = 4; // ".pst"

// Without the characters that a file name can't hold, nor control characters
// (a line break in a file name).
juce::String LegalFileName(const juce::String& fileName)
{
    juce::String printable;
    for (auto p = fileName.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && c != 0x7f)
            printable << juce::String::charToString(c);
    }
    return juce::File::createLegalFileName(printable);
}
} // namespace

juce::String PresetFileName::Of(const PresetRecord& record)
{
    return LegalFileName(record.GetFileName());
}

PresetFileName PresetFileName::ForNewName(const juce::String& wanted)
{
    // The name as the record keeps it (16 characters of 8 bits each).
    PresetRecord record;
    // SetName keeps only what the record can hold, so a wanted name longer than that gives a
    // shorter stem and counts as changed.
    record.SetName(wanted);
    return Judge(wanted, record);
}

PresetFileName PresetFileName::ForRecord(const PresetRecord& record)
{
    return Judge(record.GetName(), record);
}

PresetFileName PresetFileName::Judge(const juce::String& wanted, const PresetRecord& record)
{
    PresetFileName name;
    name.m_strWanted = wanted;
    name.m_strFileName = Of(record);
    // Example: a name with a line break, "A\nB", gives "AB.pst" and the stem "AB", so m_bChanged
    // is true.
    const juce::String stem = name.m_strFileName.dropLastCharacters(kExtensionLength);
    name.m_bChanged = stem != wanted;

    // The checks run in this order, so a blank wanted name gets the first reason even though its
    // stem is blank too.
    if (wanted.trim().isEmpty())
        name.m_strRefusal = "A preset needs a name.";
    else if (stem.trim().isEmpty())
        name.m_strRefusal = "\"" + wanted + "\" leaves no name once the characters that a file name can't hold "
                            "are left out.";
    else if (stem.startsWithChar('.'))
        name.m_strRefusal = "A preset name can't begin with a dot (\"" + stem + "\"): its file would be hidden.";
    return name;
}

juce::String PresetFileName::ChangeNote() const
{
    if (!m_bChanged || IsRefused())
        return {};
    return "Preset \"" + m_strWanted + "\" saved as " + m_strFileName + ".";
}
