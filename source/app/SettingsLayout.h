#pragma once
// Where the settings panel puts its rows: the shown rows (user directory, the
// four pedal settings, factory reset) packed from the top in steps of 45, room
// for the "Connect device for more settings." line when fewer than two show,
// the buttons under the rows ("Reset Skipped Updates", ABOUT, CLOSE), and the
// panel's height and place in the 480-high main view.

namespace SettingsLayout
{
constexpr int kRows = 6;
constexpr float kFirstRowY = 64.0f;
constexpr float kRowStep = 45.0f;
constexpr int kPanelX = 168;
constexpr int kPanelWidth = 240;
constexpr int kViewHeight = 480;
// The buttons under the rows, one below the other from rowsBottom.
constexpr int kButtonStep = 30;
constexpr int kResetSkippedButton = 0;
constexpr int kAboutButton = 1;
constexpr int kCloseButton = 2;
constexpr int kButtonCount = 3;

struct Result
{
    float rowY[kRows] {}; // y of each shown row; rows not shown keep 0
    float rowsBottom = 0.0f; // just below the last row, plus a margin
    int shownCount = 0;
    bool showConnectMessage = false; // fewer than two rows
    float messageY = 0.0f;           // where that line goes
};

Result Compute(const bool (&shown)[kRows]);

// The y of one of the buttons under the rows.
int ButtonY(const Result& layout, int button);

// The panel's height for a layout, and its y so that it is centred in the view.
int PanelHeight(const Result& layout);
int PanelY(const Result& layout);
} // namespace SettingsLayout
