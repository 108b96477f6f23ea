/*
 * Draws a made-up trade chart and returns it as PNG bytes in memory. The scene picks the colours
 * and seeds a random walk of candles that is tied to the entry and exit prices, and the range of
 * those candles sets the scale from price to pixel row. Painting order matters because later
 * shapes cover earlier ones: grid, price levels, candles, then execution marks.
 */
#include "demo/chart_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace ambrel::service {

namespace {

using Colour = std::array<unsigned char, 3>;

struct Look {
    Colour background, grid, up, down, marker, exitMarker;
};

constexpr Look kExactMt5{{18, 22, 28},  {34, 40, 48},   {38, 166, 154},
                         {239, 83, 80}, {66, 165, 245}, {255, 193, 7}};
constexpr Look kBrokerCandles{{250, 250, 247}, {226, 227, 220}, {18, 122, 85},
                              {187, 45, 73},   {82, 102, 0},    {138, 94, 0}};
// Rising and falling bars share one colour here, so only the hollow body tells them apart.
constexpr Look kMt4{{0, 0, 0}, {28, 40, 28}, {0, 210, 0}, {0, 210, 0}, {240, 240, 240}, {255, 80, 80}};

struct Candle {
    double open, high, low, close;
};

// An RGB picture of three bytes a pixel, stored row by row from the top left.
class Canvas {
public:
    Canvas(int width, int height, Colour fill)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height * 3))
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, fill);
    }

    void set(int x, int y, Colour colour)
    {
        // Points outside the picture are dropped, so shapes may run over the edges. Inside, with a
        // width of 800, pixel (10, 2) starts at byte (2 * 800 + 10) * 3 = 4830.
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        const auto at = static_cast<std::size_t>((y * width_ + x) * 3);
        std::copy(colour.begin(), colour.end(), pixels_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void rect(int x0, int y0, int x1, int y1, Colour colour)
    {
        // The corners may come in either order and both are painted, so equal x values give a line
        // one pixel wide.
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, colour);
    }

    // A dashed line across, for a price level.
    void dashed(int y, Colour colour)
    {
        // Six pixels on, six off: x 0 to 5 is painted and 6 to 11 is left.
        for (int x = 0; x < width_; ++x)
            if ((x / 6) % 2 == 0) set(x, y, colour);
    }

    // The encoder hands its output to the sink, which appends it to the vector. A failed encoding
    // gives an empty vector.
    std::vector<unsigned char> png() const
    {
        std::vector<unsigned char> out;
        const auto sink = [](void *context, void *data, int size) {
            auto *bytes = static_cast<std::vector<unsigned char> *>(context);
            const auto *begin = static_cast<const unsigned char *>(data);
            bytes->insert(bytes->end(), begin, begin + size);
        };
        if (!stbi_write_png_to_func(sink, &out, width_, height_, 3, pixels_.data(), width_ * 3)) out.clear();
        return out;
    }

private:
    int width_;
    int height_;
    std::vector<unsigned char> pixels_;
};

// A random walk that passes the entry price at the entry candle and the exit price at the exit candle.
std::vector<Candle> candlesFor(const ChartScene &scene, int count, int entryAt, int exitAt)
{
    // The fixed seed makes the same scene give the same candles again with the same standard
    // library.
    std::mt19937 random(scene.seed);
    // The floor of 0.2% of the entry price keeps the walk moving when entry and exit are equal: at
    // 100 and 100 the span is 0.2.
    const double span = std::max(std::abs(scene.exitPrice - scene.entryPrice), scene.entryPrice * 0.002);
    std::normal_distribution<double> noise(0.0, span * 0.12);
    std::vector<Candle> candles;
    // Starts on the losing side of the entry: a long trade from 100 to 110 has a span of 10 and
    // starts at 96.
    double price = scene.entryPrice - (scene.longTrade ? 1 : -1) * span * 0.4;
    for (int i = 0; i < count; ++i) {
        double target = price + noise(random);
        // The pull takes a growing share of the remaining gap: with the entry at candle 20, it is
        // 1/21 at candle 0 and 1/2 at candle 19.
        if (i < entryAt) target += (scene.entryPrice - price) / (entryAt - i + 1);
        if (i >= entryAt && i < exitAt) target += (scene.exitPrice - price) / (exitAt - i + 1);
        // These two lines must follow the pulls, since they replace the noisy target with the
        // exact price.
        if (i == entryAt) target = scene.entryPrice;
        if (i == exitAt) target = scene.exitPrice;
        // The wick is never negative, so high and low enclose both open and close. Each candle
        // opens at the previous close.
        const double wick = std::abs(noise(random)) * 0.6;
        candles.push_back({price, std::max(price, target) + wick, std::min(price, target) - wick, target});
        price = target;
    }
    return candles;
}

} // namespace

