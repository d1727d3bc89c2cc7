/*
 * Setters for the shown page, toolbar and zoom that keep a flag beside each value; zoom index 2
 * gives 100 percent.
 */
#include "ActiveGUI.h"

void TActiveGUI::ShowAdjustmentPage(int N)
{
    AdjustmentPage = N;
    AdjustmentPageChanged = true;
    MainPage = 0;
}

void TActiveGUI::SetToolbarToggle(bool Toggle)
{
    if (Toggle)
        ToolbarVisible = !ToolbarVisible;
    ToolbarToggled = Toggle;
}

void TActiveGUI::SetZoom(int N)
{
    if (N == ZoomIndex) {
        ZoomChanged = false;
        return;
    }
    ZoomIndex = N;
    ZoomChanged = true;
    ZoomPercent = 25 << N;
}

