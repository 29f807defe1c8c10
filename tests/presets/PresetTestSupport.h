#pragma once
// Shared pieces of the preset tests: an owner that records what the bank tells
// it, dialogs with scripted answers, and the golden fixtures.
#include "presets/PresetBank.h"
#include "presets/PresetBankOwner.h"
#include "presets/PresetDialogs.h"

#include "common/TestSupport.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <deque>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace presettest
{
class RecordingOwner : public PresetBankOwner
{
public:
    void PresetLog(const juce::String& text, bool) override { logLines.add(text); }
    void PresetAddLogLine(const juce::String& text, bool) override { statusLines.add(text); }
    void PresetRaiseErrorFlag() override { errorFlag = true; }
    int GetPresetSettingValue(int settingId) override { return settings[settingId]; }
    void SetPresetSettingValue(int settingId, int value) override { settings[settingId] = value; }

    juce::StringArray logLines;
    juce::StringArray statusLines;
    bool errorFlag = false;
    std::map<int, int> settings;
};

// The status line said that presets were not loaded, and why.
inline bool SaysNotLoadedWithReason(const juce::StringArray& statusLines)
{
    const juce::String start = "<RED>Presets not loaded: ";
    for (const auto& line : statusLines)
        if (line.startsWith(start) && line.endsWithChar('.') && line.length() > start.length() + 1)
            return true;
    return false;
}

class ScriptedDialogs : public PresetDialogs
{
public:
    int AskReplaceOrRename(const juce::String& presetName) override
    {
        asked.add("replace? " + presetName);
        return Take(replaceChoices, kCancel);
    }
    bool AskPresetName(const juce::String& currentName, juce::String& newName) override
    {
        asked.add("name? " + currentName);
        if (names.empty())
            return false;
        newName = names.front();
        names.pop_front();
        return true;
    }
    bool ConfirmDelete(const juce::String& fileName) override
    {
        asked.add("delete? " + fileName);
        return confirm;
    }
    bool ConfirmReplace(const juce::String& slotName, const juce::String& libraryName) override
    {
        asked.add("import? " + slotName + " <- " + libraryName);
        return confirm;
    }
    void TellNotRenamed(const juce::String& message) override { asked.add("not renamed: " + message); }
    void TellUnreadableFiles(const juce::String& message) override { asked.add("unreadable: " + message); }
    juce::File ChooseArchiveToSave(const juce::File&) override { return saveFile; }
    juce::File ChooseArchiveToLoad(const juce::File&, bool allowTables) override
    {
        tablesOffered = allowTables;
        return loadFile;
    }

    std::deque<int> replaceChoices;
    std::deque<juce::String> names;
    bool confirm = true;
    juce::File saveFile;
    juce::File loadFile;
    bool tablesOffered = false;
    juce::StringArray asked;

private:
    static int Take(std::deque<int>& queue, int fallback)
    {
        if (queue.empty())
            return fallback;
        const int value = queue.front();
        queue.pop_front();
        return value;
    }
};

inline juce::File Fixture(const char* name)
{
    return juce::File(QV_TEST_FIXTURES).getChildFile("presets").getChildFile(name);
}

inline juce::MemoryBlock FixtureBytes(const char* name)
{
    return qvtest::readBytes(Fixture(name));
}

// The lines of a fixture of text forms, each with its CR LF.
inline juce::StringArray FixtureLines(const char* name)
{
    juce::StringArray lines;
    lines.addLines(Fixture(name).loadFileAsString());
    lines.removeEmptyStrings();
    for (auto& line : lines)
        line += "\r\n";
    return lines;
}

inline juce::String ToHex(const juce::MemoryBlock& block)
{
    return juce::String::toHexString(block.getData(), static_cast<int>(block.getSize()), 0).toUpperCase();
}

// Makes writes past `bytes` fail (EFBIG) for the test process while it lives,
// the way a disk that fills up part-way through a write does.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// Writes a model-1 ".pst" file holding a preset of that name.
inline bool WritePresetFile(const juce::File& file, const juce::String& name, std::uint8_t head = 0)
{
    PresetRecord r(nullptr, 1, false);
    r.SetName(name);
    r.m_head = head;
    juce::MemoryBlock block;
    r.WritePresetFileBlock(block);
    return file.replaceWithData(block.getData(), block.getSize());
}

// Library files of a Veloran that hold no preset, as users end up with them: a
// good file cut after 20 bytes, junk, and a 100 MB file (sparse). Returns the
// file names with what the tool says of each; empty when they could not be made.
inline std::map<juce::String, juce::String> WriteUnreadablePresetFiles(const juce::File& folder)
{
    const juce::File good = folder.getChildFile("good.tmp");
    if (!WritePresetFile(good, "Cut Short"))
        return {};
    const juce::MemoryBlock bytes = qvtest::readBytes(good);
    good.deleteFile();
    const juce::File huge = folder.getChildFile("Huge.pst");
    if (!folder.getChildFile("Trunc.pst").replaceWithData(bytes.getData(), 20)
        || !folder.getChildFile("Junk.pst").replaceWithText("PK\x03\x04 this was a zip archive once, not a preset")
        || !huge.replaceWithText("") || ::truncate(huge.getFullPathName().toRawUTF8(), 100 * 1024 * 1024) != 0)
        return {};
    return { { "Trunc.pst", "too short (20 bytes)" },
             { "Junk.pst", "not a preset file of this pedal" },
             { "Huge.pst", "too large (104857600 bytes)" } };
}

// A bank with its owner and scripted dialogs.
struct BankFixture
{
    BankFixture() : bank(&owner)
    {
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        bank.SetDialogs(std::move(scripted));
    }
    RecordingOwner owner;
    PresetBank bank;
    ScriptedDialogs* dialogs = nullptr;
};
} // namespace presettest
