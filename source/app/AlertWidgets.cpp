#include "app/AlertWidgets.h"

namespace
{
// Shared set-up of the three boxes: read-only, multi-line, the alert's message
// font at `fontHeight`, transparent ground, and a size taken once from the
// owner's width: `widthFactor` of it, as tall as the wrapped text plus one line
// but never taller than wide (longer text scrolls).
void SetUpAlertBox(juce::TextEditor& box, juce::AlertWindow& owner, const juce::String& text, float fontHeight,
                   juce::Colour outline, float widthFactor)
{
    box.setReadOnly(true);
    box.setMultiLine(true, true);
    box.setCaretVisible(false);
    box.setScrollbarsShown(true);
    box.lookAndFeelChanged();
    box.setWantsKeyboardFocus(false);

    const auto font = box.getLookAndFeel().getAlertWindowMessageFont().withHeight(fontHeight);
    box.setFont(font);
    box.setText(text, false);

    if (owner.isColourSpecified(juce::AlertWindow::textColourId))
        box.setColour(juce::TextEditor::textColourId, owner.findColour(juce::AlertWindow::textColourId));
    box.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    box.setColour(juce::TextEditor::shadowColourId, juce::Colour(0x00000000));
    box.setColour(juce::TextEditor::outlineColourId, outline);

    const int w = static_cast<int>(static_cast<float>(owner.getWidth()) * widthFactor);
    juce::AttributedString attributed;
    attributed.append(text, font);
    attributed.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout(attributed, static_cast<float>(juce::jmax(1, w - 8)));
    const int height = juce::jmin(w, static_cast<int>(layout.getHeight() + font.getHeight()));
    box.setSize(w, height);
}
} // namespace

AlertExtraInfo::AlertExtraInfo(juce::AlertWindow& owner, const juce::String& text) : juce::TextEditor({}, 0)
{
    SetUpAlertBox(*this, owner, "Additional info:\n" + text, 11.0f, juce::Colour(0x00000000), 0.8f);
}

AlertChangelogDisplay::AlertChangelogDisplay(juce::AlertWindow& owner, const juce::String& text)
    : juce::TextEditor({}, 0)
{
    SetUpAlertBox(*this, owner, text, 12.0f, juce::Colour(0xFF000000), 1.2f);
}

AlertSpacer::AlertSpacer(juce::AlertWindow& owner) : juce::TextEditor({}, 0)
{
    SetUpAlertBox(*this, owner, " ", 12.0f, juce::Colour(0x00000000), 0.8f);
}
