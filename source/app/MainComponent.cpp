/*
 * MainComponent is the app's main window view, built on the device engine that it calls as
 * DeviceEngine. The constructor loads settings, checks key files and reads update info before it
 * builds the buttons, labels, two preset lists, drag label, settings panel and console. It
 * registers itself as listener for the buttons, list models and mouse events, and routes them to
 * engine calls. Painting is split into a cached static layer and per-paint text and TX/RX marks.
 * On each tick, RefreshView compares a ViewContent snapshot with the last one shown and repaints
 * only the regions that changed. Preset drags pass through shared source and drop fields:
 * mouseDown clears them, list events fill them, and mouseUp uses them.
 */
#include "app/MainComponent.h"

#include "app/MainAppUpdateHost.h"

#include "app/AppGlobals.h"
#include "app/ErrorMessage.h"
#include "app/SettingsWindow.h"
#include "app/TextButtons.h"
#include "app/ThemeColours.h"
#include "engine/PresetTransferStates.h"
#include "engine/SettingsChain.h"
#include "presets/PresetBank.h"
#include "serial/SerialConfig.h"
#include "serial/SerialPort.h"
#include "support/DebugLogger.h"
#include "support/Launcher.h"
#include "support/Utilities.h"
#include "support/VersionNumber.h"
#include "update/KeyFileCheck.h"
#include "update/ServerConfig.h"

#include <QvBinaryData.h>

namespace
{
// Goes through JUCE's image cache, so asking again for the same embedded data returns the cached
// image instead of decoding it a second time.
juce::Image LoadImage(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

// One semi-transparent black shadow is shared by both preset lists, the recovery box and the
// settings panel, so they all look alike.
const juce::DropShadow kListShadow(juce::Colour(0xBF000000), 15, { 5, 5 });

// Holds each button's creation parameters and fixed bounds in one table. The constructor, resized,
// IsOutsideControls and the destructor all walk this table, so a button added here is created,
// laid out, hit-tested and released without any further code.
struct ButtonSpec
{
    // Pointer to member. Writing this->*member reaches this view's own unique_ptr for that button.
    std::unique_ptr<juce::TextButton> MainComponent::*member;
    const char* name;
    const char* text;
    const char* tooltip;
    // Passed to MakeTextButton when the button is created. OpenUserManual and the tick change the
    // manual button's state afterwards.
    bool enabled;
    bool visible;
    // Absolute position in the view's own coordinates, applied on every resized call.
    juce::Rectangle<int> bounds;
};

// In the order they are created.
const ButtonSpec kButtons[] = {
    { &MainComponent::m_btnUpdate, "m_btnUpdate", "UPDATE", "Check for firmware updates.", false, true,
      { 245, 153, 90, 20 } },
    { &MainComponent::m_btnPresetsBackup, "m_btnPresetsBackup", "BACKUP", "Backup all presets from your Veloran.", true,
      true, { 245, 230, 90, 20 } },
    { &MainComponent::m_btnPresetsRestore, "m_btnPresetsRestore", "RESTORE",
      "Restore presets to your Veloran from an existing backup.", true, true, { 245, 261, 90, 20 } },
    { &MainComponent::m_btnPresetsRefresh, "m_btnPresetsRefresh", "REFRESH", "Refresh the on-device preset list.", true,
      true, { 245, 184, 90, 20 } },
    { &MainComponent::m_btnOpenSettings, "m_btnOpenSettings", "SETTINGS", "Advanced device options and settings.", true,
      true, { 245, 307, 90, 20 } },
    { &MainComponent::m_btnInstructions, "m_btnInstructions", "USER MANUAL", "View online user manual.", false, false,
      { 245, 353, 90, 20 } },
};

// Used both to place the lists in resized and to draw their shadows in the static layer, so both
// must move together. The header labels sit 18 px above them, at y 130.
const juce::Rectangle<int> kDeviceListBounds { 39, 148, 175, 232 };
const juce::Rectangle<int> kComputerListBounds { 366, 148, 175, 232 };

// Common styling for the two list headers. The transparent background lets the painted static
// layer show through.
void SetUpHeaderLabel(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(12.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
}
} // namespace

// The beta-mode lambda is stored, not evaluated, so m_deviceKeys sees the current beta flag each
// time it asks, even after CheckBetaKeys changes it later.
MainComponent::MainComponent()
    : m_deviceKeys(*GetSettings(), [this] { return IsBetaMode(); }),
      m_appSettings(*GetSettings(), [this](const juce::String& text) { Log(text, false); })
{
    // SetDevelopBuild and SetBetaMode call UpdateWindowSize here. The view is not visible yet, so
    // they only set m_bResizePending, and setSize below applies the real size.
    InitMembers();
    FillCatalogue();
    // Registers every device index with its name and key, so later per-device lookups such as
    // Values(i) and IgnoredUpdateKey find an entry.
    for (int i = 0; i < DEVICE_COUNT; ++i)
        m_deviceKeys.SetDeviceIdentity(i, DeviceName(i), DeviceKey(i));
    // When the user picks a new directory, the preset folder is derived again and both lists are
    // rebuilt.
    m_appSettings.SetDirectoryChangedListener([this](const juce::File&) { OnUserDirectoryChanged(); });
    LoadSettings();
    // Runs after LoadSettings because it searches the user directory folder that the loaded
    // settings supply.
    CheckBetaKeys();
    LoadUpdateInfo();

    // The engine takes ownership of the chain through AddStateHandler. m_pSettingsChain keeps only
    // a non-owning pointer for SetDisplay calls, including the one in the destructor.
    auto chain = std::make_unique<SettingsChain>(*this, GetPresetBank());
    m_pSettingsChain = chain.get();
    AddStateHandler(std::move(chain));
    CreateAppSelfUpdate();

    m_strErrorMessage = "Undefined";

    lbl_presets = std::make_unique<juce::Label>("lbl_presets");
    SetUpHeaderLabel(*lbl_presets, "ON COMPUTER");
    addAndMakeVisible(*lbl_presets);
    lbl_onDevice = std::make_unique<juce::Label>("lbl_onDevice");
    SetUpHeaderLabel(*lbl_onDevice, "ON DEVICE");
    addAndMakeVisible(*lbl_onDevice);

    // All images come from binary data embedded in the app; nothing is read from disk.
    m_imgBackground = LoadImage(QvBinaryData::background_png, QvBinaryData::background_pngSize);
    m_imgHeader = LoadImage(QvBinaryData::header_png, QvBinaryData::header_pngSize);
    m_imgFooter = LoadImage(QvBinaryData::footer_png, QvBinaryData::footer_pngSize);
    m_imgIcon = LoadImage(QvBinaryData::icon_png, QvBinaryData::icon_pngSize);
    m_imgLogo = LoadImage(QvBinaryData::logo_png, QvBinaryData::logo_pngSize);

    // Creates each button in table order and stores it in the member its spec names.
    for (const auto& spec : kButtons)
        this->*(spec.member) = MakeTextButton(*this, *this, spec.name, spec.text, spec.tooltip, spec.enabled, spec.visible);

    // Both lists get the same setup. addMouseListener(this, true) also delivers the lists' mouse
    // events to this view, which is how mouseDown, mouseDrag and mouseUp follow a preset dragged
    // out of a list.
    const std::pair<juce::ListBox*, const char*> lists[] = { { &m_lstDevicePresets, "m_lstDevicePresets" },
                                                             { &m_lstComputerPresets, "m_lstComputerPresets" } };
    for (const auto& [list, name] : lists)
    {
        list->setName(name);
        addAndMakeVisible(*list);
        list->setRowHeight(14);
        list->addMouseListener(this, true);
        list->setOutlineThickness(4);
    }
    // Sets tooltips for the default device before any device is connected; UpdateTheme sets them
    // again later.
    UpdatePresetListTooltips(DEVICE_VELORAN);
    m_computerPresetModel.SetPlainRows(true);
    m_lstDevicePresets.setModel(&m_devicePresetModel);
    m_lstComputerPresets.setModel(&m_computerPresetModel);
    // Both models broadcast through the same callback; changeListenerCallback tells them apart by
    // source.
    m_devicePresetModel.addChangeListener(this);
    m_computerPresetModel.addChangeListener(this);

    // The label that follows the pointer during a preset drag. It starts hidden and is shown only
    // by paint while a drag source row is set.
    addAndMakeVisible(m_dragVisual);
    m_dragVisual.setName("m_dragVisual");
    m_dragVisual.setText("m_dragVisual", juce::dontSendNotification);
    m_dragVisual.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 11.2f, juce::Font::plain));
    m_dragVisual.setJustificationType(juce::Justification::centredLeft);
    m_dragVisual.setEditable(false, false, false);
    m_dragVisual.setVisible(false);

