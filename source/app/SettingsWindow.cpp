/*
 * Builds and runs the settings panel: the constructor makes the buttons and combo boxes from the
 * kButtons and kCombos tables, then binds them with captions and feature ids into m_rows, whose
 * index is also the layout's row index. Layout, placement and painting each recompute which rows
 * the connected pedal supports through IsRowShown and SettingsLayout, so paint places the controls
 * again every time. A combo change goes through comboBoxChanged to the owner's settings chain. The
 * chain's replies come back through ShowItemId, ShowOutOfRange and ShowChangeNote, which keep two
 * per-setting maps that decide each box's placeholder text and each caption's note.
 */
#include "app/SettingsWindow.h"

#include "app/ChoiceTables.h"
#include "app/MainComponent.h"
#include "app/TextButtons.h"
#include "app/ThemeColours.h"
#include "support/AlertGuard.h"
#include "support/VersionNumber.h"

#include <QvBinaryData.h>

namespace
{
// One button to make: the member that owns it, its component name, its text and its tooltip; the
// constructor and destructor reach the member through the pointer-to-member.
struct ButtonSpec
{
    std::unique_ptr<juce::TextButton> SettingsWindow::*member;
    const char* name;
    const char* text;
    const char* tooltip;
};

// In the order they are created.
const ButtonSpec kButtons[] = {
    { &SettingsWindow::m_btnClose, "m_btnClose", "CLOSE", "Close the Settings window." },
    { &SettingsWindow::m_btnResetIgnored, "m_btnResetIgnored", "Reset Skipped Updates", "Reset skipped updates." },
    { &SettingsWindow::m_btnAbout, "m_btnAbout", "ABOUT", "About this application." },
    { &SettingsWindow::m_btnPresetsFactory, "m_btnPresetsFactory", "RESET",
      "Reset all device settings back to their factory defaults." },
    { &SettingsWindow::m_btnSetUserDir, "m_btnSetUserDir", "CHANGE", "Set the default user directory." },
};

// One combo box: its owning member, component name, tooltip, and the setting id that ChoiceTables
// fills it from and that ComboFor and SettingFor map to and from.
struct ComboSpec
{
    std::unique_ptr<juce::ComboBox> SettingsWindow::*member;
    const char* name;
    const char* tooltip;
    int setting;
};

// In the order they are created.
const ComboSpec kCombos[] = {
    { &SettingsWindow::m_cbxBpmMode, "m_cbxBpmMode", "Sets the tempo mode.", SETTING_BPM_MODE },
    { &SettingsWindow::m_cbxDryKill, "m_cbxDryKill", "Sets the Dry Kill mode.", SETTING_DRY_KILL },
    { &SettingsWindow::m_cbxPingPong, "m_cbxPingPong", "Sets the Ping Pong delay mode.", SETTING_PING_PONG },
    { &SettingsWindow::m_cbxMidiChannel, "m_cbxMidiChannel", "Sets the MIDI channel that your Veloran responds to.",
      SETTING_MIDI_CHANNEL },
};

const auto kBlack = juce::Colour(0xFF000000);
// A row whose change did not take: its caption says so in this colour.
const auto kNoteRed = juce::Colour(0xFFC00000);

// "not made" -> "Not made"
juce::String Capitalised(const juce::String& text)
{
    // Only the first character is raised, and an empty note stays empty, which leaves the box's
    // placeholder blank.
    return text.substring(0, 1).toUpperCase() + text.substring(1);
}
} // namespace

juce::Colour SettingsWindow::TitleColour()
{
    // The no-pedal theme's text colour is a light grey made for the dark main
    // window; on the panel's light ground the title is black, as the panel's
    // other texts are.
    const auto colour = Theme::Colour(1);
    return colour == Theme::TableColour(0, 1) ? kBlack : colour;
}

