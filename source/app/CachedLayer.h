#pragma once
// A picture that a component draws the same way until a few inputs change (its
// size, its theme): drawn once into an image and copied from there afterwards.
#include <juce_graphics/juce_graphics.h>

#include <functional>

class CachedLayer
{
public:
    // What the picture depends on.
    struct Key
    {
        int width = 0;
        int height = 0;
        juce::uint32 variant = 0;

        bool operator==(const Key& other) const
        {
            return width == other.width && height == other.height && variant == other.variant;
        }
        bool operator!=(const Key& other) const { return !(*this == other); }
    };

    // Draws the picture at the origin of `g`: from the image when it was drawn
    // for the same key, else `render` draws it into a new image first. Where
    // `g` does not map one unit to one pixel, `render` draws into `g` itself.
    void Draw(juce::Graphics& g, const Key& key, const std::function<void(juce::Graphics&)>& render);

    // Off: every Draw renders straight into `g` and leaves the image as it is
    // (for comparisons).
    void SetEnabled(bool enabled);
    // How often the picture was drawn into the image.
    int RenderCount() const { return m_nRenders; }

private:
    juce::Image m_image;
    Key m_key;
    bool m_bEnabled = true;
    int m_nRenders = 0;
};
