// The whole firmware update as a user runs it, with the real engine and view
// against the simulated pedal, its ROM bootloader and a local download server:
// UPDATE, the alert, the preset backup, download and checks, erase, program,
// verify, boot bit, reset, and the pedal back on the new version with its
// presets and settings as they were.
#include "ModalResponder.h"
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "app/UpdateAlerts.h"
#include "engine/PresetTransferStates.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "sim/BootloaderSim.h"
#include "stallprobe/StallProbe.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"
#include "updateserver/UpdateOffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

namespace
{
constexpr const char* kOld = "v1.04.005.0.master.20210408140335";
constexpr const char* kNew = "v1.06.000.0.master.20240101120000";
constexpr int kModel = 1;

// Monitor commands that change the chip: every word write except the flash
// controller's descriptor and user-signature read commands.
std::vector<std::string> ChipWrites(const std::vector<std::string>& commands)
{
    std::vector<std::string> writes;
    for (const auto& c : commands)
        if (c.rfind("W", 0) == 0 && c != "W400e0c04,5a000000#" && c != "W400e0c04,5a000014#"
            && c != "W400e0c04,5a000015#")
            writes.push_back(c);
    return writes;
}

int PageWrites(qvsim::BootloaderSim& boot)
{
    int count = 0;
    boot.withModel([&](qvsim::BootloaderModel& m) { count = m.commandCount(qvsim::eefc::WP); });
    return count;
}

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

    // The offered image in flash, the boot bit set and one reset from it.
    void ExpectTheNewImageBooted() const
    {
        const auto flash = boot->flash();
        EXPECT_EQ(0, memcmp(flash.data(), offer.image.getData(), offer.image.getSize()));
        EXPECT_TRUE(boot->bootBit());
        EXPECT_EQ(boot->resets(), 1);
    }

