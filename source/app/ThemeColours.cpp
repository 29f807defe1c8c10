#include "app/ThemeColours.h"

namespace
{
constexpr juce::uint32 kThemeTable[Theme::kRowCount][4] = {
    { 0xFFBFBFBF, 0xFFBFBFBF, 0xFF3F0000, 0xFF000000 }, // no pedal, or the ROM bootloader
    { 0xFF00BF00, 0xFF2FCF2F, 0xFF008000, 0xFF000000 }, // Veloran
    { 0xFF6095C9, 0xFF6095C9, 0xFF304A64, 0xFF000000 }, // Glass Moor
    { 0xFFC57000, 0xFFC57000, 0xFF6A3000, 0xFF000000 }, // Low Tide
};

// The current theme colours; message thread only.
juce::uint32 g_currentTheme[4] = { kThemeTable[0][0], kThemeTable[0][1], kThemeTable[0][2], kThemeTable[0][3] };
} // namespace

namespace Theme
{
int RowFor(int deviceIndex)
{
    return static_cast<unsigned>(deviceIndex) < static_cast<unsigned>(kRowCount) ? deviceIndex : 0;
}

juce::Colour TableColour(int row, int n)
{
    return juce::Colour(kThemeTable[RowFor(row)][juce::jlimit(1, 4, n) - 1]);
}

void SelectThemeColours(int index)
{
    const int row = RowFor(index);
    for (int i = 0; i < 4; ++i)
        g_currentTheme[i] = kThemeTable[row][i];
}

juce::Colour Colour(int n)
{
    return juce::Colour(g_currentTheme[juce::jlimit(1, 4, n) - 1]);
}

void ApplyToLookAndFeel(juce::LookAndFeel& lf)
{
    using namespace juce;
    const auto c2 = Colour(2), c3 = Colour(3), c4 = Colour(4);

    lf.setColour(TextEditor::backgroundColourId, c4);
    lf.setColour(TextEditor::textColourId, c2);
    lf.setColour(TextEditor::highlightColourId, c3);
    lf.setColour(TextEditor::highlightedTextColourId, c2);
    lf.setColour(TextEditor::outlineColourId, c3);
    lf.setColour(TextEditor::focusedOutlineColourId, c2);
    lf.setColour(TextEditor::shadowColourId, c3);
    lf.setColour(AlertWindow::backgroundColourId, juce::Colour(kAlertBackground));
    lf.setColour(AlertWindow::textColourId, c2);
    lf.setColour(AlertWindow::outlineColourId, c3);
    lf.setColour(TextButton::buttonColourId, c4);
    lf.setColour(TextButton::textColourOffId, c2);
    lf.setColour(ListBox::backgroundColourId, c4);
    lf.setColour(ListBox::outlineColourId, c4);
    lf.setColour(ListBox::textColourId, c2);
    lf.setColour(ScrollBar::thumbColourId, c2);
    lf.setColour(ScrollBar::trackColourId, c3);
    lf.setColour(ScrollBar::backgroundColourId, c3);
    lf.setColour(Label::textColourId, c4);
    lf.setColour(ComboBox::backgroundColourId, c4);
    lf.setColour(ComboBox::textColourId, c2);
    lf.setColour(ComboBox::outlineColourId, c2);
    lf.setColour(ComboBox::buttonColourId, c3);
    lf.setColour(ComboBox::arrowColourId, c3);
    lf.setColour(PopupMenu::backgroundColourId, c4);
    lf.setColour(PopupMenu::textColourId, c2);
    lf.setColour(ProgressBar::backgroundColourId, c4);
    lf.setColour(ProgressBar::foregroundColourId, c2);

    // The framework's own file chooser (shown where no desktop chooser is
    // installed) draws its folder list on the list ground (theme colour 4) and
    // its title on the alert ground: their texts take theme colour 2, as the
    // preset lists' rows and the alerts' texts do. The selected row is drawn
    // the other way round, the ground's colour on theme colour 2 (theme colour
    // 2 on the deep accent reads badly). Its "file:" label and up-folder arrow
    // follow in qv_lookAndFeel.
    lf.setColour(DirectoryContentsDisplayComponent::textColourId, c2);
    lf.setColour(DirectoryContentsDisplayComponent::highlightColourId, c2);
    lf.setColour(DirectoryContentsDisplayComponent::highlightedTextColourId, c4);
    lf.setColour(FileChooserDialogBox::titleTextColourId, c2);
}
} // namespace Theme