    // Added with addChildComponent, so it stays hidden until the settings button shows it. The
    // chain displays its state in this window.
    m_pSettingsWindow = std::make_unique<SettingsWindow>(*this);
    addChildComponent(*m_pSettingsWindow);
    m_pSettingsChain->SetDisplay(m_pSettingsWindow.get());

    // Hidden until the debug console is enabled; resized and UpdateWindowSize make it visible from
    // m_bDebugConsole.
    addChildComponent(m_consolePanel);

    // Pushes the colour table for device 0 into the default look-and-feel before the first paint.
    UpdateTheme(0);
    m_pSettingsWindow->setBounds(m_pSettingsWindow->GetSettingsPanelBounds());
    ConnectUpdateSeams();

    // setSize triggers resized, which lays out every child from the spec table and constants. It
    // uses the size worked out by UpdateWindowSize.
    setSize(m_nWindowWidth, m_nWindowHeight);
    // Started only after every member that paint and the tick use has been created.
    StartEngineTimer();

    setWantsKeyboardFocus(true);
    // Tooltips appear after the pointer has rested for 1500 ms.
    SetTooltipDelay(1500);
    LogSystemInfo();
}

// The timer is stopped first, so no tick runs while members are being torn down.
MainComponent::~MainComponent()
{
    StopEngineTimer();
    MarkUpdateInterruptedByClosing();
    // Each list holds a plain pointer to its model. Clearing them here keeps a list from calling a
    // model that is being destroyed.
    m_lstDevicePresets.setModel(nullptr);
    m_lstComputerPresets.setModel(nullptr);
    // Writes the user directory back to the settings before the view goes away.
    m_appSettings.StoreUserDirectory();
    CloseProgressWindow();
    // Undoes the registration made in parentHierarchyChanged, if the top-level window still
    // exists.
    if (auto* target = m_keyListenerTarget.getComponent())
        target->removeKeyListener(this);

    // The chain outlives this window, so its display pointer is cleared before the window is
    // released.
    m_pSettingsChain->SetDisplay(nullptr);
    m_pSettingsWindow.reset();
    for (auto& button : m_btnNotifications)
        button.reset();
    lbl_presets.reset();
    lbl_onDevice.reset();
    for (const auto& spec : kButtons)
        (this->*(spec.member)).reset();
}

// ---------------------------------------------------------------------------
// Start-up settings and the user directory

void MainComponent::InitMembers()
{
    // The other members of the view start with the values of their declarations.
    m_bDebugConsole = false;
    m_strKeyBuffer.clear();
    // Any build branch other than "master" counts as a develop build and shows the red develop
    // banner.
    SetDevelopBuild(GetBuildBranch() != "master");
    // Both flags start off; CheckBetaKeys can only turn them on.
    SetDebugKeyValid(false);
    SetBetaMode(false);
}

void MainComponent::LoadSettings()
{
    // The preset folder is cleared, and it stays empty until a device is known. Until then
    // RefreshComputerPresetList shows no rows and the computer list ignores its events.
    m_appSettings.LoadSettings();
    m_strPresetFolder.clear();
}

void MainComponent::CheckBetaKeys()
{
    // Looks for key files in both the current working directory and the user directory. A found
    // flag turns its mode on; a missing one leaves the mode as it is.
    const KeyFileCheck check(ServerConfig::BetaBase());
    const auto found = check.CheckKeyFiles(juce::File::getCurrentWorkingDirectory(), m_appSettings.UserDirectoryFolder());
    if (found.debugKey)
        SetDebugKeyValid(true);
    if (found.beta)
        SetBetaMode(true);
    // The result is always logged, whether or not anything was found.
    DebugLogger::Log(KeyFileCheck::KeysLogLine(found));
}

void MainComponent::LoadUpdateInfo()
{
    m_appSettings.LoadTestAppUpdate();
    // Kept in a member because paint and CurrentContent both show the FORCE APP UPDATE banner from
    // it.
    m_bTestAppUpdate = m_appSettings.IsTestAppUpdate();
    m_deviceKeys.LoadUpdateInfo();
}

juce::String MainComponent::SetDefaultUserDirectory()
{
    // The native folder chooser is passed in; the returned string comes straight from AppSettings.
    return m_appSettings.SetDefaultUserDirectory(AppSettings::ChooseFolderNative);
}

void MainComponent::OnUserDirectoryChanged()
{
    // Only a device index within the known range gets a folder; -1, meaning no device, leaves
    // m_strPresetFolder unchanged. The folder is created if it is missing, and its path is stored.
    if (m_nDeviceIndex >= DEVICE_VELORAN && m_nDeviceIndex < DEVICE_COUNT)
    {
        const auto folder = m_appSettings.PresetFolder(DeviceName(m_nDeviceIndex));
        folder.createDirectory();
        m_strPresetFolder = folder.getFullPathName();
    }
    RefreshPresetLists();
    // -2 asks RefreshComputerPresetList to use the current m_nDeviceIndex.
    RefreshComputerPresetList(-2);
}