    // Idle on the new version with every preset and the settings the pedal
    // had before the update.
    bool BackOnTheNewVersionAsBefore() const
    {
        if (view->m_nCommState != COMM_STATE_IDLE || view->m_deviceVersion.ToString() != VersionNumber(kNew).ToString())
            return false;
        for (int slot = 0; slot < 128; ++slot)
            if (pedal->presetImage(slot) != presetsBefore[static_cast<size_t>(slot)])
                return false;
        const auto settings = pedal->settings();
        return settings.midiChannel == settingsBefore.midiChannel && settings.bpmMode == settingsBefore.bpmMode
               && settings.dryKill == settingsBefore.dryKill && settings.pingPong == settingsBefore.pingPong;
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
    // While the pedal is away, its backup waits, marked with its serial number.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return boot->isPlugged() || pedalBack.load(); }, 180000))
        << view->errors.joinIntoString("\n");
    const auto* pending = view->GetPresetBank().Debts().RestoreOf({ kModel, "QV-E2E-1" });
    ASSERT_NE(pending, nullptr);
    EXPECT_TRUE(pending->GetFile().existsAsFile());
    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << view->errors.joinIntoString("\n");
    // Back on the new version, every preset and the settings written back.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return BackOnTheNewVersionAsBefore(); }, 180000)) << pedal->record().dump();
    view->StopEngineTimer();

    ExpectTheNewImageBooted();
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

// A second board with the chip maker's bootloader ids and a blank signature,
// plugged in before the tool starts (declined when the tool asks about it) or
// after the pedal was read and before "Update": the update never touches it,
// and the pedal, found again after the reset, gets its presets and settings back.
class OtherBlankBoard : public FirmwareUpdateEndToEnd, public ::testing::WithParamInterface<bool>
{
};

TEST_P(OtherBlankBoard, IsLeftAloneAndThePedalGetsItsPresetsBack)
{
    const bool beforeStart = GetParam();
    updateserver::Publish(server, offer);
    SetUpPedal();
    qvsim::BootloaderSimConfig otherConfig;
    otherConfig.ttyName = "ttyACM4";
    otherConfig.usbPath = "1-4";
    otherConfig.chip.signature = 0xFFFFFFFF;
    qvsim::BootloaderSim other(tree, otherConfig);

    // Asked about the board at start, the user declines; asked later (which
    // must not happen), a stray answer would name the pedal's model.
    int modelQuestions = 0;
    apptest::ModalResponder atStart(UpdateAlerts::kModelTitle,
                                    [&](juce::AlertWindow& alert)
                                    {
                                        ++modelQuestions;
                                        apptest::ModalResponder::Click(alert, "Cancel");
                                    });
    if (beforeStart)
    {
        ASSERT_TRUE(other.plug());
    }
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();
    EXPECT_EQ(atStart.Answered(), beforeStart);
    if (!beforeStart)
    {
        ASSERT_TRUE(other.plug());
    }
    const auto otherCommandsBefore = other.commands().size();
    apptest::ModalResponder later(UpdateAlerts::kModelTitle,
                                  [&](juce::AlertWindow& alert)
                                  {
                                      ++modelQuestions;
                                      apptest::ModalResponder::Click(alert, view->DeviceName(kModel));
                                  });

    ASSERT_TRUE(PressUpdateAndAnswer("OK"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << view->errors.joinIntoString("\n");
    EXPECT_TRUE(qvtest::pumpUntil([&] { return BackOnTheNewVersionAsBefore(); }, 180000)) << pedal->record().dump();
    qvtest::pumpFor(2000);
    view->StopEngineTimer();

    ExpectTheNewImageBooted();
    EXPECT_EQ(view->m_strSerialNumber, juce::String("QV-E2E-1"));
    EXPECT_FALSE(later.Answered()) << "the other board was asked about during the update";
    EXPECT_EQ(modelQuestions, beforeStart ? 1 : 0);
    const auto otherCommands = other.commands();
    EXPECT_EQ(otherCommands.size(), otherCommandsBefore) << other.record().dump();
    EXPECT_TRUE(ChipWrites(otherCommands).empty()) << other.record().dump();
    EXPECT_EQ(other.signatureWord(), 0xFFFFFFFFu);
    EXPECT_FALSE(other.bootBit());
    EXPECT_EQ(other.resets(), 0);
    EXPECT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
}

INSTANTIATE_TEST_SUITE_P(Update, OtherBlankBoard, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "BeforeStart" : "BeforeUpdate"); });

// The event texts of the reports the server received, in order.
std::vector<std::string> ReportedEvents(const httpstub::HttpStub& events)
{
    std::vector<std::string> texts;
    for (const auto& r : events.Requests())
    {
        // The form's "data" holds the event query, encoded once more.
        const auto data = juce::String(httpstub::HttpStub::PercentDecode(r.body)).fromFirstOccurrenceOf("data=", false, false);
        const auto event = data.fromFirstOccurrenceOf("event=", false, false).upToFirstOccurrenceOf("&", false, false);
        texts.push_back(httpstub::HttpStub::PercentDecode(event.replaceCharacter('+', ' ').toStdString()));
    }
    return texts;
}

TEST_F(FirmwareUpdateEndToEnd, AnEventServerThatNeverAnswersDoesNotFreezeTheWindow)
{
    httpstub::HttpStub events;
    ASSERT_TRUE(events.Start());
    httpstub::Reply silent;
    silent.stall = true;
    events.SetDefaultReply(silent);
    const qvtest::ScopedEnv eventEnv("QV_EVENT_URL", juce::String(events.BaseUrl()));

    updateserver::Publish(server, offer);
    SetUpPedal();
    const StallProbe probe;
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << view->errors.joinIntoString("\n");
    ASSERT_TRUE(qvtest::pumpUntil([&] { return BackOnTheNewVersionAsBefore(); }, 180000)) << pedal->record().dump();
    const double longest = probe.LongestMs();
    std::printf("longest message-thread stall during the update: %.0f ms\n", longest);
    // Each unanswered report waits up to 10 s, on the worker.
    EXPECT_LT(longest, 1000.0);
    EXPECT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");

    // Every report was made, in order, although none was answered.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return events.RequestCount() >= 3; }, 120000)) << events.RequestCount();
    view->StopEngineTimer();
    EXPECT_EQ(ReportedEvents(events),
              (std::vector<std::string> { "First time connect", "Start Update", "Update Complete" }));
    events.Stop();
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
    const auto presetFolder = juce::File(view->m_strPresetFolder);
    const auto backups = [&] { return presetFolder.findChildFiles(juce::File::findFiles, false, "AutoBackup*.psx").size(); };
    const int backupsBefore = backups();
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

    // The user goes on with the pedal; its backup is never written back over
    // those edits, and its file stays on disk.
    EXPECT_EQ(backups(), backupsBefore + 1);
    EXPECT_EQ(view->GetPresetBank().Debts().RestoreOf({ kModel, "QV-E2E-1" }), nullptr);
    const auto edited = qvsim::defaultPresetImage(kModel, 99);
    pedal->setPresetImage(5, edited);
    pedal->setSettings({ 9, 0, 1, 0 });
    view->StartEngineTimer();
    const size_t before = pedal->commands().size();
    pedal->unplug();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->m_nDeviceIndex == DEVICE_NONE; }, 60000));
    ASSERT_TRUE(pedal->plug());
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();
    qvtest::pumpFor(500);
    view->StopEngineTimer();
    const auto all = pedal->commands();
    const std::vector<std::string> after(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), "StPrst"), 0);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& c) { return c.rfind("Set", 0) == 0; }));
    EXPECT_EQ(pedal->presetImage(5), edited);
    EXPECT_EQ(pedal->settings().midiChannel, 9);
    EXPECT_EQ(pedal->settings().dryKill, 1);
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
                      BadDownload { "ImageNotFound", "404",
                                    [](updateserver::Offer& o, httpstub::HttpStub& s)
                                    {
                                        updateserver::Publish(s, o);
                                        httpstub::Reply gone;
                                        gone.status = 404;
                                        s.SetReply("/" + o.imageFile, gone);
                                    } }),
    BadName);

