/*
 * Each setter overwrites its changed flag, so a flag describes the latest call only.
 */
#include "WindowState.h"

void TWindowState::SetAdjustmentPage(int N)
{
    // Must precede the store, which makes both equal.
    AdjustmentPageChanged = N != AdjustmentPage;
    AdjustmentPage = N;
}

void TWindowState::ShowAdjustmentPage(int N)
{
    AdjustmentPage = N;
    AdjustmentPageChanged = true;
    MainPage = 0;
}

void TWindowState::SetToolbarToggle(bool Toggle)
{
    if (Toggle)
        ToolbarVisible = !ToolbarVisible;
    ToolbarToggled = Toggle;
}

void TWindowState::SetZoom(int N)
{
    if (N == ZoomIndex) {
        ZoomChanged = false;
        return;
    }
    ZoomIndex = N;
    ZoomChanged = true;
    // Doubles per step: 0 gives 25, 2 gives 100, 4 gives 400.
    ZoomPercent = 25 << N;
}
