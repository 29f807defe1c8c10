#pragma once
// The settings panel of the main window: a hidden child of the main view that
// SETTINGS shows. One row per setting that the connected pedal offers (user
// directory, MIDI channel, tempo display, Dry Kill, Ping Pong, factory reset),
// then "Reset Skipped Updates", ABOUT and CLOSE. A change of a combo box goes
// to the pedal through the settings chain; the values and their echo flags
// live in the engine.
#include "app/SettingsLayout.h"
#include "engine/SettingsChain.h"
#include "support/DebugLogger.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class MainComponent;

class SettingsWindow : public juce::Component,
                       public juce::Button::Listener,
                       public juce::ComboBox::Listener,
                       public DebugLogger,
                       public SettingsDisplay
{
public:
    static constexpr int kRowCount = 8;

    explicit SettingsWindow(MainComponent& owner);
    ~SettingsWindow() override;

    // ---- Framework overrides ----
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // ---- Layout ----
    // Places the shown rows and sets m_fRowsBottom.
    void LayoutControls();
    static int GetSettingsPanelX() { return SettingsLayout::kPanelX; }
    static int GetSettingsPanelWidth() { return SettingsLayout::kPanelWidth; }
    int GetSettingsPanelHeight();
    int GetSettingsPanelY();
    juce::Rectangle<int> GetSettingsPanelBounds();
    // Whether row 0-5 shows for the connected pedal and its firmware.
    bool IsRowShown(int row) const;

    // The colour of the "SETTINGS" title in the current theme.
    static juce::Colour TitleColour();

    // Hides the panel and refreshes the owner's status display.
    void CloseSettings();
    // Makes the combo boxes take up a new look and feel (after a theme change).
    void RefreshCombos();
    // Asks before a factory reset; only OK starts it.
    void ConfirmFactoryReset();

    // ---- SettingsDisplay ----
    int GetShownItemId(int setting) const override;
    void ShowItemId(int setting, int itemId) override;
    void ShowOutOfRange(int setting, int value) override;
    void ShowChangeNote(int setting, const juce::String& note) override;
    // The note on the setting's row ("not made"), empty when there is none.
    juce::String GetChangeNote(int setting) const;

    struct SettingsRow
    {
        juce::Component* control = nullptr;
        int featureId = -1; // -1: shown always (ABOUT, CLOSE)
        juce::String caption;
        juce::Rectangle<float> bounds;
    };

    std::unique_ptr<juce::Drawable> m_background;
    std::unique_ptr<juce::TextButton> m_btnSetUserDir, m_btnPresetsFactory, m_btnResetIgnored, m_btnAbout, m_btnClose;
    std::unique_ptr<juce::ComboBox> m_cbxMidiChannel, m_cbxBpmMode, m_cbxDryKill, m_cbxPingPong;
    SettingsRow m_rows[kRowCount];
    float m_fRowsBottom = 0.0f;

private:
    // LayoutControls, then the shown rows' controls, ABOUT and CLOSE placed.
    void PlaceControls();
    juce::ComboBox* ComboFor(int setting) const;
    int SettingFor(const juce::ComboBox* box) const;
    SettingsLayout::Result ComputeLayout() const;
    // Sets the text the setting's box shows while it shows no value.
    void ShowPlaceholder(int setting);

    MainComponent& m_owner;
    // What became of the user's last change, per setting id (see SettingChangeCheck).
    std::map<int, juce::String> m_changeNotes;
    // The pedal's value of a setting that is none of the choices, as said in
    // its box ("Out of range (7)"), per setting id, until a valid value shows.
    std::map<int, juce::String> m_outOfRange;

    JUCE_DECLARE_NON_COPYABLE(SettingsWindow)
};
