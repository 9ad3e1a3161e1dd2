#include "core/power_series.h"

#include <cmath>
#include <limits>

namespace core
{

ChartStore::Range PowerSeries::range(int, std::size_t begin, std::size_t end) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ChartStore::Range out{nan, nan};
    missing_ = false;
    for (std::size_t i = begin; i < end; ++i) {
        const float p = valueAt(0, i);
        if (std::isnan(p)) {
            missing_ = true;
            continue;
        }
        if (std::isnan(out.min) || p < out.min)
            out.min = p;
        if (std::isnan(out.max) || p > out.max)
            out.max = p;
    }
    return out;
}

void PowerSeries::decimate(double t0, double t1, int columns, std::vector<ChartSample>& out) const
{
    decimateColumns(*this, 0, t0, t1, columns, out,
                    [&](std::size_t, std::size_t, double tLast) {
                        if (missing_)
                            out.push_back({tLast, std::nan("")});
                    });
}

} // namespace core
