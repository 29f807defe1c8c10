// The two preset lists of the main window: the list model (labels, events) and
// the main component's handling of the lists' events and of a drop, against a
// simulated pedal. The lists are driven through the model's event interface;
// one test drags with the mouse through a real window.
#include "ViewFixture.h"
#include "app/PresetListTooltips.h"
#include "engine/PresetTransferStates.h"
#include "fakeusb/FakeUsbTree.h"
#include "presets/PresetTestSupport.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"

#include <deque>

namespace
{
using Image = std::vector<uint8_t>;

// Builds a single left-or-right click at (5, 5) inside the component, with the given modifier
// keys, a click count of one and the current time for both press and event. This lets the list
// model's mouse callbacks be called directly, with no window or peer.
juce::MouseEvent ClickOn(juce::Component& component, juce::ModifierKeys mods)
{
    const juce::Point<float> p(5.0f, 5.0f);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, now, p, now, 1, false);
}

// Right button held. The model reports this as a popup click, as it does a control-click with the
// left button.
const auto kPopupMods = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);

// Main component whose preset menus and error messages are recorded instead of shown, so a test
// can script which menu item is picked and read what was offered or reported.
class ListView : public apptest::TestMainComponent
{
public:
    // Records the menu's item texts joined by commas, one entry per menu shown. It then answers
    // with the next scripted choice, or 0 when none is queued, so an unscripted menu picks
    // nothing. The tests pick 1 for Rename and 4 for Delete.
    int ShowPresetMenu(juce::PopupMenu& menu) override
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            items.add(it.getItem().text);
        menus.add(items.joinIntoString(","));
        if (choices.empty())
            return 0;
        const int choice = choices.front();
        choices.pop_front();
        return choice;
    }

    // Error messages are collected, not shown. Tests that expect a failed read wait for this list
    // to become non-empty.
    void ErrorMessage(juce::String, juce::String message, bool) override { errors.add(message); }

    // One entry is taken from the front for each menu shown.
    std::deque<int> choices;
    juce::StringArray menus;
    juce::StringArray errors;
};

// Before any rows are set, the model shows a single "Empty" row.
TEST(PresetListModel, LabelsRowsFromZeroTo127AndOnlyWithTwoRowsOrMore)
{
    PresetListModel model;
    EXPECT_EQ(model.getNumRows(), 1);
    EXPECT_EQ(model.RowText(0), "Empty");

    juce::StringArray rows;
    for (int i = 0; i < 128; ++i)
        rows.add("P" + juce::String(i));
    model.SetRows(rows);
    struct Case
    {
        int row;
        const char* text;
    };
    // Each label is a two-digit bank and a letter: row / 4 + 1 gives the bank and row % 4 gives A
    // to D. For example, row 35 gives 35 / 4 = 8, so bank 09, and 35 % 4 = 3, so D, giving "09D".
    // Row 127 gives "32D".
    for (const auto& c : { Case { 0, "01A P0" }, Case { 3, "01D P3" }, Case { 35, "09D P35" }, Case { 36, "10A P36" },
                           Case { 127, "32D P127" } })
        EXPECT_EQ(model.RowText(c.row), c.text);

    // Plain rows drop the bank label and show the text alone.
    model.SetPlainRows(true);
    EXPECT_EQ(model.RowText(127), "P127");
}

