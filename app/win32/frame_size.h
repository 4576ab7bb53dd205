// The main frame's size: the limits of 780 x 490 to 880 x 590 pixels are pixels at 96 DPI and are
// scaled with the system DPI; the frame takes the form's frame rectangle whole, at least the lower
// limit (see main_frame.h).
#pragma once

#include <windows.h>

namespace fennwick {

inline constexpr SIZE kFrameMinSize{780, 490};
inline constexpr SIZE kFrameMaxSize{880, 590};

struct FrameLimits {
    SIZE min;
    SIZE max;
};
// The size limits at the given DPI (96: 780 x 490 to 880 x 590 pixels).
FrameLimits FrameLimitsAt(int dpiX, int dpiY);
// The frame's size for a form whose frame rectangle (the dialog's rectangle with caption and
// borders) is formFrame: that size, at least the lower limit.
SIZE FrameSizeForForm(SIZE formFrame, int dpiX, int dpiY);

}  // namespace fennwick
