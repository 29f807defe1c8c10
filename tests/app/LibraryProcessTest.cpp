// The library's files that hold no preset, met by the real executable under
// its own X display with a simulated Veloran: what the list says of them, and
// what a drag onto a pedal slot and a rename with the mouse and the keyboard
// (xdotool) do. The pedal simulator's record of the wire shows what reached
// the pedal.
#include "AppHarness.h"
#include "common/TestSupport.h"
#include "engine/AppCommon.h"
#include "fakeusb/FakeUsbTree.h"
#include "presets/PresetTestSupport.h"
#include "app/ViewRegions.h"
#include "sim/PedalSim.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace
{
const char* const kSerial = "QV-LIBRARY-1";
using apptest::ComputerRow;
using apptest::DeviceRow;

class LibraryProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.IsRunning()) << "no Xvfb";
        ASSERT_TRUE(m_x.IsOpen()) << "no X display";
        chmod(m_runtime.path().toRawUTF8(), 0700);
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        apptest::LogFile().deleteFile();
        m_library = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                        .getChildFile("QuorinVelde")
                        .getChildFile("Veloran");
        m_library.deleteRecursively();
        ASSERT_TRUE(m_library.createDirectory());
        qvsim::PedalConfig config;
        config.model = 1;
        config.serialNumber = kSerial;
        m_pedal = std::make_unique<qvsim::PedalSim>(m_tree, config);
    }

    void TearDown() override
    {
        apptest::Xdotool("mouseup 1");
        apptest::CloseTool(m_x, m_app, m_main);
    }

    void StartToolWithPedal()
    {
        ASSERT_TRUE(m_pedal->plug());
        ASSERT_TRUE(m_app.Start());
        m_main = apptest::WaitForMainWindow(m_x, m_app);
        ASSERT_NE(m_main, 0u) << "no main window";
        m_x.ParkPointer();
        // All 128 presets read, then idle.
        ASSERT_TRUE(qvtest::pumpUntil(
            [] {
                const auto log = apptest::LogFile().loadFileAsString();
                const int read = log.lastIndexOf("GET PRESETS:");
                return read >= 0 && log.lastIndexOf("Idle.") > read;
            },
            apptest::kEventWaitMs))
            << m_pedal->record().dump();
    }

    static int LogCount(const juce::String& text)
    {
        int n = 0;
        for (const auto& line : apptest::ReadLogLines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    static bool WaitForLog(const juce::String& text, int count = 1)
    {
        return qvtest::pumpUntil([&] { return LogCount(text) >= count; }, apptest::kEventWaitMs);
    }

    unsigned long Shown(const std::string& title) { return m_x.WaitForWindow(title, 0, m_app.Pid()); }

    // Closes the alert of that title the way a window manager's close button
    // does, and waits until it has gone.
    bool Close(const std::string& title)
    {
        const auto alert = m_x.WaitForWindow(title, apptest::kEventWaitMs, m_app.Pid());
        if (alert == 0)
            return false;
        qvtest::pumpFor(1000); // past the alert's arming
        m_x.RequestClose(alert);
        return qvtest::pumpUntil([&] { return m_x.FindWindows(title, m_app.Pid()).empty(); }, apptest::kEventWaitMs);
    }

    // A press on a row of the library, moves with the button held, a release
    // on a device row: a drag as the window system delivers it.
    void Drag(juce::Point<int> from, juce::Point<int> to)
    {
        ASSERT_TRUE(apptest::Drag(m_main, from, to));
        m_x.ParkPointer();
    }

    void DoubleClick(juce::Point<int> at)
    {
        ASSERT_TRUE(apptest::Xdotool("mousemove --window " + std::to_string(m_main) + " " + std::to_string(at.x) + " "
                                     + std::to_string(at.y) + " click --repeat 2 --delay 80 1"));
        m_x.ParkPointer();
    }

    // Double-clicks the row, empties the rename dialog's field, types `name`
    // and Return.
    void RenameWithKeys(int row, const std::string& name)
    {
        DoubleClick(ComputerRow(row));
        const auto dialog = m_x.WaitForWindow("Rename Preset", apptest::kEventWaitMs, m_app.Pid());
        ASSERT_NE(dialog, 0u) << "no rename dialog";
        const auto id = std::to_string(dialog);
        // A click into the name field (the widest black run of the dialog's
        // picture, once it is drawn: the field's top edge; a little below it),
        // then the keys.
        juce::Point<int> field;
        ASSERT_TRUE(qvtest::pumpUntil(
            [&] {
                const auto image = m_x.Capture(dialog);
                int widest = 0;
                for (int y = 0; y < image.getHeight(); ++y)
                {
                    int run = 0;
                    for (int x = 0; x < image.getWidth(); ++x)
                    {
                        run = image.getPixelAt(x, y).getARGB() == 0xFF000000 ? run + 1 : 0;
                        if (run > widest && run > image.getWidth() / 2)
                        {
                            widest = run;
                            field = { x - run / 2, y };
                        }
                    }
                }
                return widest > 0;
            },
            apptest::kEventWaitMs));
        ASSERT_TRUE(apptest::Xdotool("mousemove --window " + id + " " + std::to_string(field.x) + " "
                                     + std::to_string(field.y + 4) + " click 1"));
        ASSERT_TRUE(apptest::Xdotool("key --window " + id + " --delay 60 ctrl+a BackSpace"));
        if (!name.empty())
        {
            ASSERT_TRUE(m_x.TypeText(dialog, name));
        }
        ASSERT_TRUE(apptest::Xdotool("key --window " + id + " Return"));
        ASSERT_TRUE(qvtest::pumpUntil([&] { return m_x.FindWindows("Rename Preset", m_app.Pid()).empty(); },
                                      apptest::kEventWaitMs));
    }

    // File name -> size, for every file of the library (hidden ones too).
    std::map<juce::String, juce::int64> LibraryFiles() const
    {
        std::map<juce::String, juce::int64> files;
        for (const auto& entry : juce::RangedDirectoryIterator(m_library, false, "*", juce::File::findFiles))
            files[entry.getFile().getFileName()] = entry.getFile().getSize();
        return files;
    }

    apptest::PrivateDisplay m_display;
    qvtest::TempFolder m_runtime { "qvtest-runtime" };
    qvtest::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    apptest::X11Probe m_x;
    qvtest::TempFolder m_root { "qvtest-devroot" };
    qvtest::ScopedEnv m_rootEnv { "QV_DEVICE_ROOT", m_root.path() };
    fakeusb::FakeUsbTree m_tree { m_root.file() };
    std::unique_ptr<qvsim::PedalSim> m_pedal;
    apptest::AppProcess m_app;
    unsigned long m_main = 0;
    juce::File m_library;
};

// A truncated, a junk and a 100 MB file beside a good one: listed by file name
// as unreadable and said once; dragged onto 01C nothing is asked or sent; a
// double click refuses their rename. The good one's rename with an empty name
// and with a name of path parts is refused, with no hidden file and no file lost.
TEST_F(LibraryProcessTest, FilesThatHoldNoPresetAreSaidOnceAndNeverSentOrRenamed)
{
    ASSERT_TRUE(presettest::WritePresetFile(m_library.getChildFile("Good.pst"), "Good One", 5));
    const auto unreadable = presettest::WriteUnreadablePresetFiles(m_library);
    ASSERT_FALSE(unreadable.empty());
    const auto files = LibraryFiles();
    ASSERT_NO_FATAL_FAILURE(StartToolWithPedal());
    const auto slot2 = m_pedal->presetImage(2);

    // Said once, with every file and why.
    ASSERT_TRUE(WaitForLog("Preset files not read: "));
    const auto notice = apptest::LogFile()
                            .loadFileAsString()
                            .fromFirstOccurrenceOf("Preset files not read: ", false, false)
                            .upToFirstOccurrenceOf("\n", false, false);
    for (const auto& [file, why] : unreadable)
        EXPECT_TRUE(notice.contains(file + ": " + why)) << notice;
    ASSERT_TRUE(Close("Preset files not read"));

    // The rows: the three unreadable files first (no name), then "Good One".
    // Each dragged onto 01C: no question, nothing sent.
    for (int row = 0; row < 3; ++row)
    {
        ASSERT_NO_FATAL_FAILURE(Drag(ComputerRow(row), DeviceRow(2)));
        qvtest::pumpFor(1500);
        EXPECT_EQ(Shown("Replace preset?"), 0u) << "row " << row;
    }
    // The same drag of the good row does ask (and is cancelled).
    ASSERT_NO_FATAL_FAILURE(Drag(ComputerRow(3), DeviceRow(2)));
    ASSERT_TRUE(Close("Replace preset?")) << "the drag of a good row never asked";

    // A double click on an unreadable row: the rename is refused and said.
    DoubleClick(ComputerRow(0));
    ASSERT_TRUE(Close("Preset not renamed"));
    EXPECT_EQ(Shown("Rename Preset"), 0u);
    EXPECT_EQ(LogCount("Not renamed: Huge.pst could not be read (too large (104857600 bytes))."), 1);

    // The good one with an empty name, and with a name of path parts (the
    // field keeps "....evil" of it): refused.
    ASSERT_NO_FATAL_FAILURE(RenameWithKeys(3, ""));
    ASSERT_TRUE(Close("Preset not renamed"));
    EXPECT_EQ(LogCount("Name refused: A preset needs a name."), 1);
    ASSERT_NO_FATAL_FAILURE(RenameWithKeys(3, "../../e\"v/i\\l"));
    ASSERT_TRUE(Close("Preset not renamed"));
    EXPECT_EQ(LogCount("Name refused: A preset name can't begin with a dot"), 1);
    EXPECT_EQ(LibraryFiles(), files);

    // A rename that is taken fills the list again: the files are not said again.
    ASSERT_NO_FATAL_FAILURE(RenameWithKeys(3, "Good Two"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_library.getChildFile("Good Two.pst").existsAsFile(); },
                                  apptest::kEventWaitMs));
    ASSERT_TRUE(WaitForLog("Saved: Good Two.pst"));
    qvtest::pumpFor(1500);
    EXPECT_FALSE(m_library.getChildFile("Good.pst").exists());
    EXPECT_EQ(Shown("Preset files not read"), 0u);
    EXPECT_EQ(LogCount("Preset files not read: "), 1);

    // Nothing reached the pedal but the read.
    const auto commands = m_pedal->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "StPrst"), 0) << m_pedal->record().dump();
    EXPECT_EQ(m_pedal->presetImage(2), slot2);
    for (const auto& [file, why] : unreadable)
        EXPECT_EQ(m_library.getChildFile(file).getSize(), files.at(file)) << file;

    m_x.RequestClose(m_main);
    EXPECT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0);
}