// A library row of a file that holds no preset keeps its mark whole however
// long the file's name; other rows are left to the list's own ellipsis.
TEST(PresetListModel, TheUnreadableMarkIsShownWholeAfterALongName)
{
    // Bold monospaced font at 11.2, against which widths are measured.
    const juce::Font font(juce::Font::getDefaultMonospacedFontName(), 11.2f, juce::Font::bold);
    constexpr int width = 150; // about a row of the library list
    struct Case
    {
        const char* what;
        juce::String text;
        bool shortened;
    };
    // The expected outcome of each case: the short marked name fits. The longer marked names must
    // be cut before the mark. The 40-character row carries no mark and is returned as it is, even
    // if it is wider than the list.
    const Case cases[] = {
        { "short", juce::String("Bad.pst") + kUnreadableFileMark, false },
        { "a longer name", juce::String("GlassMoorAmbience.pst") + kUnreadableFileMark, true },
        { "200 characters", juce::String::repeatedString("n", 196) + ".pst" + kUnreadableFileMark, true },
        { "a readable preset", juce::String::repeatedString("n", 40), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The fitted text must differ from the input exactly when the case expects shortening.
        const auto shown = PresetListModel::FittedRowText(c.text, font, width);
        EXPECT_EQ(shown != c.text, c.shortened) << shown;
        // Marked rows must end with the whole mark, fit the width and keep the first three
        // characters of the name.
        if (c.text.endsWith(kUnreadableFileMark))
        {
            EXPECT_TRUE(shown.endsWith(kUnreadableFileMark)) << shown;
            EXPECT_LE(font.getStringWidthFloat(shown), static_cast<float>(width)) << shown;
            EXPECT_TRUE(shown.startsWith(c.text.substring(0, 3))) << "the name's beginning";
        }
    }
}

// Each mouse action is stored as one pending event. Taking it clears it, so a second take gives no
// event.
TEST(PresetListModel, MouseActionsBecomeEventsThatAreTakenOnce)
{
    juce::Component list;
    PresetListModel model;
    int broadcasts = 0;
    struct Counter : juce::ChangeListener
    {
        int& n;
        explicit Counter(int& count) : n(count) {}
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++n; }
    } counter(broadcasts);
    model.addChangeListener(&counter);

    model.listBoxItemClicked(0, ClickOn(list, kPopupMods));
    EXPECT_EQ(model.TakeLastEvent(), kPresetListPopupClick);
    EXPECT_EQ(model.TakeLastEvent(), kPresetListNoEvent);
    model.listBoxItemClicked(0, ClickOn(list, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier
                                                                 | juce::ModifierKeys::leftButtonModifier)));
    EXPECT_EQ(model.TakeLastEvent(), kPresetListPopupClick) << "control-click is a popup click";
    model.listBoxItemClicked(0, ClickOn(list, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    EXPECT_EQ(model.TakeLastEvent(), kPresetListClick);
    model.listBoxItemDoubleClicked(0, ClickOn(list, {}));
    EXPECT_EQ(model.TakeLastEvent(), kPresetListDoubleClick);
    model.selectedRowsChanged(0);
    EXPECT_EQ(model.TakeLastEvent(), kPresetListSelectionChanged);
    // Starting a drag yields no drag description, so the framework's own drag never begins. The
    // model records a drag event for the main component instead.
    EXPECT_TRUE(model.getDragSourceDescription({}).isVoid()) << "no framework drag may start";
    EXPECT_EQ(model.TakeLastEvent(), kPresetListDrag);

    // Change messages arrive through the message loop, so it is pumped until the listener has
    // counted at least one.
    qvtest::pumpUntil([&] { return broadcasts > 0; }, 2000);
    EXPECT_GE(broadcasts, 1);
    model.removeChangeListener(&counter);
}

// Each test gets a fake USB tree under the device root and a simulated Veloran that is not yet
// plugged. The preset bank is given scripted dialogs that record questions and supply names.
class PresetListTest : public apptest::ViewTestOf<ListView>
{
protected:
    void SetUp() override
    {
        ViewTestOf::SetUp();
        view = m_view.get();
        m_tree = std::make_unique<fakeusb::FakeUsbTree>(m_deviceRoot.file());
        qvsim::PedalConfig config;
        config.model = DEVICE_VELORAN;
        pedal = std::make_unique<qvsim::PedalSim>(*m_tree, config);
        auto scripted = std::make_unique<presettest::ScriptedDialogs>();
        dialogs = scripted.get();
        view->GetPresetBank().SetDialogs(std::move(scripted));
    }

    // The base teardown runs first, and the simulated pedal is released after it.
    void TearDown() override
    {
        ViewTestOf::TearDown();
        pedal.reset();
    }

    // Drives the communication state machine by hand. Before each step it checks `done`, then
    // waits up to 20 ms for a serial reply and calls Step once. After `maxSteps` steps it checks
    // `done` one last time.
    bool StepUntil(const std::function<bool()>& done, int maxSteps = 4000)
    {
        for (int i = 0; i < maxSteps; ++i)
        {
            if (done())
                return true;
            qvtest::pumpUntil([this] { return view->HasSerialResponse(); }, 20);
            view->Step();
        }
        return done();
    }
    // True only when the current, previous and next states are idle or none, and the bank holds no
    // unsent change.
    bool Settled()
    {
        return view->m_nCommState == COMM_STATE_IDLE && view->m_nPrevCommState == COMM_STATE_IDLE
            && view->m_nNextCommState == -1 && !view->GetPresetBank().IsModified();
    }
    // Plugs the pedal and steps until every preset has been read and nothing is pending.
    bool Connect() { return pedal->plug() && StepUntil([this] { return view->m_bPresetsRead && Settled(); }); }
    // Lets the lists' change messages arrive.
    void Deliver() { qvtest::pumpFor(50); }

    // Scrolls the row into view first, so its rectangle is a visible one. The row's centre,
    // relative to the list, is then offset by the list's position to give a point in the view.
    juce::Point<int> RowCentre(juce::ListBox& list, int row)
    {
        list.scrollToEnsureRowIsOnscreen(row);
        const auto bounds = list.getRowPosition(row, true);
        return list.getBounds().getPosition() + bounds.getCentre();
    }
    // Records a drag position (screen coordinates) as the mouse handler does.
    void DragOver(juce::Point<int> local)
    {
        const auto screen = view->localPointToGlobal(local);
        view->m_nDragX = screen.x;
        view->m_nDragY = screen.y;
    }
    // Gives the row's text without its bank label. An unsent change shows here as a trailing "*".
    juce::String DeviceRow(int row) { return view->GetDevicePresetModel().GetRows()[row]; }

    std::unique_ptr<fakeusb::FakeUsbTree> m_tree;
    std::unique_ptr<qvsim::PedalSim> pedal;
    ListView* view = nullptr;
    presettest::ScriptedDialogs* dialogs = nullptr;
};

// Before a pedal has been read, a menu click and a double-click show no menu, fill no device rows
// and start no preset read.
TEST_F(PresetListTest, ListEventsBeforeTheReadAreIgnored)
{
    auto& computer = view->GetComputerPresetModel();
    computer.listBoxItemClicked(0, ClickOn(view->m_lstComputerPresets, kPopupMods));
    view->GetDevicePresetModel().listBoxItemDoubleClicked(0, ClickOn(view->m_lstDevicePresets, {}));
    Deliver();
    EXPECT_TRUE(view->menus.isEmpty());
    EXPECT_NE(view->GetDevicePresetModel().getNumRows(), 128);
    EXPECT_NE(view->m_nCommState, COMM_GET_PRESET);
}

TEST_F(PresetListTest, MenusDragsAndDropsChangeTheSlotsAndFilesTheyName)
{
    ASSERT_TRUE(Connect());
    auto& device = view->GetDevicePresetModel();
    auto& bank = view->GetPresetBank();
    ASSERT_EQ(device.getNumRows(), 128);
    EXPECT_EQ(device.RowText(0), "01A " + bank.GetSlot(0)->GetName());
    // A snapshot of every slot, updated by each step below and compared against the pedal after
    // each change.
    std::vector<Image> expected;
    for (int i = 0; i < 128; ++i)
        expected.push_back(pedal->presetImage(i));

    // Rename from the device list's menu: read again, renamed, sent.
    view->m_lstDevicePresets.selectRow(7);
    // Choice 1 is Rename, and the scripted dialog answers with the new name.
    view->choices = { 1 };
    dialogs->names = { "Menu Rename" };
    device.listBoxItemClicked(7, ClickOn(view->m_lstDevicePresets, kPopupMods));
    Deliver();
    // The device list's menu offers only Rename.
    EXPECT_EQ(view->menus.joinIntoString("|"), "Rename");
    // The name first appears with "*" while it is unsent, and loses the mark once the send has
    // settled.
    ASSERT_TRUE(StepUntil([&] { return DeviceRow(7) == "Menu Rename*"; }));
    ASSERT_TRUE(StepUntil([&] { return Settled(); }));
    EXPECT_EQ(DeviceRow(7), "Menu Rename");
    expected[7] = pedal->presetImage(7);

    // Device row 10 dragged onto row 4: a move.
    view->m_lstDevicePresets.selectRow(10);
    // The mouse is recorded over row 4 before the drag event, so when the event is delivered the
    // drop row is already known. The drop at the same point then moves the selected row 10.
    DragOver(RowCentre(view->m_lstDevicePresets, 4));
    device.getDragSourceDescription({});
    Deliver();
    view->DropPreset(RowCentre(view->m_lstDevicePresets, 4));
    ASSERT_TRUE(StepUntil([&] { return Settled(); }));
    // Moving row 10 onto row 4 rotates the range from row 4 to row 10 inclusive: the preset that
    // was at row 10 lands at row 4, and rows 4 to 9 each shift down one. For example, slot 5 now
    // holds what slot 4 held.
    std::rotate(expected.begin() + 4, expected.begin() + 10, expected.begin() + 11);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(pedal->presetImage(i), expected[static_cast<size_t>(i)]) << "slot " << i;

    // Device row 12 dropped on the computer list: exported to the library.
    const auto exportedName = bank.GetSlot(12)->GetName();
    view->m_lstDevicePresets.selectRow(12);
    DragOver(view->m_lstComputerPresets.getBounds().getCentre());
    device.getDragSourceDescription({});
    Deliver();
    view->DropPreset(view->m_lstComputerPresets.getBounds().getCentre());
    // The export is seen first as a new library row, then as a .pst file named after the preset.
    ASSERT_TRUE(StepUntil([&] { return view->GetComputerPresetModel().GetRows().contains(exportedName); }));
    ASSERT_TRUE(StepUntil([&] { return Settled(); }));
    EXPECT_TRUE(juce::File(view->m_strPresetFolder).getChildFile(exportedName + ".pst").existsAsFile());

    // The library preset dropped on device row 20: replaced and sent.
    auto& computer = view->GetComputerPresetModel();
    // The library row of the file just exported, which is dragged back onto the pedal.
    const int libraryRow = computer.GetRows().indexOf(exportedName);
    view->m_lstComputerPresets.selectRow(libraryRow);
    DragOver(RowCentre(view->m_lstDevicePresets, 20));
    computer.getDragSourceDescription({});
    Deliver();
    // Taken before the drop, since the drop gives slot 20 the imported name.
    const auto replacedName = bank.GetSlot(20)->GetName();
    view->DropPreset(RowCentre(view->m_lstDevicePresets, 20));
    // The import is confirmed through the scripted dialog, which recorded the question naming the
    // slot's old and new preset.
    EXPECT_TRUE(dialogs->asked.contains("import? " + replacedName + " <- " + exportedName));
    // The slot takes the new name at once and carries the unsent mark until it has been sent.
    EXPECT_EQ(DeviceRow(20), exportedName + "*");
    ASSERT_TRUE(StepUntil([&] { return Settled(); }));
    // Slot 20 now holds the same image as slot 12, the preset that was exported and brought back.
    expected[20] = expected[12];
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(pedal->presetImage(i), expected[static_cast<size_t>(i)]) << "slot " << i;

    // Rename and delete from the library's menu.
    view->m_lstComputerPresets.selectRow(libraryRow);
    view->choices = { 1 };
    dialogs->names = { "Library Name" };
    computer.listBoxItemClicked(libraryRow, ClickOn(view->m_lstComputerPresets, kPopupMods));
    Deliver();
    // The library menu offers Rename and Delete. The rename is visible at once, with no stepping,
    // because it only touches the file.
    EXPECT_EQ(view->menus[view->menus.size() - 1], "Rename,Delete");
    EXPECT_TRUE(computer.GetRows().contains("Library Name"));
    EXPECT_FALSE(computer.GetRows().contains(exportedName));
    view->m_lstComputerPresets.selectRow(computer.GetRows().indexOf("Library Name"));
    // Choice 4 is Delete. Afterwards no .pst file is left in the folder.
    view->choices = { 4 };
    computer.listBoxItemClicked(0, ClickOn(view->m_lstComputerPresets, kPopupMods));
    Deliver();
    EXPECT_FALSE(computer.GetRows().contains("Library Name"));
    EXPECT_TRUE(juce::File(view->m_strPresetFolder).findChildFiles(juce::File::findFiles, false, "*.pst").isEmpty());
    EXPECT_TRUE(pedal->violations().empty()) << pedal->record().dump();
}

TEST_F(PresetListTest, RowsThatAreNoSlotDoNothing)
{
    ASSERT_TRUE(Connect());
    auto& bank = view->GetPresetBank();
    // A library preset to drag.
    ASSERT_TRUE(bank.ExportSinglePreset(juce::File(view->m_strPresetFolder), *bank.GetSlot(3)));
    view->RefreshComputerPresetList(-2);
    // Baseline count of commands; none may be added below.
    const size_t commands = pedal->commands().size();

    // Dragged over the library only, then let go on the device list's edge:
    // no device row was ever under the mouse.
    view->m_lstComputerPresets.selectRow(0);
    DragOver(view->m_lstComputerPresets.getBounds().getCentre());
    view->GetComputerPresetModel().getDragSourceDescription({});
    Deliver();
    // Only the library lay under the recorded drag point, so no device drop row was ever chosen.
    ASSERT_EQ(view->m_nDropRow, -1);
    // Released on the device list's bottom-right corner, which is not a row.
    view->DropPreset(view->m_lstDevicePresets.getBounds().getBottomRight());

    // No row selected: the device list's double-click and menu have no slot.
    view->m_lstDevicePresets.deselectAllRows();
    Deliver();
    view->GetDevicePresetModel().listBoxItemDoubleClicked(0, ClickOn(view->m_lstDevicePresets, {}));
    Deliver();
    view->GetDevicePresetModel().listBoxItemClicked(0, ClickOn(view->m_lstDevicePresets, kPopupMods));
    Deliver();

    EXPECT_TRUE(dialogs->asked.isEmpty()) << dialogs->asked.joinIntoString("|");
    EXPECT_TRUE(view->menus.isEmpty());
    EXPECT_EQ(bank.CountSlotsToSend(), 0);
    EXPECT_FALSE(bank.IsModified());
    // Ten steps must leave the state idle and the pedal unasked.
    for (int i = 0; i < 10; ++i)
        view->Step();
    EXPECT_EQ(view->m_nCommState, COMM_STATE_IDLE);
    EXPECT_EQ(pedal->commands().size(), commands);
}

// Shows the view in a window of its own and drags device row `fromRow` onto
// `toRow` with the mouse, as the window system delivers it: a press, moves
// with the button held, a release.
void MouseDragDeviceRow(ListView& view, juce::Point<int> fromPoint, juce::Point<int> toPoint)
{
    view.setOpaque(true);
    // Needs a real peer, because the mouse events are fed through it as the window system would
    // feed them.
    view.addToDesktop(0);
    view.setVisible(true);
    auto* peer = view.getPeer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view.isShowing(); }, 20000));

    const auto from = fromPoint.toFloat();
    const auto to = toPoint.toFloat();
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    auto t = juce::Time::currentTimeMillis();
    // Each event is stamped 20 ms after the previous one and followed by 20 ms of pumping, so the
    // framework sees a timed sequence.
    const auto send = [&](juce::Point<float> p, juce::ModifierKeys mods) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                               juce::MouseInputSource::defaultPressure, 0.0f, t += 20);
        qvtest::pumpFor(20);
    };
    // A move with no button places the mouse at the start point. The next event, with the left
    // button held, is the press.
    send(from, {});
    send(from, left);
    // Ten moves along the straight line, at 10%, 20% and so on up to 100%, so the last move lands
    // exactly on the target.
    for (int i = 1; i <= 10; ++i)
        send(from + (to - from) * (static_cast<float>(i) / 10.0f), left);
    // While the button is held, a visual with the preset's name follows the mouse, and it is
    // hidden again on release.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return view.m_dragVisual.isVisible(); }, 10000))
        << "the dragged preset's name follows the mouse";
    send(to, {});
    EXPECT_FALSE(view.m_dragVisual.isVisible());
}

