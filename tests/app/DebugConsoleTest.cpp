// The debug console through the main view: typed keys open and close it only
// with a confirmed debug key, its commands reach the log, the settings store,
// the ports file and the update hook, its line list stays bounded, and the
// serial configuration dialog shows the open port or the default record.
#include "ViewFixture.h"
#include "fakeusb/FakeUsbTree.h"
#include "serial/PtyPair.h"
#include "serial/SerialConfig.h"
#include "serial/SerialPort.h"

#include <utility>
#include <vector>

namespace
{
// A test view whose GetUpdate only records each (device, force) call in order, so the update
// keywords can be checked without any update running.
class RecordingView : public apptest::TestMainComponent
{
public:
    void GetUpdate(int device, bool force) override { updates.emplace_back(device, force); }
    std::vector<std::pair<int, bool>> updates;
};

// Every test drives a RecordingView, so `m_view->updates` holds the calls that reached the update
// hook.
class DebugConsoleTest : public apptest::ViewTestOf<RecordingView>
{
protected:
    void SetUp() override
    {
        ViewTestOf::SetUp();
        m_view->setVisible(true);
    }

    // Sends each character as a key press whose key code and text are both that character, as a
    // keyboard would for printable keys. Every press must report itself handled, even when it
    // matches no keyword and even when the debug key is not confirmed.
    void Type(const juce::String& text)
    {
        for (auto c : text)
            EXPECT_TRUE(m_view->keyPressed(juce::KeyPress(static_cast<int>(c), {}, c), nullptr));
    }

    // How often a text stands in the log file (the console keeps only its tail).
    static int LogCount(const juce::String& text)
    {
        // Reads the whole log file on each call. The file can hold text from earlier tests, so
        // callers compare a count before and after rather than expect an absolute number.
        const auto log = LogText();
        int n = 0;
        // Each search restarts one character past the last hit, so overlapping hits are counted
        // too: "aa" in "aaa" counts 2.
        for (int at = log.indexOf(text); at >= 0; at = log.indexOf(at + 1, text))
            ++n;
        return n;
    }

    static juce::String LogText()
    {
        return LogFileFolder().getChildFile("QVPlatformUpdater.log").loadFileAsString();
    }
};

// Idle state and device index 1 are the conditions under which TESTUPDATE does act once the key is
// confirmed, so only the missing key can explain the silence here.
TEST_F(DebugConsoleTest, WithoutConfirmedKeyTypingDoesNothing)
{
    m_view->m_nCommState = COMM_STATE_IDLE;
    m_view->m_nDeviceIndex = 1;
    Type("bramket");
    Type("testupdate");
    EXPECT_FALSE(m_view->IsDebugConsoleShown());
    // The typed characters are not even buffered without a confirmed key.
    EXPECT_TRUE(m_view->GetKeyBuffer().isEmpty());
    // 576 is the width with the console hidden; showing it widens the view to 926.
    EXPECT_EQ(m_view->getWidth(), 576);
    EXPECT_TRUE(m_view->updates.empty());
    EXPECT_FALSE(LogText().contains("Debug mode"));

    // Nor can the console be opened past the keywords.
    m_view->EnableDebugConsole();
    EXPECT_FALSE(m_view->IsDebugConsoleShown());
    EXPECT_EQ(m_view->getWidth(), 576);
}

TEST_F(DebugConsoleTest, KeywordShowsAndHidesTheConsole)
{
    m_view->SetDebugKeyValid(true);
    // Leading characters and mixed case still match, because the keyword is found at the end of
    // the uppercased key buffer.
    Type("xyBraMkeT");
    EXPECT_TRUE(m_view->IsDebugConsoleShown());
    EXPECT_EQ(m_view->getWidth(), 926);
    EXPECT_TRUE(m_view->m_consolePanel.isVisible());
    // The panel sits right of the 576-wide main area with an 8-pixel margin on every side: 584 +
    // 334 = 918, which is 926 - 8, and 8 + 464 = 472, which is 480 - 8.
    EXPECT_EQ(m_view->m_consolePanel.getBounds(), juce::Rectangle<int>(584, 8, 334, 464));

    // The enabled line, then the command list, in order.
    const auto& lines = m_view->m_consoleLines;
    // Earlier lines may come before the enabled line, so the expected block is located by search
    // instead of being assumed at index 0.
    const int at = lines.indexOf("<ORANGE>Debug mode enabled.");
    ASSERT_GE(at, 0);
    const juce::StringArray expected {
        "<ORANGE>Debug mode enabled.",
        "<RED>URL: ",
        "<ORANGE>" + juce::String::repeatedString("=", 61),
        "<ORANGE>Debug Command List:",
        "<BLUE>  BRAMKET", "<ORANGE>    Enter/Exit debug mode",
        "<BLUE>  LOGPORTS", "<ORANGE>    Save list of USB Serial ports",
        "<BLUE>  INFO", "<ORANGE>    Output App and System info",
        "<BLUE>  FORCE", "<ORANGE>    Force update to current server version.",
        "<BLUE>  SAVEBIN", "<ORANGE>    Save a local copy of the update bin.",
        "<BLUE>  LOGFILEON", "<ORANGE>    Enable debug logfile.",
        "<BLUE>  LOGFILEOFF", "<ORANGE>    Disable debug logfile.",
        "<ORANGE>" + juce::String::repeatedString("=", 61),
    };
    // The size check proves that nothing is appended after the closing rule.
    ASSERT_EQ(lines.size(), at + expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[at + i], expected[i]) << i;
    EXPECT_TRUE(LogText().contains("<ORANGE>Debug Command List:"));

    // Hiding runs nothing else for that key.
    const int before = lines.size();
    Type("bramket");
    EXPECT_FALSE(m_view->IsDebugConsoleShown());
    EXPECT_EQ(m_view->getWidth(), 576);
    EXPECT_FALSE(m_view->m_consolePanel.isVisible());
    EXPECT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines[lines.size() - 1], "<ORANGE>Debug mode disabled.");
}

