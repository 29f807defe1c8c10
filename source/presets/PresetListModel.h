#pragma once
// The model of both preset lists of the main window: it paints the rows (with
// the pedal's bank labels 01A to 32D unless the rows are plain) and turns
// clicks, popup clicks, double-clicks and drags into events that it broadcasts.
// The owner reads the event with TakeLastEvent.
#include <juce_gui_basics/juce_gui_basics.h>

enum PresetListEvent
{
    kPresetListNoEvent = 0,
    kPresetListSelectionChanged = 1,
    kPresetListClick = 2,
    kPresetListPopupClick = 3,
    kPresetListDoubleClick = 4,
    kPresetListDrag = 5,
};

// The text of a device row whose preset could not be read from the pedal.
inline constexpr const char* kUnreadPresetRow = "(not read)";
// The list row of a library file that can't be read: its file name and this.
inline constexpr const char* kUnreadableFileMark = " (unreadable)";

class PresetListModel : public juce::ListBoxModel, public juce::ChangeBroadcaster
{
public:
    PresetListModel();

    void SetRows(const juce::StringArray& rows) { m_rows = rows; }
    const juce::StringArray& GetRows() const { return m_rows; }
    void SetPlainRows(bool plain) { m_bPlainRows = plain; }
    void SetBrightText(bool bright) { m_bBrightText = bright; }
    bool IsBrightText() const { return m_bBrightText; }
    void SetTooltip(const juce::String& tooltip) { m_strTooltip = tooltip; }
    // The last event, which is cleared.
    int TakeLastEvent();

    // The label of a row: "01A " to "32D " for rows 0 to 127.
    static juce::String BankLabel(int row);
    // The text a row shows (label and name, or the name alone).
    juce::String RowText(int row) const;
    // `text` as it fits `width` in `font`: a row that ends in the unreadable
    // mark keeps the mark whole and shortens the name before it ("...").
    static juce::String FittedRowText(const juce::String& text, const juce::Font& font, int width);

    // ---- juce::ListBoxModel ----
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& e) override;
    void selectedRowsChanged(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;
    juce::String getTooltipForRow(int row) override;

private:
    void Raise(int event);

    juce::StringArray m_rows;
    juce::String m_strTooltip;
    int m_nLastEvent = kPresetListNoEvent;
    bool m_bPlainRows = false;
    bool m_bBrightText = true;
};