TEST_F(PresetListTest, RealMouseDragOfADeviceRowMovesThePreset)
{
    ASSERT_TRUE(Connect());
    const Image moved = pedal->presetImage(10);
    MouseDragDeviceRow(*view, RowCentre(view->m_lstDevicePresets, 10), RowCentre(view->m_lstDevicePresets, 4));
    // The drop leaves a move pending, which stepping carries out until it clears.
    ASSERT_TRUE(view->GetPresetTransfer().IsMovePending());
    ASSERT_TRUE(StepUntil([&] { return Settled() && !view->GetPresetTransfer().IsMovePending(); }));
    EXPECT_EQ(pedal->presetImage(4), moved);
    view->removeFromDesktop();
}
} // namespace

namespace
{
TEST_F(PresetListTest, MoveCutByAnUnplugLeavesThePresetOnASlot)
{
    // 01A dragged onto 01C (three records: 01A, 01B, 01C); the pedal leaves
    // at some point of the move and comes back 1.5 s later, perhaps leaving
    // once more during the read that follows. The same pedal gets the rest
    // of the move after its read; another pedal gets none of it.
    struct Case
    {
        const char* what;
        // The nth matching command is not answered; the simulated pedal unplugs at that moment
        // instead.
        const char* cutAt; // the pedal leaves instead of answering the nth of these
        int nth;
        // A second cut, at the given "Preset" request in the read after the replug. A value of 0
        // means no second cut.
        int secondCutAtPreset; // then again at this "Preset" request of the read after (0: no)
        bool samePedal;
        // How many of the move's three records the pedal has stored when it leaves. For example, a
        // cut at the second StPrst leaves one record stored.
        int storedBeforeCut;
    };
    const Case cases[] = {
        { "before the first record", "StPrst", 1, 0, true, 0 },
        { "after the first record", "StPrst", 2, 0, true, 1 },
        { "at the last record", "record", 3, 0, true, 2 },
        { "after the first record, and in the read after", "StPrst", 2, 60, true, 1 },
        { "after the first record, another pedal plugged in", "StPrst", 2, 0, false, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvsim::PedalConfig config;
        config.model = DEVICE_VELORAN;
        config.serialNumber = "QV-MOVE-1";
        // Each case starts from a fresh pedal with the same serial. The previous pedal is
        // unplugged first, and the view must see the device as gone.
        if (pedal->isPlugged())
        {
            pedal->unplug();
            ASSERT_TRUE(StepUntil([this] { return view->m_nDeviceIndex == DEVICE_NONE; }));
        }
        pedal = std::make_unique<qvsim::PedalSim>(*m_tree, config);
        ASSERT_TRUE(Connect());
        std::vector<Image> before;
        for (int i = 0; i < 128; ++i)
            before.push_back(pedal->presetImage(i));

        qvsim::PedalFaults faults;
        faults.unplug = qvsim::FaultRule::nth(c.cutAt, c.nth);
        // Only the same pedal comes back, after 1.5 s. Otherwise -1 is set, and a different pedal
        // is plugged in below.
        faults.replugAfterMs = c.samePedal ? 1500 : -1;
        pedal->setFaults(faults);
        MouseDragDeviceRow(*view, RowCentre(view->m_lstDevicePresets, 0), RowCentre(view->m_lstDevicePresets, 2));
        // The drag itself needs the window, but the rest of the case runs by stepping.
        view->removeFromDesktop();
        ASSERT_TRUE(view->GetPresetTransfer().IsMovePending());
        ASSERT_TRUE(StepUntil([&] { return !pedal->isPlugged(); }));
        // Confirms the cut struck at the intended point of the move.
        ASSERT_EQ(pedal->storedRecords(), c.storedBeforeCut);

        if (c.samePedal)
        {
            if (c.secondCutAtPreset > 0)
            {
                // The replug is waited for without stepping, so the second fault is set before the
                // read reaches the given "Preset" request.
                ASSERT_TRUE(qvtest::pumpUntil([&] { return pedal->isPlugged(); }, 10000));
                faults.unplug = qvsim::FaultRule::nth("Preset", c.secondCutAtPreset);
                pedal->setFaults(faults);
                ASSERT_TRUE(StepUntil([&] { return !pedal->isPlugged(); }));
            }
            // After the last return, the read and the rest of the move must finish on their own.
            ASSERT_TRUE(StepUntil([&] { return pedal->isPlugged() && view->m_bPresetsRead && Settled(); }))
                << pedal->record().dump();
            std::vector<Image> expected = before;
            // 01A moved onto 01C: old slots 1 and 2 move up to 0 and 1, and old slot 0 lands on 2,
            // whatever the cut point.
            std::rotate(expected.begin(), expected.begin() + 1, expected.begin() + 3);
            for (int i = 0; i < 128; ++i)
                EXPECT_EQ(pedal->presetImage(i), expected[static_cast<size_t>(i)]) << "slot " << i;
            // The list row for 01C agrees with the bank's slot name.
            EXPECT_EQ(DeviceRow(2), view->GetPresetBank().GetSlot(2)->GetName());
        }
        else
        {
            // The first pedal never comes back. A pedal with another serial and a reversed set of
            // presets is plugged in, and it must keep every preset and receive no StPrst at all.
            ASSERT_TRUE(StepUntil([this] { return view->m_nDeviceIndex == DEVICE_NONE; }));
            config.serialNumber = "QV-OTHER-2";
            pedal = std::make_unique<qvsim::PedalSim>(*m_tree, config);
            for (int i = 0; i < 128; ++i)
                pedal->setPresetImage(i, qvsim::defaultPresetImage(DEVICE_VELORAN, 127 - i));
            ASSERT_TRUE(Connect());
            for (int i = 0; i < 128; ++i)
                EXPECT_EQ(pedal->presetImage(i), qvsim::defaultPresetImage(DEVICE_VELORAN, 127 - i)) << "slot " << i;
            const auto commands = pedal->commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "StPrst"), 0);
        }
        EXPECT_TRUE(pedal->violations().empty()) << pedal->record().dump();
    }
}

