#pragma once
// The modal questions that the preset bank asks the user. The bank uses the
// native form below unless it is handed another one (tests script the answers).
#include <juce_core/juce_core.h>

#include <memory>

class PresetDialogs
{
public:
    enum ReplaceChoice
    {
        kCancel = 0,
        kRename = 1,
        kReplace = 2,
    };

    virtual ~PresetDialogs() = default;

    // "Replace or rename preset?" for a library file of that name.
    virtual int AskReplaceOrRename(const juce::String& presetName) = 0;
    // "Rename Preset" with the current name; true and the new name on OK.
    virtual bool AskPresetName(const juce::String& currentName, juce::String& newName) = 0;
    // "Delete preset?" for the file name; true on OK.
    virtual bool ConfirmDelete(const juce::String& fileName) = 0;
    // "Replace preset?" of a slot by a library preset; true on OK.
    virtual bool ConfirmReplace(const juce::String& slotName, const juce::String& libraryName) = 0;
    // "Preset not renamed" with the reason; the user closes it.
    virtual void TellNotRenamed(const juce::String& message) = 0;
    // "Preset files not read" with the files and why; shown without waiting
    // for the user, as it may be said in the middle of other work.
    virtual void TellUnreadableFiles(const juce::String& message) = 0;
    // The archive file to save, or a default File when cancelled.
    virtual juce::File ChooseArchiveToSave(const juce::File& folder) = 0;
    // The archive or table file to load (tables only when allowTables), or a
    // default File when cancelled.
    virtual juce::File ChooseArchiveToLoad(const juce::File& folder, bool allowTables) = 0;
};

class NativePresetDialogs : public PresetDialogs
{
public:
    int AskReplaceOrRename(const juce::String& presetName) override;
    bool AskPresetName(const juce::String& currentName, juce::String& newName) override;
    bool ConfirmDelete(const juce::String& fileName) override;
    bool ConfirmReplace(const juce::String& slotName, const juce::String& libraryName) override;
    void TellNotRenamed(const juce::String& message) override;
    void TellUnreadableFiles(const juce::String& message) override;
    juce::File ChooseArchiveToSave(const juce::File& folder) override;
    juce::File ChooseArchiveToLoad(const juce::File& folder, bool allowTables) override;

private:
    // Set while the unreadable files' alert is open: a second one is not
    // opened over it. Shared with the alert's posted call, which may run
    // after this object has gone.
    std::shared_ptr<bool> m_pUnreadableShown = std::make_shared<bool>(false);
};
