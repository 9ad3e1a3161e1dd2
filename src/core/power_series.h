#pragma once

#include "core/recording.h"

#include <cstddef>
#include <vector>

namespace core
{

// The power of one point, as every view of it computes it.
inline float powerOf(double factor, float torque, float speed)
{
    return float(factor * double(torque) * double(speed));
}

// Derived power P = factor * torque * speed of a recording, computed where
// it is read: it costs no memory per line. Drawn through the same per-column
// decimation as the recorded series; a column over a gap or a point without
// power breaks the line.
class PowerSeries
{
  public:
    PowerSeries(const Recording& recording, double factor) : r_(recording), factor_(factor) {}

    std::size_t size() const { return r_.size(); }
    double timeAt(std::size_t i) const { return r_.timeAt(i); }
    std::size_t lowerBound(double t) const { return r_.lowerBound(t); }
    std::size_t upperBound(double t) const { return r_.upperBound(t); }
    float valueAt(int, std::size_t i) const
    {
        return powerOf(factor_, r_.valueAt(0, i), r_.valueAt(2, i));
    }
    // Smallest and largest power over [begin, end), by reading every point.
    ChartStore::Range range(int, std::size_t begin, std::size_t end) const;
    void decimate(double t0, double t1, int columns, std::vector<ChartSample>& out) const;

  private:
    const Recording& r_;
    double factor_;
    mutable bool missing_ = false; // the last range() met a point without power
};

} // namespace core
