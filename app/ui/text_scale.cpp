/*
 * Derives a text scale from the system font's pixel size relative to a per-platform base size,
 * unless an override is set. The override is returned as given, without rounding or bounds.
 */
#include "ui/text_scale.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace ambrel {
namespace {

std::optional<double> &scaleOverride()
{
    static std::optional<double> factor;
    return factor;
}

double platformDesignPixels()
{
#ifdef Q_OS_MACOS
    return 13.0;
#else
    return 9.0 * 96.0 / 72.0;
#endif
}

} // namespace

double textScaleFactor()
{
    if (scaleOverride()) return *scaleOverride();
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QScreen *screen = QGuiApplication::primaryScreen();
    double pixels = general.pixelSize();
    // A font sized in points reports a pixel size of -1, so it is converted: 12 points at 96 dpi
    // give 16 pixels, which over a base of 12 is 1.33.
    if (pixels <= 0) {
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        pixels = general.pointSizeF() * dpi / 72.0;
    }
    if (!(pixels > 0)) return 1.0;
    // Two decimals, so that rounding noise in the platform's sizes never flips a threshold.
    const double factor = std::round(pixels / platformDesignPixels() * 100.0) / 100.0;
    return qBound(0.5, factor, 3.0);
}

void setTextScaleFactorOverride(std::optional<double> factor)
{
    scaleOverride() = factor;
}

} // namespace ambrel
