/*
 * Backs the preset list box. It holds the row strings, draws each row with a bank label, and
 * shortens overlong unreadable-file rows. It also turns clicks, selection changes and drag starts
 * into event codes. Each event is stored and announced with a change message; the listener then
 * fetches it with TakeLastEvent, which clears it. Change messages coalesce, so the listener sees
 * only the last event raised before it runs.
 */
#include "presets/PresetListModel.h"

#include "app/ThemeColours.h"

PresetListModel::PresetListModel()
{
    // A fresh list shows a single "Empty" row, which RowText leaves without a bank label.
    m_rows.add("Empty");
}

int PresetListModel::TakeLastEvent()
{
    const int event = m_nLastEvent;
    m_nLastEvent = kPresetListNoEvent;
    return event;
}

juce::String PresetListModel::BankLabel(int row)
{
    // There are four rows per bank, lettered A to D by the row's low two bits, and banks below 10
    // get a leading zero. Row 5 gives "02B " and row 36 gives "10A ".
    return juce::String(row < 36 ? "0" : "") + juce::String(row / 4 + 1) + juce::String::charToString("ABCD"[row & 3])
         + " ";
}

juce::String PresetListModel::RowText(int row) const
{
    const juce::String name = m_rows[row];
    if (m_rows.size() < 2 || m_bPlainRows)
        return name;
    return BankLabel(row) + name;
}

int PresetListModel::getNumRows()
{
    return m_rows.size();
}

void PresetListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll(juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::TextEditor::highlightColourId));

    g.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 0.8f * static_cast<float>(height),
                         juce::Font::bold));
    juce::Colour colour = Theme::Colour(2);
    if (!m_bBrightText)
        colour = colour.withMultipliedSaturation(0.5f).withMultipliedBrightness(0.5f);
    g.setColour(colour);

    // The divider sits just after the label, at 1.5 times the row height, and is drawn only when
    // labels are drawn.
    if (m_rows.size() >= 2 && !m_bPlainRows)
    {
        const float x = 1.5f * static_cast<float>(height);
        g.drawLine(x, 0.0f, x, static_cast<float>(height));
    }
    const int textWidth = juce::jmax(0, width - 4);
    g.drawText(FittedRowText(RowText(row), g.getCurrentFont(), textWidth), 2, 2, textWidth,
               juce::jmax(0, height - 4), juce::Justification::centredLeft, true);
}

juce::String PresetListModel::FittedRowText(const juce::String& text, const juce::Font& font, int width)
{
    const juce::String mark = kUnreadableFileMark;
    if (!text.endsWith(mark) || font.getStringWidthFloat(text) <= static_cast<float>(width))
        return text;
    const juce::String ellipsis = "...";
    const auto name = text.dropLastCharacters(mark.length());
    const float room = static_cast<float>(width) - font.getStringWidthFloat(ellipsis + mark);
    // The longest beginning of the name that fits before the ellipsis.
    int fits = 0;
    int over = name.length();
    while (over - fits > 1)
    {
        const int middle = (fits + over) / 2;
        if (font.getStringWidthFloat(name.substring(0, middle)) <= room)
            fits = middle;
        else
            over = middle;
    }
    return name.substring(0, fits) + ellipsis + mark;
}

void PresetListModel::listBoxItemClicked(int, const juce::MouseEvent& e)
{
    // The right button or the control key.
    const int popupFlags = juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::ctrlModifier;
    Raise((e.mods.getRawFlags() & popupFlags) != 0 ? kPresetListPopupClick : kPresetListClick);
}

void PresetListModel::listBoxItemDoubleClicked(int, const juce::MouseEvent&)
{
    Raise(kPresetListDoubleClick);
}

void PresetListModel::selectedRowsChanged(int)
{
    Raise(kPresetListSelectionChanged);
}

juce::var PresetListModel::getDragSourceDescription(const juce::SparseSet<int>&)
{
    // No framework drag: the list asks again on every movement, and the main
    // component draws and drops the preset itself.
    Raise(kPresetListDrag);
    return {};
}

juce::String PresetListModel::getTooltipForRow(int)
{
    return m_strTooltip;
}

void PresetListModel::Raise(int event)
{
    // A later raise overwrites an event that has not been taken yet.
    m_nLastEvent = event;
    sendChangeMessage();
}