SettingsWindow::SettingsWindow(MainComponent& owner) : m_owner(owner)
{
    // JUCE gives nullptr when the image data can't be read; paint then draws only the frame and
    // the texts.
    m_background = juce::Drawable::createFromImageData(QvBinaryData::background_png, QvBinaryData::background_pngSize);

    // Each button lands in its member through the pointer-to-member; the rows below take these
    // pointers, so the rows must be built after both loops.
    for (const auto& spec : kButtons)
        this->*(spec.member) = MakeTextButton(*this, *this, spec.name, spec.text, spec.tooltip);

    for (const auto& spec : kCombos)
    {
        auto& box = this->*(spec.member);
        box = std::make_unique<juce::ComboBox>(spec.name);
        box->getProperties().set("fontSize", 10.0);
        addAndMakeVisible(*box);
        box->addListener(this);
        box->setEditableText(false);
        box->setJustificationType(juce::Justification::centred);
        // Empty at first; ShowPlaceholder later puts in an out-of-range value or a change note.
        box->setTextWhenNothingSelected({});
        box->setTextWhenNoChoicesAvailable("(no choices)");
        box->setTooltip(spec.tooltip);
        // JUCE keeps item id 0 for "nothing selected", which GetShownItemId and ShowOutOfRange
        // rely on.
        for (const auto& item : ChoiceTables::ItemsFor(spec.setting))
            box->addItem(item.text, item.id);
    }

    // The row order here is the layout's row order. PlaceControls reads row 0's bounds for the
    // width of Reset Skipped Updates, and rows 6 and 7 for ABOUT and CLOSE, so moving an entry
    // moves those buttons. Bounds of X -20 and width 130 become a control at x 55 that is 130 wide
    // once PlaceControls adds its 75-pixel offset.
    const SettingsRow rows[kRowCount] = {
        { m_btnSetUserDir.get(), SETTING_USER_DIRECTORY, "User Directory", { -20.0f, 0.0f, 130.0f, 0.0f } },
        { m_cbxMidiChannel.get(), SETTING_MIDI_CHANNEL, "Midi Channel", { -20.0f, 0.0f, 130.0f, 0.0f } },
        { m_cbxBpmMode.get(), SETTING_BPM_MODE, "Tempo Display", { -20.0f, 0.0f, 130.0f, 0.0f } },
        { m_cbxDryKill.get(), SETTING_DRY_KILL, "Dry Kill Mode", { -20.0f, 0.0f, 130.0f, 0.0f } },
        { m_cbxPingPong.get(), SETTING_PING_PONG, "Ping Pong Mode", { -20.0f, 0.0f, 130.0f, 0.0f } },
        { m_btnPresetsFactory.get(), SETTING_FACTORY_RESET, "Factory Reset", { -20.0f, 0.0f, 130.0f, 0.0f } },
        { m_btnAbout.get(), -1, {}, { 0.0f, 0.0f, 90.0f, 0.0f } },
        { m_btnClose.get(), -1, {}, { 0.0f, 0.0f, 90.0f, 0.0f } },
    };
    // m_rows keeps plain pointers to the controls; the unique_ptr members still own them.
    for (int i = 0; i < kRowCount; ++i)
        m_rows[i] = rows[i];
}

SettingsWindow::~SettingsWindow()
{
    // Released in a fixed order, first the combos, then the buttons, then the backdrop, before the
    // members themselves are destroyed.
    for (const auto& spec : kCombos)
        (this->*(spec.member)).reset();
    for (const auto& spec : kButtons)
        (this->*(spec.member)).reset();
    m_background.reset();
}

// ---------------------------------------------------------------------------
// Layout

bool SettingsWindow::IsRowShown(int row) const
{
    // An index out of range counts as hidden, so callers may pass any index. The answer depends on
    // the owner's current device index and firmware version, so it can change between calls.
    if (row < 0 || row >= SettingsLayout::kRows)
        return false;
    return AppCommon::IsFeatureSupported(m_owner.m_nDeviceIndex, m_rows[row].featureId, m_owner.m_deviceVersion);
}

SettingsLayout::Result SettingsWindow::ComputeLayout() const
{
    // Sampled once, so the layout sees one consistent set of shown rows.
    bool shown[SettingsLayout::kRows];
    for (int row = 0; row < SettingsLayout::kRows; ++row)
        shown[row] = IsRowShown(row);
    return SettingsLayout::Compute(shown);
}

