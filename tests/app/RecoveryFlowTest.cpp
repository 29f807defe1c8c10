// A pedal found only as its ROM bootloader, with the real engine against the
// bootloader simulator: nothing on the chip changes before the user's OK, and
// a board without a platform signature is only ever treated as the model the
// user names.
#include "ChipChecks.h"
#include "ModalResponder.h"
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "app/UpdateAlerts.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "sim/BootloaderSim.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char* kOffer = "v1.06.000.0.master.20240101120000";

class RecoveryView : public MainComponent
{
public:
    void ErrorMessage(juce::String title, juce::String message, bool) override { errors.add(title + "|" + message); }
    juce::StringArray errors;
};

class RecoveryFlow : public ::testing::Test
{
protected:
    RecoveryFlow() : env("QV_DEVICE_ROOT", folder.path())
    {
        // A local server that has nothing: the download after an OK fails there.
        EXPECT_TRUE(server.Start());
        serverEnv = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", juce::String(server.BaseUrl()));
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde").createDirectory();
    }

    // Starts the tool's engine with every model's offer stored, so that the
    // recovery goes straight to its question.
    void StartTool()
    {
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        view = std::make_unique<RecoveryView>();
        view->StopEngineTimer();
        for (int d = 1; d <= 3; ++d)
        {
            auto& keys = view->GetDeviceKeys();
            keys.SetAvailableUpdate(d, kOffer);
            keys.SetAvailableUpdateFile(d, "firmware.bin");
            keys.SetAvailableUpdateSize(d, 4096);
            keys.SetAvailableUpdateMD5(d, "0123456789abcdef0123456789abcdef");
        }
        view->StartEngineTimer();
    }

    void TearDown() override
    {
        if (view != nullptr)
            view->StopEngineTimer();
        view.reset();
    }

    httpstub::HttpStub server;
    std::unique_ptr<qvtest::ScopedEnv> serverEnv;
    qvtest::TempFolder folder { "qvrecovery" };
    qvtest::ScopedEnv env;
    fakeusb::FakeUsbTree tree { folder.file() };
    LookAndFeelOwner lookAndFeel;
    std::unique_ptr<RecoveryView> view;
};

struct RecoveryCase
{
    const char* name;
    juce::uint32 signature; // what the chip carries
    const char* model;      // the answer to the model question (blank signature only)
    const char* recovery;   // the answer to the recovery alert, or null when not reached
    int device;             // the model recovered, 0 when nothing goes ahead
};

class RecoveryAnswers : public RecoveryFlow, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(RecoveryAnswers, NothingChangesOnTheChipBeforeOk)
{
    const auto& c = GetParam();
    qvsim::BootloaderSimConfig config;
    config.chip.signature = c.signature;
    qvsim::BootloaderSim boot(tree, config);
    ASSERT_TRUE(boot.plug());

    juce::StringArray modelButtons;
    apptest::ModalResponder modelQuestion(UpdateAlerts::kModelTitle,
                                          [&](juce::AlertWindow& alert)
                                          {
                                              modelButtons = apptest::ModalResponder::ButtonTexts(alert);
                                              if (juce::String(c.model) == "Escape")
                                                  apptest::ModalResponder::Press(alert, juce::KeyPress::escapeKey);
                                              else
                                                  apptest::ModalResponder::Click(alert, c.model);
                                          });
    juce::String recoveredName;
    std::unique_ptr<apptest::ModalResponder> recoveryAlert;
    if (c.recovery != nullptr)
    {
        recoveredName = c.signature == 0xFFFFFFFF ? juce::String(c.model) : juce::String("Low Tide");
        recoveryAlert = std::make_unique<apptest::ModalResponder>(
            UpdateAlerts::RecoveryTitle(recoveredName),
            [&](juce::AlertWindow& alert)
            {
                if (juce::String(c.recovery) == "Escape")
                    apptest::ModalResponder::Press(alert, juce::KeyPress::escapeKey);
                else
                    apptest::ModalResponder::Click(alert, c.recovery);
            });
    }

