// The real executable with a pedal and a local download server whose update
// information can't be used, one way after the other: each time UPDATE,
// clicked with real X input, shows no offer, writes no preset backup, sends
// the pedal nothing and fetches no image; one message says what is wrong. Then
// a usable offer (its MD5 in upper case) is accepted with Return and the
// update runs to its end: the new image in flash, presets and settings back.
// The tool's own update with its installer's MD5 in upper case is saved and
// handed to the shut-down.
#include "ToolProcessTest.h"
#include "app/NotificationList.h"
#include "app/UpdateAlerts.h"
#include "engine/AppCommon.h"
#include "update/UpdateCheckBound.h"
#include "update/UpdateStates.h"
#include "updateserver/UpdateOffer.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace
{
using apptest::Xdotool;
const char* const kNew = "v1.06.000.0.master.20240101120000";
// Where UPDATE is in the main window.
const juce::Point<int> kUpdateButton { 290, 163 };
// Longer than an alert's arming time.
constexpr int kPastArmingMs = 1500;

// Every preset archive the automatic backup wrote under the user directory.
juce::Array<juce::File> AutoBackups()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile("QuorinVelde")
        .findChildFiles(juce::File::findFiles, true, "AutoBackup*.psx");
}

class OfferProcessTest : public apptest::ToolProcessTest
{
protected:
    void SetUp() override
    {
        ToolProcessTest::SetUp();
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        for (const auto& file : AutoBackups())
            file.deleteFile();
    }

    // Return typed into the shown window of that title once it is armed, until
    // the window has closed (a key sent while the window is still being mapped
    // may go nowhere). The press answers; the release may then find no window,
    // which xdotool reports as a failure: what the key did is looked at instead.
    void ReturnOnceArmed(const std::string& title)
    {
        qvtest::pumpFor(kPastArmingMs);
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            const auto shown = Current(title);
            if (shown == 0)
                return;
            Xdotool("key --window " + std::to_string(shown) + " Return");
            qvtest::pumpUntil([&] { return !IsShown(title); }, 1000);
        }
    }
};
} // namespace