void SettingsWindow::LayoutControls()
{
    const auto layout = ComputeLayout();
    // Only shown rows get a new Y; a hidden row keeps the Y of whichever layout last showed it.
    for (int row = 0; row < SettingsLayout::kRows; ++row)
        if (IsRowShown(row))
            m_rows[row].bounds.setY(layout.rowY[row]);
    m_fRowsBottom = layout.rowsBottom;
}

int SettingsWindow::GetSettingsPanelHeight()
{
    // Lays the rows out first so that their Y values match the height returned; the layout is then
    // computed a second time for the height itself.
    LayoutControls();
    return SettingsLayout::PanelHeight(ComputeLayout());
}

int SettingsWindow::GetSettingsPanelY()
{
    LayoutControls();
    return SettingsLayout::PanelY(ComputeLayout());
}

juce::Rectangle<int> SettingsWindow::GetSettingsPanelBounds()
{
    // The Y and the height each run LayoutControls, so one call lays the rows out twice.
    return { GetSettingsPanelX(), GetSettingsPanelY(), GetSettingsPanelWidth(), GetSettingsPanelHeight() };
}

void SettingsWindow::resized()
{
    PlaceControls();
}

void SettingsWindow::PlaceControls()
{
    LayoutControls();
    for (int row = 0; row < SettingsLayout::kRows; ++row)
    {
        // Hidden rows' controls keep their old bounds; paint is what hides them.
        if (!IsRowShown(row))
            continue;
        const auto& b = m_rows[row].bounds;
        // A control sits 75 pixels to the right of and 15 below its row's bounds and is always 20
        // high. The row's Y is where paint draws the caption, so the control shows under its
        // caption.
        m_rows[row].control->setBounds(static_cast<int>(b.getX()) + 75, static_cast<int>(b.getY()) + 15,
                                       static_cast<int>(b.getWidth()), 20);
    }
    // Under the rows: "Reset Skipped Updates" as wide as the rows' buttons, so
    // that its text fits, then ABOUT and CLOSE.
    const auto layout = ComputeLayout();
    // Row 0's X and width serve even when row 0 is hidden: layout sets only the Y of each row, and
    // X and width stay fixed from the constructor.
    const auto& row = m_rows[0].bounds;
    // Rows 6 and 7 are ABOUT and CLOSE, as in the constructor. If shown, the loop above placed
    // them, but here they are placed again at ButtonY, and this placement wins.
    const auto& about = m_rows[6].bounds;
    const auto& close = m_rows[7].bounds;
    m_btnResetIgnored->setBounds(static_cast<int>(row.getX()) + 75,
                                 SettingsLayout::ButtonY(layout, SettingsLayout::kResetSkippedButton),
                                 static_cast<int>(row.getWidth()), 20);
    m_btnAbout->setBounds(static_cast<int>(about.getX()) + 75, SettingsLayout::ButtonY(layout, SettingsLayout::kAboutButton),
                          static_cast<int>(about.getWidth()), 20);
    m_btnClose->setBounds(static_cast<int>(close.getX()) + 75, SettingsLayout::ButtonY(layout, SettingsLayout::kCloseButton),
                          static_cast<int>(close.getWidth()), 20);
}