// A pedal with a preset that never reads (its record is always broken): the
// update asks before anything is erased. Cancel (or Return, the default)
// leaves flash and presets untouched; OK backs up the 127 presets that were
// read, and they come back after the update.
class UnreadPreset : public FirmwareUpdateEndToEnd, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UnreadPreset, UpdateAsksBeforeTheEraseAndBringsBackWhatWasRead)
{
    const bool ok = juce::String(GetParam()) == "OK";
    constexpr int kBadSlot = 40;
    updateserver::Publish(server, offer);
    SetUpPedal();
    qvsim::PedalFaults faults;
    faults.badChecksumSlot = kBadSlot;
    pedal->setFaults(faults);
    StartTool();
    ASSERT_TRUE(qvtest::pumpUntil(
        [&] { return view->m_nCommState == COMM_STATE_IDLE && !view->errors.isEmpty() && !view->IsFirmwareCheckRunning(); },
        120000))
        << pedal->record().dump();
    EXPECT_TRUE(view->errors[0].contains("Preset 41 (11A) could not be read")) << view->errors[0];
    EXPECT_FALSE(view->m_bPresetsRead);
    EXPECT_EQ(view->GetPresetTransfer().UnreadSlots(), juce::Array<int>({ kBadSlot }));
    const auto flashBefore = boot->flash();

