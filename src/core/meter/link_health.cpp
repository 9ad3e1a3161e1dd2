#include "core/meter/link_health.h"

#include <algorithm>

namespace core
{

namespace
{

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kPeriod = LinkHealth::kPeriodMs;

// Whole periods in a shortfall of `us` microseconds. A lost report puts
// the stream a whole period back; less than 0.8 of one is a change of
// latency on the PC's side.
int64_t periodsIn(int64_t us)
{
    return us > 0 ? (us + kPeriod * 200) / (kPeriod * 1000) : 0;
}

// How fast the reference may rise (µs per s): more than a meter's clock can
// drift from the PC's (0.02 %), little beside a period over a span.
constexpr int64_t kDriftUsPerSecond = 200;

} // namespace

void LinkHealth::reset(int64_t nowMs)
{
    *this = LinkHealth();
    connected_ = true;
    connectedAt_ = nowMs;
    secondStart_ = nowMs;
}

void LinkHealth::disconnect()
{
    if (connected_ && lateSince_ && *lateSince_ - lastOnTime_ >= kOpenGapShownAfterMs)
        commit(last_);
    connected_ = false;
}

void LinkHealth::report(int64_t arrivalMs)
{
    if (!connected_)
        return;
    const int64_t t = std::max(arrivalMs, any_ ? last_ : secondStart_);
    // Seconds count from the first report, so the first one is whole.
    if (!any_)
        secondStart_ = t;
    if (t - secondStart_ >= kSecondMs) {
        lastSecond_ = t - secondStart_ < 2 * kSecondMs ? secondCount_ : 0;
        secondStart_ += (t - secondStart_) / kSecondMs * kSecondMs;
        secondCount_ = 0;
    }
    ++secondCount_;
    ++reports_;
    last_ = t;
    if (!any_) {
        any_ = true;
        first_ = lastOnTime_ = baseAt_ = t;
        return;
    }
    // How far the stream is behind the meter's rate: the time since the
    // first report less the periods it covers, above the reference. The
    // reference is the least lateness seen, rising slowly so that the
    // meter's clock may run a little slow.
    const int64_t behindUs = ((t - first_) - (reports_ - 1) * kPeriod) * 1000;
    base_ = std::min(base_ + (t - baseAt_) * kDriftUsPerSecond / 1000, behindUs);
    baseAt_ = t;
    shortfall_ = behindUs - base_;
    if (periodsIn(shortfall_) == 0) {
        lastOnTime_ = t;
        lateSince_.reset();
        return;
    }
    if (!lateSince_) {
        lateSince_ = t;
        leastShortfall_ = shortfall_;
    }
    // A late moment in the span shows the reports were only delayed.
    leastShortfall_ = std::min(leastShortfall_, shortfall_);
    if (t - *lateSince_ >= kSpanMs)
        commit(t);
}

void LinkHealth::commit(int64_t atMs)
{
    const int64_t lost = periodsIn(leastShortfall_);
    base_ += lost * kPeriod * 1000;
    shortfall_ -= lost * kPeriod * 1000;
    lateSince_.reset();
    if (lost <= 0)
        return;
    missed_ += lost;
    lastMissAt_ = atMs;
    if (!longest_ || lost > longest_->missed)
        longest_ = Gap{lost, lastOnTime_};
    lastOnTime_ = atMs;
}

int64_t LinkHealth::undecided(int64_t nowMs, bool held) const
{
    if (!connected_ || !any_ || held)
        return 0;
    // The meter silent now, or back after a silence: shown at once. Reports
    // merely late are left to the span.
    if (nowMs - last_ >= kOpenGapShownAfterMs)
        return periodsIn(shortfall_ + (nowMs - last_ - kPeriod) * 1000);
    if (lateSince_ && *lateSince_ - lastOnTime_ >= kOpenGapShownAfterMs)
        return periodsIn(shortfall_);
    return 0;
}

std::optional<int> LinkHealth::reportsPerSecond(int64_t nowMs) const
{
    if (!connected_)
        return std::nullopt;
    const int64_t into = nowMs - secondStart_;
    if (into < kSecondMs)
        return lastSecond_;
    if (into < 2 * kSecondMs)
        return secondCount_;
    return 0;
}

int64_t LinkHealth::missed(int64_t nowMs, bool held) const
{
    return missed_ + undecided(nowMs, held);
}

bool LinkHealth::missing(int64_t nowMs, bool held) const
{
    if (!connected_)
        return false;
    if (undecided(nowMs, held) > 0)
        return true;
    return lastMissAt_ && nowMs - *lastMissAt_ < kCleanAfterMs;
}

bool LinkHealth::stale(int64_t nowMs, bool held) const
{
    return connected_ && !held && nowMs - lastHeardMs() >= kStaleAfterMs;
}

std::optional<LinkHealth::Gap> LinkHealth::longestGap() const
{
    return longest_;
}

} // namespace core