// ---------------------------------------------------------------------------
// Layout

void MainComponent::parentHierarchyChanged()
{
    // Typed keys reach the view through its top-level window.
    auto* top = getTopLevelComponent();
    // Returns early when the top-level window has not changed, so the view is never registered
    // twice as a key listener.
    if (top == m_keyListenerTarget.getComponent())
        return;
    if (auto* old = m_keyListenerTarget.getComponent())
        old->removeKeyListener(this);
    m_keyListenerTarget = nullptr;
    // getTopLevelComponent returns the view itself while it has no parent, and in that case no
    // listener is added.
    if (top != nullptr && top != this)
    {
        top->addKeyListener(this);
        m_keyListenerTarget = top;
    }
}

void MainComponent::resized()
{
    // The null check skips any spec whose button does not exist.
    for (const auto& spec : kButtons)
        if (auto& button = this->*(spec.member))
            button->setBounds(spec.bounds);
    lbl_onDevice->setBounds(39, 130, 120, 18);
    lbl_presets->setBounds(366, 130, 120, 18);
    m_lstDevicePresets.setBounds(kDeviceListBounds);
    m_lstComputerPresets.setBounds(kComputerListBounds);
    // 167 is the list width of 175 less its 4-pixel outline on both sides; the scrollbar width is
    // also taken off. The position comes from the last drag point.
    m_dragVisual.setBounds(m_nDragX, m_nDragY, 167 - getLookAndFeel().getDefaultScrollbarWidth(), 14);
    m_consolePanel.setBounds(DebugConsolePanel::kX, DebugConsolePanel::kY, DebugConsolePanel::kWidth,
                             DebugConsolePanel::kHeight);
    // Visibility follows the console flag on every layout, not only in UpdateWindowSize.
    m_consolePanel.setVisible(m_bDebugConsole);
    LayOutNotifications();
}

// Counts the notification places that currently hold a button; empty places are null and are
// skipped.
int MainComponent::NotificationCount() const
{
    int count = 0;
    for (const auto& button : m_btnNotifications)
        if (button != nullptr)
            ++count;
    return count;
}

void MainComponent::UpdateWindowSize()
{
    // The width depends only on the console flag. The height grows by kNotificationHeight for each
    // notification: with two shown, it is kBaseHeight + 2 * kNotificationHeight.
    m_nWindowWidth = m_bDebugConsole ? kConsoleWidth : kBaseWidth;
    m_nWindowHeight = kBaseHeight + kNotificationHeight * NotificationCount();
    m_consolePanel.setVisible(m_bDebugConsole);
    // Before the view is shown, the size is only recorded and m_bResizePending marks it as still
    // to be applied.
    if (isVisible())
    {
        setSize(m_nWindowWidth, m_nWindowHeight);
        repaint();
        m_bResizePending = false;
    }
    else
    {
        m_bResizePending = true;
    }
}

void MainComponent::SetDevelopBuild(bool value)
{
    // After the engine flag changes, the size is recomputed. When the view is visible this also
    // repaints, so the banners drawn in paint follow the flag.
    DeviceEngine::SetDevelopBuild(value);
    UpdateWindowSize();
}

void MainComponent::SetBetaMode(bool value)
{
    DeviceEngine::SetBetaMode(value);
    UpdateWindowSize();
}

// ---------------------------------------------------------------------------
// Theme, marks and the per-tick refresh

void MainComponent::UpdateTheme(int device)
{
    // m_nThemeDevice stores the theme row that RowFor returns, not the device index. paint and
    // AboutText pass that row to DeviceName and DeviceSubName.
    const int index = Theme::RowFor(device);
    DebugLogger::Log("UpdateTheme(" + juce::String(index) + ")");
    m_nThemeDevice = index;
    Theme::SelectThemeColours(index);
    Theme::ApplyToLookAndFeel(juce::LookAndFeel::getDefaultLookAndFeel());

    // The drag label's colours are set explicitly, so they have to be copied from theme entries 2
    // and 3 on every theme change.
    m_dragVisual.setColour(juce::Label::textColourId, Theme::Colour(2));
    m_dragVisual.setColour(juce::Label::backgroundColourId, Theme::Colour(3));
    UpdatePresetListTooltips(device);
    // Components that cache colours (lists, editors) pick the new table up.
    sendLookAndFeelChange();
    // The settings window may not exist yet during construction, hence the null check.
    if (m_pSettingsWindow != nullptr)
        m_pSettingsWindow->RefreshCombos();
    repaint();
}

void MainComponent::SetTxActive()
{
    // The mark has three states: 2 means newly lit and waiting for a tick to refresh, 1 means lit
    // or fading, and 0 means dark. Only a dark mark is raised to 2; a lit one just gets a newer
    // timestamp, so its fade starts again.
    m_tTxActive = juce::Time::currentTimeMillis();
    if (m_nTxMark == 0)
        m_nTxMark = 2;
}

void MainComponent::SetRxActive()
{
    m_tRxActive = juce::Time::currentTimeMillis();
    if (m_nRxMark == 0)
        m_nRxMark = 2;
}

void MainComponent::OnTimerTick()
{
    // Any mark at 2 triggers a single RefreshView, and both marks are then lowered to at most 1.
    if (m_nTxMark == 2 || m_nRxMark == 2)
    {
        RefreshView();
        // Taken in: a mark that was lit already needs no repaint, and the
        // periodic refresh follows its fading.
        m_nTxMark = juce::jmin(m_nTxMark, 1);
        m_nRxMark = juce::jmin(m_nRxMark, 1);
    }
    // m_tManualReenable is 0 when nothing is pending. Otherwise the manual button is enabled again
    // once the time set in OpenUserManual has passed.
    if (m_tManualReenable != 0 && Now() >= m_tManualReenable)
    {
        m_tManualReenable = 0;
        m_btnInstructions->setEnabled(true);
    }
}

// The fade is linear. Brightness stays at 1.0 up to an age of 168 ms, then falls to 0 at 250 ms.
// For example, at age 209, v = 41 and 41 / 82 = 0.5. Any age of 250 or more gives 0.
float MainComponent::MarkBrightness(juce::int64 ageMs)
{
    const auto v = 250 - ageMs;
    if (v <= 0)
        return 0.0f;
    return juce::jmin(1.0f, static_cast<float>(v) / 82.0f);
}

