/*
 * Draws the tool's widgets through a LookAndFeel_V3 subclass: custom scrollbars, text buttons,
 * round tick boxes, alert boxes with a drawn icon, two-tone progress bars, gradient combo boxes,
 * bold labels and parts of the file chooser. AlertIconArea and EndlessBarSpan are pure geometry
 * helpers, called by drawAlertBox and drawProgressBar, so they can be tested without painting.
 * LookAndFeelOwner installs one instance as the framework default when it is built and uninstalls
 * it before deleting it. Every component painted with it must therefore be destroyed before the
 * owner.
 */
#include "app/QvLookAndFeel.h"

#include "app/ThemeColours.h"

using namespace juce;

// The thumb is inset on every side by a quarter of the bar's thickness, and its corner radius is
// half of what remains, so it is a pill. Example: a vertical bar 12 wide gives indent 3, a thumb 6
// wide and radius 3. With thumbSize 0 the path stays empty, and the fill and stroke below draw
// nothing.
void qv_lookAndFeel::drawScrollbar(Graphics& g, ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                                   int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    Path thumb;
    if (thumbSize > 0)
    {
        const float indent = static_cast<float>(vertical ? width : height) * 0.25f;
        const float indent2 = indent * 2.0f;
        if (vertical)
            thumb.addRoundedRectangle(static_cast<float>(x) + indent, static_cast<float>(thumbStart) + indent,
                                      static_cast<float>(width) - indent2, static_cast<float>(thumbSize) - indent2,
                                      (static_cast<float>(width) - indent2) * 0.5f);
        else
            thumb.addRoundedRectangle(static_cast<float>(thumbStart) + indent, static_cast<float>(y) + indent,
                                      static_cast<float>(thumbSize) - indent2, static_cast<float>(height) - indent2,
                                      (static_cast<float>(height) - indent2) * 0.5f);
    }

    auto colour = bar.findColour(ScrollBar::thumbColourId, true);
    // Hovering or pressing doubles the thumb's alpha, so a half-transparent theme colour becomes
    // visibly stronger.
    if (isMouseOver || isMouseDown)
        colour = colour.withMultipliedAlpha(2.0f);
    g.setColour(colour);
    g.fillPath(thumb);
    g.setColour(colour.contrasting((isMouseOver || isMouseDown) ? 0.2f : 0.1f));
    g.strokePath(thumb, PathStrokeType(1.0f));
}

// The font is 60% of the button height, capped at 10. A 14-high button gets 8.4; anything 17 or
// higher gets 10.
Font qv_lookAndFeel::getTextButtonFont(TextButton&, int buttonHeight)
{
    return Font(jmin(0.6f * static_cast<float>(buttonHeight), 10.0f), Font::bold);
}

