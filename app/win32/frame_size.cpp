#include "app/win32/frame_size.h"

#include <algorithm>

namespace fennwick {

FrameLimits FrameLimitsAt(int dpiX, int dpiY) {
    auto scaled = [](LONG pixels, int dpi) { return static_cast<LONG>(MulDiv(pixels, dpi, 96)); };
    return {{scaled(kFrameMinSize.cx, dpiX), scaled(kFrameMinSize.cy, dpiY)},
            {scaled(kFrameMaxSize.cx, dpiX), scaled(kFrameMaxSize.cy, dpiY)}};
}

SIZE FrameSizeForForm(SIZE formFrame, int dpiX, int dpiY) {
    const FrameLimits limits = FrameLimitsAt(dpiX, dpiY);
    return {std::max(formFrame.cx, limits.min.cx), std::max(formFrame.cy, limits.min.cy)};
}

}  // namespace fennwick