TEST_F(DebugConsoleTest, MinusHelpPrintsOnceAndAKeyWithoutTextRepeatsNothing)
{
    m_view->SetDebugKeyValid(true);
    const juce::String listTitle = "<ORANGE>Debug Command List:";
    // Counted in the log file and not in the console, whose line list is trimmed.
    const int before = LogCount(listTitle);
    Type("bramket");
    EXPECT_EQ(LogCount(listTitle), before + 1);

    Type("-help");
    // After this typing the buffer ends in "-HELP", which also ends in "HELP"; the count shows
    // that only one list is printed.
    EXPECT_EQ(LogCount(listTitle), before + 2) << "-HELP prints the list once";

    // The left arrow key carries no text character. It leaves the buffer as it was, so the buffer
    // is not cleared after a keyword, and the keyword's tail is not acted on a second time.
    EXPECT_TRUE(m_view->keyPressed(juce::KeyPress(juce::KeyPress::leftKey), nullptr));
    EXPECT_EQ(m_view->GetKeyBuffer(), "BRAMKET-HELP");
    EXPECT_EQ(LogCount(listTitle), before + 2) << "a key without text ran the keyword again";
}

TEST_F(DebugConsoleTest, UpdateKeywordsCallTheUpdateHookWithForce)
{
    m_view->SetDebugKeyValid(true);
    m_view->m_nDeviceIndex = 2;

    // TESTUPDATE only while the console is hidden, and only in idle.
    m_view->m_nCommState = COMM_GET_PRESET;
    Type("testupdate");
    EXPECT_TRUE(m_view->updates.empty());
    m_view->m_nCommState = COMM_STATE_IDLE;
    Type("testupdate");
    ASSERT_EQ(m_view->updates.size(), 1u);
    EXPECT_EQ(m_view->updates[0], std::make_pair(2, true));

    // FORCE only while it is shown, in idle, with a pedal connected.
    Type("force");
    EXPECT_EQ(m_view->updates.size(), 1u);
    Type("bramket");
    // Each refusal is tried separately: first a non-idle state, then device index 0 in the idle
    // state.
    m_view->m_nCommState = COMM_SCAN_FOR_DEVICES;
    Type("force");
    m_view->m_nCommState = COMM_STATE_IDLE;
    m_view->m_nDeviceIndex = 0;
    Type("force");
    EXPECT_EQ(m_view->updates.size(), 1u);
    EXPECT_EQ(LogCount("<ORANGE>Forcing update..."), 0) << "a refused FORCE writes nothing";

    m_view->m_nDeviceIndex = 3;
    Type("force");
    ASSERT_EQ(m_view->updates.size(), 2u);
    EXPECT_EQ(m_view->updates[1], std::make_pair(3, true));
    EXPECT_EQ(m_view->m_consoleLines[m_view->m_consoleLines.size() - 1], "<ORANGE>Forcing update...");
    // TESTUPDATE is refused now that the console is shown, even in idle with a device.
    Type("testupdate");
    EXPECT_EQ(m_view->updates.size(), 2u);
}