TEST_F(PresetListTest, LibraryFilesCanBeRenamedAndDeletedAfterAFailedRead)
{
    qvsim::PedalFaults faults;
    // A bad checksum on slot 5 makes the read fail, so presets are never marked as read.
    faults.badChecksumSlot = 5;
    pedal->setFaults(faults);
    ASSERT_TRUE(pedal->plug());
    ASSERT_TRUE(StepUntil([this] { return !view->errors.isEmpty() && Settled(); }));
    ASSERT_FALSE(view->m_bPresetsRead);

    auto& bank = view->GetPresetBank();
    const juce::File folder(view->m_strPresetFolder);
    // A library of this one preset (an earlier test may have left others).
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.pst"))
        file.deleteFile();
    ASSERT_TRUE(bank.ExportSinglePreset(folder, *bank.GetSlot(3)));
    view->RefreshComputerPresetList(-2);
    auto& computer = view->GetComputerPresetModel();
    // The library lists exactly the one exported preset.
    ASSERT_EQ(computer.GetRows(), juce::StringArray(bank.GetSlot(3)->GetName()));

    view->m_lstComputerPresets.selectRow(0);
    view->choices = { 1 };
    dialogs->names = { "Kept Name" };
    computer.listBoxItemClicked(0, ClickOn(view->m_lstComputerPresets, kPopupMods));
    Deliver();
    EXPECT_EQ(view->menus.joinIntoString("|"), "Rename,Delete");
    EXPECT_EQ(computer.GetRows(), juce::StringArray("Kept Name"));
    EXPECT_TRUE(folder.getChildFile("Kept Name.pst").existsAsFile());

    view->m_lstComputerPresets.selectRow(0);
    view->choices = { 4 };
    computer.listBoxItemClicked(0, ClickOn(view->m_lstComputerPresets, kPopupMods));
    Deliver();
    EXPECT_TRUE(folder.findChildFiles(juce::File::findFiles, false, "*.pst").isEmpty());
    // Library renames and deletes send nothing, so the state stays idle.
    EXPECT_EQ(view->m_nCommState, COMM_STATE_IDLE) << "the library needs nothing of the pedal";
}

