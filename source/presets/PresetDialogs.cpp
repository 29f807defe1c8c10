/*
 * Shows the bank's questions as JUCE alert windows and file choosers. Each method builds its
 * window and blocks until the user answers, except the unreadable-files notice, which is posted to
 * the message loop and returns at once. A flag shared with that posted call keeps a second notice
 * from opening while one is pending or open. A cancelled chooser gives a default File, which
 * callers take as no choice.
 */
#include "presets/PresetDialogs.h"

#include "support/AlertGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The characters the rename editor accepts are letters, digits, space and the punctuation listed;
// any other character the user types is refused by the editor.
const char* const kPresetNameCharacters
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890$&()_-+={[}]'`~!$%&. ";
}

int NativePresetDialogs::AskReplaceOrRename(const juce::String& presetName)
{
    juce::AlertWindow window("Replace or rename preset?",
                             "A preset with the name \"" + presetName
                                 + "\" already exists in your Library.\nReplace or rename?",
                             juce::MessageBoxIconType::WarningIcon);
    // The button values are the ReplaceChoice codes, so the caller gets the user's answer as one
    // of those codes.
    window.addButton("Replace", kReplace);
    window.addButton("Rename", kRename);
    window.addButton("Cancel", kCancel);
    AlertGuard guard(window, kCancel, 0);
    return guard.Run();
}

bool NativePresetDialogs::AskPresetName(const juce::String& currentName, juce::String& newName)
{
    juce::AlertWindow window("Rename Preset", "Preset names have a maximum length of 16 characters.",
                             juce::MessageBoxIconType::NoIcon);
    window.addTextEditor("preset_name", currentName, "New name:", false);
    // Typed input is held to 16 characters from the allowed set.
    if (auto* editor = window.getTextEditor("preset_name"))
        editor->setInputRestrictions(16, kPresetNameCharacters);
    window.addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window.addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // Return gives 1 and Escape gives 0. Only OK reads the editor, so a cancelled dialog leaves
    // newName as it was.
    if (window.runModalLoop() != 1)
        return false;
    newName = window.getTextEditorContents("preset_name");
    return true;
}

bool NativePresetDialogs::ConfirmDelete(const juce::String& fileName)
{
    return AlertGuard::Ask("Delete preset?", "Are you sure you want to delete\n" + fileName + "\nfrom your computer?",
                           juce::MessageBoxIconType::WarningIcon, { { "OK", 1 }, { "Cancel", 0 } }, 0, 0)
           == 1;
}

bool NativePresetDialogs::ConfirmReplace(const juce::String& slotName, const juce::String& libraryName)
{
    return AlertGuard::Ask("Replace preset?", "Replace \"" + slotName + "\" with \"" + libraryName + "\"?",
                           juce::MessageBoxIconType::WarningIcon, { { "OK", 1 }, { "Cancel", 0 } }, 0, 0)
           == 1;
}

void NativePresetDialogs::TellNotRenamed(const juce::String& message)
{
    AlertGuard::Ask("Preset not renamed", message, juce::MessageBoxIconType::WarningIcon, { { "OK", 0 } }, 0, 0);
}

void NativePresetDialogs::TellUnreadableFiles(const juce::String& message)
{
    // While a notice is pending or open, a later message is dropped, not queued.
    if (*m_pUnreadableShown)
        return;
    *m_pUnreadableShown = true;
    // The lambda holds its own copy of the shared flag, so it can clear the flag even after this
    // object is destroyed.
    juce::MessageManager::callAsync(
        [shown = m_pUnreadableShown, message]
        {
            AlertGuard::Ask("Preset files not read", message, juce::MessageBoxIconType::WarningIcon, { { "OK", 0 } }, 0,
                            0);
            *shown = false;
        });
}

juce::File NativePresetDialogs::ChooseArchiveToSave(const juce::File& folder)
{
    juce::FileChooser chooser(juce::String("Save presets ") + "(.psx)...", folder, "*.psx");
    // The true argument makes the chooser warn before overwriting an existing file.
    if (!chooser.browseForFileToSave(true))
        return {};
    return chooser.getResult();
}

juce::File NativePresetDialogs::ChooseArchiveToLoad(const juce::File& folder, bool allowTables)
{
    juce::FileChooser chooser(allowTables ? juce::String("Load presets ") + "(.TSV, .psx)..."
                                          : juce::String("Load presets ") + "(.psx)...",
                              folder, allowTables ? "*.psx;*.tsv" : "*.psx");
    if (!chooser.browseForFileToOpen())
        return {};
    return chooser.getResult();
}