    StartTool();
    const bool accepted = c.recovery != nullptr && juce::String(c.recovery) == "OK";
    if (accepted)
    {
        // On OK the download starts (and, with no server here, ends in an error).
        EXPECT_TRUE(qvtest::pumpUntil([&] { return view->m_nCommState == COMM_CHECK_UPDATE_DATA
                                                   || view->m_nPrevCommState == COMM_CHECK_UPDATE_DATA; },
                                      60000));
        EXPECT_EQ(view->m_nTargetDevice, static_cast<juce::uint32>(c.device));
        EXPECT_EQ(view->m_nExpectedSignature, view->DevicePlatformKey(c.device));
    }
    else
    {
        const auto* last = recoveryAlert != nullptr ? recoveryAlert.get() : &modelQuestion;
        EXPECT_TRUE(qvtest::pumpUntil([&] { return last->Answered(); }, 60000));
        // The declined board is closed and passed over: the tool scans on and
        // neither opens it again nor asks again while it stays plugged in.
        EXPECT_TRUE(qvtest::pumpUntil([&] { return view->m_nCommState == COMM_SCAN_FOR_DEVICES; }, 20000));
        const auto commandsSeen = boot.commands().size();
        qvtest::pumpFor(12000); // past the scan's time-out, which looks for a bootloader to recover
        EXPECT_EQ(view->m_nCommState, COMM_SCAN_FOR_DEVICES);
        EXPECT_EQ(view->m_nDeviceIndex, DEVICE_NONE);
        EXPECT_EQ(boot.commands().size(), commandsSeen) << boot.record().dump();
        EXPECT_EQ(view->m_consoleLines.joinIntoString("\n").indexOf("[Alert: Recover Device]"),
                  view->m_consoleLines.joinIntoString("\n").lastIndexOf("[Alert: Recover Device]"));
        // The window says which pedal was left in its bootloader, and how to
        // be asked again, for as long as it scans on.
        const juce::String name = c.recovery != nullptr ? recoveredName : juce::String("Pedal");
        EXPECT_EQ(view->GetCurrentStatusLine(),
                  "<ORANGE>" + name
                      + " not recovered: still in its bootloader. Unplug it and plug it in again to be asked again.");
    }
    view->StopEngineTimer();

    if (c.signature == 0xFFFFFFFF)
    {
        EXPECT_TRUE(modelQuestion.Answered());
        EXPECT_EQ(modelButtons, juce::StringArray({ "Veloran", "Glass Moor", "Low Tide", "Cancel" }));
    }
    else
    {
        EXPECT_FALSE(modelQuestion.Answered()) << "a signed board needs no model question";
    }
    apptest::ExpectNoChipChange(boot);
    if (!accepted)
    {
        EXPECT_TRUE(view->errors.isEmpty()) << view->errors.joinIntoString("\n");
    }
    EXPECT_TRUE(boot.violations().empty()) << boot.record().dump();
}

std::string CaseName(const ::testing::TestParamInfo<RecoveryCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, RecoveryAnswers,
    ::testing::Values(RecoveryCase { "SignedCancel", 0x7B3DA1C6, "", "Cancel", 0 },
                      RecoveryCase { "SignedClosed", 0x7B3DA1C6, "", "Escape", 0 },
                      RecoveryCase { "SignedOk", 0x7B3DA1C6, "", "OK", 3 },
                      RecoveryCase { "BlankCancel", 0xFFFFFFFF, "Cancel", nullptr, 0 },
                      RecoveryCase { "BlankClosed", 0xFFFFFFFF, "Escape", nullptr, 0 },
                      RecoveryCase { "BlankGlassMoorThenCancel", 0xFFFFFFFF, "Glass Moor", "Cancel", 0 },
                      RecoveryCase { "BlankGlassMoorOk", 0xFFFFFFFF, "Glass Moor", "OK", 2 },
                      RecoveryCase { "BlankVeloranOk", 0xFFFFFFFF, "Veloran", "OK", 1 },
                      RecoveryCase { "BlankLowTideOk", 0xFFFFFFFF, "Low Tide", "OK", 3 }),
    CaseName);
} // namespace
