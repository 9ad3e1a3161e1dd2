/*
 * Finds the lowest and highest power in a stretch of a recording and thins the curve for drawing;
 * range() leaves missing_ set for the callback in decimate().
 */
#include "core/power_series.h"

#include <cmath>
#include <limits>

namespace core
{

ChartStore::Range PowerSeries::range(int, std::size_t begin, std::size_t end) const
{
    // NaN stands for no value yet, so a stretch without any power returns NaN for both ends.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ChartStore::Range out{nan, nan};
    missing_ = false;
    r_.scan(begin, end, [&](std::size_t, float torque, float, float speed) {
        const float p = powerOf(factor_, torque, speed);
        if (std::isnan(p)) {
            missing_ = true;
            return;
        }
        if (std::isnan(out.min) || p < out.min)
            out.min = p;
        if (std::isnan(out.max) || p > out.max)
            out.max = p;
    });
    return out;
}

void PowerSeries::decimate(double t0, double t1, int columns, std::vector<ChartSample>& out) const
{
    decimateColumns(*this, 0, t0, t1, columns, out,
                    [&](std::size_t, std::size_t, double tLast) {
                        // The NaN sample breaks the line at the column's last time; missing_
                        // reflects only the latest range() call.
                        if (missing_)
                            out.push_back({tLast, std::nan("")});
                    });
}

} // namespace core
