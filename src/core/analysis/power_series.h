#pragma once

#include "core/analysis/recording.h"

#include <cstddef>
#include <vector>

namespace core
{

// The power of one point, as every view of it computes it. The product of
// two floats is exact in a double, so the power grows with torque * speed
// whatever the factor's size (and falls with it for a negative factor).
inline float powerOf(double factor, float torque, float speed)
{
    return float(factor * (double(torque) * double(speed)));
}

// The smallest and largest torque * speed per block of points of a
// recording, taken in one pass: the range of the power over a long span then
// costs a look per block, not per point, in any units (the factor only scales
// it). Under half a byte per line.
class PowerEnvelope
{
  public:
    static constexpr int kShift = 6; // points per block: 64

    explicit PowerEnvelope(const Recording& recording);

    struct Range {
        double min, max; // of torque * speed; NaN when no point has both
        bool missing;    // a point without torque or speed
    };
    Range range(std::size_t begin, std::size_t end) const;
    std::size_t bytes() const { return blocks_.capacity() * sizeof(Block); }

  private:
    struct Block {
        double min, max;
        bool missing;
    };
    void scanExactly(std::size_t begin, std::size_t end, Range& out) const;

    const Recording& r_;
    std::vector<Block> blocks_;
};

// Derived power P = factor * torque * speed of a recording, computed where
// it is read: it costs no memory per line. Drawn through the same per-column
// decimation as the recorded series; a column over a gap or a point without
// power breaks the line. Ranges over long spans come from an envelope when
// one is given.
class PowerSeries
{
  public:
    PowerSeries(const Recording& recording, double factor, const PowerEnvelope* envelope = nullptr)
        : r_(recording), factor_(factor), envelope_(envelope)
    {
    }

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
    const PowerEnvelope* envelope_;
    mutable bool missing_ = false; // the last range() met a point without power
};

// Width-bounded samples of channel 0..3 of `r` (3: power, `powerFactor` times
// torque times speed) for the drawn span [t0, t1], the recording drawn
// `offset` later than its own times. Power ranges come from `envelope` when
// one is given.
void decimateChannel(const Recording& r, const PowerEnvelope* envelope, int channel,
                     double powerFactor, double offset, double t0, double t1, int columns,
                     std::vector<ChartSample>& out);

} // namespace core
