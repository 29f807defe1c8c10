#pragma once
// The library file that a preset's name gives, and what that name must be,
// for a rename and an export alike: one that leaves no file name, or one
// whose file would be hidden, is refused; one that the cleaning changes is
// taken, and the user is told what it became.
#include "presets/PresetRecord.h"

#include <juce_core/juce_core.h>

class PresetFileName
{
public:
    // The record's file name ("<name>.pst") without the characters that a file
    // name can't hold.
    static juce::String Of(const PresetRecord& record);

    // A name the user gives a library preset.
    static PresetFileName ForNewName(const juce::String& wanted);
    // The name a preset has (exported to the library).
    static PresetFileName ForRecord(const PresetRecord& record);

    bool IsRefused() const { return m_strRefusal.isNotEmpty(); }
    // Why the name is refused, in words for the user; empty when it is taken.
    const juce::String& Refusal() const { return m_strRefusal; }
    // The file name it gives.
    const juce::String& FileName() const { return m_strFileName; }
    // Whether the cleaning changed it: the file is not named as the user typed.
    bool IsChanged() const { return m_bChanged; }
    // "Preset "<wanted>" saved as <file name>." for a changed name; empty otherwise.
    juce::String ChangeNote() const;

private:
    static PresetFileName Judge(const juce::String& wanted, const PresetRecord& record);

    juce::String m_strWanted;
    juce::String m_strFileName;
    juce::String m_strRefusal;
    bool m_bChanged = false;
};