    apptest::ModalResponder question(UpdateAlerts::kUnreadPresetsTitle,
                                     [&](juce::AlertWindow& alert)
                                     {
                                         if (ok)
                                             apptest::ModalResponder::Click(alert, "OK");
                                         else
                                             apptest::ModalResponder::Press(alert, juce::KeyPress::returnKey);
                                     });
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return question.Answered(); }, 60000)) << "the update went on without asking";

    if (!ok)
    {
        EXPECT_TRUE(qvtest::pumpUntil(
            [&] { return view->m_nCommState == COMM_STATE_IDLE && view->m_nPrevCommState == COMM_STATE_IDLE; }, 60000));
        qvtest::pumpFor(1000);
        view->StopEngineTimer();
        const auto commands = pedal->commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "Update"), 0);
        EXPECT_TRUE(boot->commands().empty());
        EXPECT_TRUE(boot->flash() == flashBefore);
        for (int slot = 0; slot < 128; ++slot)
            EXPECT_EQ(pedal->presetImage(slot), presetsBefore[static_cast<size_t>(slot)]) << slot;
        EXPECT_EQ(view->GetPresetBank().Debts().RestoreOf({ kModel, "QV-E2E-1" }), nullptr) << "nothing to restore";
        return;
    }

    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << view->errors.joinIntoString("\n");
    const auto back = [&]
    {
        for (int slot = 0; slot < 128; ++slot)
            if (slot != kBadSlot && pedal->presetImage(slot) != presetsBefore[static_cast<size_t>(slot)])
                return false;
        const auto settings = pedal->settings();
        return view->GetPresetBank().Debts().RestoreOf({ kModel, "QV-E2E-1" }) == nullptr
               && settings.midiChannel == settingsBefore.midiChannel && settings.pingPong == settingsBefore.pingPong;
    };
    EXPECT_TRUE(qvtest::pumpUntil(back, 180000)) << pedal->record().dump();
    view->StopEngineTimer();
    ExpectTheNewImageBooted();
    EXPECT_EQ(pedal->presetImage(kBadSlot), qvsim::defaultPresetImage(kModel, kBadSlot)) << "never read, not restored";
    EXPECT_TRUE(pedal->violations().empty());
    EXPECT_TRUE(boot->violations().empty()) << pedal->record().dump();
}

std::string UnreadName(const ::testing::TestParamInfo<const char*>& info)
{
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Update, UnreadPreset, ::testing::Values("OK", "Cancel"), UnreadName);

// A pedal that never answers its tempo display request: the other settings are
// read all the same, the update asks first and names the setting, and after
// the update the settings that were read come back while the unread one is
// never written (it keeps the new firmware's value).
TEST_F(FirmwareUpdateEndToEnd, SettingThatWasNotReadIsNotWrittenBackAndTheOthersAre)
{
    updateserver::Publish(server, offer);
    SetUpPedal();
    qvsim::PedalFaults faults;
    faults.noReply = qvsim::FaultRule::always("GetBPM");
    pedal->setFaults(faults);
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();

    const auto sent = [&](const std::string& command)
    {
        const auto commands = pedal->commands();
        return std::count_if(commands.begin(), commands.end(),
                             [&](const std::string& c) { return c.rfind(command, 0) == 0; });
    };
    EXPECT_EQ(sent("GetBPM"), 3);
    EXPECT_EQ(sent("GetDrK"), 1) << "the settings after the unanswered one are read";
    EXPECT_EQ(sent("GetPng"), 1);
    EXPECT_EQ(view->m_nMidiChannel, settingsBefore.midiChannel);
    EXPECT_EQ(view->m_nBpmMode, -1);
    EXPECT_EQ(view->m_nDryKill, settingsBefore.dryKill);
    EXPECT_EQ(view->m_nPingPong, settingsBefore.pingPong);

    apptest::ModalResponder question(UpdateAlerts::kUnreadPresetsTitle,
                                     [&](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return question.Answered(); }, 60000)) << "the update went on without asking";

    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << view->errors.joinIntoString("\n");
    const size_t afterUpdate = pedal->commands().size();
    const auto restored = [&]
    {
        const auto settings = pedal->settings();
        return view->m_nCommState == COMM_STATE_IDLE && view->GetPresetBank().Debts().RestoreOf({ kModel, "QV-E2E-1" }) == nullptr
               && settings.midiChannel == settingsBefore.midiChannel && settings.dryKill == settingsBefore.dryKill
               && settings.pingPong == settingsBefore.pingPong;
    };
    EXPECT_TRUE(qvtest::pumpUntil(restored, 180000)) << pedal->record().dump();
    qvtest::pumpFor(500);
    view->StopEngineTimer();
    ExpectTheNewImageBooted();
    for (int slot = 0; slot < 128; ++slot)
        ASSERT_EQ(pedal->presetImage(slot), presetsBefore[static_cast<size_t>(slot)]) << slot;

    std::vector<std::string> restore;
    const auto all = pedal->commands();
    for (size_t i = std::min(afterUpdate, all.size()); i < all.size(); ++i)
        if (all[i].rfind("Set", 0) == 0)
            restore.push_back(all[i]);
    EXPECT_EQ(restore, (std::vector<std::string> { "SetMCh05", "SetDrK02", "SetPng01" }));
    EXPECT_EQ(pedal->settings().bpmMode, 0) << "the new firmware's value stays";
    EXPECT_TRUE(pedal->violations().empty());
    EXPECT_TRUE(boot->violations().empty()) << pedal->record().dump();
}

