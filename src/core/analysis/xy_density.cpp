#include "core/analysis/xy_density.h"

#include "core/analysis/channel_units.h"
#include "core/analysis/power_series.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace core
{

namespace
{

// Points binned per pass: their cells fit the first-level cache.
constexpr std::size_t kChunk = 2048;

// The power of n points into `out`, as the power lane reads them.
const float* powerRun(const float* torque, const float* speed, std::size_t n, double factor,
                      std::vector<float>& out)
{
    out.resize(std::max(out.size(), n));
    for (std::size_t k = 0; k < n; ++k)
        out[k] = powerOf(factor, torque[k], speed[k]);
    return out.data();
}

} // namespace

XyDensity::XyDensity(int columns, int rows, double x0, double x1, double y0, double y1)
    : columns_(std::max(1, columns)), rows_(std::max(1, rows)), x0_(x0), x1_(x1), y0_(y0), y1_(y1),
      counts_(std::size_t(columns_) * std::size_t(rows_) + 1, 0)
{
}

// Cells are found in one branch-free pass that the compiler turns into
// vector code, then counted; points outside go to the spare cell at the end.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void XyDensity::addChunk(const float* x, const float* y, std::size_t n, uint32_t* cells)
{
    const float x0 = float(x0_), x1 = float(x1_), y0 = float(y0_), y1 = float(y1_);
    const float sx = x1_ > x0_ ? float(columns_ / (x1_ - x0_)) : 0.f;
    const float sy = y1_ > y0_ ? float(rows_ / (y1_ - y0_)) : 0.f;
    const float lastColumn = float(columns_ - 1), lastRow = float(rows_ - 1);
    const int columns = columns_;
    const uint32_t outside = uint32_t(counts_.size() - 1);
    for (std::size_t k = 0; k < n; ++k) {
        const float vx = x[k], vy = y[k];
        // False for NaN: a point without both values is left out.
        const bool in = (vx >= x0) & (vx <= x1) & (vy >= y0) & (vy <= y1);
        const float cx = std::min((vx - x0) * sx, lastColumn);
        const float cy = std::min((vy - y0) * sy, lastRow);
        // Converted only when in range (NaN or huge would not fit an int).
        const int cell = int(in ? cy : 0.f) * columns + int(in ? cx : 0.f);
        cells[k] = in ? uint32_t(cell) : outside;
    }
    for (std::size_t k = 0; k < n; ++k)
        ++counts_[cells[k]];
}

void XyDensity::add(const Recording& r, int xChannel, int yChannel, double powerFactor,
                    std::size_t begin, std::size_t end)
{
    // Power is read from torque and speed; a recorded channel from itself.
    auto sources = [](int channel) {
        return channel == kPowerChannel ? std::array<int, 2>{0, 2}
                                        : std::array<int, 2>{channel, channel};
    };
    const std::array<int, 2> xs = sources(xChannel), ys = sources(yChannel);
    const uint32_t outsideBefore = counts_.back();
    std::vector<float> xPower, yPower;
    uint32_t cells[kChunk];
    r.scanRuns(std::array<int, 4>{xs[0], xs[1], ys[0], ys[1]}, begin, end,
               [&](std::size_t, std::size_t n, const float* const* v) {
                   const float* x = xChannel == kPowerChannel
                                        ? powerRun(v[0], v[1], n, powerFactor, xPower)
                                        : v[0];
                   const float* y = yChannel == kPowerChannel
                                        ? powerRun(v[2], v[3], n, powerFactor, yPower)
                                        : v[2];
                   for (std::size_t k = 0; k < n; k += kChunk)
                       addChunk(x + k, y + k, std::min(kChunk, n - k), cells);
               });
    const std::size_t last = std::min(end, r.size());
    total_ += (begin < last ? last - begin : 0) - (counts_.back() - outsideBefore);
}

uint32_t XyDensity::maxCount() const
{
    return *std::max_element(counts_.begin(), counts_.end() - 1);
}

bool channelRange(const Recording& r, int channel, double powerFactor, std::size_t begin,
                  std::size_t end, double& lo, double& hi)
{
    const ChartStore::Range range = channel == kPowerChannel
                                        ? PowerSeries(r, powerFactor).range(0, begin, end)
                                        : r.range(channel, begin, end);
    if (std::isnan(range.min))
        return false;
    lo = range.min;
    hi = range.max;
    return true;
}

} // namespace core
