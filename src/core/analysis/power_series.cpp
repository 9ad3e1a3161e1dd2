/*
 * Gives the smallest and largest derived power over spans of a recording and thins it to the width
 * of a chart. The products torque * speed are folded into ranges without the factor, which
 * PowerSeries::range() applies at the end, so one PowerEnvelope serves whatever units are shown.
 * Missing points travel beside the range as a flag, and decimate() turns that flag into a NaN
 * sample that breaks the drawn line. decimateChannel() is the common entry for recorded channels
 * and power.
 */
#include "core/analysis/power_series.h"

#include "core/analysis/channel_units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace core
{

namespace
{

// Series 0 is torque and 2 is speed; scanRuns() hands them over in this order, as v[0] and v[1].
constexpr std::array<int, 2> kTorqueAndSpeed{0, 2};

// The starting value for folding: no range yet, and nothing missing.
PowerEnvelope::Range none()
{
    return {std::nan(""), std::nan(""), false};
}

// The missing flag is merged first, as a part without a range may still report missing points.
void fold(PowerEnvelope::Range& into, const PowerEnvelope::Range& b)
{
    into.missing = into.missing || b.missing;
    if (std::isnan(b.min))
        return;
    // Written as a negation so that a NaN in `into` gives way to the first real value: NaN folded
    // with 3..5 becomes 3..5, and then with 1..4 becomes 1..5.
    if (!(b.min >= into.min))
        into.min = b.min;
    if (!(b.max <= into.max))
        into.max = b.max;
}

// Folds torque * speed of n points into `out`, in a loop without branches
// (std::min and std::max pass over a NaN product).
void foldProducts(const float* torque, const float* speed, std::size_t n, PowerEnvelope::Range& out)
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool missing = false;
    for (std::size_t k = 0; k < n; ++k) {
        const double p = double(torque[k]) * double(speed[k]);
        missing |= p != p;
        // The order of the arguments matters: with p second, a NaN compares false and `lo` is
        // kept; with p first, the NaN would be returned.
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    // With no valid product lo is still +infinity and hi -infinity, so just the flag is passed on.
    if (lo <= hi)
        fold(out, {lo, hi, missing});
    else
        out.missing = out.missing || missing;
}

} // namespace

// The blocks are taken once, here, so the recording must have its points before the envelope is
// made, and must outlive it.
PowerEnvelope::PowerEnvelope(const Recording& recording) : r_(recording)
{
    constexpr std::size_t kBlock = std::size_t(1) << kShift;
    blocks_.reserve((r_.size() + kBlock - 1) / kBlock);
    // Runs start at block boundaries of the store, which are multiples of ours.
    r_.scanRuns(kTorqueAndSpeed, 0, r_.size(),
                [&](std::size_t, std::size_t n, const float* const* v) {
                    for (std::size_t k = 0; k < n; k += kBlock) {
                        Range b = none();
                        // The last block of a run may be short, hence the min().
                        foldProducts(v[0] + k, v[1] + k, std::min(kBlock, n - k), b);
                        blocks_.push_back({b.min, b.max, b.missing});
                    }
                });
}

// Adds to `out` instead of resetting it, so range() can use it for both edges.
void PowerEnvelope::scanExactly(std::size_t begin, std::size_t end, Range& out) const
{
    r_.scanRuns(kTorqueAndSpeed, begin, end,
                [&](std::size_t, std::size_t n, const float* const* v) {
                    foldProducts(v[0], v[1], n, out);
                });
}

PowerEnvelope::Range PowerEnvelope::range(std::size_t begin, std::size_t end) const
{
    Range out = none();
    end = std::min(end, r_.size());
    // Rounded up, while `last` is rounded down. For points 100 to 300, first = 163 >> 6 = 2 and
    // last = 300 >> 6 = 4: blocks 2 and 3 cover 128 to 255, and the points on either side are read
    // singly.
    const std::size_t first = (begin + (std::size_t(1) << kShift) - 1) >> kShift;
    const std::size_t last = end >> kShift; // blocks [first, last) lie inside
    // No whole block lies inside, as for 10 to 50 (first 1, last 0), where the edge scans below
    // would run past the span.
    if (first >= last) {
        scanExactly(begin, end, out);
        return out;
    }
    scanExactly(begin, first << kShift, out);
    for (std::size_t b = first; b < last; ++b)
        fold(out, {blocks_[b].min, blocks_[b].max, blocks_[b].missing});
    scanExactly(last << kShift, end, out);
    return out;
}

ChartStore::Range PowerSeries::range(int, std::size_t begin, std::size_t end) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PowerEnvelope::Range p = none();
    if (envelope_)
        p = envelope_->range(begin, end);
    else
        r_.scanRuns(kTorqueAndSpeed, begin, end,
                    [&](std::size_t, std::size_t n, const float* const* v) {
                        foldProducts(v[0], v[1], n, p);
                    });
    // The power is torque * speed scaled, NaN for every point without a factor.
    missing_ = p.missing || (std::isnan(factor_) && !std::isnan(p.min));
    if (std::isnan(p.min) || std::isnan(factor_))
        return {nan, nan};
    const float a = float(factor_ * p.min), b = float(factor_ * p.max);
    // A negative factor swaps the ends: -2 times 3..5 gives a = -6 and b = -10, returned as
    // -10..-6.
    return {std::min(a, b), std::max(a, b)};
}

void PowerSeries::decimate(double t0, double t1, int columns, std::vector<ChartSample>& out) const
{
    // The callback relies on missing_ from the range() of the same column, so no other range() may
    // come in between.
    decimateColumns(*this, 0, t0, t1, columns, out, [&](std::size_t, std::size_t, double tLast) {
        if (missing_)
            out.push_back({tLast, std::nan("")});
    });
}

void decimateChannel(const Recording& r, const PowerEnvelope* envelope, int channel,
                     double powerFactor, double offset, double t0, double t1, int columns,
                     std::vector<ChartSample>& out)
{
    // The span is moved into the recording's own time and the samples are moved back below: with
    // an offset of 2, a drawn span of 10 to 20 reads 8 to 18.
    if (channel == kPowerChannel)
        PowerSeries(r, powerFactor, envelope).decimate(t0 - offset, t1 - offset, columns, out);
    else
        r.decimate(channel, t0 - offset, t1 - offset, columns, out);
    shiftSamples(out, offset);
}

} // namespace core