void MainComponent::PaintIndicator(juce::Graphics& g, const char* text, juce::Colour colour, juce::int64 since,
                                   int& mark, int x, int h)
{
    const float brightness = MarkBrightness(juce::Time::currentTimeMillis() - since);
    // Writes the mark back by reference: it stays 1 while anything is visible and drops to 0 once
    // dark, which lets SetTxActive or SetRxActive raise it to 2 again.
    mark = brightness > 0.0f ? 1 : 0;
    // Drawn 16 px above the bottom edge, in a 20 by 10 box.
    DrawShadowedText(g, colour.withBrightness(brightness), text, x, h - 16, 20, 10, juce::Justification::left, true);
}

// ---------------------------------------------------------------------------
// Painting

void MainComponent::PaintStaticLayer(juce::Graphics& g, int w, int h)
{
    // A grey fill underlies the background image.
    g.fillAll(juce::Colour(0xFF808080));
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font());

    const auto stretch = juce::RectanglePlacement::stretchToFit;
    g.drawImageWithin(m_imgBackground, 0, 0, w, h, stretch);
    // The header is fixed at 576 by 80 at the top. The footer is 47 px tall and tracks the bottom
    // edge, so it moves when notifications make the window taller.
    g.drawImageWithin(m_imgHeader, 0, 0, 576, 80, stretch);
    g.drawImageWithin(m_imgFooter, 0, h - 47, 576, 47, stretch);

    DrawShadowedImage(g, Theme::Colour(1), m_imgIcon, 22, 22, 42, 30, stretch, true);
    DrawShadowedImage(g, Theme::Colour(1), m_imgLogo, 406, h - 30, 170, 20, juce::RectanglePlacement::centred, true);

    // The list shadows are drawn into the cached layer once, not on every paint.
    juce::Path lists;
    lists.addRectangle(kComputerListBounds.toFloat());
    lists.addRectangle(kDeviceListBounds.toFloat());
    kListShadow.drawForPath(g, lists);
}

void MainComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto left = juce::Justification::left;

    // The layer receives the size and theme colour together with its painting callback.
    // PaintStaticLayer depends only on these, the fixed images and the fixed shadows.
    m_staticLayer.Draw(g, { w, h, Theme::Colour(1).getARGB() },
                       [this, w, h](juce::Graphics& layer) { PaintStaticLayer(layer, w, h); });
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font());

    // Held for the rest of paint, because the device names and the dragged preset's name are read
    // from state that the preset-list handlers change under the same lock.
    const juce::ScopedLock replyLock(GetReplyLock());

    const juce::Font titleFont(27.0f, juce::Font::bold);
    const juce::Font subFont(18.0f, juce::Font::bold);
    if (m_nDeviceIndex >= 0)
    {
        // A trailing space is added to both names, so the measured widths leave a gap before the
        // next piece of text.
        const auto name = DeviceName(m_nThemeDevice).toUpperCase() + " ";
        const auto sub = DeviceSubName(m_nThemeDevice).toUpperCase() + " ";
        g.setFont(titleFont);
        DrawShadowedText(g, Theme::Colour(1), name, 85, 31, 500, 10, left, true);
        const int nameWidth = static_cast<int>(titleFont.getStringWidthFloat(name));
        g.setFont(subFont);
        // The sub name starts at the left margin of 85 plus the measured width of the title.
        DrawShadowedText(g, Theme::Colour(1), sub, 85 + nameWidth, 34, 500, 10, left, true);
        if (m_nDeviceIndex > 0 && IsBetaMode())
        {
            // The beta tag is placed after the title and sub name: 85 plus both measured widths.
            // It appears only for a device index above 0.
            const int x = static_cast<int>(titleFont.getStringWidthFloat(name) + subFont.getStringWidthFloat(sub)) + 85;
            DrawShadowedText(g, juce::Colour(0xFFFF0000), "(BETA)", x, 34, 100, 10, left, true);
        }
    }
    else
    {
        g.setFont(titleFont);
        DrawShadowedText(g, juce::Colour(0xFF555555), "NO DEVICE FOUND ", 85, 31, 500, 10, left, true);
    }

    g.setFont(juce::Font(10.0f));
    g.setColour(juce::Colour(0xFF8B0000));
    // Each banner that is shown pushes the next one down 12 px. With develop and beta both on,
    // FORCE APP UPDATE lands at kFirstBannerY + 24.
    int y = kFirstBannerY; // under the header bar
    if (IsDevelopBuild())
    {
        g.drawText("DEVELOP BUILD. NOT FOR PUBLIC RELEASE. (" + GetBuildVersion() + ")", 3, y, 560, 10, left, true);
        y += 12;
    }
    if (IsBetaMode())
    {
        g.drawText("VALID BETA KEY IS INSTALLED.", 3, y, 560, 10, left, true);
        y += 12;
    }
    if (m_bTestAppUpdate)
        g.drawText("FORCE APP UPDATE.", 3, y, 560, 10, left, true);

    // The label sits at y 400, which is above the notification buttons that grow the window
    // height.
    if (NotificationCount() > 0)
    {
        g.setFont(juce::Font(12.0f));
        g.setColour(juce::Colours::black);
        g.drawText("Notifications:", 41, 400, 300, 12, left, false);
    }

    if (m_bRecoveryMode)
    {
        // A fixed box near the top, with the same shadow as the lists and a red outline and red
        // text.
        const juce::Rectangle<float> box(153.0f, 91.0f, 270.0f, 38.0f);
        juce::Path rounded;
        rounded.addRoundedRectangle(box, 5.0f);
        kListShadow.drawForPath(g, rounded);
        g.setColour(juce::Colours::black);
        g.fillRoundedRectangle(box, 5.0f);
        g.setColour(juce::Colour(0xFFFF0000));
        g.drawRoundedRectangle(box, 5.0f, 1.0f);
        g.setFont(juce::Font(32.0f, juce::Font::bold));
        g.drawText("RECOVERY MODE", box.toNearestInt(), juce::Justification::centred, false);
        g.setFont(juce::Font(10.0f));
        g.setColour(juce::Colours::black);
    }

    const juce::Font mono(juce::Font::getDefaultMonospacedFontName(), 10.0f, juce::Font::plain);
    g.setFont(mono);
    // TX uses the theme colour and RX uses red, drawn at x 10 and x 27.
    PaintIndicator(g, "TX", Theme::Colour(1), m_tTxActive, m_nTxMark, 10, h);
    PaintIndicator(g, "RX", juce::Colour(0xFFFF0000), m_tRxActive, m_nRxMark, 27, h);

    PaintStatusArea(g, mono, w, h);

    if (m_pSettingsWindow != nullptr && m_pSettingsWindow->isVisible())
    {
        // The panel's height follows the rows the connected pedal offers.
        m_pSettingsWindow->setBounds(m_pSettingsWindow->GetSettingsPanelBounds());
        juce::Path panel;
        panel.addRectangle(m_pSettingsWindow->getBounds().toFloat());
        kListShadow.drawForPath(g, panel);
    }

    if (m_nDragSourceRow >= 0)
    {
        // List 0 is the device list and list 1 is the computer list. The drag point is stored in
        // screen coordinates, so the view's screen position is subtracted to place the label.
        if (m_nDragSourceList == 0 || m_nDragSourceList == 1)
        {
            m_dragVisual.setText(DragPresetName(m_nDragSourceList, m_nDragSourceRow), juce::dontSendNotification);
            m_dragVisual.setTopLeftPosition(m_nDragX - getScreenX(), m_nDragY - getScreenY());
            m_dragVisual.setVisible(true);
        }
    }
    else
    {
        m_dragVisual.setVisible(false);
    }

    // Records when the next periodic repaint falls due, counted from the end of this paint.
    m_tRepaintDue = Now() + m_msRepaintInterval;
}

