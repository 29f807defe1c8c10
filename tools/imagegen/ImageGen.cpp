// Draws the window artwork with JUCE graphics and writes it as PNG files:
// a brushed light-grey background, near-black header and footer bars, and a
// white pedal icon and word mark on transparent ground (the window tints those
// two by their alpha).
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace
{
// Small deterministic generator so the artwork is the same on every run.
class Noise
{
public:
    explicit Noise(juce::uint32 seed) : m_state(seed) {}
    float Next() // 0..1
    {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<float>((m_state >> 8) & 0xFFFF) / 65535.0f;
    }

private:
    juce::uint32 m_state;
};

juce::Image DrawBackground()
{
    const int w = 576, h = 480;
    juce::Image img(juce::Image::RGB, w, h, true);
    juce::Image::BitmapData data(img, juce::Image::BitmapData::writeOnly);
    Noise noise(0x5eed1234u);

    // Horizontal brush strokes: each row has its own base level, each pixel a
    // little grain, and a soft vertical light fall-off towards the bottom.
    std::vector<float> rowLevel(static_cast<size_t>(h));
    float level = 0.0f;
    for (int y = 0; y < h; ++y)
    {
        level = level * 0.55f + (noise.Next() - 0.5f) * 0.45f;
        rowLevel[static_cast<size_t>(y)] = level;
    }

    for (int y = 0; y < h; ++y)
    {
        const float fall = 1.0f - 0.16f * static_cast<float>(y) / static_cast<float>(h);
        for (int x = 0; x < w; ++x)
        {
            const float sheen = 0.04f * std::sin(static_cast<float>(x) * 0.011f + 0.7f);
            float v = 0.74f * fall + rowLevel[static_cast<size_t>(y)] * 0.05f + sheen + (noise.Next() - 0.5f) * 0.035f;
            v = juce::jlimit(0.0f, 1.0f, v);
            const auto c = static_cast<juce::uint8>(v * 255.0f);
            // A faint cool tint, like anodised aluminium.
            data.setPixelColour(x, y, juce::Colour(static_cast<juce::uint8>(c * 0.97f), static_cast<juce::uint8>(c * 0.985f), c));
        }
    }
    return img;
}

juce::Image DrawBar(int w, int h, bool highlightAtBottom)
{
    juce::Image img(juce::Image::RGB, w, h, true);
    juce::Graphics g(img);
    const juce::Colour lit(0xFF1C1D20), dark(0xFF08080A);
    g.setGradientFill(juce::ColourGradient(highlightAtBottom ? dark : lit, 0.0f, 0.0f, highlightAtBottom ? lit : dark,
                                           0.0f, static_cast<float>(h), false));
    g.fillAll();

    // Fine vertical grain.
    Noise noise(static_cast<juce::uint32>(w * 31 + h));
    for (int x = 0; x < w; x += 2)
    {
        g.setColour(juce::Colours::white.withAlpha(0.015f + 0.02f * noise.Next()));
        g.fillRect(x, 0, 1, h);
    }

    // A thin edge line where the bar meets the brushed panel.
    const int edgeY = highlightAtBottom ? h - 2 : 0;
    g.setColour(juce::Colour(0xFF3A3C42));
    g.fillRect(0, edgeY, w, 1);
    g.setColour(juce::Colour(0xFF000000));
    g.fillRect(0, highlightAtBottom ? h - 1 : 1, w, 1);
    return img;
}

juce::Image DrawIcon()
{
    const int w = 78, h = 55;
    juce::Image img(juce::Image::ARGB, w, h, true);
    juce::Graphics g(img);
    g.setColour(juce::Colours::white);

    // Pedal body seen from above, with a cut-out face, three knobs and a footswitch.
    juce::Path body;
    body.addRoundedRectangle(10.0f, 2.0f, 58.0f, 51.0f, 7.0f);
    juce::Path face;
    face.addRoundedRectangle(15.0f, 7.0f, 48.0f, 41.0f, 4.0f);
    body.addPath(face);
    body.setUsingNonZeroWinding(false);
    g.fillPath(body);

    for (int i = 0; i < 3; ++i)
        g.fillEllipse(20.0f + static_cast<float>(i) * 14.0f, 12.0f, 10.0f, 10.0f);
    g.fillRect(37.0f, 28.0f, 4.0f, 6.0f);
    g.fillEllipse(32.0f, 32.0f, 14.0f, 12.0f);

    // Jacks on either side.
    g.fillRect(2.0f, 20.0f, 8.0f, 6.0f);
    g.fillRect(68.0f, 20.0f, 8.0f, 6.0f);
    return img;
}

juce::Image DrawLogo()
{
    const int w = 154, h = 20;
    juce::Image img(juce::Image::ARGB, w, h, true);
    juce::Graphics g(img);
    g.setColour(juce::Colours::white);

    // Word mark: a small diamond, then the maker's name spaced out to the width.
    juce::Path diamond;
    diamond.addTriangle(8.0f, 2.0f, 15.0f, 10.0f, 1.0f, 10.0f);
    diamond.addTriangle(1.0f, 10.0f, 15.0f, 10.0f, 8.0f, 18.0f);
    g.fillPath(diamond);

    juce::Font font(juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::bold);
    font.setExtraKerningFactor(0.12f);
    g.setFont(font);
    g.drawFittedText("QUORIN VELDE", 20, 1, w - 21, h - 2, juce::Justification::centredLeft, 1, 0.7f);
    return img;
}

// The desktop menu's icon: the pedal icon, white, centred on a dark rounded
// tile in the colours of the header bar, so it shows on light and dark menus.
juce::Image DrawAppIcon()
{
    const int size = 128;
    juce::Image img(juce::Image::ARGB, size, size, true);
    juce::Graphics g(img);
    const juce::Colour lit(0xFF2A2C31), dark(0xFF08080A);
    g.setGradientFill(juce::ColourGradient(lit, 0.0f, 0.0f, dark, 0.0f, static_cast<float>(size), false));
    g.fillRoundedRectangle(4.0f, 4.0f, static_cast<float>(size - 8), static_cast<float>(size - 8), 22.0f);
    g.setColour(juce::Colour(0xFF3A3C42));
    g.drawRoundedRectangle(4.5f, 4.5f, static_cast<float>(size - 9), static_cast<float>(size - 9), 22.0f, 1.0f);

    const auto icon = DrawIcon();
    const float scale = 1.25f;
    const float w = static_cast<float>(icon.getWidth()) * scale, h = static_cast<float>(icon.getHeight()) * scale;
    g.drawImage(icon, juce::Rectangle<float>((static_cast<float>(size) - w) * 0.5f, (static_cast<float>(size) - h) * 0.5f, w, h));
    return img;
}

bool WritePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.failedToOpen())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: qv-imagegen <output folder> [<desktop icon folder>]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    folder.createDirectory();

    struct Item
    {
        const char* name;
        juce::Image image;
    };
    const Item items[] = {
        { "background.png", DrawBackground() },
        { "header.png", DrawBar(576, 66, true) },
        { "footer.png", DrawBar(576, 30, false) },
        { "icon.png", DrawIcon() },
        { "logo.png", DrawLogo() },
    };

    const auto desktopFolder = argc == 3 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]) : juce::File();
    std::vector<std::pair<juce::File, juce::Image>> outputs;
    for (const auto& item : items)
        outputs.emplace_back(folder.getChildFile(item.name), item.image);
    if (desktopFolder != juce::File())
    {
        desktopFolder.createDirectory();
        outputs.emplace_back(desktopFolder.getChildFile("qvplatformupdater.png"), DrawAppIcon());
    }

    for (const auto& [file, image] : outputs)
    {
        if (!WritePng(image, file))
        {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf("%s %dx%d\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    }
    return 0;
}