TEST_F(DebugConsoleTest, LogFileSaveBinAndInfoCommands)
{
    m_view->SetDebugKeyValid(true);
    auto* store = m_view->GetSettings();
    Type("bramket");
    // Printing the list clears the switch for this run only.
    store->setValue("logfile", true);
    m_view->GetAppSettings().SetLogFile(true, false);
    // The list starts with the address the last update was prepared from.
    m_view->m_updateInfo.baseAddress = "https://updates.example/quorin/";
    // Plain HELP also prints the list, and the list's URL line carries the base address verbatim.
    Type("help");
    EXPECT_GE(m_view->m_consoleLines.indexOf("<RED>URL: https://updates.example/quorin/"), 0);
    EXPECT_FALSE(m_view->GetAppSettings().IsLogFileOn());
    EXPECT_TRUE(store->getBoolValue("logfile"));

    Type("logfileoff");
    // The default of true would be returned for a missing key, so false proves that the value was
    // written false and not removed.
    EXPECT_FALSE(store->getBoolValue("logfile", true));
    EXPECT_EQ(m_view->m_consoleLines[m_view->m_consoleLines.size() - 1], "<ORANGE>Debug logfile disabled.");

    Type("logfileon");
    EXPECT_TRUE(m_view->GetAppSettings().IsLogFileOn());
    EXPECT_TRUE(store->getBoolValue("logfile"));
    // A start banner, then the line.
    const auto log = LogText();
    // Turning the log file on writes a START banner first; the enabled line must come after the
    // latest banner.
    const int banner = log.lastIndexOf("START ");
    EXPECT_GT(banner, 0);
    EXPECT_GT(log.lastIndexOf("<ORANGE>Debug logfile enabled."), banner);

    EXPECT_FALSE(m_view->m_updateInfo.saveCopy);
    Type("savebin");
    EXPECT_TRUE(m_view->m_updateInfo.saveCopy);
    EXPECT_EQ(m_view->m_consoleLines[m_view->m_consoleLines.size() - 1], "<ORANGE>Save bin enabled.");

    // The INFO block is eight lines framed by rules; the line at n - 5 is not checked.
    Type("info");
    const auto& lines = m_view->m_consoleLines;
    ASSERT_GE(lines.size(), 8);
    const int n = lines.size();
    EXPECT_EQ(lines[n - 8], juce::String::repeatedString("=", 61));
    EXPECT_EQ(lines[n - 7], "System:");
    EXPECT_TRUE(lines[n - 6].contains("mb RAM, ") && lines[n - 6].endsWith("MHz")) << lines[n - 6];
    EXPECT_EQ(lines[n - 4], "Application:");
    EXPECT_TRUE(lines[n - 3].startsWith("  DI Reroredo Zazodod (v1.04.011.0.")) << lines[n - 3];
    // The size reported is that of the view with the console shown.
    EXPECT_EQ(lines[n - 2], "  926 x 480 px");
    EXPECT_EQ(lines[n - 1], juce::String::repeatedString("=", 61));
}

TEST_F(DebugConsoleTest, LogPortsWritesTheListWithItsLineEndings)
{
    m_view->SetDebugKeyValid(true);
    const auto file = MainComponent::PortsLogFile();
    EXPECT_EQ(file, juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("pellix_ports.log"));

    Type("bramket");
    // The file is first filled with longer text, so an exact match below proves that the file is
    // replaced and not appended to.
    file.replaceWithText("an older, longer list that must go\n");
    Type("logports");
    // With no ports the file holds "None." followed by the same "\r\n\r" ending the code writes
    // after every entry.
    EXPECT_EQ(qvtest::readBytes(file).toString(), "None.\r\n\r");
    EXPECT_EQ(m_view->m_consoleLines[m_view->m_consoleLines.size() - 2], "<ORANGE>Logging ports...");
    EXPECT_EQ(m_view->m_consoleLines[m_view->m_consoleLines.size() - 1], "<ORANGE>None.");

    fakeusb::FakeUsbTree tree(m_deviceRoot.file());
    ASSERT_TRUE(tree.addPort({ "ttyACM0", "1234", "abcd", fakeusb::PortShape::Acm, "/dev/null", {} }));
    ASSERT_TRUE(tree.addPort({ "ttyUSB1", "03eb", "6124", fakeusb::PortShape::UsbSerial, "/dev/null", {} }));
    // The same listing the command uses is fetched here, so the expected text follows the map's
    // own order.
    const auto ports = SerialPort::getSerialPortPaths(nullptr, nullptr);
    ASSERT_EQ(ports.size(), 2);
    Type("logports");
    juce::String expected;
    for (int i = 0; i < ports.size(); ++i)
        expected << ports.getAllKeys()[i] << "\r\n\r" << ports.getAllValues()[i] << "\r\n\r";
    EXPECT_TRUE(expected.contains("VID_1234+PID_abcd\r\n\r" + tree.devNode("ttyACM0").getFullPathName()));
    EXPECT_EQ(qvtest::readBytes(file).toString(), expected);
    // The console ends with the last port's path.
    EXPECT_EQ(m_view->m_consoleLines[m_view->m_consoleLines.size() - 1],
              "<ORANGE>" + ports.getAllValues()[1]);
}