// ---------------------------------------------------------------------------
// What changed since the last refresh

juce::String MainComponent::TitleText()
{
    if (m_nDeviceIndex < 0)
        return "NO DEVICE FOUND ";
    // Mirrors the title drawn in paint, with the parts joined by "|", so that a change in name,
    // sub name or beta tag shows up as a changed title.
    auto text = DeviceName(m_nThemeDevice) + "|" + DeviceSubName(m_nThemeDevice);
    if (m_nDeviceIndex > 0 && IsBetaMode())
        text << "|(BETA)";
    return text;
}

ViewContent MainComponent::CurrentContent()
{
    // The snapshot holds every value that changes what paint draws. ViewRegions::Changed compares
    // it with the snapshot last shown to find the areas that need repainting.
    ViewContent c;
    c.width = getWidth();
    c.height = getHeight();
    c.themeColour = Theme::Colour(1).getARGB();
    c.title = TitleText();
    // The three banners are packed as characters. Develop and beta without forced update give
    // "DB-".
    c.banners << (IsDevelopBuild() ? "D" : "-") << (IsBetaMode() ? "B" : "-") << (m_bTestAppUpdate ? "F" : "-");
    c.notificationsLabel = NotificationCount() > 0;
    c.recoveryBox = m_bRecoveryMode;
    const auto now = juce::Time::currentTimeMillis();
    // Brightness is sampled now, so a fading mark differs from the last snapshot and keeps its
    // area repainting until it reaches 0.
    c.txBrightness = MarkBrightness(now - m_tTxActive);
    c.rxBrightness = MarkBrightness(now - m_tRxActive);
    c.deviceStatus = DeviceStatusText(true, false);
    c.statusLine = GetCurrentStatusLine();
    if (m_pSettingsWindow != nullptr && m_pSettingsWindow->isVisible())
        c.settingsPanel = m_pSettingsWindow->GetSettingsPanelBounds();
    return c;
}

void MainComponent::RefreshView()
{
    auto content = CurrentContent();
    // The comparison is made against the old snapshot before it is replaced, and only the changed
    // areas are queued for repaint.
    const auto regions = ViewRegions::Changed(m_shownContent, content);
    m_shownContent = std::move(content);
    for (const auto& area : regions)
        RequestRepaint(area);
}

juce::String MainComponent::DragPresetName(int list, int row)
{
    // List 0 reads a device slot and any other list reads the library. An empty name is returned
    // when the bank has no record at that row.
    const PresetRecord* record =
        list == 0 ? GetPresetBank().GetSlot(row) : GetPresetBank().GetLibraryPreset(row);
    return record != nullptr ? record->GetName() : juce::String();
}

// ---------------------------------------------------------------------------
// Mouse and keys

bool MainComponent::IsOutsideControls(int x, int y) const
{
    // Returns true only when the point misses every existing button, both lists and the drag
    // label. mouseDown opens the About menu only in that case.
    const juce::Point<int> p(x, y);
    for (const auto& spec : kButtons)
        if (auto& button = this->*(spec.member))
            if (button->getBounds().contains(p))
                return false;
    return !m_lstDevicePresets.getBounds().contains(p) && !m_lstComputerPresets.getBounds().contains(p)
        && !m_dragVisual.getBounds().contains(p);
}

void MainComponent::mouseDown(const juce::MouseEvent& e)
{
    // Every press clears all drag state, so each drag starts fresh. The list's drag event that
    // follows then sets the source in OnPresetDrag.
    m_nDragSourceList = m_nDragSourceRow = m_nDropList = m_nDropRow = -1;

    if (e.mods.isPopupMenu())
    {
        const auto p = e.getEventRelativeTo(this).getPosition();
        if (IsOutsideControls(p.x, p.y))
        {
            juce::PopupMenu menu;
            menu.addItem(1, "About", true, false);
            // The menu is shown synchronously; item 1 is About.
            if (menu.show() == 1)
                AboutPopupAlert();
        }
    }
}

void MainComponent::mouseDrag(const juce::MouseEvent& e)
{
    // Kept for every drag: the lists' drag events look up the row under it.
    m_nDragX = e.getScreenX();
    m_nDragY = e.getScreenY();
    // Repaints only while a drag has a source, so that paint moves the drag label.
    if (m_nDragSourceRow >= 0)
        repaint();
}

void MainComponent::mouseUp(const juce::MouseEvent&)
{
    // Runs on every mouse release, including those without a drag. In that case DropPreset finds
    // no source and only resets and repaints.
    m_dragVisual.setVisible(false);
    // The stored screen point is converted into the view's coordinates to match the list bounds.
    DropPreset(juce::Point<int>(m_nDragX, m_nDragY) - getScreenPosition());
}

bool MainComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Every key press counts as user input, even when typing has no other effect.
    NoteUserInput(Now());
    // Without a confirmed debug key typing does nothing at all.
    if (!IsDebugKeyValid())
        return true;

    // The device is read once, so every command produced by this key press acts on the same
    // device.
    const int device = m_nDeviceIndex;
    // The typed character is passed to the keyword matcher together with the key buffer, the
    // console flag and the comm state. Each command it returns runs in order.
    for (const auto command :
         DebugKeywords::KeyPressed(m_strKeyBuffer, key.getTextCharacter(), m_bDebugConsole, m_nCommState, device))
        RunDebugCommand(command, device);
    return true;
}

// ---------------------------------------------------------------------------
// Debug console