TEST_F(PresetListTest, LibraryFilesThatHoldNoPresetAreNeverDraggedOrRenamed)
{
    ASSERT_TRUE(Connect());
    const juce::File folder(view->m_strPresetFolder);
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.pst"))
        file.deleteFile();
    // Files with a .pst name that hold no preset. Their rows carry the unreadable mark after the
    // file name.
    const auto unreadable = presettest::WriteUnreadablePresetFiles(folder);
    ASSERT_FALSE(unreadable.empty());
    view->RefreshComputerPresetList(-2);
    auto& computer = view->GetComputerPresetModel();
    EXPECT_EQ(computer.GetRows().joinIntoString(","),
              "Huge.pst (unreadable),Junk.pst (unreadable),Trunc.pst (unreadable)");
    const auto commands = pedal->commands().size();
    const auto slotName = view->GetPresetBank().GetSlot(2)->GetName();

    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(row);
        dialogs->asked.clear();
        // Dragged onto 01C.
        view->m_lstComputerPresets.selectRow(row);
        DragOver(RowCentre(view->m_lstDevicePresets, 2));
        computer.getDragSourceDescription({});
        Deliver();
        // The drag source row stays -1 for these rows, so the following drop has nothing to place.
        EXPECT_EQ(view->m_nDragSourceRow, -1) << "no drag starts";
        view->DropPreset(RowCentre(view->m_lstDevicePresets, 2));
        // Double-clicked: the rename is refused.
        computer.listBoxItemDoubleClicked(row, ClickOn(view->m_lstComputerPresets, {}));
        Deliver();
        ASSERT_EQ(dialogs->asked.size(), 1) << dialogs->asked.joinIntoString("|");
        // The text before the first space is the file name without its mark.
        const auto file = computer.GetRows()[row].upToFirstOccurrenceOf(" ", false, false);
        // Exactly one question is recorded per row: the refusal of the rename. The drop asked
        // nothing.
        EXPECT_TRUE(dialogs->asked[0].startsWith("not renamed: " + file + " could not be read")) << dialogs->asked[0];
    }
    for (int i = 0; i < 20; ++i)
        view->Step();
    // After the steps, slot 2 keeps its name, nothing is queued or sent, all three files remain,
    // and Huge.pst keeps its full 100 × 1024 × 1024 = 104857600 bytes.
    EXPECT_EQ(DeviceRow(2), slotName);
    EXPECT_EQ(view->GetPresetBank().CountSlotsToSend(), 0);
    EXPECT_EQ(pedal->commands().size(), commands) << pedal->record().dump();
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*").size(), 3);
    EXPECT_EQ(folder.getChildFile("Huge.pst").getSize(), 100 * 1024 * 1024);
}