TEST_F(OfferProcessTest, UpdateInformationThatCannotBeUsedIsSaidAndNothingElseHappens)
{
    updateserver::Offer offer;
    offer.model = 1;
    offer.version = kNew;
    offer.image = updateserver::MakeImage(4096, 9);
    updateserver::Publish(m_server, offer);
    const auto good = juce::String(updateserver::InfoText(offer));
    const auto md5 = juce::MD5(offer.image).toHexString();
    ASSERT_TRUE(good.contains("MD5:" + md5));

    struct Case
    {
        const char* name;
        juce::String info;
        const char* named; // what the message names
    };
    const Case cases[] = {
        { "Size 0", good.replace("Size:4096", "Size:0"), "no usable size" },
        { "Size +4096", good.replace("Size:4096", "Size:+4096"), "no usable size" },
        { "Size 2097153", good.replace("Size:4096", "Size:2097153"), "more than 2097152 bytes" },
        { "MD5 of 33 digits", good.replace(md5, md5 + "0"), "no usable MD5 checksum" },
        { "MD5 with a leading blank", good.replace("MD5:", "MD5: "), "no usable MD5 checksum" },
        { "no MD5 line", good.replace("MD5:" + md5 + "\r\n", ""), "Line 5 of the update information" },
        { "file name with U+2215", good.replace("firmware_v1.06", juce::CharPointer_UTF8("a\xe2\x88\x95" "firmware_v1.06")),
          "names no usable update file" },
        { "file name with %2F", good.replace("firmware_v1.06", "a%2Ffirmware_v1.06"), "names no usable update file" },
        { "lower-case keys", good.replace("File:", "file:").replace("Size:", "size:").replace("MD5:", "md5:"),
          "Line 3 of the update information" },
        { "missing EOF", good.replace("EOF\r\n", ""), "does not end with" },
        { "duplicate File: line", good.replace("Size:", "File:other.bin\r\nSize:"), "Line 4 of the update information" },
        { "version banana", good.replace(kNew, "banana"), "is not a version number" },
        { "version and 60 000 characters", good.replace(kNew, juce::String(kNew) + juce::String::repeatedString("7", 60000)),
          "is not a version number" },
    };

    apptest::OwnPedalRig rig(m_tree, "QV0041001");
    auto& pedal = rig.pedal;
    auto& boot = rig.boot;
    const auto settingsBefore = pedal.settings();
    ASSERT_TRUE(pedal.plug());

    // The check at start already meets the first information that can't be used.
    httpstub::Reply info;
    info.body = cases[0].info.toStdString();
    m_server.SetReply("/veloran.update", info);
    StartTool();
    ASSERT_TRUE(qvtest::pumpUntil(
        [&]
        {
            const auto log = apptest::LogFile().loadFileAsString();
            const int serial = log.lastIndexOf("QV0041001");
            return serial >= 0 && log.lastIndexOf("Idle.") > serial;
        },
        apptest::kEventWaitMs))
        << pedal.record().dump();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        info.body = c.info.toStdString();
        m_server.SetReply("/veloran.update", info);
        const int messagesBefore = LogLinesWith("ErrorMessage()").size();

        const auto alert = ClickUntil(kUpdateButton, UpdateStates::kInfoFailedTitle);
        ASSERT_NE(alert, 0u) << "nothing was said";
        const auto messages = LogLinesWith("ErrorMessage()");
        ASSERT_EQ(messages.size(), messagesBefore + 1);
        EXPECT_TRUE(messages[messages.size() - 1].contains(c.named)) << messages[messages.size() - 1].substring(0, 400);
        m_x.RequestClose(alert);
        ASSERT_TRUE(qvtest::pumpUntil([&] { return m_x.FindWindows(UpdateStates::kInfoFailedTitle, m_app.Pid()).empty(); },
                                      apptest::kEventWaitMs));
        // Time for whatever would follow an offer: nothing does.
        qvtest::pumpFor(1000);
        EXPECT_EQ(LogLinesWith("ErrorMessage()").size(), messagesBefore + 1) << "more than one message";
        EXPECT_EQ(LogLinesWith("[Alert:").size(), 0) << "something was offered or asked";
        EXPECT_TRUE(m_x.FindWindows(UpdateAlerts::kUpdateTitle, m_app.Pid()).empty());
        EXPECT_TRUE(AutoBackups().isEmpty()) << "a backup was written";
        EXPECT_EQ(LogLinesWith("auto backup...").size(), 0);
        EXPECT_EQ(m_server.RequestCount("/" + offer.imageFile), 0u) << "the image was fetched";
        const auto commands = pedal.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "Update"), 0) << pedal.record().dump();
    }
    EXPECT_TRUE(boot.commands().empty());

    // The control: the same offer, usable, with its MD5 in upper case.
    info.body = good.replace(md5, md5.toUpperCase()).toStdString();
    m_server.SetReply("/veloran.update", info);
    const auto question = ClickUntil(kUpdateButton, UpdateAlerts::kUpdateTitle);
    ASSERT_NE(question, 0u) << "the usable offer was not offered";
    ReturnOnceArmed(UpdateAlerts::kUpdateTitle);
    ASSERT_TRUE(qvtest::pumpUntil([&] { return rig.pedalBack.load(); }, 180000)) << pedal.record().dump();
    EXPECT_EQ(AutoBackups().size(), 1) << "the presets were not backed up before the update";

    const auto backAsBefore = [&]
    {
        if (!rig.PresetsAsBefore())
            return false;
        const auto settings = pedal.settings();
        return settings.midiChannel == settingsBefore.midiChannel && settings.bpmMode == settingsBefore.bpmMode
               && settings.dryKill == settingsBefore.dryKill && settings.pingPong == settingsBefore.pingPong;
    };
    EXPECT_TRUE(qvtest::pumpUntil(backAsBefore, 180000)) << pedal.record().dump();
    const auto flash = boot.flash();
    ASSERT_GE(flash.size(), offer.image.getSize());
    EXPECT_EQ(0, memcmp(flash.data(), offer.image.getData(), offer.image.getSize()));
    EXPECT_TRUE(boot.bootBit());
    EXPECT_EQ(boot.resets(), 1);
    EXPECT_EQ(LogLinesWith("checksum failed").size(), 0);
}

