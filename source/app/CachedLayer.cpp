/*
 * Keeps one rendered picture in an image and renders again only when its key changes.
 */
#include "app/CachedLayer.h"

void CachedLayer::Draw(juce::Graphics& g, const Key& key, const std::function<void(juce::Graphics&)>& render)
{
    // A zero or negative size can't make an image, so it is drawn directly too.
    if (!m_bEnabled || key.width <= 0 || key.height <= 0
        || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        render(g);
        return;
    }

    if (!m_image.isValid() || key != m_key)
    {
        m_image = juce::Image(juce::Image::ARGB, key.width, key.height, false);
        juce::Graphics layer(m_image);
        render(layer);
        m_key = key;
        ++m_nRenders;
    }
    g.drawImageAt(m_image, 0, 0);
}

void CachedLayer::SetEnabled(bool enabled)
{
    m_bEnabled = enabled;
}