TEST_F(PresetListTest, ReadThatPassedOverASlotShowsTheOthersAndMarksIt)
{
    // Reads the preset name from bytes 2 to 17 of the image, stopping at the first zero, so a name
    // is at most 16 characters.
    const auto nameOf = [](const Image& image)
    {
        juce::String name;
        for (size_t i = 2; i < 18 && image[i] != 0; ++i)
            name += juce::String::charToString(static_cast<juce::juce_wchar>(image[i]));
        return name;
    };
    // The first, a middle and the last slot each fail in turn. Each case uses its own serial.
    for (const int bad : { 0, 5, 127 })
    {
        SCOPED_TRACE(bad);
        qvsim::PedalConfig config;
        config.model = DEVICE_VELORAN;
        config.serialNumber = "QV-UNREAD-" + std::to_string(bad);
        if (pedal->isPlugged())
        {
            pedal->unplug();
            ASSERT_TRUE(StepUntil([this] { return view->m_nDeviceIndex == DEVICE_NONE; }));
        }
        pedal = std::make_unique<qvsim::PedalSim>(*m_tree, config);
        qvsim::PedalFaults faults;
        faults.badChecksumSlot = bad;
        pedal->setFaults(faults);
        view->errors.clear();
        ASSERT_TRUE(pedal->plug());
        // The read reports an error but still settles, with all 128 rows filled.
        ASSERT_TRUE(StepUntil([this] { return !view->errors.isEmpty() && Settled(); }));

        auto& device = view->GetDevicePresetModel();
        ASSERT_EQ(device.getNumRows(), 128);
        for (int row = 0; row < 128; ++row)
            ASSERT_EQ(DeviceRow(row), row == bad ? juce::String(kUnreadPresetRow) : nameOf(pedal->presetImage(row)))
                << row;
        // Only the unread slot gets the placeholder row, and its label ends with " (not read)".
        EXPECT_TRUE(device.RowText(bad).endsWith(" (not read)")) << device.RowText(bad);

        // A read row can be renamed; the unread one is never written.
        const int other = (bad + 9) % 128;
        const Image unreadBefore = pedal->presetImage(bad);
        view->m_lstDevicePresets.selectRow(other);
        view->choices = { 1 };
        dialogs->names = { "Still Here" };
        device.listBoxItemClicked(other, ClickOn(view->m_lstDevicePresets, kPopupMods));
        Deliver();
        ASSERT_TRUE(StepUntil([&] { return DeviceRow(other) == "Still Here" && Settled(); }))
            << view->errors.joinIntoString("|");
        EXPECT_EQ(nameOf(pedal->presetImage(other)), "Still Here");
        // Renaming the other slot leaves the unread slot's image and row untouched.
        EXPECT_EQ(pedal->presetImage(bad), unreadBefore);
        EXPECT_EQ(DeviceRow(bad), kUnreadPresetRow);
        EXPECT_TRUE(pedal->violations().empty()) << pedal->record().dump();
    }
}