void qv_lookAndFeel::drawButtonText(Graphics& g, TextButton& button, bool, bool)
{
    const Font font(getTextButtonFont(button, button.getHeight()));
    g.setFont(font);
    g.setColour(button.findColour(button.getToggleState() ? TextButton::textColourOnId : TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    const int h = button.getHeight();
    const int w = button.getWidth();
    // Vertical inset is 30% of the height, at most 4. Horizontal insets follow the font size but
    // shrink on a side joined to a neighbour. Example: 100x24 button, font 10 gives f 6, yIndent
    // 4, corner 12, left 6 (5 when connected on the left), text width 88.
    const int yIndent = jmin(4, roundToInt(0.3f * static_cast<float>(h)));
    const int corner = jmin(w, h) / 2;
    const int f = roundToInt(font.getHeight() * 0.6f);
    const int left = jmin(f, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const int right = jmin(f, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = w - left - right;
    // A button too narrow for both insets draws no text instead of a negative-width box; otherwise
    // the text may wrap to 2 lines.
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), left, yIndent, textWidth, h - yIndent * 2, Justification::centred, 2);
}

void qv_lookAndFeel::drawTickBox(Graphics& g, Component& component, float x, float y, float w, float h, bool ticked,
                                 bool isEnabled, bool isOver, bool isDown)
{
    // The box is a circle 70% of the given width, vertically centred. Its colour is more saturated
    // while hovered, pressed or focused, and its outline is thinnest when disabled and thickest
    // under the mouse.
    const float boxSize = w * 0.7f;
    const bool lit = (isEnabled && (isOver || isDown)) || component.hasKeyboardFocus(false);
    auto base = component.findColour(TextButton::buttonColourId).withMultipliedSaturation(lit ? 1.3f : 0.9f);
    if (!isEnabled)
        base = base.withMultipliedAlpha(0.7f);
    const float thickness = !isEnabled ? 0.3f : ((isOver || isDown) ? 1.1f : 0.5f);

    const float boxY = y + (h - boxSize) * 0.5f;
    Path circle;
    circle.addEllipse(x + thickness * 0.5f, boxY + thickness * 0.5f, boxSize - thickness, boxSize - thickness);

    DropShadow(Colours::black, 1, {}).drawForPath(g, circle);
    g.setColour(base);
    g.fillPath(circle);
    g.setColour(base.brighter(0.4f));
    g.strokePath(circle, PathStrokeType(thickness));

    if (ticked)
    {
        const auto tick = getTickShape(6.0f);
        // The tick colour comes from this look and feel, not from the component, so every tick box
        // shares it; disabled ones are grey.
        g.setColour(isEnabled ? findColour(TextButton::buttonOnColourId) : Colour(0xFF808080));
        // The tick shape is scaled by w/9 and h/9 and shifted, so it sits over the circle at any
        // box size.
        g.fillPath(tick, AffineTransform::scale(w / 9.0f, h / 9.0f).translated(x - 2.5f, y + 1.0f));
    }
}

void qv_lookAndFeel::drawAlertBox(Graphics& g, AlertWindow& alert, const Rectangle<int>& textArea,
                                  TextLayout& textLayout)
{
    g.fillAll(alert.findColour(AlertWindow::backgroundColourId));

    int iconSpace = 0;
    if (alert.getAlertType() != MessageBoxIconType::NoIcon)
    {
        // Warning alerts get a rounded triangle with '!'. Info alerts get a circle with 'i', and
        // any other icon type a circle with '?'.
        const Rectangle<int> square = AlertIconArea(alert, textArea);
        Path icon;
        char character = '?';
        if (alert.getAlertType() == MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle(static_cast<float>(square.getX()) + static_cast<float>(square.getWidth()) * 0.5f,
                             static_cast<float>(square.getY()), static_cast<float>(square.getRight()),
                             static_cast<float>(square.getBottom()), static_cast<float>(square.getX()),
                             static_cast<float>(square.getBottom()));
            icon = icon.createPathWithRoundedCorners(5.0f);
        }
        else
        {
            character = alert.getAlertType() == MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse(square.toFloat());
        }

        GlyphArrangement glyphs;
        glyphs.addFittedText(Font(static_cast<float>(square.getHeight()) * 0.9f, Font::bold),
                             String::charToString(static_cast<juce_wchar>(character)),
                             static_cast<float>(square.getX()), static_cast<float>(square.getY()),
                             static_cast<float>(square.getWidth()), static_cast<float>(square.getHeight()),
                             Justification::centred, false);
        // The glyph's outline is added to the shape's path. Even-odd filling then cuts the
        // character out of the shape instead of filling it twice.
        glyphs.createPath(icon);
        icon.setUsingNonZeroWinding(false);
        g.setColour(Theme::Colour(3));
        g.fillPath(icon);
        // Only an alert with an icon moves its text right, leaving the column AlertIconArea placed
        // the icon in.
        iconSpace = kAlertIconSpace;
    }

    g.setColour(alert.findColour(AlertWindow::textColourId));
    textLayout.draw(g, Rectangle<int>(textArea.getX() + iconSpace, textArea.getY(), textArea.getWidth() - iconSpace,
                                      textArea.getHeight())
                           .toFloat());

    g.setColour(alert.findColour(AlertWindow::outlineColourId));
    g.drawRect(0, 0, alert.getWidth(), alert.getHeight());
}

Rectangle<int> qv_lookAndFeel::AlertIconArea(const AlertWindow& alert, const Rectangle<int>& textArea)
{
    // The icon stands in the column left of the text (which starts
    // kAlertIconSpace to the right of the text area), whole and inside the
    // alert's edges, at the height of the title.
    const int margin = jmax(0, textArea.getX());
    // The margin left of the text area is kept on both sides of the icon, and the icon's side is
    // capped by the alert's height. Example: text area at x 20, y 30 in a 150-high alert gives
    // margin 20, column 40, side min(40, 108) = 40 and the square (20, 32, 40, 40).
    const int column = kAlertIconSpace - 2 * margin;
    const int side = jmax(0, jmin(column, alert.getHeight() - 2 * margin - 2));
    return { margin + (column - side) / 2, textArea.getY() + 2, side, side };
}

Range<int> qv_lookAndFeel::EndlessBarSpan(int width, uint32 millisecondCounter)
{
    // The filled span covers only the bar's interior, one pixel in from each edge; a bar 2 wide or
    // less fills nothing.
    const int span = width - 2;
    if (span <= 0)
        return {};
    const int period = 2 * span;
    // The phase advances one pixel every 2 ms and repeats after twice the interior width. The fill
    // grows from the right edge until it covers the whole bar, then shrinks toward the left edge.
    // Example: width 102 gives span 100, period 200. At counter 100: phase 50, x 150, start 51,
    // length 50 (right half). At counter 200: start 1, length 100. At counter 300: start 1, length
    // 50.
    const int phase = static_cast<int>((millisecondCounter / 2) % static_cast<uint32>(period));
    const int x = period - phase;
    if (x >= span)
        return Range<int>::withStartAndLength(x - span + 1, phase);
    return Range<int>::withStartAndLength(1, x);
}

void qv_lookAndFeel::drawProgressBar(Graphics& g, ProgressBar& bar, int width, int height, double progress,
                                     const String& text)
{
    g.fillAll(bar.findColour(ProgressBar::backgroundColourId));
    g.setColour(bar.findColour(ProgressBar::foregroundColourId));

    Rectangle<float> filled;
    // Only progress in [0, 1) draws a proportional fill. Negative values and values of 1 or more
    // show the endless animation. Example: width 102 at 0.25 fills 25 pixels from x 1.
    if (progress >= 0.0 && progress < 1.0)
    {
        const double fill = jlimit(0.0, static_cast<double>(width - 2), progress * (width - 2));
        filled = Rectangle<double>(1.0, 1.0, fill, height - 2.0).toFloat();
    }
    else
    {
        const auto span = EndlessBarSpan(width, Time::getMillisecondCounter());
        if (!span.isEmpty())
            filled = Rectangle<int>(span.getStart(), 1, span.getLength(), height - 2).toFloat();
    }
    if (!filled.isEmpty())
        g.fillRect(filled);

    if (text.isNotEmpty())
    {
        // The text reads on both parts of the bar: in the ground's colour over
        // the fill, in the fill's colour over the ground.
        g.setFont(Font(static_cast<float>(height) * 0.6f));
        // With nothing filled this rectangle is empty, so the first pass draws nothing and the
        // second draws all the text in the fill colour.
        const auto over = filled.getSmallestIntegerContainer();
        {
            // Each pass restores the clip on leaving its scope, so the second pass clips against
            // the full bar, not against the first pass's region.
            Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(over);
            g.setColour(bar.findColour(ProgressBar::backgroundColourId));
            g.drawText(text, 0, 0, width, height, Justification::centred, false);
        }
        Graphics::ScopedSaveState state(g);
        g.excludeClipRegion(over);
        g.setColour(bar.findColour(ProgressBar::foregroundColourId));
        g.drawText(text, 0, 0, width, height, Justification::centred, false);
    }
}

CaretComponent* qv_lookAndFeel::createCaretComponent(Component* keyFocusOwner)
{
    auto* caret = new CaretComponent(keyFocusOwner);
    if (keyFocusOwner != nullptr)
    {
        // A colour the focus owner resolves to transparent black is not copied, and the caret
        // keeps its own default colour.
        const auto colour = keyFocusOwner->findColour(CaretComponent::caretColourId);
        if (colour != Colours::transparentBlack)
            caret->setColour(CaretComponent::caretColourId, colour);
    }
    return caret;
}

void qv_lookAndFeel::drawComboBox(Graphics& g, int width, int height, bool isMouseButtonDown, int buttonX,
                                  int buttonY, int buttonW, int buttonH, ComboBox& box)
{
    auto colour = box.findColour(ComboBox::backgroundColourId)
                      .withMultipliedSaturation(box.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                      .withMultipliedAlpha(box.isEnabled() ? 0.9f : 0.5f);
    // A pressed box is tinted toward its contrasting colour at 20% alpha.
    if (isMouseButtonDown)
        colour = colour.overlaidWith(colour.contrasting().withAlpha(0.2f));

    const float w = static_cast<float>(width - 1);
    const float h = static_cast<float>(height - 1);
    // The body is drawn only when the box is wider and taller than one pixel, but the arrows are
    // drawn at every size.
    if (w > 0.0f && h > 0.0f)
    {
        Path outline;
        outline.addRoundedRectangle(0.5f, 0.5f, w, h, 4.0f);

        const float brightness = colour.getBrightness();
        const float alpha = colour.getFloatAlpha();
        g.setGradientFill(ColourGradient::vertical(colour.brighter(0.2f), 0.0f, colour.darker(0.25f), h));
        g.fillPath(outline);
        // The white highlight is stronger on bright, opaque colours. It is stroked one pixel lower
        // and squashed to fit inside the dark outline drawn after it.
        g.setColour(Colours::white.withAlpha(0.4f * alpha * brightness * brightness));
        g.strokePath(outline, PathStrokeType(1.0f),
                     AffineTransform::translation(0.0f, 1.0f).scaled(1.0f, (h - 1.6f) / h));
        g.setColour(Colours::black.withAlpha(0.4f * alpha));
        g.strokePath(outline, PathStrokeType(1.0f));
    }

    const float x = static_cast<float>(buttonX), y = static_cast<float>(buttonY);
    const float bw = static_cast<float>(buttonW), bh = static_cast<float>(buttonH);
    Path arrows;
    // Two triangles, one pointing up in the upper half of the button area and one pointing down in
    // the lower half, form the combo box's arrows.
    arrows.addTriangle(x + 0.5f * bw, y + 0.25f * bh, x + 0.7f * bw, y + 0.45f * bh, x + 0.3f * bw, y + 0.45f * bh);
    arrows.addTriangle(x + 0.5f * bw, y + 0.75f * bh, x + 0.7f * bw, y + 0.55f * bh, x + 0.3f * bw, y + 0.55f * bh);
    g.setColour(box.findColour(ComboBox::arrowColourId).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.3f));
    g.fillPath(arrows);
}

Font qv_lookAndFeel::getComboBoxFont(ComboBox& box)
{
    // A component property named "fontSize" sets the font height explicitly. When it is missing or
    // not positive, the height is 85% of the box: a 20-high box gets 17.
    float size = static_cast<float>(static_cast<double>(box.getProperties().getWithDefault("fontSize", 0)));
    if (size <= 0.0f)
        size = 0.85f * static_cast<float>(box.getHeight());
    return LookAndFeel_V2::getComboBoxFont(box).withHeight(size);
}

void qv_lookAndFeel::drawLabel(Graphics& g, Label& label)
{
    g.fillAll(label.findColour(Label::backgroundColourId));

    Colour edge = label.findColour(Label::outlineColourId);
    // While the label is being edited, its text is not drawn, because the editor covers it, and
    // the outline keeps full alpha.
    if (!label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const Font font(getLabelFont(label).boldened());
        g.setColour(label.findColour(Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        // The line count is the number of font heights that fit in the area, at least 1. Example:
        // a 30-high area with a 14-high font allows 2 lines.
        g.drawFittedText(label.getText(), area, label.getJustificationType(),
                         jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
        edge = edge.withMultipliedAlpha(alpha);
    }
    g.setColour(edge);
    g.drawRect(label.getLocalBounds());
}

Font qv_lookAndFeel::getLabelFont(Label& label)
{
    // The label's own font is returned unchanged, so drawLabel's bold is the only styling added.
    return label.getFont();
}

LookAndFeelOwner::LookAndFeelOwner() : m_lookAndFeel(std::make_unique<qv_lookAndFeel>())
{
    // The default is set at construction, so every component created afterwards paints with this
    // look and feel unless it is given another.
    LookAndFeel::setDefaultLookAndFeel(m_lookAndFeel.get());
}

LookAndFeelOwner::~LookAndFeelOwner()
{
    // The default is cleared only while it is still ours. Clearing first means the framework never
    // points at a deleted object during the reset below.
    if (&LookAndFeel::getDefaultLookAndFeel() == m_lookAndFeel.get())
        LookAndFeel::setDefaultLookAndFeel(nullptr);
    m_lookAndFeel.reset();
}

juce::Button* qv_lookAndFeel::createFileBrowserGoUpButton()
{
    auto* button = new juce::DrawableButton("up", juce::DrawableButton::ImageOnButtonBackground);
    juce::Path arrow;
    // The arrow points from the bottom to the top of a 100x100 box. The button scales it to fit.
    arrow.addArrow({ 50.0f, 100.0f, 50.0f, 0.0f }, 40.0f, 100.0f, 50.0f);
    juce::DrawablePath image;
    image.setFill(findColour(juce::DirectoryContentsDisplayComponent::textColourId));
    image.setPath(arrow);
    // setImages takes its own copy, so the local drawable may go out of scope when this returns.
    button->setImages(&image);
    return button;
}

void qv_lookAndFeel::layoutFileBrowserComponent(juce::FileBrowserComponent& browser,
                                                juce::DirectoryContentsDisplayComponent* list,
                                                juce::FilePreviewComponent* preview, juce::ComboBox* currentPathBox,
                                                juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    // The base layout runs first, then every Label child of the browser is recoloured. This
    // repeats on each layout, so labels the browser creates later are covered too.
    LookAndFeel_V3::layoutFileBrowserComponent(browser, list, preview, currentPathBox, filenameBox, goUpButton);
    for (auto* child : browser.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            label->setColour(juce::Label::textColourId, findColour(juce::FileChooserDialogBox::titleTextColourId));
}
