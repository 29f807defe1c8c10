#include "app/SettingsLayout.h"

namespace SettingsLayout
{
Result Compute(const bool (&shown)[kRows])
{
    Result layout;
    float y = kFirstRowY;
    for (int row = 0; row < kRows; ++row)
    {
        if (!shown[row])
            continue;
        layout.rowY[row] = y;
        y += kRowStep;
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
    // The last button (20 high) and a margin of 20 under it.
    return ButtonY(layout, kButtonCount - 1) + 20 + 20;
}

int PanelY(const Result& layout)
{
    return (kViewHeight - PanelHeight(layout)) / 2;
}
} // namespace SettingsLayout
