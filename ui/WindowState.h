// What the main window shows and remembers beside the filter settings: the
// page shown, the toolbar, the zoom, the recent files, the red-eye pick, the
// proportions the resize edits keep, and whether the crop preview waits while
// the crop bars are moved together. The window owns one; the setters keep the
// changed flags its control handler reads after every change.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TWindowState {
    int32_t MainPage = 0;  // the tab of the main page control
    int32_t AdjustmentPage = 0;
    bool AdjustmentPageChanged = false;
    bool ToolbarVisible = false;
    bool ToolbarToggled = false;
    int32_t ZoomIndex = 0;  // the zoom step, 0 .. 4
    int32_t ZoomPercent = 0;
    bool ZoomChanged = false;
    // The recent files, newest first, and how many the menu shows.
    std::array<std::string, 5> RecentFiles;
    int32_t RecentCount = 0;
    // The next click on the picture places the red-eye position.
    bool EyeSelection = false;
    // Width / height the resize edits keep; 0 before a picture is taken in.
    double AspectRatio = 0.0;
    bool CropPreviewSuspended = false;

    // The page the selector shows: a change is flagged, the same page is not.
    void SetAdjustmentPage(int N);
    // Always flags a change, even for the page already shown; MainPage := 0.
    void ShowAdjustmentPage(int N);
    // "Show toolbar" chosen (Toggle) or not: a choice flips the toolbar.
    void SetToolbarToggle(bool Toggle);
    // ZoomPercent := 25 shl N on a change.
    void SetZoom(int N);
};
