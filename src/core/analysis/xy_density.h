#pragma once

#include "core/analysis/recording.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core
{

// One channel against another as a grid of counts, so millions of points
// draw as a density in time proportional to the grid, not to the points.
// Channels 0..3: torque, position, speed, power (power needs `powerFactor`).
class XyDensity
{
  public:
    XyDensity(int columns, int rows, double x0, double x1, double y0, double y1);

    // Counts the points [begin, end) of `r`; points outside the grid's
    // ranges or without both values are left out.
    void add(const Recording& r, int xChannel, int yChannel, double powerFactor, std::size_t begin,
             std::size_t end);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    uint32_t count(int column, int row) const
    {
        return counts_[std::size_t(row) * columns_ + column];
    }
    uint32_t maxCount() const;
    std::size_t total() const { return total_; }

  private:
    void addChunk(const float* x, const float* y, std::size_t n, uint32_t* cells);

    int columns_, rows_;
    double x0_, x1_, y0_, y1_;
    std::vector<uint32_t> counts_; // row by row, then the points outside
    std::size_t total_ = 0;
};

// The smallest and largest value of a channel over [begin, end); false when none.
bool channelRange(const Recording& r, int channel, double powerFactor, std::size_t begin,
                  std::size_t end, double& lo, double& hi);

} // namespace core
