// The settings panel: its rows per model and firmware, its geometry, its combo
// boxes, the way a choice reaches the engine, the factory-reset question, and
// a connected pedal whose values the panel shows without sending them back.
#include "ModalResponder.h"
#include "ViewFixture.h"
#include "app/ChoiceTables.h"
#include "app/SettingsLayout.h"
#include "app/SettingsWindow.h"
#include "sim/PedalSim.h"

#include <algorithm>

namespace
{
using apptest::ModalResponder;
using apptest::ViewTest;

TEST(SettingsLayoutTest, ShownRowsArePackedAndThePanelCentred)
{
    struct Case
    {
        const char* what;
        bool shown[SettingsLayout::kRows];
        std::vector<float> rowY; // of the shown rows, in order
        float rowsBottom;
        bool message;
        int height;
        int y;
    };
    // Shown rows start at y 64 and sit 45 apart, or 39 apart when all six are shown. rowsBottom is
    // the last row plus 55 (plus 49 with six rows), except that a lone row with the connect
    // message also ends at 164. The height is always rowsBottom plus 100, e.g. 308 + 100 = 408.
    const Case cases[] = {
        { "all six: closer", { true, true, true, true, true, true }, { 64, 103, 142, 181, 220, 259 }, 308, false, 408, 4 },
        { "five: moved up", { true, true, true, true, false, true }, { 64, 109, 154, 199, 244 }, 299, false, 399, 13 },
        { "user directory only", { true, false, false, false, false, false }, { 64 }, 164, true, 264, 108 },
        { "two rows", { true, true, false, false, false, false }, { 64, 109 }, 164, false, 264, 108 },
        { "no Ping Pong, no tempo", { true, true, false, true, false, true }, { 64, 109, 154, 199 }, 254, false, 354, 58 },
        { "three: centred", { true, true, false, false, false, true }, { 64, 109, 154 }, 209, false, 309, 85 },
        { "factory reset alone", { false, false, false, false, false, true }, { 64 }, 164, true, 264, 108 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto layout = SettingsLayout::Compute(c.shown);
        std::vector<float> ys;
        for (int row = 0; row < SettingsLayout::kRows; ++row)
            if (c.shown[row])
                ys.push_back(layout.rowY[row]);
        EXPECT_EQ(ys, c.rowY);
        EXPECT_EQ(layout.rowsBottom, c.rowsBottom);
        EXPECT_EQ(layout.showConnectMessage, c.message);
        EXPECT_EQ(SettingsLayout::PanelHeight(layout), c.height);
        EXPECT_EQ(SettingsLayout::PanelY(layout), c.y);
    }
    // With only the user-directory row, the connect message takes y 129, where the paint test
    // below looks for its black text.
    const bool one[SettingsLayout::kRows] = { true, false, false, false, false, false };
    EXPECT_EQ(SettingsLayout::Compute(one).messageY, 129.0f);
}

TEST(ChoiceTablesTest, ItemIdsAreTheValuePlusOne)
{
    const auto midi = ChoiceTables::ItemsFor(SETTING_MIDI_CHANNEL);
    // Sixteen channels plus ANY.
    ASSERT_EQ(midi.size(), 17u);
    for (int value = 0; value < 16; ++value)
    {
        EXPECT_EQ(midi[static_cast<size_t>(value)].text, "CH " + juce::String(value + 1));
        EXPECT_EQ(midi[static_cast<size_t>(value)].id, value + 1);
    }
    EXPECT_EQ(midi[16].text, "ANY");
    // ANY stands for the value 255, so its id is 256, the same value-plus-one rule as the
    // channels.
    EXPECT_EQ(midi[16].id, 256);

    struct Case
    {
        int setting;
        juce::StringArray texts;
    };
    // The user-directory and factory-reset rows have no choices and therefore no items.
    const Case cases[] = {
        { SETTING_BPM_MODE, { "Miliseconds", "Beats per minute" } },
        { SETTING_DRY_KILL, { "Disabled", "Bypass Mutes", "Bypass Dry" } },
        { SETTING_PING_PONG, { "Mono", "Stereo" } },
        { SETTING_USER_DIRECTORY, {} },
        { SETTING_FACTORY_RESET, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        const auto items = ChoiceTables::ItemsFor(c.setting);
        ASSERT_EQ(static_cast<int>(items.size()), c.texts.size());
        for (int i = 0; i < c.texts.size(); ++i)
        {
            EXPECT_EQ(items[static_cast<size_t>(i)].text, c.texts[i]);
            EXPECT_EQ(items[static_cast<size_t>(i)].id, i + 1);
        }
    }
}

// Builds on the view fixture, which provides m_view. Connect only sets the model and firmware,
// with no I/O, so each case decides which rows the panel shows.
class SettingsPanelTest : public ViewTest
{
protected:
    SettingsWindow& Panel() { return m_view->GetSettingsWindow(); }

    void Connect(int device, const char* firmware)
    {
        m_view->m_nDeviceIndex = device;
        m_view->m_deviceVersion.Parse(firmware);
    }

    // Opens the panel as SETTINGS does and paints it once.
    juce::Image OpenAndPaint()
    {
        // Goes through the view's own handler for SETTINGS. The snapshot then paints the panel
        // once.
        m_view->buttonClicked(m_view->m_btnOpenSettings.get());
        return Panel().createComponentSnapshot(Panel().getLocalBounds());
    }

    void Idle() { m_view->m_nCommState = m_view->m_nPrevCommState = COMM_STATE_IDLE; }
};

TEST_F(SettingsPanelTest, RowsFollowTheModelAndItsFirmware)
{
    struct Case
    {
        const char* what;
        int device;
        const char* firmware;
        std::vector<int> rows;
        juce::Rectangle<int> panel;
    };
    // Rows 0 and 5 are the user directory and factory reset, as in the layout cases. With no
    // device or in the bootloader, only row 0 is shown, and the panel is as in the "user directory
    // only" layout case.
    const Case cases[] = {
        { "no device", -1, "v0.0.0.0.UNDEF.0", { 0 }, { 168, 108, 240, 264 } },
        { "bootloader", 0, "v0.0.0.0.UNDEF.0", { 0 }, { 168, 108, 240, 264 } },
        { "Veloran v1.05", 1, "v1.05.000.0.master.20230301120000", { 0, 1, 2, 3, 4, 5 }, { 168, 4, 240, 408 } },
        { "Veloran v1.04.4", 1, "v1.04.004.0.master.20230301120000", { 0, 1, 2, 3, 5 }, { 168, 13, 240, 399 } },
        { "Veloran v1.02", 1, "v1.02.000.0.master.20230301120000", { 0, 1, 2, 5 }, { 168, 58, 240, 354 } },
        // Same height as the one before, another set of rows.
        { "Glass Moor v1.05", 2, "v1.05.000.0.master.20230301120000", { 0, 1, 3, 5 }, { 168, 58, 240, 354 } },
        { "Glass Moor v1.00", 2, "v1.00.000.0.master.20230301120000", { 0, 1, 5 }, { 168, 85, 240, 309 } },
        { "Low Tide v1.01.42", 3, "v1.01.042.0.master.20230301120000", { 0, 1, 2, 3, 4, 5 }, { 168, 4, 240, 408 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Connect(c.device, c.firmware);
        OpenAndPaint();
        auto& panel = Panel();
        EXPECT_TRUE(panel.isVisible());
        EXPECT_EQ(panel.getBounds(), c.panel);

        // All six rows come closer together, so that the panel leaves the
        // status line clear.
        const float step = c.rows.size() == 6 ? 39.0f : 45.0f;
        // Each control sits 15 below its row's y, at x 55, 130 by 20. For example, the second of
        // six rows has its control at y 103 + 15 = 118.
        float y = 64.0f;
        for (int row = 0; row < SettingsLayout::kRows; ++row)
        {
            SCOPED_TRACE(row);
            const bool shown = std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
            EXPECT_EQ(panel.IsRowShown(row), shown);
            EXPECT_EQ(panel.m_rows[row].control->isVisible(), shown);
            if (shown)
            {
                EXPECT_EQ(panel.m_rows[row].control->getBounds(), juce::Rectangle<int>(55, static_cast<int>(y) + 15, 130, 20));
                y += step;
            }
        }
        // Under the rows: "Reset Skipped Updates" as wide as the rows' buttons,
        // then ABOUT and CLOSE.
        const int bottom = c.panel.getHeight() - 100;
        // The panel height minus 100 is where the rows end. For a Veloran on v1.05 that is 408 −
        // 100 = 308, with ABOUT at 338 and CLOSE at 368.
        EXPECT_EQ(static_cast<int>(panel.m_fRowsBottom), bottom);
        EXPECT_EQ(panel.m_btnResetIgnored->getBounds(), juce::Rectangle<int>(55, bottom, 130, 20));
        EXPECT_EQ(panel.m_btnAbout->getBounds(), juce::Rectangle<int>(75, bottom + 30, 90, 20));
        EXPECT_EQ(panel.m_btnClose->getBounds(), juce::Rectangle<int>(75, bottom + 60, 90, 20));
        EXPECT_TRUE(panel.m_btnResetIgnored->isVisible());
        EXPECT_TRUE(panel.m_btnAbout->isVisible());
        EXPECT_TRUE(panel.m_btnClose->isVisible());
        panel.CloseSettings();
        EXPECT_FALSE(panel.isVisible());
    }
}

TEST_F(SettingsPanelTest, WithoutADeviceThePanelAsksForOne)
{
    // The "Connect device" line is black text where a second row would be.
    const auto countBlack = [](const juce::Image& image, juce::Rectangle<int> area)
    {
        // The alpha byte is masked off, so only pixels whose RGB is pure black are counted.
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if ((image.getPixelAt(x, y).getARGB() & 0xFFFFFF) == 0)
                    ++n;
        return n;
    };
    // Full panel width, 12 high, starting at the message's y of 129.
    const juce::Rectangle<int> messageBox(0, 129, 240, 12);

    Connect(-1, "v0.0.0.0.UNDEF.0");
    const auto noDevice = OpenAndPaint();
    Panel().CloseSettings();
    Connect(1, "v1.05.000.0.master.20230301120000");
    const auto veloran = OpenAndPaint();
    // With a pedal the same place holds the MIDI channel row's box, drawn in
    // theme colours rather than black text.
    EXPECT_GT(countBlack(noDevice, messageBox), 100);
    // The same strip with a pedal holds fewer than a quarter of the black pixels, so the message
    // is gone.
    EXPECT_LT(countBlack(veloran, messageBox), countBlack(noDevice, messageBox) / 4);
}

TEST_F(SettingsPanelTest, ComboBoxesListTheirChoicesAndStartEmpty)
{
    struct Case
    {
        juce::ComboBox* box;
        const char* name;
        const char* tooltip;
        int setting;
    };
    auto& panel = Panel();
    const Case cases[] = {
        { panel.m_cbxMidiChannel.get(), "m_cbxMidiChannel", "Sets the MIDI channel that your Veloran responds to.",
          SETTING_MIDI_CHANNEL },
        { panel.m_cbxBpmMode.get(), "m_cbxBpmMode", "Sets the tempo mode.", SETTING_BPM_MODE },
        { panel.m_cbxDryKill.get(), "m_cbxDryKill", "Sets the Dry Kill mode.", SETTING_DRY_KILL },
        { panel.m_cbxPingPong.get(), "m_cbxPingPong", "Sets the Ping Pong delay mode.", SETTING_PING_PONG },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& box = *c.box;
        EXPECT_EQ(box.getName(), c.name);
        EXPECT_EQ(box.getTooltip(), c.tooltip);
        EXPECT_FALSE(box.isTextEditable());
        EXPECT_EQ(box.getJustificationType().getFlags(), 36);
        EXPECT_EQ(box.getTextWhenNoChoicesAvailable(), "(no choices)");
        EXPECT_TRUE(box.getTextWhenNothingSelected().isEmpty());
        // The font size is a component property, read back as a var and compared as a double.
        EXPECT_EQ(static_cast<double>(box.getProperties()["fontSize"]), 10.0);
        EXPECT_EQ(box.getSelectedId(), 0) << "nothing until the pedal reports its value";
        const auto items = ChoiceTables::ItemsFor(c.setting);
        ASSERT_EQ(box.getNumItems(), static_cast<int>(items.size()));
        for (int i = 0; i < box.getNumItems(); ++i)
        {
            EXPECT_EQ(box.getItemText(i), items[static_cast<size_t>(i)].text);
            EXPECT_EQ(box.getItemId(i), items[static_cast<size_t>(i)].id);
        }
    }

    struct ButtonCase
    {
        juce::TextButton* button;
        const char* name;
        const char* text;
        const char* tooltip;
    };
    const ButtonCase buttons[] = {
        { panel.m_btnClose.get(), "m_btnClose", "CLOSE", "Close the Settings window." },
        { panel.m_btnResetIgnored.get(), "m_btnResetIgnored", "Reset Skipped Updates", "Reset skipped updates." },
        { panel.m_btnAbout.get(), "m_btnAbout", "ABOUT", "About this application." },
        { panel.m_btnPresetsFactory.get(), "m_btnPresetsFactory", "RESET",
          "Reset all device settings back to their factory defaults." },
        { panel.m_btnSetUserDir.get(), "m_btnSetUserDir", "CHANGE", "Set the default user directory." },
    };
    for (const auto& b : buttons)
    {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.button->getName(), b.name);
        EXPECT_EQ(b.button->getButtonText(), b.text);
        EXPECT_EQ(b.button->getTooltip(), b.tooltip);
    }
    // Although hidden, the panel is already a child of the view.
    EXPECT_FALSE(panel.isVisible()) << "hidden until SETTINGS";
    EXPECT_EQ(panel.getParentComponent(), m_view.get());
}

TEST_F(SettingsPanelTest, ChoiceStartsTheSetStateUnlessItIsAnEcho)
{
    Connect(1, "v1.05.000.0.master.20230301120000");
    Idle();
    auto& panel = Panel();

    // "ANY" stores 255 and starts the SET at once; without a port the send
    // fails and the engine goes scanning.
    panel.m_cbxMidiChannel->setSelectedId(256, juce::sendNotificationSync);
    // ANY's id 256 is stored as 255, id minus one.
    EXPECT_EQ(m_view->m_nMidiChannel, 255);
    EXPECT_EQ(m_view->m_nReturnState, COMM_STATE_IDLE);
    EXPECT_EQ(m_view->m_nCommState, COMM_SCAN_FOR_DEVICES);
    EXPECT_TRUE(m_view->m_consoleLines.contains("comboBoxChanged( m_cbxMidiChannel ), selectedId: 256"));
    EXPECT_TRUE(m_view->m_consoleLines.contains("   m_bIgnoreChannelSet: 0"));

    // An echo is swallowed once; the next choice goes out.
    Idle();
    m_view->m_nDryKill = 0;
    // Marks the next Dry Kill change as the pedal's own value being echoed back.
    m_view->m_bIgnoreDryKillSet = true;
    panel.m_cbxDryKill->setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FALSE(m_view->m_bIgnoreDryKillSet);
    EXPECT_EQ(m_view->m_nDryKill, 0);
    EXPECT_EQ(m_view->m_nCommState, COMM_STATE_IDLE);
    EXPECT_TRUE(m_view->m_consoleLines.contains("   m_bIgnoreDryKillSet: 1"));
    // Id 3 is stored as 2 and, with no echo pending, starts a SET, which again ends in scanning.
    panel.m_cbxDryKill->setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(m_view->m_nDryKill, 2);
    EXPECT_EQ(m_view->m_nCommState, COMM_SCAN_FOR_DEVICES);
}

TEST_F(SettingsPanelTest, FactoryResetOnlyAfterOk)
{
    struct Case
    {
        const char* what;
        ModalResponder::Action answer;
        bool reset;
    };
    // Clicks a button found by its text among the alert's children. Each case reaches the answer
    // by a different route: button, key, or closing the window.
    const auto pressButton = [](const char* text)
    {
        return [text](juce::AlertWindow& alert)
        {
            for (auto* child : alert.getChildren())
                if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == text)
                    button->triggerClick();
        };
    };
    // Return counts as OK; Escape and closing the window count as Cancel.
    const Case cases[] = {
        { "OK", pressButton("OK"), true },
        { "Return", [](juce::AlertWindow& alert) { ModalResponder::Press(alert, juce::KeyPress::returnKey); }, true },
        { "Cancel", pressButton("Cancel"), false },
        { "Escape", [](juce::AlertWindow& alert) { ModalResponder::Press(alert, juce::KeyPress::escapeKey); }, false },
        { "closed", [](juce::AlertWindow& alert) { static_cast<juce::Component&>(alert).userTriedToCloseWindow(); },
          false },
    };
    Connect(1, "v1.05.000.0.master.20230301120000");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Idle();
        // -1 means nothing is queued, so OK's COMM_FACTORY_RESET is the only way the value can
        // change.
        m_view->m_nNextCommState = -1;
        m_view->AddLogLine("Device connected.", false);
        OpenAndPaint();
        // Made before the click so that it is waiting when the question opens.
        ModalResponder responder("Factory Reset", c.answer);
        Panel().m_btnPresetsFactory->triggerClick();
        const juce::String outcome = c.reset ? "<RED>Performing factory reset." : "Factory reset canceled.";
        ASSERT_TRUE(qvtest::pumpUntil([&] { return m_view->GetCurrentStatusLine() == outcome; }, 30000))
            << m_view->GetCurrentStatusLine();
        EXPECT_TRUE(responder.Answered());

        EXPECT_TRUE(m_view->m_consoleLines.contains("<RED>User clicked FACTORY RESET."));
        EXPECT_EQ(m_view->m_nNextCommState, c.reset ? COMM_FACTORY_RESET : -1);
        // OK closes the panel for the reset, while a cancelled question leaves it open.
        EXPECT_EQ(Panel().isVisible(), !c.reset);
        if (!c.reset)
        {
            // Idle long past its settling time, away from its port check: the
            // answer stays until something else is shown.
            m_view->m_tStateEntered = m_view->Now() - 5000;
            m_view->m_nTickCounter = 1;
            m_view->Step();
            EXPECT_EQ(m_view->GetCurrentStatusLine(), outcome) << "replaced while idle";
            m_view->AddLogLine("<BLUE>Presets saved.", false);
            EXPECT_EQ(m_view->GetCurrentStatusLine(), outcome) << "replaced by a line of the tool's own";
            // The user acts again, and a few seconds have passed: the idle line is back.
            const auto said = m_view->Now();
            // The input comes 1000 ms after said, and the clock is set to kShortestMs past that
            // input, so the hold has run out by the next Steps.
            m_view->NoteUserInput(said + 1000);
            m_view->SetClock([said] { return said + StatusLineHold::kShortestMs + 1000; });
            m_view->m_nTickCounter = 1;
            m_view->Step();
            m_view->m_nTickCounter = 1;
            m_view->Step();
            EXPECT_EQ(m_view->GetCurrentStatusLine(), "Device connected.") << "said for ever";
            // An empty function returns the view to the real clock.
            m_view->SetClock({});
        }
        Panel().CloseSettings();
    }
}

// The whole view against a simulated pedal whose settings are all 0: the panel
// shows them and nothing is sent back.
TEST_F(SettingsPanelTest, ConnectedPedalsValuesAreShownAndNotSentBack)
{
    // The simulated Low Tide is placed in the fixture's device root, so the view finds it when it
    // scans.
    fakeusb::FakeUsbTree tree(m_deviceRoot.file());
    qvsim::PedalConfig config;
    config.model = DEVICE_LOW_TIDE;
    config.firmwareVersion = "v1.05.000.0.master.20230301120000";
    qvsim::PedalSim pedal(tree, config);
    ASSERT_TRUE(pedal.plug());

    juce::int64 now = 1000000;
    // Time moves only by one tick per step, so waiting in real time for a reply never ages the
    // engine's states.
    m_view->SetClock([&now] { return now; });
    const auto step = [&]
    {
        // A request that waits for its reply gets it even on a slow machine,
        // before the engine could time out and send again.
        const int state = m_view->m_nCommState;
        const bool awaiting = m_view->m_nPrevCommState == state
            && (state == COMM_STATE_REQUEST_VERSION || state == COMM_STATE_REQUEST_SERIAL || state == COMM_GET_MIDI_CHANNEL
                || state == COMM_GET_BPM_MODE || state == COMM_GET_DRY_KILL || state == COMM_GET_PING_PONG
                || state == COMM_GET_PRESET);
        // Up to 3 s when a read is waiting for its answer, otherwise only 20 ms.
        qvtest::pumpUntil([&] { return m_view->HasSerialResponse(); }, awaiting ? 3000 : 20);
        now += m_view->m_nTickMs;
        m_view->Step();
    };
    const auto commands = [&] { return pedal.commands(); };
    for (int i = 0; i < 3000 && !(commands().size() >= 6 && m_view->m_nCommState == COMM_STATE_IDLE); ++i)
        step();
    for (int i = 0; i < 20; ++i)
        step();

    // The 20 extra steps after reaching idle give any SET that would follow the reads the chance
    // to appear.
    const auto sent = commands();
    ASSERT_GE(sent.size(), 6u);
    // The first six commands are the version, serial and four settings reads, in that order.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 6),
              (std::vector<std::string> { "Version", "Serial", "GetMCh", "GetBPM", "GetDrK", "GetPng" }));
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("Set", 0) == 0; }))
        << pedal.record().dump();
    auto& panel = Panel();
    // Every value of 0 is shown as id 1, value plus one.
    for (auto* box : { panel.m_cbxMidiChannel.get(), panel.m_cbxBpmMode.get(), panel.m_cbxDryKill.get(),
                       panel.m_cbxPingPong.get() })
        EXPECT_EQ(box->getSelectedId(), 1) << box->getName();
    m_view->SetClock({});
}
TEST_F(SettingsPanelTest, ValueOutsideTheChoicesIsShownAsOutOfRangeAndNotSentBack)
{
    Connect(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000");
    Idle();
    auto* chain = m_view->GetSettingsChain();
    ASSERT_NE(chain, nullptr);
    auto& box = *Panel().m_cbxMidiChannel;

    // "03" is channel value 3, shown as id 4.
    ASSERT_TRUE(chain->UpdateMidiCh("MidiCh:03"));
    qvtest::pumpFor(50);
    EXPECT_EQ(box.getSelectedId(), 4);

    // The reply is shown as 16, which is neither a channel value of 0 to 15 nor ANY's 255. No item
    // matches, so nothing is selected, rather than falling back to CH 1.
    ASSERT_TRUE(chain->UpdateMidiCh("MidiCh:10"));
    qvtest::pumpFor(50);
    EXPECT_EQ(box.getSelectedId(), 0) << "not CH 1";
    EXPECT_EQ(box.getTextWhenNothingSelected(), "Out of range (16)");
    // An unknown channel is stored as -1, and no SET is queued to correct the pedal.
    EXPECT_EQ(m_view->m_nMidiChannel, -1);
    EXPECT_EQ(m_view->m_nNextCommState, -1) << "nothing is sent";
    Panel().ShowChangeNote(SETTING_MIDI_CHANNEL, "not made");
    EXPECT_EQ(box.getTextWhenNothingSelected(), "Out of range (16)") << "the pedal's value stays said";

    // Value 5 is shown as id 6, CH 6.
    ASSERT_TRUE(chain->UpdateMidiCh("MidiCh:05"));
    qvtest::pumpFor(50);
    EXPECT_EQ(box.getSelectedId(), 6);
    EXPECT_EQ(box.getText(), "CH 6");
    EXPECT_EQ(m_view->m_nNextCommState, -1);
    // Once a valid value is shown, the change note replaces the empty-selection text, with its
    // first letter capitalised.
    Panel().ShowChangeNote(SETTING_MIDI_CHANNEL, "not made");
    EXPECT_EQ(box.getTextWhenNothingSelected(), "Not made") << "a valid value ends the out-of-range text";
}
} // namespace
