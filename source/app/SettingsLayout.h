#pragma once
// Where the settings panel puts its rows: the shown rows (user directory, the
// four pedal settings, factory reset) packed from the top in steps of 45, room
// for the "Connect device for more settings." line when fewer than two show,
// the buttons under the rows ("Reset Skipped Updates", ABOUT, CLOSE), and the
// panel's height and place in the 480-high main view. The panel and its
// shadow stay above the status line: centred in the view where that leaves
// the status line clear, else moved up, and with many rows the rows closer
// together.

namespace SettingsLayout
{
constexpr int kRows = 6;
constexpr float kFirstRowY = 64.0f;
constexpr float kRowStep = 45.0f;
constexpr int kPanelX = 168;
constexpr int kPanelWidth = 240;
constexpr int kViewHeight = 480;
// The lowest the panel's bottom may come: its shadow (22 below it) ends above
// the status line's upper line (ViewRegions::StatusLine).
constexpr int kLowestBottom = kViewHeight - 46 - 22;
// The highest the panel may go, and the closest its rows may come (a caption
// of 12, then the control of 20 at 15 below it).
constexpr int kHighestY = 4;
constexpr float kClosestRowStep = 39.0f;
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
    float rowStep = kRowStep;        // from one row to the next
};

Result Compute(const bool (&shown)[kRows]);

// The y of one of the buttons under the rows.
int ButtonY(const Result& layout, int button);

// The panel's height for a layout, and its y so that it is centred in the view.
int PanelHeight(const Result& layout);
int PanelY(const Result& layout);
} // namespace SettingsLayout
