// The whole firmware update as a user runs it, with the real engine and view
// against the simulated pedal, its ROM bootloader and a local download server:
// UPDATE, the alert, the preset backup, download and checks, erase, program,
// verify, boot bit, reset, and the pedal back on the new version with its
// presets and settings as they were.
#include "ModalResponder.h"
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"
#include "updateserver/UpdateOffer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
constexpr const char* kOld = "v1.04.005.0.master.20210408140335";
constexpr const char* kNew = "v1.06.000.0.master.20240101120000";
constexpr int kModel = 1;

class UpdateView : public MainComponent
{
public:
    void ErrorMessage(juce::String title, juce::String message, bool) override { errors.add(title + "|" + message); }
    juce::StringArray errors;
};

class FirmwareUpdateEndToEnd : public ::testing::Test
{
protected:
    FirmwareUpdateEndToEnd() : env("QV_DEVICE_ROOT", folder.path())
    {
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde").createDirectory();
        EXPECT_TRUE(server.Start());
        serverEnv = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", juce::String(server.BaseUrl()));
        offer.model = kModel;
        offer.version = kNew;
        offer.image = updateserver::MakeImage(5000, 7);
    }

    void TearDown() override
    {
        if (view != nullptr)
            view->StopEngineTimer();
        view.reset();
    }

    // The pedal on old firmware with presets and settings of its own; a good
    // flash brings it back on the new version with its presets and settings
    // gone (the erase takes them), as a real pedal does.
    void SetUpPedal()
    {
        qvsim::PedalConfig config;
        config.model = kModel;
        config.firmwareVersion = kOld;
        config.serialNumber = "QV-E2E-1";
        config.updateDelayMs = 200;
        config.settings = { 5, 1, 2, 1 };
        pedal = std::make_unique<qvsim::PedalSim>(tree, config);
        for (int slot : { 0, 17, 127 })
        {
            auto image = qvsim::defaultPresetImage(kModel, (slot + 40) % 128);
            pedal->setPresetImage(slot, image);
        }
        for (int slot = 0; slot < 128; ++slot)
            presetsBefore.push_back(pedal->presetImage(slot));
        settingsBefore = pedal->settings();

        qvsim::BootloaderSimConfig bootConfig;
        bootConfig.chip.flashSize = 64 * 1024;
        bootConfig.chip.pageSize = 256;
        bootConfig.chip.signature = 0x7B3DA1C4;
        boot = std::make_unique<qvsim::BootloaderSim>(tree, bootConfig);
        boot->port().setRecord(pedal->port().recordPtr());
        pedal->setUpdateHandler([this] { boot->plug(); });
        boot->setResetHandler(
            [this](bool fromFlash)
            {
                if (!fromFlash)
                    return;
                pedal->setFirmwareVersion(kNew);
                pedal->setSettings({});
                for (int slot = 0; slot < 128; ++slot)
                    pedal->setPresetImage(slot, qvsim::defaultPresetImage(kModel, slot));
                pedal->plug();
                pedalBack = true;
            });
        ASSERT_TRUE(pedal->plug());
    }

    void StartTool()
    {
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        view = std::make_unique<UpdateView>();
    }

    bool WaitForIdleWithPresets(int timeoutMs)
    {
        return qvtest::pumpUntil(
            [&] { return view->m_nCommState == COMM_STATE_IDLE && view->m_bPresetsRead && !view->IsFirmwareCheckRunning(); },
            timeoutMs);
    }

    // Presses UPDATE and answers the update alert with `button`.
    bool PressUpdateAndAnswer(const juce::String& button)
    {
        apptest::ModalResponder responder("Firmware update available",
                                          [&](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, button); });
        view->m_btnUpdate->setEnabled(true);
        view->m_btnUpdate->triggerClick();
        return qvtest::pumpUntil([&] { return responder.Answered(); }, 60000);
    }

    httpstub::HttpStub server;
    std::unique_ptr<qvtest::ScopedEnv> serverEnv;
    qvtest::TempFolder folder { "qve2e" };
    qvtest::ScopedEnv env;
    fakeusb::FakeUsbTree tree { folder.file() };
    LookAndFeelOwner lookAndFeel;
    updateserver::Offer offer;
    std::unique_ptr<qvsim::PedalSim> pedal;
    std::unique_ptr<qvsim::BootloaderSim> boot;
    std::atomic<bool> pedalBack { false };
    std::vector<std::vector<uint8_t>> presetsBefore;
    qvsim::PedalSettings settingsBefore;
    std::unique_ptr<UpdateView> view;
};

