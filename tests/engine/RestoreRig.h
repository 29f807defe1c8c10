#pragma once
// The rig of the automatic-restore tests: the real engine with its preset
// walks and settings chain, simulated pedals (one of its own, others on
// request) and a library folder; the tool can be closed and started again.
#include "engine/EngineTestRig.h"
#include "engine/PresetTransferStates.h"
#include "engine/SettingsChain.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace restoretest
{
using Image = std::vector<uint8_t>;
constexpr int kPumpMs = 20;
constexpr int kModel = DEVICE_LOW_TIDE; // all four settings
const char* const kSerial = "QV-000123";

class RestoreEngine : public enginetest::TestEngine
{
public:
    explicit RestoreEngine(const juce::File& folder) : m_folder(folder) {}
    void RequestVersion(int device) override
    {
        m_strPresetFolder = m_folder.getFullPathName();
        DeviceEngine::RequestVersion(device);
    }

private:
    juce::File m_folder;
};

// The pedal's own presets before the update: none of them is a factory preset.
inline Image OwnPreset(int slot)
{
    return qvsim::defaultPresetImage(kModel, (slot + 7) % 128);
}

const qvsim::PedalSettings kOwnSettings { 12, 1, 2, 1 };

// Another pedal's presets and settings.
inline Image OtherPreset(int slot)
{
    return qvsim::defaultPresetImage(kModel, (slot + 77) % 128);
}
const qvsim::PedalSettings kOtherSettings { 5, 0, 1, 0 };

inline bool SameSettings(const qvsim::PedalSettings& a, const qvsim::PedalSettings& b)
{
    return a.midiChannel == b.midiChannel && a.bpmMode == b.bpmMode && a.dryKill == b.dryKill
        && a.pingPong == b.pingPong;
}

class RestoreRig
{
public:
    RestoreRig()
    {
        // Nothing owed from an earlier case.
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        qvsim::PedalConfig config;
        config.model = kModel;
        config.firmwareVersion = "v1.05.000.0.master.20230301120000";
        config.serialNumber = kSerial;
        config.settings = kOwnSettings;
        pedal = std::make_unique<qvsim::PedalSim>(devices.tree(), config);
        for (int slot = 0; slot < 128; ++slot)
            pedal->setPresetImage(slot, OwnPreset(slot));
        StartTool();
    }

    void StartTool()
    {
        // The library folder is where the tool writes its automatic backups:
        // inside the user directory.
        {
            juce::PropertiesFile settings(AppCommon::GetSettingsOptions());
            settings.setValue("userDirectory", library.file().getFullPathName());
            EXPECT_TRUE(settings.saveIfNeeded());
        }
        engine = std::make_unique<RestoreEngine>(library.file());
        engine->AddStateHandler(std::make_unique<SettingsChain>(*engine, engine->GetPresetBank()));
    }
    // The tool is closed (its settings written) and started again.
    void RestartTool()
    {
        engine.reset();
        StartTool();
    }
    // The tool is closed, what it stored is edited, and it is started again.
    void EditStoredAndRestart(const std::function<juce::String(const juce::String&)>& edit)
    {
        engine.reset();
        juce::PropertiesFile settings(AppCommon::GetSettingsOptions());
        settings.setValue("pedalDebts", edit(settings.getValue("pedalDebts")));
        ASSERT_TRUE(settings.saveIfNeeded());
        StartTool();
    }
    // The user picks a MIDI channel in the settings panel.
    bool ChooseMidiChannel(int channel)
    {
        auto* chain = dynamic_cast<SettingsChain*>(engine->FindStateHandler(COMM_SET_MIDI_CHANNEL));
        return chain != nullptr && chain->OnSettingChosen(SETTING_MIDI_CHANNEL, channel + 1);
    }

    ~RestoreRig()
    {
        engine.reset();
        pedal.reset();
    }

    PresetBank& bank() { return engine->GetPresetBank(); }
    bool Settled() const
    {
        return engine->m_nCommState == COMM_STATE_IDLE && engine->m_nPrevCommState == COMM_STATE_IDLE
            && engine->m_nNextCommState == -1 && !engine->GetPresetBank().IsModified();
    }
    bool RunToSettled(int maxTicks = 6000)
    {
        return engine->TickUntil([this] { return Settled() && engine->m_bPresetsRead; }, maxTicks, pumpMs);
    }
    bool Connect() { return pedal->plug() && RunToSettled(); }
    bool Connect(qvsim::PedalSim& which) { return which.plug() && RunToSettled(); }
    // Another pedal of the same model with presets and settings of its own.
    std::unique_ptr<qvsim::PedalSim> OtherPedal(const char* serial, const char* tty = "ttyACM1")
    {
        qvsim::PedalConfig config;
        config.model = kModel;
        config.serialNumber = serial;
        config.ttyName = tty;
        config.usbPath = "1-2";
        config.settings = kOtherSettings;
        auto other = std::make_unique<qvsim::PedalSim>(devices.tree(), config);
        for (int slot = 0; slot < 128; ++slot)
            other->setPresetImage(slot, OtherPreset(slot));
        return other;
    }
    static ::testing::AssertionResult HoldsOtherPresets(const qvsim::PedalSim& which)
    {
        for (int slot = 0; slot < 128; ++slot)
            if (which.presetImage(slot) != OtherPreset(slot))
                return ::testing::AssertionFailure() << "slot " << slot << " differs";
        if (!SameSettings(which.settings(), kOtherSettings))
            return ::testing::AssertionFailure() << "settings differ";
        return ::testing::AssertionSuccess();
    }
    // The update of the connected pedal as far as its presets go: the backup,
    // the hand-over, the erase; it comes back with factory presets and settings.
    void UpdateAndErase(qvsim::PedalSim& which)
    {
        BackUp(true);
        which.unplug();
        ASSERT_TRUE(WaitUntilGone());
        for (int slot = 0; slot < 128; ++slot)
            which.setPresetImage(slot, qvsim::defaultPresetImage(kModel, slot));
        which.setSettings({});
    }
    bool WaitUntilGone()
    {
        return engine->TickUntil([this] { return engine->m_nDeviceIndex == DEVICE_NONE; }, 2000, pumpMs);
    }
    // Unplugs the pedal and plugs it in again; `sent` gets the commands it
    // received after its unplug. False when the tool did not settle.
    bool Reconnect(std::vector<std::string>& sent)
    {
        const size_t before = pedal->commands().size();
        pedal->unplug();
        if (!WaitUntilGone() || !Connect())
            return false;
        sent = CommandsFrom(before);
        return true;
    }

    // What the update flow does before the download (the backup of this
    // pedal), and what the erase does to it.
    void BackUp(bool erased)
    {
        ASSERT_TRUE(engine->BackupPresets(true));
        const auto* pending = bank().Debts().RestoreOf(engine->ConnectedPedal());
        ASSERT_NE(pending, nullptr);
        backup = pending->GetFile();
        ASSERT_TRUE(backup.existsAsFile());
        if (erased)
            bank().Debts().Erased();
    }
    // The pedal leaves and comes back erased: factory presets and settings.
    void EraseThePedal()
    {
        pedal->unplug();
        ASSERT_TRUE(WaitUntilGone());
        for (int slot = 0; slot < 128; ++slot)
            pedal->setPresetImage(slot, qvsim::defaultPresetImage(kModel, slot));
        pedal->setSettings({});
    }

    ::testing::AssertionResult PedalHoldsItsOwn()
    {
        for (int slot = 0; slot < 128; ++slot)
            if (pedal->presetImage(slot) != OwnPreset(slot))
                return ::testing::AssertionFailure() << "slot " << slot << " differs";
        if (!SameSettings(pedal->settings(), kOwnSettings))
            return ::testing::AssertionFailure() << "settings differ";
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> CommandsFrom(size_t from) const
    {
        const auto all = pedal->commands();
        return { all.begin() + static_cast<long>(std::min(from, all.size())), all.end() };
    }
    // The slots of the record lines among `commands`.
    static std::vector<int> RecordSlots(const std::vector<std::string>& commands)
    {
        std::vector<int> slots;
        for (const auto& c : commands)
            if (c.size() > 20 && std::isxdigit(static_cast<unsigned char>(c[0])))
                slots.push_back(std::stoi(c.substr(0, 2), nullptr, 16));
        return slots;
    }
    static size_t Count(const std::vector<std::string>& commands, const std::string& prefix)
    {
        return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // The number of commands the pedal had received when the fault struck.
    size_t CommandsBeforeFault() const
    {
        size_t commands = 0;
        for (const auto& e : pedal->record().events())
        {
            if (e.kind == qvsim::WireKind::Event && e.text.rfind("fault: unplug", 0) == 0)
                return commands;
            commands += e.kind == qvsim::WireKind::Command ? 1 : 0;
        }
        return commands;
    }

    // How long a tick waits for a reply before the engine steps on.
    int pumpMs = kPumpMs;
    qvtest::TempFolder library { "qvrestore" };
    enginetest::FakeDevices devices;
    std::unique_ptr<qvsim::PedalSim> pedal;
    std::unique_ptr<RestoreEngine> engine;
    juce::File backup;
};

inline std::vector<int> Slots(int from, int to)
{
    std::vector<int> slots;
    for (int i = from; i <= to; ++i)
        slots.push_back(i);
    return slots;
}
} // namespace restoretest