TEST_F(OfferProcessTest, ToolUpdateWithAnUpperCaseMd5IsSavedAndHandedOver)
{
    const std::string installer = std::string(3000, 'q') + "installer";
    const auto md5 = juce::String(juce::MD5(installer.data(), installer.size()).toHexString()).toUpperCase();
    httpstub::Reply info, changelog, file;
    info.body = "[QVPlatformUpdater Update]\r\nv9.00.000.0.master.20300101000000\r\nFile:QVPlatformUpdater-9.deb\r\nSize:"
              + std::to_string(installer.size()) + "\r\nMD5:" + md5.toStdString() + "\r\n";
    changelog.body = "v9";
    file.body = installer;
    m_server.SetReply("/QVPlatformUpdater.linux.update", info);
    m_server.SetReply("/QVPlatformUpdater.changelog", changelog);
    m_server.SetReply("/QVPlatformUpdater-9.deb", file);
    const auto saved = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                           .getChildFile("QuorinVelde/Updates/QVPlatformUpdater-9.deb");
    saved.deleteFile();
    // An opener of our own in the place of xdg-open: it notes what it was given.
    const qvtest::TempFolder bin { "qvtest-opener" };
    const auto opened = bin.file().getChildFile("opened.txt");
    const auto opener = bin.file().getChildFile("xdg-open");
    ASSERT_TRUE(opener.replaceWithText("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE(opener.setExecutePermission(true));
    const qvtest::ScopedEnv path("PATH", bin.path() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", {}));

    StartTool();
    ASSERT_TRUE(qvtest::pumpUntil([] { return !LogLinesWith("AddNotification( APP_UPDATE )").isEmpty(); },
                                  apptest::kEventWaitMs));
    const std::string title = "Quorin Velde Update Tool - update available";
    const auto offer = ClickUntil(NotificationList::BoundsAt(0).getCentre(), title);
    ASSERT_NE(offer, 0u) << "the notification did not offer the update";
    ReturnOnceArmed(title);

    const std::string ready = "Quorin Velde Update Tool - update ready";
    ASSERT_NE(m_x.WaitForWindow(ready, apptest::kEventWaitMs, m_app.Pid()), 0u)
        << LogLinesWith("<RED>").joinIntoString("\n");
    ReturnOnceArmed(ready);
    EXPECT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0) << apptest::ReadLogLines().joinIntoString("\n").getLastCharacters(3000);
    m_main = 0;

    EXPECT_TRUE(LogLinesWith("Checksum mismatch").isEmpty());
    EXPECT_EQ(saved.loadFileAsString().toStdString(), installer);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return opened.loadFileAsString() == saved.getFullPathName(); },
                                  apptest::kEventWaitMs))
        << "the installer was not handed to the opener: " << LogLinesWith("Launch").joinIntoString("\n");
}

// A server that answers every request at once with 404 and then sends its
// 4-byte body one byte every 25 s: no request stalls or runs past its own
// limits, yet the check for updates at start ends at its own bound, and
// UPDATE, clicked with real X input, starts its own request within it.
TEST_F(OfferProcessTest, UpdateIsUsableWithinTheWholeCheckBoundAgainstASlowServer)
{
    httpstub::Reply slow;
    slow.status = 404;
    slow.body = "gone";
    slow.trickleIntervalMs = 25000;
    m_server.SetDefaultReply(slow);
    apptest::OwnPedalRig rig(m_tree, "QV0048001");
    ASSERT_TRUE(rig.pedal.plug());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    StartTool();
    // UPDATE's own request is its changelog's; the check asks for none.
    const auto asked = [&] { return m_server.RequestCount("/veloran.changelog") > 0; };
    const auto end = started + UpdateCheckBound::kWholeCheckMs + apptest::kEventWaitMs;
    while (!asked() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        Click(m_main, kUpdateButton);
        qvtest::pumpUntil(asked, 2000);
    }
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_TRUE(asked()) << "UPDATE asked nothing in " << elapsed << " ms";
    // The bound, and the time a click takes to come round.
    EXPECT_LT(elapsed, UpdateCheckBound::kWholeCheckMs + 20000.0);
    EXPECT_EQ(Count(UpdateCheckBound::kEndedLine), 1);
    EXPECT_EQ(m_server.RequestCount("/qv_hall.update"), 0u) << "asked on after the bound";
}