TEST_F(PresetListTest, ListTooltipsNameTheConnectedModel)
{
    // Before any connection, the tooltip names Veloran.
    EXPECT_EQ(view->GetDevicePresetModel().getTooltipForRow(0), PresetListTooltips::DeviceList("Veloran"));
    qvsim::PedalConfig config;
    config.model = DEVICE_LOW_TIDE;
    // The fixture's pedal was never plugged, so it is replaced without an unplug.
    pedal = std::make_unique<qvsim::PedalSim>(*m_tree, config);
    ASSERT_TRUE(Connect());

    EXPECT_EQ(view->GetDevicePresetModel().getTooltipForRow(5),
              "Presets on your Low Tide.\nDrag to reorder, or drag to the other list to backup.");
    EXPECT_EQ(view->m_lstDevicePresets.getTooltip(), PresetListTooltips::DeviceList("Low Tide"));
    EXPECT_EQ(view->GetComputerPresetModel().getTooltipForRow(0),
              "Presets backed-up on your computer.\nDrag to the other list to transfer preset to your Low Tide.");
    EXPECT_EQ(view->m_lstComputerPresets.getTooltip(), PresetListTooltips::ComputerList("Low Tide"));
}

TEST_F(PresetListTest, BackupAndRestoreTooltipsNameTheConnectedModel)
{
    struct Case
    {
        int model;
        const char* backup;
        const char* restore;
    };
    const Case cases[] = {
        { DEVICE_GLASS_MOOR, "Backup all presets from your Glass Moor.",
          "Restore presets to your Glass Moor from an existing backup." },
        { DEVICE_LOW_TIDE, "Backup all presets from your Low Tide.",
          "Restore presets to your Low Tide from an existing backup." },
        { DEVICE_VELORAN, "Backup all presets from your Veloran.",
          "Restore presets to your Veloran from an existing backup." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model);
        if (pedal->isPlugged())
        {
            pedal->unplug();
            ASSERT_TRUE(StepUntil([this] { return view->m_nDeviceIndex == DEVICE_NONE; }));
        }
        qvsim::PedalConfig config;
        config.model = c.model;
        // Each model gets its own serial. The previous pedal is unplugged first, and the view must
        // see it go.
        config.serialNumber = "QV-TIP-" + std::to_string(c.model);
        pedal = std::make_unique<qvsim::PedalSim>(*m_tree, config);
        ASSERT_TRUE(Connect());
        ASSERT_EQ(view->m_nDeviceIndex, c.model);
        EXPECT_EQ(view->m_btnPresetsBackup->getTooltip(), c.backup);
        EXPECT_EQ(view->m_btnPresetsRestore->getTooltip(), c.restore);
    }
}

