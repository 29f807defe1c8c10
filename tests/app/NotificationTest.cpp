// Notifications under the status area: places, layout, window growth, colours
// and what a press does.
#include "ModalResponder.h"
#include "ViewFixture.h"
#include "app/NotificationList.h"
#include "app/ThemeColours.h"
#include "app/UpdateAlerts.h"

namespace
{
using apptest::ViewTest;
using Action = NotificationList::PressAction;

// Fixture for the view tests: each test starts with cleared settings and a visible view, so every
// add or remove changes the window height at once and can be checked straight away.
class NotificationView : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        m_view->GetSettings()->clear();
        m_view->setVisible(true); // the window size follows at once
    }

    // Looks the name up in the list and returns the button stored at that record's place, not at
    // its list index; after a removal the two differ, as the tests below show. Returns nullptr
    // when the name is not listed.
    juce::TextButton* ButtonOf(const juce::String& name)
    {
        const auto& list = m_view->GetNotifications();
        const int i = list.IndexOf(name);
        return i < 0 ? nullptr : m_view->m_btnNotifications[list[i].place].get();
    }

    // Counts the log lines that contain the text. The log file outlives single tests, so callers
    // compare a count taken before with one taken after.
    static int LogLinesWith(const juce::String& text)
    {
        juce::StringArray lines;
        lines.addLines(LogFileFolder().getChildFile("QVPlatformUpdater.log").loadFileAsString());
        int n = 0;
        for (const auto& line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
};

// Each button is 16 high and 18 below the one before it (418, 436), and each notification adds 18
// to the window (498, 516). The y position follows the list order, while the button slot follows
// the place.
TEST_F(NotificationView, ListGrowsTheWindowAndClosesUpOnRemoval)
{
    EXPECT_EQ(m_view->AddNotification("VELORAN_UPDATE", "first"), 0);
    ASSERT_NE(ButtonOf("VELORAN_UPDATE"), nullptr);
    EXPECT_EQ(ButtonOf("VELORAN_UPDATE")->getBounds(), juce::Rectangle<int>(39, 418, 498, 16));
    EXPECT_EQ(ButtonOf("VELORAN_UPDATE")->getName(), "btnVELORAN_UPDATE");
    EXPECT_FALSE(ButtonOf("VELORAN_UPDATE")->isEnabled());
    EXPECT_EQ(m_view->getHeight(), 498);

    EXPECT_EQ(m_view->AddNotification("APP_UPDATE", "second"), 1);
    EXPECT_EQ(ButtonOf("APP_UPDATE")->getY(), 436);
    EXPECT_EQ(m_view->getHeight(), 516);

    m_view->RemoveNotification("VELORAN_UPDATE");
    EXPECT_EQ(ButtonOf("VELORAN_UPDATE"), nullptr);
    // The remaining record moves up to the first row, though it keeps its own place 1.
    EXPECT_EQ(ButtonOf("APP_UPDATE")->getY(), 418);
    EXPECT_EQ(m_view->getHeight(), 498);
    EXPECT_EQ(m_view->m_btnNotifications[0], nullptr);

    // The freed place is used again.
    m_view->AddNotification("ZOVAZOZ_UPDATE", "third");
    // The new record is second in the list but takes the freed place 0, so its button lives in
    // slot 0 and still sits in the second row at 436.
    EXPECT_EQ(m_view->GetNotifications()[1].place, 0);
    EXPECT_EQ(ButtonOf("ZOVAZOZ_UPDATE")->getY(), 436);
    EXPECT_EQ(m_view->NotificationCount(), 2);
}

// A repeated name is removed and added again at the end. The call returns the new list index 1,
// the text is the new one, and the window keeps its height for two rows.
TEST_F(NotificationView, AddingANameAgainReplacesItAtTheEnd)
{
    m_view->AddNotification("VELORAN_UPDATE", "old text");
    m_view->AddNotification("APP_UPDATE", "app");
    auto* oldButton = ButtonOf("VELORAN_UPDATE");
    EXPECT_EQ(m_view->AddNotification("VELORAN_UPDATE", "new text"), 1);
    EXPECT_EQ(m_view->NotificationCount(), 2);
    EXPECT_EQ(m_view->GetNotifications()[0].name, "APP_UPDATE");
    EXPECT_EQ(ButtonOf("VELORAN_UPDATE")->getButtonText(), "new text");
    EXPECT_EQ(ButtonOf("VELORAN_UPDATE")->getY(), 436);
    EXPECT_EQ(m_view->getHeight(), 516);
    juce::ignoreUnused(oldButton);
}

TEST_F(NotificationView, RemovingFromAnEmptyListLogsNothingAndKeepsTheSize)
{
    // A known height, so that an unchanged height can be checked against 480.
    m_view->setSize(576, 480);
    const int before = LogLinesWith("RemoveNotification(");
    m_view->RemoveNotification("VELORAN_UPDATE");
    EXPECT_EQ(LogLinesWith("RemoveNotification("), before);
    EXPECT_EQ(m_view->getHeight(), 480);

    m_view->AddNotification("APP_UPDATE", "app");
    // Once the list is not empty, a name that is not in it is still logged once.
    m_view->RemoveNotification("VELORAN_UPDATE"); // not listed: logged, list laid out again
    EXPECT_EQ(LogLinesWith("RemoveNotification("), before + 1);
    EXPECT_EQ(m_view->NotificationCount(), 1);
}

// Only the notification of the connected model (m_nDeviceIndex 1) takes Theme::TableColour(1, 1).
// Every other one, and all of them when no device is connected (-1), is grey.
TEST_F(NotificationView, ConnectedModelInItsColourOthersInGrey)
{
    m_view->GetDeviceKeys().SetAvailableUpdate(1, "v1.05.000.0.master.0");
    m_view->AddFirmwareUpdateNotification(1);
    const int app = m_view->AddNotification("APP_UPDATE", "app");
    m_view->ColourNotificationButton(app);
    EXPECT_EQ(ButtonOf("VELORAN_UPDATE")->getButtonText(),
              "Veloran firmware update available (" + VersionNumber("v1.05.000.0.master.0").ToString() + ")");

    const auto colour = [&](const char* name)
    { return ButtonOf(name)->findColour(juce::TextButton::textColourOffId); };
    const juce::Colour grey(0xFFBFBFBF);

    m_view->m_nDeviceIndex = 1;
    m_view->RefreshStatusUI();
    EXPECT_EQ(colour("VELORAN_UPDATE"), Theme::TableColour(1, 1));
    EXPECT_EQ(colour("APP_UPDATE"), grey);

    m_view->m_nDeviceIndex = -1;
    m_view->RefreshStatusUI();
    EXPECT_EQ(colour("VELORAN_UPDATE"), grey);
    EXPECT_EQ(colour("APP_UPDATE"), grey);
    // Index 7 matches no record; the only check is that the call returns.
    m_view->ColourNotificationButton(7); // no such record: nothing happens
}

// On each RefreshStatusUI the buttons are enabled while idle and while scanning, and disabled
// while a device is being programmed.
TEST_F(NotificationView, ButtonsFollowTheStateOnEveryRefresh)
{
    m_view->AddNotification("APP_UPDATE", "app");
    m_view->m_nCommState = COMM_STATE_IDLE;
    m_view->RefreshStatusUI();
    EXPECT_TRUE(ButtonOf("APP_UPDATE")->isEnabled());
    m_view->m_nCommState = COMM_PROGRAM_DEVICE;
    m_view->RefreshStatusUI();
    EXPECT_FALSE(ButtonOf("APP_UPDATE")->isEnabled());
    m_view->m_nCommState = COMM_SCAN_FOR_DEVICES;
    m_view->RefreshStatusUI();
    EXPECT_TRUE(ButtonOf("APP_UPDATE")->isEnabled());
}

// Place 0 (APP_UPDATE) always gives AppUpdate. The place whose name matches the connected key
// gives StartUpdate. Another model's place, no connected device (-1) or a key that does not match
// gives FirmwareAlert. A place with no record (5) gives None.
TEST(NotificationList, PressActionByRecordAndConnectedDevice)
{
    NotificationList list;
    list.Add("APP_UPDATE");      // place 0
    list.Add("VELORAN_UPDATE");  // place 1
    list.Add("RERUZEZIV_UPDATE"); // place 2
    struct Case
    {
        int place;
        int connected;
        const char* key;
        Action expected;
    };
    const Case cases[] = {
        { 0, 1, "VELORAN", Action::AppUpdate },     { 1, 1, "VELORAN", Action::StartUpdate },
        { 2, 1, "VELORAN", Action::FirmwareAlert }, { 1, -1, "", Action::FirmwareAlert },
        { 1, 0, "APP", Action::FirmwareAlert },     { 5, 1, "VELORAN", Action::None },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.place) + " / " + juce::String(c.connected));
        EXPECT_EQ(list.ActionForPlace(c.place, c.connected, c.key), c.expected);
    }
}

