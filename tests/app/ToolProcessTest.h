#pragma once
// The fixture of the tests that run the real executable with simulated boards
// and a local download server: an X display, a runtime folder and a device
// tree of the test's own, the server as the download server, the tool's main
// window, and real X input through xdotool; and the Veloran these tests update.
#include "AppHarness.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace apptest
{
constexpr juce::uint32 kVeloranSignature = 0x7B3DA1C4;

// A Veloran's board in its ROM monitor (signed, 64 KiB of 256-byte pages):
// the pedal's bootloader, or a board for the recovery question.
inline qvsim::BootloaderSimConfig SignedBoard()
{
    qvsim::BootloaderSimConfig config;
    config.chip.flashSize = 64 * 1024;
    config.chip.signature = kVeloranSignature;
    return config;
}

// A Veloran on the old firmware that leaves for its bootloader 0.2 s after
// "Update".
inline qvsim::PedalConfig OldVeloran(const char* serial)
{
    qvsim::PedalConfig config;
    config.model = 1;
    config.firmwareVersion = "v1.04.005.0.master.20210408140335";
    config.serialNumber = serial;
    config.updateDelayMs = 200;
    return config;
}

// A Veloran as a flash from its ROM monitor leaves it: on the new firmware,
// with factory presets and settings.
inline void ErasedOnTheNewFirmware(qvsim::PedalSim& pedal)
{
    pedal.setFirmwareVersion("v1.06.000.0.master.20240101120000");
    pedal.setSettings({});
    for (int slot = 0; slot < 128; ++slot)
        pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, slot));
}

// A Veloran with presets and settings of its own, and its ROM monitor: after
// a flash from the monitor it comes back on the new firmware with factory
// presets and settings, as the erase left it (`onBack` may give it faults).
struct OwnPedalRig
{
    // `socket` 1 puts the pedal and its ROM monitor into a USB socket (and
    // tty names) of their own, beside a pedal of socket 0, with presets and
    // settings of their own.
    OwnPedalRig(fakeusb::FakeUsbTree& tree, const char* serial, std::function<void(qvsim::PedalSim&)> onBack = {},
                int socket = 0)
        : settingsBefore(socket == 0 ? qvsim::PedalSettings { 12, 1, 2, 1 } : qvsim::PedalSettings { 3, 0, 1, 0 }),
          pedal(tree, PedalConfig(serial, socket, settingsBefore)), boot(tree, BoardConfig(socket))
    {
        for (int slot = 0; slot < 128; ++slot)
        {
            pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, (slot + 40 + 50 * socket) % 128));
            presetsBefore.push_back(pedal.presetImage(slot));
        }
        pedal.setUpdateHandler([this] { boot.plug(); });
        boot.setResetHandler(
            [this, onBack](bool fromFlash)
            {
                if (!fromFlash)
                    return;
                ErasedOnTheNewFirmware(pedal);
                if (onBack)
                    onBack(pedal);
                pedal.plug();
                pedalBack = true;
            });
    }

    static qvsim::PedalConfig PedalConfig(const char* serial, int socket = 0,
                                          qvsim::PedalSettings settings = { 12, 1, 2, 1 })
    {
        auto config = OldVeloran(serial);
        config.settings = settings;
        if (socket != 0)
        {
            config.ttyName = "ttyACM2";
            config.usbPath = "1-2";
        }
        return config;
    }

    static qvsim::BootloaderSimConfig BoardConfig(int socket)
    {
        auto config = SignedBoard();
        if (socket != 0)
        {
            config.ttyName = "ttyACM3";
            config.usbPath = "1-2";
        }
        return config;
    }

    // Every preset as it was before the update, from `first` on.
    bool PresetsAsBefore(int first = 0)
    {
        for (int slot = first; slot < 128; ++slot)
            if (pedal.presetImage(slot) != presetsBefore[static_cast<size_t>(slot)])
                return false;
        return true;
    }

    // Every preset and setting as before the update.
    bool AsBefore()
    {
        const auto settings = pedal.settings();
        return PresetsAsBefore() && settings.midiChannel == settingsBefore.midiChannel
               && settings.bpmMode == settingsBefore.bpmMode && settings.dryKill == settingsBefore.dryKill
               && settings.pingPong == settingsBefore.pingPong;
    }

    qvsim::PedalSettings settingsBefore;
    qvsim::PedalSim pedal;
    qvsim::BootloaderSim boot;
    std::vector<std::vector<uint8_t>> presetsBefore;
    std::atomic<bool> pedalBack { false };
};

class ToolProcessTest : public ::testing::Test
{
protected:
    static constexpr const char* kTitle = "Quorin Velde Update Tool";

    void SetUp() override
    {
        ASSERT_TRUE(m_display.IsRunning()) << "no Xvfb";
        ASSERT_TRUE(m_x.IsOpen()) << "no X display";
        chmod(m_runtime.path().toRawUTF8(), 0700);
        ASSERT_TRUE(m_server.Start());
        m_serverEnv = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", juce::String(m_server.BaseUrl()));
        LogFile().deleteFile();
    }

    void TearDown() override
    {
        Xdotool("keyup Return keyup KP_Enter mouseup 1");
        CloseTool(m_x, m_app, m_main);
    }

    void StartTool()
    {
        ASSERT_TRUE(m_app.Start());
        m_main = WaitForMainWindow(m_x, m_app);
        ASSERT_NE(m_main, 0u) << "no main window";
        m_x.ParkPointer();
    }

    unsigned long WaitForQuestion(const std::string& title)
    {
        return m_x.WaitForWindow(title, kEventWaitMs, m_app.Pid());
    }

    bool IsShown(const std::string& title) { return Current(title) != 0; }

    // The shown window of that title (the framework may make a window anew
    // under another id while it is shown).
    unsigned long Current(const std::string& title) { return m_x.WaitForWindow(title, 0, m_app.Pid()); }

    // The log lines that contain `text`, and how many there are.
    static juce::StringArray LogLinesWith(const juce::String& text)
    {
        juce::StringArray found;
        for (const auto& line : ReadLogLines())
            if (line.contains(text))
                found.add(line);
        return found;
    }
    static int Count(const juce::String& text) { return LogLinesWith(text).size(); }

    // Clicks `at` in the main window until a window of `title` shows; 0 when none does.
    unsigned long ClickUntil(juce::Point<int> at, const std::string& title)
    {
        return ClickUntilShown(m_x, m_app, m_main, at, title);
    }

    void Click(unsigned long window, juce::Point<int> at)
    {
        ASSERT_TRUE(Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(at.x) + " "
                            + std::to_string(at.y) + " click 1"));
    }

    PrivateDisplay m_display;
    qvtest::TempFolder m_runtime { "qvtest-runtime" };
    qvtest::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    X11Probe m_x;
    httpstub::HttpStub m_server;
    std::unique_ptr<qvtest::ScopedEnv> m_serverEnv;
    qvtest::TempFolder m_root { "qvtest-devroot" };
    qvtest::ScopedEnv m_rootEnv { "QV_DEVICE_ROOT", m_root.path() };
    fakeusb::FakeUsbTree m_tree { m_root.file() };
    AppProcess m_app;
    unsigned long m_main = 0;
};
} // namespace apptest