// The pedal is pulled out while its flash is being programmed: it is left in
// its bootloader, without the boot bit. Plugged in again, only the bootloader
// is found; the recovery question comes first, and only OK touches the chip.
class UnplugDuringProgramming : public FirmwareUpdateEndToEnd, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UnplugDuringProgramming, RecoveryAsksAndOnlyOkReprogramsThePedal)
{
    const bool ok = juce::String(GetParam()) == "OK";
    offer.image = updateserver::MakeImage(16 * 1024, 11);
    updateserver::Publish(server, offer);
    SetUpPedal();
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));

    ASSERT_TRUE(qvtest::pumpUntil([&] { return PageWrites(*boot) >= 8; }, 180000)) << view->errors.joinIntoString("\n");
    boot->unplug();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->m_nDeviceIndex == DEVICE_NONE; }, 60000)) << view->m_nCommState;
    const auto partial = boot->flash();
    EXPECT_FALSE(boot->bootBit()) << "the pedal stays in its bootloader";
    const auto errorsBefore = view->errors.size();

    // Plugged in again: the chip starts its monitor.
    const auto seenBefore = boot->commands().size();
    apptest::ModalResponder recovery(UpdateAlerts::RecoveryTitle(view->DeviceName(kModel)),
                                     [&](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, GetParam()); });
    ASSERT_TRUE(boot->plug());
    ASSERT_TRUE(qvtest::pumpUntil([&] { return recovery.Answered(); }, 120000)) << view->m_nCommState;

    if (ok)
    {
        ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << view->errors.joinIntoString("\n");
        // The backup taken before the interrupted update goes back in too.
        EXPECT_TRUE(qvtest::pumpUntil([&] { return BackOnTheNewVersionAsBefore(); }, 180000)) << pedal->record().dump();
        view->StopEngineTimer();
        ExpectTheNewImageBooted();
    }
    else
    {
        // The declined bootloader is closed and passed over while it stays plugged in.
        EXPECT_TRUE(qvtest::pumpUntil(
            [&] { return view->m_nCommState == COMM_SCAN_FOR_DEVICES && view->m_nDeviceIndex == DEVICE_NONE; }, 60000));
        qvtest::pumpFor(2000);
        EXPECT_EQ(view->m_nDeviceIndex, DEVICE_NONE);
        view->StopEngineTimer();
        const auto all = boot->commands();
        const std::vector<std::string> after(all.begin() + static_cast<long>(seenBefore), all.end());
        EXPECT_TRUE(ChipWrites(after).empty()) << boot->record().dump();
        EXPECT_TRUE(boot->flash() == partial) << "the flash is as the unplug left it";
        EXPECT_FALSE(boot->bootBit());
        EXPECT_EQ(view->errors.size(), errorsBefore) << view->errors.joinIntoString("\n");
    }
    EXPECT_TRUE(boot->violations().empty()) << boot->record().dump();
}

std::string AnswerName(const ::testing::TestParamInfo<const char*>& info)
{
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Update, UnplugDuringProgramming, ::testing::Values("OK", "Cancel"), AnswerName);

// The update is cut (the cable pulled, plugged in again 1.5 s later), and the
// recovery that follows is cut again in its signature read: the board, back in
// its ROM monitor, is asked about again as after the first cut, and OK brings
// the pedal back on the new firmware with its presets and settings.
struct SecondCutCase
{
    const char* name;
    const char* firstCut; // the command the first cut comes with
    int firstCutCount;    // ... at its nth time
    int secondCutStus;    // the nth signature read start in all
};