// Add returns the list index, or -1 once every place is taken. After N2 is removed, SEVENTH goes
// to list index 5 but reuses place 2, and its bounds follow index 5.
TEST(NotificationList, NoPlaceBeyondTheSixth)
{
    NotificationList list;
    for (int i = 0; i < NotificationList::kPlaces; ++i)
        EXPECT_EQ(list.Add("N" + juce::String(i)), i);
    EXPECT_EQ(list.Add("SEVENTH"), -1);
    EXPECT_EQ(list.Size(), NotificationList::kPlaces);
    EXPECT_EQ(list.Remove("N2"), 2);
    EXPECT_EQ(list.Add("SEVENTH"), 5);
    EXPECT_EQ(list[5].place, 2);
    EXPECT_EQ(list[5].bounds, NotificationList::BoundsAt(5));
}

// Device 1 is connected but the notification is for model 2, so the press only shows the alert.
// The responder answers OK, and m_nNextCommState stays -1.
TEST_F(NotificationView, PressOnAnotherModelsNotificationAsksToConnectIt)
{
    m_view->GetDeviceKeys().SetAvailableUpdate(2, "v2.00.000.0.master.0");
    m_view->AddFirmwareUpdateNotification(2);
    m_view->m_nDeviceIndex = 1;
    m_view->m_nCommState = COMM_STATE_IDLE;
    m_view->RefreshStatusUI();

    apptest::ModalResponder responder("Firmware Update Available",
                                      [&](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
    ButtonOf("RERUZEZIV_UPDATE")->triggerClick();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return responder.Answered(); }, 20000));
    EXPECT_EQ(m_view->m_nNextCommState, -1) << "no update started";
    EXPECT_EQ(UpdateAlerts::ConnectDeviceMessage("Glass Moor"),
              "A firmware update for Glass Moor is available.  Please connect \nyour device then click this "
              "notification again to update.");
}
} // namespace