TEST_F(DebugConsoleTest, ConsoleLinesStayBoundedWhileHidden)
{
    ASSERT_FALSE(m_view->IsDebugConsoleShown());
    for (int i = 0; i < 500; ++i)
        m_view->Log("line " + juce::String(i), false);
    m_view->Log("a\nb\nc", false);
    const auto& lines = m_view->m_consoleLines;
    EXPECT_EQ(lines.size(), 45);
    EXPECT_EQ(lines[0], "line 458");
    EXPECT_EQ(lines[44], "c");
}

// What the open serial configuration dialog shows and holds.
struct DialogView
{
    // A snapshot taken while the dialog is open, so that the checks can run after it has closed.
    SerialPortConfig config;
    juce::String path, port, baud, parity, stopBits, flow;

    // Copies the config record, the path and the current text of each control at the moment of the
    // call; later edits in the dialog do not reach it.
    static DialogView Of(const serialConfig& d)
    {
        return { d.config,
                 d.path,
                 d.cb_selectSerial->getText(),
                 d.te_baud->getText(),
                 d.cb_parity->getText(),
                 d.cb_stopBits->getText(),
                 d.cb_flow->getText() };
    }
};

// Presses "OK" of the serial configuration dialog once it is modal, after
// `inspect` has looked at it (the dialog's change messages have been
// delivered by then: they were queued before the modal loop started).
class DialogResponder : private juce::Timer
{
public:
    explicit DialogResponder(std::function<void(serialConfig&)> inspect) : m_inspect(std::move(inspect))
    {
        // Polls every 20 ms from the message loop, which keeps running inside the dialog's modal
        // loop.
        startTimer(20);
    }
    ~DialogResponder() override { stopTimer(); }
    bool Answered() const { return m_answered; }

private:
    void timerCallback() override
    {
        auto* dialog = dynamic_cast<serialConfig*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
        // The counter only advances on ticks that find the dialog. Inspection therefore waits for
        // the third such tick, giving queued change messages time to arrive.
        if (dialog == nullptr || ++m_seen < 3)
            return;
        // The timer is stopped first, so the same dialog is never inspected or clicked twice.
        stopTimer();
        m_answered = true;
        m_inspect(*dialog);
        // Clicking OK ends the modal loop, which lets the Type("config") call return.
        dialog->tb_OK->triggerClick();
    }

    std::function<void(serialConfig&)> m_inspect;
    int m_seen = 0;
    bool m_answered = false;
};

TEST_F(DebugConsoleTest, ConfigShowsTheDefaultRecordWithNoPortOpen)
{
    fakeusb::FakeUsbTree tree(m_deviceRoot.file());
    ASSERT_TRUE(tree.addPort({ "ttyACM0", "1234", "abcd", fakeusb::PortShape::Acm, "/dev/null", {} }));
    m_view->SetDebugKeyValid(true);
    Type("bramket");

    DialogView shown;
    bool onTop = false;
    DialogResponder responder([&](serialConfig& d)
    {
        shown = DialogView::Of(d);
        // Above every other child but the always-on-top tooltip window.
        onTop = d.getParentComponent() == m_view.get() && d.getPosition().isOrigin() && d.isVisible();
        for (int i = m_view->getIndexOfChildComponent(&d) + 1; i < m_view->getNumChildComponents(); ++i)
            onTop = onTop && m_view->getChildComponent(i)->isAlwaysOnTop();
    });
    Type("config");
    EXPECT_TRUE(responder.Answered());
    EXPECT_EQ(m_view->m_consoleLines[m_view->m_consoleLines.size() - 1], "<ORANGE>Config.");

    EXPECT_TRUE(onTop);
    EXPECT_EQ(shown.port, "VID_1234+PID_abcd");
    EXPECT_EQ(shown.path, tree.devNode("ttyACM0").getFullPathName());
    EXPECT_EQ(shown.baud, "115200");
    EXPECT_EQ(shown.parity, "none");
    EXPECT_EQ(shown.stopBits, "1");
    EXPECT_EQ(shown.flow, "") << "code 3 has no item";
    // The change messages of the selections leave the record as it was given.
    EXPECT_EQ(shown.config, kPedalPortConfig);
    // The dialog is gone after "OK".
    for (auto* child : m_view->getChildren())
        EXPECT_EQ(dynamic_cast<serialConfig*>(child), nullptr);
}

