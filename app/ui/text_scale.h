#pragma once

#include <optional>

namespace ambrel {

// The layout's text scale factor: the user's font size over the size the app
// was designed at. Every width and scale threshold of the screens uses it, and
// the theme multiplies its type sizes by it.
//
// The user's size is the platform's general font at the screen's logical
// resolution; the design size is that platform's stock general font (13 pt at
// 72 dpi on macOS, 9 pt at 96 dpi elsewhere), so a default desktop gives 1.
double textScaleFactor();

// Replaces the platform's answer (tests that check layouts at other scales);
// none goes back to the platform.
void setTextScaleFactorOverride(std::optional<double> factor);

} // namespace ambrel