// A read that passed over a slot leaves BACKUP off, its tooltip saying why;
// a later read of every preset turns it on again with its own tooltip.
TEST_F(PresetListTest, BackupIsOffAndSaysWhyWhileAPresetCouldNotBeRead)
{
    qvsim::PedalFaults faults;
    // Zero-based slot 40 appears in the tooltip as preset 41 and "11A": 40 / 4 = 10 gives bank 11,
    // and 40 % 4 = 0 gives A.
    faults.badChecksumSlot = 40;
    pedal->setFaults(faults);
    ASSERT_TRUE(pedal->plug());
    ASSERT_TRUE(StepUntil([this] { return !view->errors.isEmpty() && Settled(); }));
    EXPECT_FALSE(view->m_btnPresetsBackup->isEnabled());
    EXPECT_EQ(view->m_btnPresetsBackup->getTooltip(),
              "Preset 41 (11A) could not be read from the pedal, so a backup would not be whole.\n"
              "REFRESH reads the presets again.");
    // REFRESH stays available as the way to read again.
    EXPECT_TRUE(view->m_btnPresetsRefresh->isEnabled());

    // Without faults, a fresh read reads every slot, and BACKUP returns with its normal tooltip.
    pedal->setFaults({});
    view->RefreshPresets();
    ASSERT_TRUE(StepUntil([this] { return view->m_bPresetsRead && Settled(); }));
    EXPECT_TRUE(view->m_btnPresetsBackup->isEnabled());
    EXPECT_EQ(view->m_btnPresetsBackup->getTooltip(), "Backup all presets from your Veloran.");
}

TEST_F(PresetListTest, RowsAreDimWhileTheListsAreDisabled)
{
    ASSERT_TRUE(Connect());
    auto& device = view->GetDevicePresetModel();
    auto& computer = view->GetComputerPresetModel();
    EXPECT_TRUE(device.IsBrightText());
    EXPECT_TRUE(computer.IsBrightText());

    // A send walk: the lists take no clicks, and look it.
    view->GetPresetBank().GetSlot(9)->SetName("Dimmed");
    ASSERT_TRUE(StepUntil(
        [this] { return view->m_nCommState == COMM_SET_PRESET || view->m_nCommState == COMM_SET_PRESET_SEND; }));
    // One more step past entering the send state, after which the lists are disabled and both
    // models draw dim text.
    view->Step();
    EXPECT_FALSE(view->m_lstDevicePresets.isEnabled());
    EXPECT_FALSE(device.IsBrightText());
    EXPECT_FALSE(computer.IsBrightText());

    // The row's text is drawn darker.
    const auto paintRow = [&](bool bright)
    {
        device.SetBrightText(bright);
        juce::Image image(juce::Image::RGB, 200, 14, true);
        juce::Graphics g(image);
        device.paintListBoxItem(0, g, 200, 14, false);
        float brightness = 0.0f;
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 14; ++y)
                brightness = juce::jmax(brightness, image.getPixelAt(x, y).getBrightness());
        return brightness;
    };
    // Dim text must stay below three quarters of the bright text's brightness.
    EXPECT_LT(paintRow(false), paintRow(true) * 0.75f);

    // Once the send settles, the list is enabled and the text is bright again.
    ASSERT_TRUE(StepUntil([this] { return Settled(); }));
    EXPECT_TRUE(view->m_lstDevicePresets.isEnabled());
    EXPECT_TRUE(device.IsBrightText());
    EXPECT_TRUE(computer.IsBrightText());
}
} // namespace