// A library file cut short after the list was filled, dropped on a slot: the
// window says it could not be read and nothing was sent, whole and clear of
// the logo, and still says it seconds later (the idle line does not take its
// place) until the user acts again.
TEST_F(LibraryProcessTest, WhatADropCouldNotDoStaysSaidWhole)
{
    const auto good = m_library.getChildFile("Good.pst");
    ASSERT_TRUE(presettest::WritePresetFile(good, "Good One", 5));
    ASSERT_NO_FATAL_FAILURE(StartToolWithPedal());
    const auto bytes = qvtest::readBytes(good);
    ASSERT_TRUE(good.replaceWithData(bytes.getData(), 30));

    ASSERT_NO_FATAL_FAILURE(Drag(ComputerRow(0), DeviceRow(2)));
    ASSERT_TRUE(WaitForLog("Good.pst could not be read (too short (30 bytes)); nothing was sent."));
    const juce::uint32 statusRed = 0xFF3F3F;
    const auto shown = [&] {
        return m_x.CountColour(m_main, ViewRegions::StatusLine(576, 480), statusRed) > 20
               && m_x.CountColour(m_main, ViewRegions::Logo(480), statusRed) == 0;
    };
    ASSERT_TRUE(qvtest::pumpUntil(shown, 20000)) << "not said whole: under the logo "
                                                 << m_x.CountColour(m_main, ViewRegions::Logo(480), statusRed);
    qvtest::pumpFor(3000);
    EXPECT_TRUE(shown()) << "replaced within seconds";
    EXPECT_EQ(Shown("Replace preset?"), 0u);

    // A click of the user's on the window's background: the message may go.
    ASSERT_TRUE(apptest::Xdotool("mousemove --window " + std::to_string(m_main) + " 290 400 click 1"));
    m_x.ParkPointer();
    EXPECT_TRUE(qvtest::pumpUntil(
        [&] { return m_x.CountColour(m_main, ViewRegions::StatusLine(576, 480), statusRed) == 0; },
        apptest::kEventWaitMs))
        << "said for ever";
    const auto commands = m_pedal->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "StPrst"), 0) << m_pedal->record().dump();
}