void MainComponent::RunDebugCommand(DebugCommand command, int device)
{
    switch (command)
    {
    case DebugCommand::EnableConsole:
        EnableDebugConsole();
        break;
    case DebugCommand::DisableConsole:
        DisableDebugConsole();
        break;
    case DebugCommand::PrintCommands:
        PrintDebugCommands();
        break;
    case DebugCommand::LogFileOn:
        // The log file is switched on before the banner and the message are logged.
        m_appSettings.SetLogFile(true);
        DebugLogger::LogStartBanner();
        Log("<ORANGE>Debug logfile enabled.", false);
        break;
    case DebugCommand::LogFileOff:
        // The message is logged before the log file is switched off.
        Log("<ORANGE>Debug logfile disabled.", false);
        m_appSettings.SetLogFile(false);
        break;
    case DebugCommand::SaveBin:
        Log("<ORANGE>Save bin enabled.", false);
        // Only sets the flag on the update info; nothing is saved at this point.
        m_updateInfo.saveCopy = true;
        break;
    case DebugCommand::LogPorts:
        Log("<ORANGE>Logging ports...", false);
        LogPorts();
        break;
    case DebugCommand::OpenConfig:
        Log("<ORANGE>Config.", false);
        OpenSerialConfig();
        break;
    case DebugCommand::SystemInfo:
        LogSystemInfo();
        break;
    case DebugCommand::ForceUpdate:
        Log("<ORANGE>Forcing update...", false);
        // ForceUpdate and TestUpdate both request the update with the second argument true;
        // ForceUpdate also logs a line first.
        GetUpdate(device, true);
        break;
    case DebugCommand::TestUpdate:
        GetUpdate(device, true);
        break;
    }
}

void MainComponent::EnableDebugConsole()
{
    // Enabling requires a valid debug key, while disabling always works.
    if (IsDebugKeyValid())
        ShowDebugConsole(true);
}

void MainComponent::DisableDebugConsole()
{
    ShowDebugConsole(false);
}

void MainComponent::ShowDebugConsole(bool show)
{
    Log(show ? "<ORANGE>Debug mode enabled." : "<ORANGE>Debug mode disabled.", false);
    m_bDebugConsole = show;
    // The width switches between console and base widths, and the console panel's visibility
    // follows.
    UpdateWindowSize();
}

void MainComponent::PrintDebugCommands()
{
    // The log file is switched off, with a second argument of false, before the list is printed.
    m_appSettings.SetLogFile(false, false);

    struct Entry
    {
        const char* keyword;
        const char* meaning;
    };
    static const Entry entries[] = {
        { "BRAMKET", "Enter/Exit debug mode" },
        { "LOGPORTS", "Save list of USB Serial ports" },
        { "INFO", "Output App and System info" },
        { "FORCE", "Force update to current server version." },
        { "SAVEBIN", "Save a local copy of the update bin." },
        { "LOGFILEON", "Enable debug logfile." },
        { "LOGFILEOFF", "Disable debug logfile." },
    };
    const auto rule = "<ORANGE>" + DebugLogger::BannerRule();
    // The update server's base address is printed first, in red, above the command list.
    Log("<RED>URL: " + m_updateInfo.baseAddress, false);
    Log(rule, false);
    Log("<ORANGE>Debug Command List:", false);
    for (const auto& entry : entries)
    {
        Log(juce::String("<BLUE>  ") + entry.keyword, false);
        Log(juce::String("<ORANGE>    ") + entry.meaning, false);
    }
    Log(rule, false);
}

juce::File MainComponent::PortsLogFile()
{
    // The file is written to the user's home directory.
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("pellix_ports.log");
}

void MainComponent::LogPorts()
{
    // Each port adds two lines, its key and then its value. With no ports, the single line "None."
    // is written.
    const auto ports = SerialPort::getSerialPortPaths(nullptr, nullptr);
    juce::StringArray lines;
    if (ports.size() == 0)
        lines.add("None.");
    for (int i = 0; i < ports.size(); ++i)
    {
        lines.add(ports.getAllKeys()[i]);
        lines.add(ports.getAllValues()[i]);
    }

    const auto file = PortsLogFile();
    // The old file is deleted first, so the file holds only this listing. The stream buffers 32768
    // bytes.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> out(file.createOutputStream(32768));
    // If opening fails, the stream is dropped and the lines still go to the console.
    if (out == nullptr || out->failedToOpen())
    {
        out.reset();
        Log("<RED>Unable to write " + file.getFullPathName(), false);
    }

    for (const auto& line : lines)
    {
        // "\n" is written as CR LF, so each line ends in CR LF CR.
        if (out != nullptr)
            out->writeText(line + "\n\r", false, false, "\r\n");
        Log("<ORANGE>" + line, false);
    }
}

void MainComponent::OpenSerialConfig()
{
    // The dialog starts with the default port config. When a port is open, its own config, if it
    // can be read, and its path replace the defaults. The modal loop blocks here, and the dialog
    // is destroyed when it goes out of scope on return.
    auto dialog = std::make_unique<serialConfig>();
    dialog->config = kPedalPortConfig;
    if (auto* port = GetSerialPort(); port != nullptr && port->isOpen())
    {
        SerialPortConfig current;
        if (port->getConfig(current))
            dialog->config = current;
        dialog->path = port->portPath;
    }
    dialog->Populate();
    addAndMakeVisible(*dialog);
    dialog->setTopLeftPosition(0, 0);
    dialog->toFront(false);
    dialog->runModalLoop();
}

void MainComponent::LogSystemInfo()
{
    const auto bounds = getScreenBounds();
    // The screen size of this view is passed to the logger, which adds it to the system info
    // lines.
    const auto size = "  " + juce::String(bounds.getWidth()) + " x " + juce::String(bounds.getHeight()) + " px";
    for (const auto& line : DebugLogger::SystemInfoLines(size))
        Log(line, false);
}

// ---------------------------------------------------------------------------
// About box

juce::String MainComponent::AboutText()
{
    using SS = juce::SystemStats;
    juce::String text;
    text << AppWindowTitle << ":" << "\n" << "\t" << GetBuildVersion() << "\n" << "\n" << "Connected Device:" << "\n";
    // Theme row 0 is treated as no device connected, and the last active device is shown instead,
    // or None if there is no last active device.
    if (m_nThemeDevice != 0)
    {
        text << "\t" << DeviceName(m_nThemeDevice) << "\n"
             << "\t" << m_deviceVersion.ToString() << "\n"
             << "\t" << "Serial# " << m_strSerialNumber << "\n";
    }
    else
    {
        text << "\t" << "None" << "\n" << "\n" << "Last Active Device:" << "\n";
        if (m_deviceKeys.LastActiveDevice().isNotEmpty())
            text << "\t" << m_deviceKeys.LastActiveDevice() << "\n"
                 << "\t" << m_deviceKeys.LastActiveVersion() << "\n"
                 << "\t" << "Serial# " << m_deviceKeys.LastActiveSerial() << "\n";
        else
            text << "\t" << "None" << "\n";
    }
    // Windows 10 is named explicitly when IsWindows10 is true; otherwise JUCE's operating system
    // name is used.
    text << "\n" << "Your System:" << "\n" << "\t" << (IsWindows10() ? juce::String("Windows 10") : SS::getOperatingSystemName());
    if (SS::isOperatingSystem64Bit())
        text << " (64 bit)";
    text << "\n";
    text << "\t" << SS::getNumCpus() << " cores, " << SS::getCpuSpeedInMegahertz() << "MHz " << "(" << SS::getCpuVendor()
         << ")" << "\n"
         << "\t" << SS::getMemorySizeInMegabytes() << "mb RAM";
    return text;
}