std::vector<unsigned char> drawChartPng(const ChartScene &scene)
{
    // The mt4 flag wins when brokerCandles is set as well.
    const Look &look = scene.mt4 ? kMt4 : scene.brokerCandles ? kBrokerCandles : kExactMt5;
    Canvas canvas(scene.width, scene.height, look.background);
    for (int x = 0; x < scene.width; x += 60)
        canvas.rect(x, 0, x, scene.height - 1, look.grid);
    for (int y = 0; y < scene.height; y += 50)
        canvas.rect(0, y, scene.width - 1, y, look.grid);

    constexpr int kStep = 12;
    // Leaves 20 pixels on each side. A width of 800 gives 63 candles, with the entry at 21 and the
    // exit at 47. The width must be at least 52 for one candle, which front() below relies on.
    const int count = (scene.width - 40) / kStep;
    const int entryAt = count / 3;
    // Without a shown exit the index lies past the last candle, so the price drifts towards the
    // exit but is not set to it.
    const int exitAt = scene.showExit ? count * 3 / 4 : count + 10;
    const std::vector<Candle> candles = candlesFor(scene, count, entryAt, exitAt);

    double low = candles.front().low;
    double high = candles.front().high;
    for (const Candle &candle : candles) {
        low = std::min(low, candle.low);
        high = std::max(high, candle.high);
    }
    // Adds 8% of the range above and below; the small constant keeps the pad above zero even for a
    // flat range.
    const double pad = (high - low) * 0.08 + 1e-9;
    low -= pad;
    high += pad;
    // Rows count downwards, so the padded high lands on row 0 and the padded low on the last row.
    const auto yOf = [&](double price) {
        return static_cast<int>(std::lround((high - price) / (high - low) * (scene.height - 1)));
    };

    canvas.dashed(yOf(scene.entryPrice), look.marker);
    if (scene.showExit) canvas.dashed(yOf(scene.exitPrice), look.exitMarker);
    for (int i = 0; i < count; ++i) {
        const Candle &candle = candles[static_cast<std::size_t>(i)];
        const int x = 20 + i * kStep;
        const Colour colour = candle.close >= candle.open ? look.up : look.down;
        // In a slot 12 pixels wide the wick sits at offset 5, the middle of a body that runs from
        // 2 to 8.
        canvas.rect(x + kStep / 2 - 1, yOf(candle.high), x + kStep / 2 - 1, yOf(candle.low), colour);
        const int top = yOf(std::max(candle.open, candle.close));
        // Keeps the body at least two rows tall when open and close fall on the same row.
        const int bottom = std::max(top + 1, yOf(std::min(candle.open, candle.close)));
        canvas.rect(x + 2, top, x + kStep - 4, bottom, colour);
        // The older terminal draws falling bars hollow.
        if (scene.mt4 && candle.close < candle.open && bottom - top > 2)
            canvas.rect(x + 3, top + 1, x + kStep - 5, bottom - 1, look.background);
    }
    // The execution marks: a triangle under (buy) or over (sell) the entry and exit candles.
    const auto mark = [&](int index, double price, bool buy, Colour colour) {
        const int cx = 20 + index * kStep + kStep / 2 - 1;
        // The tip stays 14 pixels from the price and points at it, while the rows widen away from
        // it, from 1 pixel to 15.
        const int tip = yOf(price) + (buy ? 14 : -14);
        for (int row = 0; row < 8; ++row) {
            const int y = tip + (buy ? row : -row);
            canvas.rect(cx - row, y, cx + row, y, colour);
        }
    };
    mark(entryAt, scene.entryPrice, scene.longTrade, look.marker);
    // The exit is the opposite order: a long trade closes with a sell, so its mark sits above the
    // price.
    if (scene.showExit && exitAt < count) mark(exitAt, scene.exitPrice, !scene.longTrade, look.exitMarker);
    return canvas.png();
}

} // namespace ambrel::service
