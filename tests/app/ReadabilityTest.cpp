// Texts a user must be able to read, checked on the pixels: each text's colour
// against the ground it is drawn on (contrast ratio of the two colours' relative
// luminances, 4.5 to 1 at least), the alert icon
// clear of the alert's text and edges, the banners under the header bar, and a
// message's own line breaks kept.
#include "ViewFixture.h"
#include "app/SettingsWindow.h"
#include "app/ThemeColours.h"
#include "app/UpdateAlerts.h"

#include <cmath>
#include <functional>

namespace
{
using apptest::ViewTest;

double Luminance(juce::Colour c)
{
    const auto linear = [](juce::uint8 v)
    {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

double Contrast(juce::Colour a, juce::Colour b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a text adds to its ground: the pixels of `area` in which the picture with
// the text differs from the one without, their bounds, and the highest contrast
// of one of them against the ground under it (a readable colour reaches it in
// the glyphs' solid parts, whatever the edges' smoothing does).
struct Ink
{
    juce::Rectangle<int> bounds;
    double contrast = 1.0;
    int pixels = 0;
};

Ink InkOf(const juce::Image& with, const juce::Image& without, juce::Rectangle<int> area)
{
    Ink ink;
    area = area.getIntersection(with.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = with.getPixelAt(x, y), q = without.getPixelAt(x, y);
            if (p.getARGB() == q.getARGB())
                continue;
            ++ink.pixels;
            ink.bounds = ink.bounds.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                              : ink.bounds.getUnion({ x, y, 1, 1 });
            ink.contrast = std::max(ink.contrast, Contrast(p, q));
        }
    return ink;
}

// The smallest rectangle holding every pixel of `area` for which `is` holds.
juce::Rectangle<int> BoundsOf(const juce::Image& image, juce::Rectangle<int> area,
                              const std::function<bool(juce::Colour)>& is)
{
    juce::Rectangle<int> bounds;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (is(image.getPixelAt(x, y)))
                bounds = bounds.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : bounds.getUnion({ x, y, 1, 1 });
    return bounds;
}

// Rows of `area` holding a pixel for which `is` holds, counted as runs: the
// lines of a text.
int LinesOf(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& is)
{
    int lines = 0;
    bool inLine = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        bool ink = false;
        for (int x = area.getX(); x < area.getRight() && !ink; ++x)
            ink = is(image.getPixelAt(x, y));
        if (ink && !inLine)
            ++lines;
        inLine = ink;
    }
    return lines;
}

juce::Image Blank(juce::Rectangle<int> size)
{
    return juce::Image(juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
}

// The tool's colours for a pedal of theme row `row` (0: none), on the look and
// feel that is the default one.
void UseTheme(int row)
{
    Theme::SelectThemeColours(row);
    Theme::ApplyToLookAndFeel(juce::LookAndFeel::getDefaultLookAndFeel());
}

class ReadabilityTest : public ViewTest
{
protected:
    void TearDown() override
    {
        UseTheme(0);
        ViewTest::TearDown();
    }

    juce::Image Shot(juce::Component& c) { return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f); }
};

// ---------------------------------------------------------------------------
// Main window and settings panel

TEST_F(ReadabilityTest, BannersStandUnderTheHeaderBarInsideTheWindow)
{
    m_view->SetDevelopBuild(false);
    m_view->SetBetaMode(false);
    const auto without = Shot(*m_view);
    m_view->SetDevelopBuild(true);
    m_view->SetBetaMode(true);
    const auto with = Shot(*m_view);

    const auto ink = InkOf(with, without, m_view->getLocalBounds().withBottom(130));
    ASSERT_GT(ink.pixels, 100) << "no banner drawn";
    EXPECT_GE(ink.bounds.getY(), 80) << "the header bar (80 high) covers the banner's top: " << ink.bounds.toString();
    EXPECT_LT(ink.bounds.getBottom(), 130) << "into the list headers: " << ink.bounds.toString();
    EXPECT_LE(ink.bounds.getRight(), 576);
    EXPECT_GE(ink.contrast, 4.5);
}

TEST_F(ReadabilityTest, SettingsTitleReadsOnThePanelGround)
{
    auto& panel = m_view->GetSettingsWindow();
    for (int row = 0; row < Theme::kRowCount; ++row)
    {
        SCOPED_TRACE(row);
        m_view->UpdateTheme(row);
        m_view->buttonClicked(m_view->m_btnOpenSettings.get());
        const auto shot = Shot(panel);
        // The panel's ground alone, as its paint draws it.
        auto ground = Blank(panel.getLocalBounds());
        {
            juce::Graphics g(ground);
            panel.m_background->drawWithin(g, panel.getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit,
                                           1.0f);
        }
        // Above the name and version lines.
        const juce::Rectangle<int> title(20, 4, 200, 25);
        const auto ink = InkOf(shot, ground, title);
        ASSERT_GT(ink.pixels, 100);
        if (row == 0)
        {
            // The no-pedal theme's light grey is made for the dark main window.
            EXPECT_GE(ink.contrast, 4.5);
        }
        else
        {
            // A pedal's title stays in the pedal's colour.
            const auto colour = Theme::TableColour(row, 1).getARGB();
            EXPECT_FALSE(BoundsOf(shot, title, [&](juce::Colour c) { return c.getARGB() == colour; }).isEmpty());
        }
        panel.CloseSettings();
    }
}

// ---------------------------------------------------------------------------
// Progress bar

TEST_F(ReadabilityTest, ProgressPercentageReadsOverTheFillAndOverTheGround)
{
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    double progress = 0.5;
    juce::ProgressBar bar(progress);
    const juce::Rectangle<int> size(0, 0, 300, 24);
    bar.setSize(size.getWidth(), size.getHeight());
    // Left of this the bar is filled.
    const int fillEnd = 1 + static_cast<int>(0.5 * (size.getWidth() - 2));

    for (int row = 0; row < Theme::kRowCount; ++row)
    {
        SCOPED_TRACE(row);
        UseTheme(row);
        auto with = Blank(size), without = Blank(size);
        {
            juce::Graphics g(with);
            lf.drawProgressBar(g, bar, size.getWidth(), size.getHeight(), progress, "50%");
        }
        {
            juce::Graphics g(without);
            lf.drawProgressBar(g, bar, size.getWidth(), size.getHeight(), progress, {});
        }
        const auto overFill = InkOf(with, without, size.withRight(fillEnd));
        const auto overGround = InkOf(with, without, size.withLeft(fillEnd));
        ASSERT_GT(overFill.pixels, 10);
        ASSERT_GT(overGround.pixels, 10);
        EXPECT_GE(overFill.contrast, 4.5) << "over the fill";
        EXPECT_GE(overGround.contrast, 4.5) << "over the empty part";
    }
}

// ---------------------------------------------------------------------------
// Alerts, in the first pedal's colours: the icon is drawn in theme colour 3
// (0x008000), the texts in theme colour 2 (0x2FCF2F) on 0x3F3F3F, so a pixel
// greener than the icon can be is text.

bool IsIcon(juce::Colour c)
{
    return (c.getARGB() & 0xFFFFFF) == 0x008000;
}

bool IsText(juce::Colour c)
{
    return c.getGreen() >= 0x90;
}

// The part of the alert above its buttons.
juce::Rectangle<int> AboveTheButtons(juce::AlertWindow& alert)
{
    int top = alert.getHeight();
    for (auto* child : alert.getChildren())
        if (dynamic_cast<juce::TextButton*>(child) != nullptr)
            top = std::min(top, child->getY());
    return alert.getLocalBounds().withBottom(top);
}

TEST_F(ReadabilityTest, AlertIconStandsWholeBesideTheText)
{
    UseTheme(1);
    for (auto icon : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon,
                       juce::MessageBoxIconType::QuestionIcon })
    {
        SCOPED_TRACE(static_cast<int>(icon));
        juce::AlertWindow alert("Factory Reset", "This will return all unit setting back to factory defaults.\n\nContinue?",
                                icon);
        alert.addButton("OK", 1);
        alert.addButton("Cancel", 0);
        const auto shot = Shot(alert);
        const auto text = AboveTheButtons(alert);
        // Inside the alert's outline, which is drawn in the icon's colour too.
        const auto iconBox = BoundsOf(shot, alert.getLocalBounds().reduced(1), IsIcon);
        const auto textBox = BoundsOf(shot, text, IsText);
        ASSERT_FALSE(iconBox.isEmpty());
        ASSERT_FALSE(textBox.isEmpty());
        EXPECT_FALSE(iconBox.intersects(textBox)) << "icon " << iconBox.toString() << ", text " << textBox.toString();
        // Not cut by the alert's edges (nor touching its outline).
        EXPECT_TRUE(alert.getLocalBounds().reduced(2).contains(iconBox)) << iconBox.toString();
    }
}

TEST_F(ReadabilityTest, AlertKeepsTheMessagesOwnLineBreaks)
{
    UseTheme(1);
    struct Case
    {
        juce::String message;
        int lines; // of the title and the message, as written
    };
    const Case cases[] = {
        { UpdateAlerts::kSkipMessage, 1 + 3 },
        { UpdateAlerts::ConnectDeviceMessage("Glass Moor"), 1 + 2 },
        { UpdateAlerts::kModelMessage, 1 + 4 },
        { "This will return all unit setting back to factory defaults.\n\nContinue?", 1 + 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        juce::AlertWindow alert("Some Title", c.message, juce::MessageBoxIconType::InfoIcon);
        alert.addButton("OK", 1);
        alert.addButton("Cancel", 0);
        const auto shot = Shot(alert);
        EXPECT_EQ(LinesOf(shot, AboveTheButtons(alert), IsText), c.lines);
    }
}

// ---------------------------------------------------------------------------
// The framework's own folder chooser, which the settings panel's CHANGE opens
// where no desktop chooser is installed.

// Takes a picture of the modal component once it has settled, then closes it.
class ModalShot : private juce::Timer
{
public:
    explicit ModalShot(std::function<void(juce::Component&)> look) : m_look(std::move(look)) { startTimer(50); }
    ~ModalShot() override { stopTimer(); }
    bool Taken() const { return m_taken; }

private:
    void timerCallback() override
    {
        auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        if (modal == nullptr || ++m_seen < 6)
            return;
        stopTimer();
        m_taken = true;
        m_look(*modal);
        modal->exitModalState(0);
    }

    std::function<void(juce::Component&)> m_look;
    int m_seen = 0;
    bool m_taken = false;
};

template <class T>
T* FindChild(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<T*>(child))
            return found;
        if (auto* found = FindChild<T>(*child))
            return found;
    }
    return nullptr;
}

TEST_F(ReadabilityTest, FolderChooserShowsTheFolderNames)
{
    const auto userDir = juce::File(m_view->GetUserDirectory());
    ASSERT_TRUE(userDir.getChildFile("Alpha Presets").createDirectory());
    ASSERT_TRUE(userDir.getChildFile("Beta").createDirectory());

    for (int row = 0; row < Theme::kRowCount; ++row)
    {
        SCOPED_TRACE(row);
        m_view->UpdateTheme(row);
        double names = 0.0, title = 0.0, selected = 0.0, fileLabel = 0.0, upArrow = 0.0;
        int namePixels = 0, selectedPixels = 0;
        ModalShot shot(
            [&](juce::Component& dialog)
            {
                auto* list = FindChild<juce::FileListComponent>(dialog);
                ASSERT_NE(list, nullptr) << "not the framework's chooser";
                // The rows of the two folders, right of their icons; the list
                // ground is the same picture with the rows' texts blank.
                const auto picture = Shot(*list);
                auto ground = Blank(list->getLocalBounds());
                ground.clear(ground.getBounds(), list->findColour(juce::ListBox::backgroundColourId));
                const auto ink = InkOf(picture, ground, { 34, 0, list->getWidth() - 40, 2 * list->getRowHeight() });
                names = ink.contrast;
                namePixels = ink.pixels;

                // The first folder selected: its row drawn on the highlight.
                list->selectRow(0);
                auto highlight = Blank(list->getLocalBounds());
                highlight.clear(highlight.getBounds(),
                                list->findColour(juce::DirectoryContentsDisplayComponent::highlightColourId));
                const auto selectedRow = InkOf(Shot(*list), highlight, { 34, 0, list->getWidth() - 40, list->getRowHeight() });
                selected = selectedRow.contrast;
                selectedPixels = selectedRow.pixels;

                const auto whole = Shot(dialog);
                auto plain = Blank(dialog.getLocalBounds());
                plain.clear(plain.getBounds(), whole.getPixelAt(3, 3));
                title = InkOf(whole, plain, { 0, 0, dialog.getWidth(), 40 }).contrast;

                // The "file:" label on the chooser's ground, and the up-folder
                // arrow (the middle of its shaft) on its button.
                auto* browser = FindChild<juce::FileBrowserComponent>(dialog);
                ASSERT_NE(browser, nullptr);
                for (auto* child : browser->getChildren())
                    if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText() == "file:")
                        fileLabel = InkOf(whole, plain, dialog.getLocalArea(label, label->getLocalBounds())).contrast;
                auto* up = FindChild<juce::DrawableButton>(*browser);
                ASSERT_NE(up, nullptr) << "no up-folder button";
                const auto button = Shot(*up);
                upArrow = Contrast(button.getPixelAt(button.getWidth() / 2, button.getHeight() / 2),
                                   button.getPixelAt(4, button.getHeight() / 2));
            });
        if (juce::FileChooser::isPlatformDialogAvailable())
        {
            // A desktop chooser is installed here, which CHANGE would show:
            // open the framework's own directly.
            juce::FileChooser own("Set default user directory...\n", userDir, "", false);
            own.browseForDirectory();
        }
        else
        {
            m_view->SetDefaultUserDirectory();
        }
        ASSERT_TRUE(shot.Taken());
        EXPECT_GT(namePixels, 50) << "no folder names drawn";
        EXPECT_GE(names, 4.5) << "folder names against the list";
        EXPECT_GT(selectedPixels, 20) << "no name in the selected row";
        EXPECT_GE(selected, 4.5) << "the selected folder's name against the highlight";
        EXPECT_GE(upArrow, 4.5) << "the up-folder arrow against its button";
        if (row == 0)
        {
            // Both take the alerts' text colour on the alerts' ground.
            EXPECT_GE(title, 4.5) << "the chooser's title against its ground";
            EXPECT_GE(fileLabel, 4.5) << "the \"file:\" label against the chooser's ground";
        }
    }
}
} // namespace