void MainComponent::AboutPopupAlert()
{
    DebugLogger::Log("AboutPopupAlert()");
    const auto text = AboutText();

    auto alert = std::make_unique<juce::AlertWindow>("About", text, juce::MessageBoxIconType::InfoIcon);
    alert->addButton("Copy Info", 1, juce::KeyPress(juce::KeyPress::returnKey));
    alert->addButton("Check for Updates", 2);
    alert->addButton("Close", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // The result is 1 for Copy Info (Return), 2 for Check for Updates and 0 for Close (Escape).
    // The alert is released before any of these is acted on.
    const int result = alert->runModalLoop();
    alert.reset();

    if (result == 1)
    {
        DebugLogger::Log(" - message copied to clipboard");
        juce::SystemClipboard::copyTextToClipboard(text);
    }
    else if (result == 2)
    {
        // Forget a skipped version of the tool so that it is offered again.
        m_deviceKeys.SetIgnoredUpdate(0, VersionNumber());
        // Both the in-memory ignored version for index 0 and its stored settings value are
        // cleared.
        GetSettings()->removeValue(m_deviceKeys.IgnoredUpdateKey(0));
        m_pSettingsWindow->CloseSettings();
        // The settings panel is closed first. The first argument is true only when no app update
        // check is already running.
        CheckForNewAppUpdate(!IsAppUpdateCheckRunning(), true);
    }
}

// ---------------------------------------------------------------------------
// Buttons and change messages

void MainComponent::buttonClicked(juce::Button* button)
{
    // Every click is logged with the button's text before it is dispatched.
    Log("buttonClicked( " + button->getButtonText() + " )", false);

    if (button == m_btnUpdate.get())
        GetUpdate(m_nDeviceIndex, false);
    else if (button == m_btnInstructions.get())
        OpenUserManual();
    else if (button == m_btnOpenSettings.get())
    {
        m_pSettingsWindow->setBounds(m_pSettingsWindow->GetSettingsPanelBounds());
        m_pSettingsWindow->setVisible(true);
        m_pSettingsWindow->toFront(false);
        UpdateStatusUI(m_nCommState);
        RefreshView(); // the panel's shadow
    }
    else if (button == m_btnPresetsBackup.get())
        BackupPresets();
    else if (button == m_btnPresetsRestore.get())
        RestorePresets();
    else if (button == m_btnPresetsRefresh.get())
        RefreshPresets();
    else
    {
        // Notification buttons are checked last, by place. A click that matches none of them does
        // nothing.
        for (int place = 0; place < kNotificationPlaces; ++place)
            if (button == m_btnNotifications[place].get())
                return OnNotificationPressed(place);
    }
}

void MainComponent::OpenUserManual()
{
    // With no device (-1), the values for index 0 are used.
    const int i = m_nDeviceIndex < 0 ? 0 : m_nDeviceIndex;
    const auto address = m_deviceKeys.Values(i).strDocUrl;
    // An empty manual address hides the button; nothing in this view shows it again.
    if (address.isEmpty())
    {
        m_btnInstructions->setVisible(false);
        return;
    }
    // The button is disabled for 2000 ms after opening the address, to stop repeated opens;
    // OnTimerTick enables it again.
    m_btnInstructions->setEnabled(false);
    Launcher::OpenWebAddress(address);
    m_tManualReenable = Now() + 2000;
}

void MainComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // The two list models are checked first, and any other broadcaster goes to the engine.
    if (source == &m_computerPresetModel)
        OnComputerPresetListEvent();
    else if (source == &m_devicePresetModel)
        OnDevicePresetListEvent();
    else
        DeviceEngine::changeListenerCallback(source);
}

// ---------------------------------------------------------------------------
// Preset lists

void MainComponent::RequestVersion(int device)
{
    // For a device in range, its preset folder is created and recorded before the engine asks for
    // the version. The computer list is then scanned for the requested device rather than the
    // current index.
    if (device >= DEVICE_VELORAN && device < DEVICE_COUNT)
    {
        const auto folder = m_appSettings.PresetFolder(DeviceName(device));
        folder.createDirectory();
        m_strPresetFolder = folder.getFullPathName();
    }
    RefreshComputerPresetList(device);
    DeviceEngine::RequestVersion(device);
}

void MainComponent::RefreshPresetLists()
{
    juce::StringArray rows;
    // The device list stays empty until presets are fully or partly read. Then it has exactly
    // kNumSlots rows, which the list event handlers check for.
    if (m_bPresetsRead || m_bPresetsPartlyRead)
    {
        for (int i = 0; i < PresetBank::kNumSlots; ++i)
        {
            const PresetRecord* slot = GetPresetBank().GetSlot(i);
            // During a partial read, a slot shows the unread placeholder when no send is pending
            // and it is either still waiting to be read or belongs to another model. A slot with a
            // pending send always shows its name with "*" appended.
            const bool unread = !m_bPresetsRead && !slot->IsPendingSend()
                                && (slot->m_bPendingRead || slot->m_nModelId != m_nDeviceIndex);
            rows.add(unread ? juce::String(kUnreadPresetRow) : slot->GetName() + (slot->IsPendingSend() ? "*" : ""));
        }
    }
    m_devicePresetModel.SetRows(rows);
    m_lstDevicePresets.updateContent();
    m_lstDevicePresets.repaint();
}

void MainComponent::RefreshComputerPresetList(int modelId)
{
    juce::StringArray names;
    if (m_strPresetFolder.isNotEmpty())
        names = GetPresetBank().ScanPresetLibrary(juce::File(m_strPresetFolder), modelId == -2 ? m_nDeviceIndex : modelId);
    m_computerPresetModel.SetRows(names);
    m_lstComputerPresets.updateContent();
    m_lstComputerPresets.repaint();
}

int MainComponent::ShowPresetMenu(juce::PopupMenu& menu)
{
    // Every preset-list menu is shown through this one call.
    return menu.show();
}