class CutInsideTheRecovery : public FirmwareUpdateEndToEnd, public ::testing::WithParamInterface<SecondCutCase>
{
};

TEST_P(CutInsideTheRecovery, TheBoardIsAskedAboutAgainAndRecovered)
{
    const auto c = GetParam();
    constexpr const char* kStartSignature = "W400e0c04,5a000014#";
    updateserver::Publish(server, offer);
    SetUpPedal();
    std::atomic<int> cuts { 0 };
    std::map<std::string, int> seen;
    boot->setCutHandler(
        [&, this](const std::string& command)
        {
            const int n = ++seen[command];
            const bool cut = (cuts == 0 && command == c.firstCut && n == c.firstCutCount)
                             || (cuts == 1 && command == kStartSignature && seen[kStartSignature] == c.secondCutStus);
            if (!cut)
                return false;
            ++cuts;
            // Plugged in again, the board powers up in its ROM monitor.
            boot->port().after(1500,
                               [this]
                               {
                                   boot->withModel([](qvsim::BootloaderModel& m) { m.powerCycle(); });
                                   boot->plug();
                               });
            return true;
        });
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));

    // Every recovery question is answered with OK, until the pedal is back.
    const auto title = UpdateAlerts::RecoveryTitle(view->DeviceName(kModel));
    int answered = 0;
    const auto end = juce::Time::getMillisecondCounter() + 240000u;
    while (!pedalBack && juce::Time::getMillisecondCounter() < end)
    {
        apptest::ModalResponder recovery(title, [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
        qvtest::pumpUntil([&] { return recovery.Answered() || pedalBack.load(); }, 240000);
        answered += recovery.Answered() ? 1 : 0;
    }
    EXPECT_EQ(cuts.load(), 2);
    EXPECT_TRUE(pedalBack.load()) << view->m_nCommState << "\n" << view->errors.joinIntoString("\n");
    // A cut before the recovery's question leaves one question to ask.
    EXPECT_EQ(answered, c.secondCutStus == 2 ? 1 : 2);
    EXPECT_TRUE(qvtest::pumpUntil(
        [&] { return view->m_nCommState == COMM_STATE_IDLE && view->m_deviceVersion.ToString() == VersionNumber(kNew).ToString(); },
        180000));
    view->StopEngineTimer();
    ExpectTheNewImageBooted();
    EXPECT_TRUE(boot->violations().empty()) << boot->record().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Update, CutInsideTheRecovery,
    ::testing::Values(SecondCutCase { "SignatureReadThenRecoverysFirstRead", "W400e0c04,5a000014#", 1, 2 },
                      SecondCutCase { "SignatureReadThenRecoverysCheck", "W400e0c04,5a000014#", 1, 3 },
                      SecondCutCase { "ProgrammingThenRecoverysCheck", "W400e0c04,5a000801#", 1, 3 }),
    [](const auto& p) { return std::string(p.param.name); });

// The board is pulled out before anything was erased (in the ROM monitor's
// handshake, its signature read or its flash descriptor read) and comes back
// by itself; OK on the recovery question, and the pedal ends on the new
// firmware with its presets and settings, also when a second cut strikes in
// the recovery before its erase.
struct CutCase
{
    const char* name;
    std::vector<qvsim::BootloaderCut> cuts;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutBeforeTheErase : public FirmwareUpdateEndToEnd, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(CutBeforeTheErase, RecoveryPutsThePresetsAndSettingsBack)
{
    const auto& c = GetParam();
    updateserver::Publish(server, offer);
    SetUpPedal();
    boot->setCuts(c.cuts);
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPresets(120000)) << pedal->record().dump();

    // Every recovery question is answered with OK.
    int asked = 0;
    auto recovery = std::make_unique<apptest::ModalResponder>(
        UpdateAlerts::RecoveryTitle(view->DeviceName(kModel)),
        [&](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
    ASSERT_TRUE(PressUpdateAndAnswer("OK"));
    const bool back = qvtest::pumpUntil(
        [&]
        {
            if (recovery->Answered())
            {
                ++asked;
                recovery = std::make_unique<apptest::ModalResponder>(
                    UpdateAlerts::RecoveryTitle(view->DeviceName(kModel)),
                    [&](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
            }
            return pedalBack.load() && BackOnTheNewVersionAsBefore()
                   && view->GetPresetBank().Debts().RestoreOf({ kModel, "QV-E2E-1" }) == nullptr;
        },
        240000);
    view->StopEngineTimer();
    EXPECT_TRUE(back) << boot->record().dump() << pedal->record().dump();
    EXPECT_EQ(boot->cutsStruck(), static_cast<int>(c.cuts.size())) << boot->record().dump();
    EXPECT_GE(asked, 1);
    ExpectTheNewImageBooted();
    for (int slot = 0; slot < 128; ++slot)
        ASSERT_EQ(pedal->presetImage(slot), presetsBefore[static_cast<size_t>(slot)]) << slot;
    EXPECT_TRUE(boot->violations().empty()) << boot->record().dump();
}

std::string CutName(const ::testing::TestParamInfo<CutCase>& info)
{
    return info.param.name;
}

const char* const kStus = "W400e0c04,5a000014#";
const char* const kGetd = "W400e0c04,5a000000#";

INSTANTIATE_TEST_SUITE_P(
    Update, CutBeforeTheErase,
    ::testing::Values(CutCase { "AfterTheHandOver_1500", { { "", 1, 1500 } } },
                      CutCase { "AfterTheHandOver_8000", { { "", 1, 8000 } } },
                      CutCase { "Handshake_1500", { { "V#", 1, 1500 } } },
                      CutCase { "Handshake_8000", { { "V#", 1, 8000 } } },
                      CutCase { "SignatureStart_1500", { { kStus, 1, 1500 } } },
                      CutCase { "SignatureRead_8000", { { "w", 1, 8000 } } },
                      CutCase { "SignatureRead_1500", { { "w", 2, 1500 } } },
                      CutCase { "DescriptorStart_8000", { { kGetd, 1, 8000 } } },
                      CutCase { "DescriptorRead_1500", { { "w400e0c0c", 2, 1500 } } },
                      CutCase { "DescriptorRead_8000", { { "w400e0c0c", 3, 8000 } } },
                      CutCase { "Handshake_ThenRecoverySignature_1500", { { "V#", 1, 1500 }, { kStus, 1, 1500 } } },
                      CutCase { "Descriptor_ThenRecoverySignature_8000",
                                { { kGetd, 1, 8000 }, { "w", 1, 8000 } } }),
    CutName);

// A bootloader whose chip carries no platform signature may sit on any board:
// the user names the pedal, and that model's image is what gets programmed.
struct BlankAnswer
{
    const char* name;
    const char* model; // the button pressed in the model question
    int device;        // the model programmed; 0 for none
};

class BlankSignature : public FirmwareUpdateEndToEnd, public ::testing::WithParamInterface<BlankAnswer>
{
};

TEST_P(BlankSignature, TheNamedModelsImageIsProgrammed)
{
    const auto& c = GetParam();
    // Every model is offered, each with an image of its own.
    std::map<int, juce::MemoryBlock> images;
    for (int model = 1; model <= 3; ++model)
    {
        updateserver::Offer o;
        o.model = model;
        o.version = kNew;
        o.imageFile = "firmware_" + std::to_string(model) + ".bin";
        o.image = updateserver::MakeImage(3000, static_cast<juce::uint32>(20 + model));
        images[model] = o.image;
        updateserver::Publish(server, o);
    }

    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.signature = 0xFFFFFFFF;
    boot = std::make_unique<qvsim::BootloaderSim>(tree, bootConfig);
    const auto blank = boot->flash();
    if (c.device != 0)
    {
        // The new firmware of the named model starts once the boot bit is set.
        qvsim::PedalConfig config;
        config.model = c.device;
        config.firmwareVersion = kNew;
        pedal = std::make_unique<qvsim::PedalSim>(tree, config);
        boot->port().setRecord(pedal->port().recordPtr());
        boot->setResetHandler(
            [this](bool fromFlash)
            {
                if (fromFlash)
                {
                    pedal->plug();
                    pedalBack = true;
                }
            });
    }
    ASSERT_TRUE(boot->plug());

    juce::StringArray modelButtons;
    apptest::ModalResponder question(UpdateAlerts::kModelTitle,
                                     [&](juce::AlertWindow& alert)
                                     {
                                         modelButtons = apptest::ModalResponder::ButtonTexts(alert);
                                         apptest::ModalResponder::Click(alert, c.model);
                                     });
    // The recovery question, for whichever model it names: OK only for the
    // named one (any other is a fault, answered Cancel so the test goes on).
    juce::StringArray recoveryAsked;
    std::vector<std::unique_ptr<apptest::ModalResponder>> recovery;
    for (const char* name : { "Veloran", "Glass Moor", "Low Tide" })
        recovery.push_back(std::make_unique<apptest::ModalResponder>(
            UpdateAlerts::RecoveryTitle(name),
            [&recoveryAsked, name, &c](juce::AlertWindow& alert)
            {
                recoveryAsked.add(name);
                apptest::ModalResponder::Click(alert, juce::String(name) == c.model ? "OK" : "Cancel");
            }));
    StartTool();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return question.Answered(); }, 120000)) << boot->record().dump();
    EXPECT_EQ(modelButtons, juce::StringArray({ "Veloran", "Glass Moor", "Low Tide", "Cancel" }));

    if (c.device != 0)
    {
        ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load() || (!recoveryAsked.isEmpty() && recoveryAsked[0] != c.model); },
                                      180000))
            << view->errors.joinIntoString("\n");
        ASSERT_EQ(recoveryAsked.joinIntoString(", ").toStdString(), std::string(c.model));
        EXPECT_TRUE(qvtest::pumpUntil(
            [&]
            {
                return view->m_nCommState == COMM_STATE_IDLE && view->m_nDeviceIndex == c.device
                       && view->m_deviceVersion.ToString() == VersionNumber(kNew).ToString();
            },
            180000))
            << pedal->record().dump();
        view->StopEngineTimer();
        const auto flash = boot->flash();
        const auto& image = images[c.device];
        EXPECT_EQ(0, memcmp(flash.data(), image.getData(), image.getSize()));
        EXPECT_EQ(boot->signatureWord(), view->DevicePlatformKey(c.device)) << "the board now says what it is";
        EXPECT_TRUE(boot->bootBit());
        EXPECT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
    }
    else
    {
        // The declined bootloader is closed and passed over while it stays plugged in.
        EXPECT_TRUE(qvtest::pumpUntil(
            [&] { return view->m_nCommState == COMM_SCAN_FOR_DEVICES && view->m_nDeviceIndex == DEVICE_NONE; }, 60000));
        qvtest::pumpFor(2000);
        EXPECT_EQ(view->m_nDeviceIndex, DEVICE_NONE);
        view->StopEngineTimer();
        EXPECT_TRUE(recoveryAsked.isEmpty()) << "no recovery without a model";
        EXPECT_TRUE(ChipWrites(boot->commands()).empty()) << boot->record().dump();
        EXPECT_TRUE(boot->flash() == blank);
        EXPECT_EQ(boot->signatureWord(), 0xFFFFFFFFu);
        EXPECT_FALSE(boot->bootBit());
    }
    EXPECT_TRUE(boot->violations().empty()) << boot->record().dump();
}

std::string BlankName(const ::testing::TestParamInfo<BlankAnswer>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Update, BlankSignature,
                         ::testing::Values(BlankAnswer { "Veloran", "Veloran", 1 },
                                           BlankAnswer { "GlassMoor", "Glass Moor", 2 },
                                           BlankAnswer { "LowTide", "Low Tide", 3 },
                                           BlankAnswer { "Cancel", "Cancel", 0 }),
                         BlankName);
} // namespace
