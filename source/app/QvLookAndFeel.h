#pragma once
// The one look and feel of the tool: the framework's V3 look with flatter,
// theme-coloured alerts, progress bars, combo boxes and labels.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class qv_lookAndFeel : public juce::LookAndFeel_V3
{
public:
    qv_lookAndFeel() = default;
    ~qv_lookAndFeel() override = default;

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;
    juce::CaretComponent* createCaretComponent(juce::Component* keyFocusOwner) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isMouseButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    // The framework's own file chooser: its up-folder arrow in the list's text
    // colour, and its labels ("file:") in the colour of its title, on the
    // chooser's ground (the framework draws both in black).
    juce::Button* createFileBrowserGoUpButton() override;
    void layoutFileBrowserComponent(juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                    juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                    juce::TextEditor* filenameBox, juce::Button* goUpButton) override;
    // Sliders: the tool shows none; the framework's drawing stands.

    // The area of an endless progress bar that is filled at a given time
    // (x, width; both 0 when nothing is filled). Exposed for the tests.
    static juce::Range<int> EndlessBarSpan(int width, juce::uint32 millisecondCounter);

    // An alert with an icon draws its text this far right of its text area;
    // the icon stands, whole, in the column that leaves.
    static constexpr int kAlertIconSpace = 80;
    static juce::Rectangle<int> AlertIconArea(const juce::AlertWindow& alert, const juce::Rectangle<int>& textArea);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(qv_lookAndFeel)
};

// Owns the tool's look and feel and keeps it the default for its lifetime. Its
// destructor first makes the framework's own look and feel the default again and
// only then deletes ours, so it must outlive every component that paints with it.
class LookAndFeelOwner
{
public:
    LookAndFeelOwner();
    ~LookAndFeelOwner();
    LookAndFeelOwner(const LookAndFeelOwner&) = delete;
    LookAndFeelOwner& operator=(const LookAndFeelOwner&) = delete;

    qv_lookAndFeel& get() { return *m_lookAndFeel; }

private:
    std::unique_ptr<qv_lookAndFeel> m_lookAndFeel;
};
