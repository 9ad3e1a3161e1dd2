/*
 * Counts the samples of a recording in a grid of cells over two channels, and finds the value
 * range of one channel. The constructor fixes the grid and its bounds; each add then accumulates a
 * range of samples into the same counts, and maxCount gives the fullest cell.
 */
#include "core/xy_density.h"

#include "core/channel_units.h"
#include "core/power_series.h"

#include <algorithm>
#include <cmath>

namespace core
{
namespace
{

// Every channel number other than 0, 1 and 2 yields the power product, computed in double.
double channelValue(int channel, float torque, float position, float speed, double factor)
{
    switch (channel) {
    case 0:
        return torque;
    case 1:
        return position;
    case 2:
        return speed;
    default:
        return factor * double(torque) * double(speed);
    }
}

} // namespace

// At least one column and row, so the grid is never empty. counts_ is sized from the members
// columns_ and rows_, which must therefore be declared before it.
XyDensity::XyDensity(int columns, int rows, double x0, double x1, double y0, double y1)
    : columns_(std::max(1, columns)), rows_(std::max(1, rows)), x0_(x0), x1_(x1), y0_(y0), y1_(y1),
      counts_(std::size_t(columns_) * std::size_t(rows_), 0)
{
}

void XyDensity::add(const Recording& r, int xChannel, int yChannel, double powerFactor,
                    std::size_t begin, std::size_t end)
{
    // Cells per unit: 10 columns over 0 to 50 give 0.2. An extent of zero gives 0, which puts
    // matching samples in the first cell instead of dividing by zero.
    const double sx = x1_ > x0_ ? columns_ / (x1_ - x0_) : 0;
    const double sy = y1_ > y0_ ? rows_ / (y1_ - y0_) : 0;
    r.scan(begin, end, [&](std::size_t, float t, float p, float s) {
        const double x = channelValue(xChannel, t, p, s, powerFactor);
        const double y = channelValue(yChannel, t, p, s, powerFactor);
        // Negated as a whole so that NaN, which fails every comparison, is skipped too.
        if (!(x >= x0_ && x <= x1_ && y >= y0_ && y <= y1_))
            return;
        // The upper bound belongs to the last cell: with 10 columns over 0 to 50, x = 50 gives 10
        // and is held at 9.
        const int cx = std::min(columns_ - 1, int((x - x0_) * sx));
        const int cy = std::min(rows_ - 1, int((y - y0_) * sy));
        ++counts_[std::size_t(cy) * columns_ + cx];
        ++total_;
    });
}

uint32_t XyDensity::maxCount() const
{
    return counts_.empty() ? 0 : *std::max_element(counts_.begin(), counts_.end());
}

bool channelRange(const Recording& r, int channel, double powerFactor, std::size_t begin,
                  std::size_t end, double& lo, double& hi)
{
    const ChartStore::Range range = channel == kPowerChannel
                                        ? PowerSeries(r, powerFactor).range(0, begin, end)
                                        : r.range(channel, begin, end);
    // On a NaN minimum `lo` and `hi` keep the caller's values.
    if (std::isnan(range.min))
        return false;
    lo = range.min;
    hi = range.max;
    return true;
}

} // namespace core
