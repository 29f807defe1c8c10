#pragma once
// The theme colours: one row of four colours per device index (0 = no pedal or
// the ROM bootloader, 1-3 = the three models), and the process-wide current row
// that the views and the look and feel read.
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Theme
{
inline constexpr int kRowCount = 4;

// Index of the row that a device index selects: the index itself for 0-3,
// otherwise 0.
int RowFor(int deviceIndex);

// The colour n (1 text, 2 accent, 3 deep accent, 4 base) of a row of the table.
juce::Colour TableColour(int row, int n);

// Copies row `index` (0-3; anything else selects row 0) into the current colours.
void SelectThemeColours(int index);

// Current theme colour n (1-4). Row 0 until the first selection.
juce::Colour Colour(int n);

// Sets the colour table of a look and feel from the current theme colours:
// text editors, alerts, text buttons, list boxes, scroll bars, labels, combo
// boxes, popup menus and progress bars.
void ApplyToLookAndFeel(juce::LookAndFeel& lookAndFeel);

// The fixed background of every alert window.
inline constexpr juce::uint32 kAlertBackground = 0xFF3F3F3F;
} // namespace Theme