// The screen rectangle of a window, as xdotool reports it (empty when unknown).
juce::Rectangle<int> ScreenBounds(unsigned long window)
{
    const std::string command = "timeout 30 xdotool getwindowgeometry --shell " + std::to_string(window);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr)
        return {};
    std::map<std::string, int> values;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe.get()) != nullptr)
    {
        const juce::String text(line);
        values[text.upToFirstOccurrenceOf("=", false, false).trim().toStdString()] =
            text.fromFirstOccurrenceOf("=", false, false).trim().getIntValue();
    }
    return { values["X"], values["Y"], values["WIDTH"], values["HEIGHT"] };
}

// Three hundred files that hold no preset: one alert, on the screen, that
// names a few and counts the rest. Cleaned one by one with the list's
// Delete, the files already said bring no alert again; a new one does.
TEST_F(LibraryProcessTest, ManyUnreadableFilesAreSaidOnceInAnAlertOnTheScreen)
{
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(m_library.getChildFile("Bad " + juce::String(i).paddedLeft('0', 3) + ".pst")
                        .replaceWithText("not a preset"));
    ASSERT_NO_FATAL_FAILURE(StartToolWithPedal());

    const auto alert = m_x.WaitForWindow("Preset files not read", apptest::kEventWaitMs, m_app.Pid());
    ASSERT_NE(alert, 0u);
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !ScreenBounds(alert).isEmpty(); }, apptest::kEventWaitMs));
    const auto bounds = ScreenBounds(alert);
    const juce::Rectangle<int> screen { 0, 0, 1280, 1024 };
    EXPECT_TRUE(screen.contains(bounds)) << bounds.toString();
    EXPECT_LT(bounds.getHeight(), 480) << "a list of every file: " << bounds.toString();
    EXPECT_EQ(LogCount("Preset files not read: "), 1);
    ASSERT_TRUE(Close("Preset files not read"));

    // Deleted one by one (the list's popup menu, Delete, OK): no alert again.
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const auto file = m_library.getChildFile("Bad " + juce::String(i).paddedLeft('0', 3) + ".pst");
        const auto row = ComputerRow(0);
        // The last menu gone, a new one opened on the row and shown a moment
        // (so that it has the keys), then its second item.
        ASSERT_TRUE(qvtest::pumpUntil([&] { return m_x.FindWindows("menu", m_app.Pid()).empty(); },
                                      apptest::kEventWaitMs));
        ASSERT_TRUE(apptest::Xdotool("mousemove --window " + std::to_string(m_main) + " " + std::to_string(row.x) + " "
                                     + std::to_string(row.y) + " click 3"));
        const auto menu = m_x.WaitForWindow("menu", apptest::kEventWaitMs, m_app.Pid());
        ASSERT_NE(menu, 0u) << "no menu";
        // "Delete", the second of its two items: a click in its lower half.
        juce::Rectangle<int> menuBounds;
        ASSERT_TRUE(qvtest::pumpUntil([&] { return !(menuBounds = ScreenBounds(menu)).isEmpty(); },
                                      apptest::kEventWaitMs));
        qvtest::pumpFor(500);
        ASSERT_TRUE(apptest::Xdotool("mousemove " + std::to_string(menuBounds.getCentreX()) + " "
                                     + std::to_string(menuBounds.getY() + menuBounds.getHeight() * 3 / 4)
                                     + " click 1"));
        const auto confirm = m_x.WaitForWindow("Delete preset?", apptest::kEventWaitMs, m_app.Pid());
        ASSERT_NE(confirm, 0u);
        // Return until it is taken (a Return before the alert is armed is not).
        ASSERT_TRUE(qvtest::pumpUntil(
            [&] {
                if (m_x.FindWindows("Delete preset?", m_app.Pid()).empty())
                    return true;
                qvtest::pumpFor(500);
                apptest::Xdotool("key --window " + std::to_string(confirm) + " Return");
                return false;
            },
            apptest::kEventWaitMs));
        ASSERT_TRUE(qvtest::pumpUntil([&] { return !file.exists(); }, apptest::kEventWaitMs))
            << "not deleted: " << apptest::LogFile().loadFileAsString().getLastCharacters(1500);
        qvtest::pumpFor(1500);
        EXPECT_EQ(Shown("Preset files not read"), 0u) << "said again";
        EXPECT_EQ(LogCount("Preset files not read: "), 1);
        m_x.ParkPointer();
    }
}
} // namespace