TEST_F(FirmwareUpdateEndToEnd, AcceptedUpdateProgramsTheFlashAndRestoresThePresets)
{
    updateserver::Publish(server, offer);
    SetUpPedal();
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();

    ASSERT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << view->errors.joinIntoString("\n");
    // Back on the new version, every preset and the settings written back.
    const auto restored = [&]
    {
        for (int slot = 0; slot < 128; ++slot)
            if (pedal->presetImage(slot) != presetsBefore[static_cast<size_t>(slot)])
                return false;
        const auto settings = pedal->settings();
        return settings.midiChannel == settingsBefore.midiChannel && settings.bpmMode == settingsBefore.bpmMode
               && settings.dryKill == settingsBefore.dryKill && settings.pingPong == settingsBefore.pingPong;
    };
    EXPECT_TRUE(qvtest::pumpUntil(
        [&]
        {
            return view->m_nCommState == COMM_STATE_IDLE && view->m_deviceVersion.ToString() == VersionNumber(kNew).ToString()
                   && restored();
        },
        180000))
        << pedal->record().dump();
    view->StopEngineTimer();

    const auto flash = boot->flash();
    EXPECT_EQ(0, memcmp(flash.data(), offer.image.getData(), offer.image.getSize()));
    EXPECT_TRUE(boot->bootBit());
    EXPECT_EQ(boot->resets(), 1);
    for (int slot = 0; slot < 128; ++slot)
        ASSERT_EQ(pedal->presetImage(slot), presetsBefore[static_cast<size_t>(slot)]) << slot;
    const auto settings = pedal->settings();
    EXPECT_EQ(settings.midiChannel, settingsBefore.midiChannel);
    EXPECT_EQ(settings.bpmMode, settingsBefore.bpmMode);
    EXPECT_EQ(settings.dryKill, settingsBefore.dryKill);
    EXPECT_EQ(settings.pingPong, settingsBefore.pingPong);
    EXPECT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
    EXPECT_TRUE(pedal->violations().empty());
    EXPECT_TRUE(boot->violations().empty()) << pedal->record().dump();
}

struct BadDownload
{
    const char* name;
    const char* error; // a part of the alert's text
    std::function<void(updateserver::Offer&, httpstub::HttpStub&)> spoil;
};

class BadDownloads : public FirmwareUpdateEndToEnd, public ::testing::WithParamInterface<BadDownload>
{
};

TEST_P(BadDownloads, NothingReachesTheBootloader)
{
    GetParam().spoil(offer, server);
    SetUpPedal();
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();

    ASSERT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));
    qvtest::pumpUntil([&] { return !view->errors.isEmpty() || boot->isPlugged(); }, 120000);
    ASSERT_FALSE(view->errors.isEmpty()) << "no alert; bootloader reached: " << boot->isPlugged();
    EXPECT_TRUE(view->errors.joinIntoString("\n").contains(GetParam().error)) << view->errors.joinIntoString("\n");
    // The failed download ends in idle; the pedal is never told to update.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return view->m_nCommState == COMM_STATE_IDLE; }, 60000));
    view->StopEngineTimer();

    const auto commands = pedal->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "Update"), 0);
    EXPECT_TRUE(boot->commands().empty());
    EXPECT_FALSE(boot->isPlugged());
}

std::string BadName(const ::testing::TestParamInfo<BadDownload>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Update, BadDownloads,
    ::testing::Values(BadDownload { "WrongMd5", "Update file checksum failed",
                                    [](updateserver::Offer& o, httpstub::HttpStub& s)
                                    {
                                        o.wrongMd5 = true;
                                        updateserver::Publish(s, o);
                                    } },
                      BadDownload { "MissingMd5", "no MD5 checksum",
                                    [](updateserver::Offer& o, httpstub::HttpStub& s)
                                    {
                                        o.withMd5 = false;
                                        updateserver::Publish(s, o);
                                    } },
                      BadDownload { "ImageNotFound", "404",
                                    [](updateserver::Offer& o, httpstub::HttpStub& s)
                                    {
                                        updateserver::Publish(s, o);
                                        httpstub::Reply gone;
                                        gone.status = 404;
                                        s.SetReply("/" + o.imageFile, gone);
                                    } }),
    BadName);
} // namespace
