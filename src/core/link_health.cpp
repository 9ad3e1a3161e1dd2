#include "core/link_health.h"

#include <algorithm>

namespace core
{

namespace
{

constexpr int64_t kSecondMs = 1000;

// Periods missing in a gap of `ms` between two reports, rounded to whole periods.
int64_t missingIn(int64_t ms)
{
    return (ms + LinkHealth::kPeriodMs / 2) / LinkHealth::kPeriodMs - 1;
}

bool isGap(int64_t ms)
{
    return ms * 2 > LinkHealth::kPeriodMs * 3;
}

bool isBurst(int64_t ms)
{
    return ms * 2 < LinkHealth::kPeriodMs;
}

} // namespace

void LinkHealth::reset(int64_t nowMs)
{
    *this = LinkHealth();
    connected_ = true;
    secondStart_ = nowMs;
}

void LinkHealth::disconnect()
{
    if (connected_ && pending_ > 0)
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
    if (!any_) {
        any_ = true;
        last_ = t;
        return;
    }
    const int64_t gap = t - last_;
    if (isGap(gap)) {
        if (!inGap_) {
            inGap_ = true;
            pendingStart_ = last_;
        }
        pending_ += missingIn(gap);
        steady_ = 0;
    } else if (isBurst(gap)) {
        if (pending_ > 0)
            --pending_;
        steady_ = 0;
    } else if (inGap_ && ++steady_ >= kSteadyReports) {
        // A sender catching up may spread its backlog over several periods;
        // only a steady stream shows that nothing more is on its way.
        commit(t);
    }
    last_ = t;
}

void LinkHealth::commit(int64_t atMs)
{
    inGap_ = false;
    steady_ = 0;
    if (pending_ <= 0)
        return;
    missed_ += pending_;
    lastMissAt_ = atMs;
    if (!longest_ || pending_ > longest_->missed)
        longest_ = Gap{pending_, pendingStart_};
    pending_ = 0;
}

int64_t LinkHealth::openGap(int64_t nowMs, bool held) const
{
    if (!connected_ || !any_ || held)
        return 0;
    const int64_t gap = nowMs - last_;
    if (gap < kOpenGapShownAfterMs)
        return 0;
    return missingIn(gap);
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
    return missed_ + pending_ + openGap(nowMs, held);
}

bool LinkHealth::missing(int64_t nowMs, bool held) const
{
    if (!connected_)
        return false;
    if (openGap(nowMs, held) > 0)
        return true;
    return lastMissAt_ && nowMs - *lastMissAt_ < kCleanAfterMs;
}

std::optional<LinkHealth::Gap> LinkHealth::longestGap() const
{
    return longest_;
}

} // namespace core
