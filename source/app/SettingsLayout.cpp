#include "app/SettingsLayout.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace SettingsLayout
{
namespace
{
// The panel's height over its rows' bottom: the three buttons, 30 apart and
// 20 high, and a margin of 20 under the last.
constexpr int kBelowRows = kButtonStep * (kButtonCount - 1) + 20 + 20;
} // namespace

Result Compute(const bool (&shown)[kRows])
{
    Result layout;
    int count = 0;
    for (int row = 0; row < kRows; ++row)
        count += shown[row] ? 1 : 0;
    // Rows 45 apart while the panel fits above the status line, else closer.
    const float room = static_cast<float>(kLowestBottom - kHighestY - kBelowRows) - kFirstRowY - 10.0f;
    if (count > 0 && kRowStep * static_cast<float>(count) > room)
        layout.rowStep = juce::jmax(kClosestRowStep, std::floor(room / static_cast<float>(count)));

    float y = kFirstRowY;
    for (int row = 0; row < kRows; ++row)
    {
        if (!shown[row])
            continue;
        layout.rowY[row] = y;
        y += layout.rowStep;
        ++layout.shownCount;
    }
    layout.showConnectMessage = layout.shownCount < 2;
    layout.messageY = y + 20.0f;
    // Room for the "Connect device" line.
    if (layout.showConnectMessage)
        y += kRowStep;
    layout.rowsBottom = y + 10.0f;
    return layout;
}

int ButtonY(const Result& layout, int button)
{
    return static_cast<int>(layout.rowsBottom) + kButtonStep * button;
}

int PanelHeight(const Result& layout)
{
    return static_cast<int>(layout.rowsBottom) + kBelowRows;
}

int PanelY(const Result& layout)
{
    const int height = PanelHeight(layout);
    return juce::jmax(kHighestY, juce::jmin((kViewHeight - height) / 2, kLowestBottom - height));
}
} // namespace SettingsLayout