// A keyword acts once per typing: arrow and function keys after it, as a user
// presses them to look around, never repeat a forced update or the dialog.
TEST_F(DebugConsoleTest, ArrowAndFunctionKeysRepeatNoForcedUpdateAndNoDialog)
{
    // These keys carry no text character, as a user would press them to look around after a
    // keyword.
    const auto pressKeysWithoutText = [&]
    {
        for (int key : { juce::KeyPress::rightKey, juce::KeyPress::leftKey, juce::KeyPress::upKey,
                         juce::KeyPress::downKey, juce::KeyPress::F5Key })
            EXPECT_TRUE(m_view->keyPressed(juce::KeyPress(key), nullptr));
    };
    m_view->SetDebugKeyValid(true);
    m_view->m_nCommState = COMM_STATE_IDLE;
    m_view->m_nDeviceIndex = 1;
    Type("bramket");

    Type("force");
    ASSERT_EQ(m_view->updates.size(), 1u);
    pressKeysWithoutText();
    EXPECT_EQ(m_view->updates.size(), 1u) << "another forced update";
    EXPECT_EQ(LogCount("<ORANGE>Forcing update..."), 1);

    int dialogs = 0;
    {
        // The inner scope destroys this responder, stopping its timer, before the next one starts.
        DialogResponder responder([&](serialConfig&) { ++dialogs; });
        Type("config");
        EXPECT_TRUE(responder.Answered());
    }
    // Closes a dialog that comes again, so that the fault shows as a count.
    DialogResponder again([&](serialConfig&) { ++dialogs; });
    pressKeysWithoutText();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(LogCount("<ORANGE>Config."), 1);
}

TEST_F(DebugConsoleTest, ConfigShowsTheOpenPortsConfiguration)
{
    // A pseudo-terminal gives a real terminal device, so the port can be opened and reconfigured;
    // the second fake port's node leads to its slave side.
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    fakeusb::FakeUsbTree tree(m_deviceRoot.file());
    ASSERT_TRUE(tree.addPort({ "ttyACM0", "1234", "abcd", fakeusb::PortShape::Acm, "/dev/null", {} }));
    ASSERT_TRUE(tree.addPort({ "ttyACM1", "7b3d", "0001", fakeusb::PortShape::Acm, pty.slavePath(), {} }));
    const auto portPath = tree.devNode("ttyACM1").getFullPathName();
    ASSERT_TRUE(m_view->InitSerialPort(portPath, kPedalPortConfig));
    // A pseudo-terminal keeps speed, stop bits and flow control (not parity).
    const SerialPortConfig changed { 57600, 8, 0, 2, 1 };
    // The port now differs from kPedalPortConfig, so the dialog's values can only come from the
    // open port.
    ASSERT_TRUE(m_view->GetSerialPort()->setConfig(changed));

    m_view->SetDebugKeyValid(true);
    Type("bramket");
    DialogView shown;
    DialogResponder responder([&](serialConfig& d)
    {
        shown = DialogView::Of(d);
        // Choices in the dialog stay in the dialog.
        d.cb_flow->setSelectedId(1, juce::sendNotificationSync);
        d.te_baud->setText("9600");
    });
    Type("config");
    ASSERT_TRUE(responder.Answered());

    EXPECT_EQ(shown.port, "VID_7b3d+PID_0001");
    EXPECT_EQ(shown.path, portPath);
    EXPECT_EQ(shown.baud, "57600");
    EXPECT_EQ(shown.parity, "none");
    EXPECT_EQ(shown.stopBits, "2");
    EXPECT_EQ(shown.flow, "hardware");
    EXPECT_EQ(shown.config, changed);

    SerialPortConfig after;
    ASSERT_TRUE(m_view->GetSerialPort()->getConfig(after));
    EXPECT_EQ(after, changed) << "the dialog must not configure the port";
    // The port is closed here, while the pseudo-terminal still exists; it is destroyed only at the
    // end of the test.
    m_view->Disconnect();
}
} // namespace