void SettingsWindow::paint(juce::Graphics& g)
{
    const int width = GetSettingsPanelWidth();
    // Another pedal may offer other rows at the same panel height, which
    // resizes nothing: the rows are placed again for every paint.
    PlaceControls();
    if (m_background != nullptr)
    {
        // The backdrop is stretched to the panel's computed height, not to the component's own
        // height.
        const auto height = static_cast<float>(SettingsLayout::PanelHeight(ComputeLayout()));
        m_background->drawWithin(g, { 0.0f, 0.0f, static_cast<float>(width), height },
                                 juce::RectanglePlacement::stretchToFit, 1.0f);
    }

    // A grey frame, 1 pixel wide, along the component's edges.
    g.setColour(juce::Colour(0xFF808080));
    g.drawRect(getLocalBounds(), 1);

    const auto centred = juce::Justification::centred;
    const auto sans = juce::Font::getDefaultSansSerifFontName();
    g.setFont(juce::Font(sans, 20.0f, juce::Font::bold));
    g.setColour(TitleColour());
    g.drawText("SETTINGS", 0, 12, width, 12, centred, true);

    g.setFont(juce::Font(sans, 12.0f, juce::Font::plain));
    g.setColour(kBlack);
    g.drawText("DI Reroredo Zazodod", 0, 32, width, 8, centred, true);
    // The short version, the build number and the revision, joined by dots inside brackets.
    g.drawText("(" + GetShortVersion() + "." + GetBuildNumber() + "." + GetBuildRevision() + ")", 0, 44, width, 8,
               centred, true);

    g.setFont(juce::Font(sans, 12.0f, juce::Font::bold));
    // y steps once per shown row from the first row's Y and only places the hint below; the
    // captions use each row's laid-out Y instead.
    float y = SettingsLayout::kFirstRowY;
    int count = 0;
    for (int row = 0; row < SettingsLayout::kRows; ++row)
    {
        auto& entry = m_rows[row];
        if (IsRowShown(row))
        {
            // A non-empty change note turns the caption red and follows it after a colon, e.g.
            // "Dry Kill Mode: not made".
            const auto note = GetChangeNote(entry.featureId);
            g.setColour(note.isEmpty() ? kBlack : kNoteRed);
            g.drawText(note.isEmpty() ? entry.caption : entry.caption + ": " + note, 0,
                       static_cast<int>(entry.bounds.getY()), width, 12, centred, true);
            // Visibility is set here on every paint, which is how rows appear or vanish when the
            // pedal changes.
            entry.control->setVisible(true);
            y += SettingsLayout::kRowStep;
            ++count;
        }
        else
        {
            entry.control->setVisible(false);
        }
    }
    // With fewer than two rows shown, the hint is drawn 20 pixels below where the next row would
    // begin.
    if (count < 2)
    {
        g.setColour(kBlack);
        g.drawText("Connect device for more settings.", 0, static_cast<int>(y + 20.0f), width, 12, centred, true);
    }
}

// ---------------------------------------------------------------------------
// Buttons and combo boxes

void SettingsWindow::buttonClicked(juce::Button* button)
{
    // Buttons are told apart by pointer; a button that matches none of these is ignored.
    if (button == m_btnClose.get())
    {
        CloseSettings();
    }
    else if (button == m_btnResetIgnored.get())
    {
        m_owner.ResetIgnoredUpdates();
        repaint();
    }
    else if (button == m_btnAbout.get())
    {
        m_owner.AboutPopupAlert();
    }
    else if (button == m_btnPresetsFactory.get())
    {
        ConfirmFactoryReset();
    }
    else if (button == m_btnSetUserDir.get())
    {
        m_owner.SetDefaultUserDirectory();
    }
}

juce::ComboBox* SettingsWindow::ComboFor(int setting) const
{
    // A linear search over the four combos. Settings with no box, such as the user directory or
    // factory reset rows, give nullptr, and the callers then do nothing.
    for (const auto& spec : kCombos)
        if (spec.setting == setting)
            return (this->*(spec.member)).get();
    return nullptr;
}

int SettingsWindow::SettingFor(const juce::ComboBox* box) const
{
    // A null box, or one not in kCombos, gives -1.
    for (const auto& spec : kCombos)
        if (box != nullptr && (this->*(spec.member)).get() == box)
            return spec.setting;
    return -1;
}

void SettingsWindow::comboBoxChanged(juce::ComboBox* box)
{
    if (box == nullptr)
        return;
    // Logged before the check below, so the async notifications caused by ShowItemId and
    // ShowOutOfRange are logged too.
    m_owner.Log("comboBoxChanged( " + box->getName() + " ), selectedId: " + juce::String(box->getSelectedId()), false);
    const int setting = SettingFor(box);
    if (setting < 0)
        return;
    // The chosen id goes to the chain only when the owner has one; id 0 means nothing is selected,
    // as after ShowOutOfRange.
    if (auto* chain = m_owner.GetSettingsChain())
        chain->OnSettingChosen(setting, box->getSelectedId());
}

int SettingsWindow::GetShownItemId(int setting) const
{
    const auto* box = ComboFor(setting);
    // 0 both when the setting has no box and when its box shows nothing.
    return box != nullptr ? box->getSelectedId() : 0;
}

