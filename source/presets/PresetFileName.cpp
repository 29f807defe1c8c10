#include "presets/PresetFileName.h"

namespace
{
constexpr int kExtensionLength = 4; // ".pst"
}

juce::String PresetFileName::Of(const PresetRecord& record)
{
    return juce::File::createLegalFileName(record.GetFileName());
}

PresetFileName PresetFileName::ForNewName(const juce::String& wanted)
{
    PresetFileName name;
    name.m_strWanted = wanted;
    // The name as the record keeps it (16 characters of 8 bits each), then
    // as a file name.
    PresetRecord record;
    record.SetName(wanted);
    name.m_strFileName = Of(record);
    const juce::String stem = name.m_strFileName.dropLastCharacters(kExtensionLength);
    name.m_bChanged = stem != wanted;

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