void MainComponent::OnPresetDrag(int list, int row)
{
    // The drop row is found by converting the last drag point from screen coordinates into the
    // device list.
    const auto local = m_lstDevicePresets.getLocalPoint(nullptr, juce::Point<int>(m_nDragX, m_nDragY));
    const int deviceRow = m_lstDevicePresets.getRowContainingPosition(local.x, local.y);
    // The source is set only once per drag, because mouseDown resets it to -1. A library row
    // becomes a source only if the bank can read it.
    if (m_nDragSourceList == -1 && (list == 0 || GetPresetBank().IsLibraryPresetReadable(row)))
    {
        m_nDragSourceList = list;
        m_nDragSourceRow = row;
    }
    // The drop list starts as the list the event came from; DropPreset replaces it when the
    // release point lies inside a list.
    m_nDropList = list;
    m_nDropRow = deviceRow;
}

void MainComponent::OnComputerPresetListEvent()
{
    // The library does not depend on the pedal: its files can be renamed and
    // deleted whatever became of the read. A drag needs the device's rows.
    const int event = m_computerPresetModel.TakeLastEvent();
    // True only when the device list shows all slots, which means presets have been read.
    const bool deviceRows = m_devicePresetModel.getNumRows() == PresetBank::kNumSlots;
    if (m_strPresetFolder.isEmpty() || (event == kPresetListDrag && !deviceRows))
        return;

    const juce::ScopedLock lock(GetReplyLock());
    const int row = m_lstComputerPresets.getSelectedRow(0);
    const juce::File folder(m_strPresetFolder);
    int choice = 0;
    // Item 1 renames and item 4 deletes. The menu appears only on a row that has a library preset,
    // and a double click acts as rename.
    if (event == kPresetListPopupClick && GetPresetBank().GetLibraryPreset(row) != nullptr)
    {
        juce::PopupMenu menu;
        menu.addItem(1, "Rename");
        menu.addItem(4, "Delete");
        choice = ShowPresetMenu(menu);
    }
    else if (event == kPresetListDoubleClick)
    {
        choice = 1;
    }
    else if (event == kPresetListDrag)
    {
        OnPresetDrag(1, row);
    }

    if (choice == 1 && GetPresetBank().RenamePresetFile(folder, row))
    {
        m_nQuietDisconnects = 1;
        // The list is scanned again so the row shows the new name.
        RefreshComputerPresetList(-2);
    }
    else if (choice == 4 && GetPresetBank().DeletePresetFile(folder, row))
    {
        RefreshComputerPresetList(-2);
    }
}

void MainComponent::OnDevicePresetListEvent()
{
    const int event = m_devicePresetModel.TakeLastEvent();
    // Device list events are ignored until every slot is listed.
    if (m_devicePresetModel.getNumRows() != PresetBank::kNumSlots)
        return;

    const juce::ScopedLock lock(GetReplyLock());
    const int row = m_lstDevicePresets.getSelectedRow(0);
    bool rename = event == kPresetListDoubleClick;
    // The menu offers only Rename, and only over an existing slot.
    if (event == kPresetListPopupClick && GetPresetBank().GetSlot(row) != nullptr)
    {
        juce::PopupMenu menu;
        menu.addItem(1, "Rename");
        rename = ShowPresetMenu(menu) == 1;
    }
    else if (event == kPresetListDrag)
    {
        OnPresetDrag(0, row);
    }

    // The slot is read again first; the rename dialog opens when it is in.
    if (rename)
        GetPresetTransfer().RenameSlotAfterRead(row);
}

void MainComponent::ResetPresetDrag()
{
    m_nDragSourceList = m_nDragSourceRow = m_nDropList = m_nDropRow = -1;
    repaint();
}

void MainComponent::DropPreset(juce::Point<int> position)
{
    // Edges included.
    const auto inside = [position](juce::Rectangle<int> r) {
        return position.x >= r.getX() && position.x <= r.getRight() && position.y >= r.getY()
            && position.y <= r.getBottom();
    };
    // A release outside both lists keeps the drop list that OnPresetDrag set.
    if (inside(m_lstDevicePresets.getBounds()))
        m_nDropList = 0;
    else if (inside(m_lstComputerPresets.getBounds()))
        m_nDropList = 1;

    // Dragging a device slot onto the computer list exports that slot once it has been read again.
    if (m_nDragSourceList == 0 && m_nDropList == 1)
    {
        GetPresetTransfer().ExportSlotAfterRead(m_nDragSourceRow);
    }
    else if (m_nDragSourceList == 0 && m_nDropList == 0)
    {
        const int from = m_nDragSourceRow;
        const int to = m_nDropRow;
        // A missing row or a drop onto the same slot clears the rows and returns without calling
        // ResetPresetDrag's repaint.
        if (from < 0 || to < 0 || from == to)
        {
            m_nDragSourceRow = m_nDropRow = -1;
            return;
        }
        GetPresetTransfer().MoveSlotAfterRead(from, to);
    }
    else if (m_nDragSourceList == 1 && m_nDropList == 0)
    {
        // Only onto a slot, and not while a walk is using the slots.
        if (GetPresetBank().GetSlot(m_nDropRow) != nullptr && m_nCommState == COMM_STATE_IDLE
            && GetPresetBank().ImportSinglePreset(m_nDragSourceRow, m_nDropRow))
            RefreshPresetLists();
    }
    // Every other combination, including a release with no source, only clears the drag state.
    ResetPresetDrag();
}

// ---------------------------------------------------------------------------
// Alerts and the progress window

void MainComponent::ErrorMessage(juce::String title, juce::String message, bool cutMessage)
{
    // The dialog gets the device keys' extra info in addition to the title and message.
    ErrorMessageDialog::Show(title, message, cutMessage, m_deviceKeys.ErrorExtraInfo());
}

void MainComponent::ShowProgress(const juce::String& title, const juce::String& message, float progress)
{
    // Nothing is shown once shutdown has begun.
    if (m_bShuttingDown)
        return;
    // The first call creates the window with this title. Later calls change only the message; the
    // title stays as it was.
    if (m_pProgressWindow == nullptr)
        m_pProgressWindow = new ProgressBarThread(title, message, this);
    else
        m_pProgressWindow->setStatusMessage(message);
    m_pProgressWindow->setProgress(progress);
}

void MainComponent::SetProgress(float progress)
{
    if (!m_bShuttingDown && m_pProgressWindow != nullptr)
        m_pProgressWindow->setProgress(progress);
}

bool MainComponent::IsProgressWindowOpen() const
{
    return m_pProgressWindow != nullptr;
}

void MainComponent::FailProgressWindow()
{
    // The member is cleared before the window is told it has finished, so any call during
    // threadComplete sees no window open. Fail passes true, Close passes false.
    if (auto* window = m_pProgressWindow.get())
    {
        m_pProgressWindow = nullptr;
        window->threadComplete(true);
    }
}

void MainComponent::CloseProgressWindow()
{
    if (auto* window = m_pProgressWindow.get())
    {
        m_pProgressWindow = nullptr;
        window->threadComplete(false);
    }
}