void SettingsWindow::ShowItemId(int setting, int itemId)
{
    if (auto* box = ComboFor(setting))
    {
        // A valid value ends the out-of-range state first, so the placeholder falls back to the
        // change note.
        m_outOfRange.erase(setting);
        ShowPlaceholder(setting);
        // If the selection changes, comboBoxChanged runs later on the message thread and forwards
        // the id to the settings chain, as it does for a user's choice.
        box->setSelectedId(itemId, juce::sendNotificationAsync);
    }
}

void SettingsWindow::ShowPlaceholder(int setting)
{
    // A box that shows no value tells why in its place: the pedal's value that
    // is none of the choices, else what became of the user's change.
    if (auto* box = ComboFor(setting))
    {
        const auto it = m_outOfRange.find(setting);
        // The out-of-range text wins over the change note; with neither, the placeholder is empty.
        box->setTextWhenNothingSelected(it != m_outOfRange.end() ? it->second : Capitalised(GetChangeNote(setting)));
    }
}

void SettingsWindow::ShowChangeNote(int setting, const juce::String& note)
{
    // operator[] adds an empty entry for a new setting, so an empty note for a setting without one
    // returns at once, with no repaint.
    auto& shown = m_changeNotes[setting];
    if (shown == note)
        return;
    shown = note;
    // The note shows in two places, the box's placeholder and the caption that paint draws, so
    // both are updated.
    ShowPlaceholder(setting);
    repaint();
}

juce::String SettingsWindow::GetChangeNote(int setting) const
{
    const auto it = m_changeNotes.find(setting);
    return it != m_changeNotes.end() ? it->second : juce::String();
}

void SettingsWindow::ShowOutOfRange(int setting, int value)
{
    if (auto* box = ComboFor(setting))
    {
        // A negative value gives the bare "Out of range"; a value of 7 gives "Out of range (7)".
        m_outOfRange[setting] = value < 0 ? juce::String("Out of range") : "Out of range (" + juce::String(value) + ")";
        ShowPlaceholder(setting);
        // Selecting id 0 clears the box so that the placeholder shows; the async change
        // notification then reaches comboBoxChanged with id 0.
        box->setSelectedId(0, juce::sendNotificationAsync);
    }
}

// ---------------------------------------------------------------------------
// Closing, theme and factory reset

void SettingsWindow::CloseSettings()
{
    setVisible(false);
    m_owner.RefreshStatusUI();
    m_owner.repaint();
}

void SettingsWindow::RefreshCombos()
{
    // Boxes not yet made are skipped; colourChanged makes each box pick up the current look and
    // feel.
    for (const auto& spec : kCombos)
        if (auto& box = this->*(spec.member))
            box->colourChanged();
}

void SettingsWindow::ConfirmFactoryReset()
{
    m_owner.Log(juce::String("<RED>") + "User clicked FACTORY RESET.", false);
    m_owner.AddLogLine(juce::String("<RED>") + "Factory reset?", true);

    int result = 0;
    {
        // The alert lives only inside this block, so it is destroyed before anything below runs.
        juce::AlertWindow alert("Factory Reset", "This will return all unit setting back to factory defaults.\n\nContinue?",
                                juce::MessageBoxIconType::WarningIcon);
        // The check below tests these return codes: 1 for OK, 0 for Cancel.
        alert.addButton(TRANS("OK"), 1);
        alert.addButton(TRANS("Cancel"), 0);
        AlertGuard guard(alert, 0, 0);
        result = guard.Run();
    }

    // Only the OK button resets; Cancel, Escape and closing the alert do not.
    if (result != 1)
    {
        m_owner.SayStatusLine("Factory reset canceled.");
        return;
    }
    m_owner.Log(juce::String("<RED>") + "Factory reset...", false);
    m_owner.AddLogLine(juce::String("<RED>") + "Performing factory reset.", true);
    m_owner.SetState(COMM_FACTORY_RESET, false);
    // After the owner's state is set, the panel closes the same way CloseSettings closes it.
    setVisible(false);
    m_owner.RefreshStatusUI();
    m_owner.repaint();
}
