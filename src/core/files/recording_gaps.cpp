/*
 * Keeps the account of a recording's silent stretches, from start() through each report() to
 * end(). A report or the end closes the stretch since `last_` and stores it if it was long enough.
 * The queries take the current time and add the stretch still going on without storing it, so
 * asking changes nothing. Missed reports are counted apart from the gaps, by `health_`.
 */
#include "core/files/recording_gaps.h"

#include <QStringList>

#include <algorithm>

namespace core
{

void RecordingGaps::start(int64_t nowMs, const QDateTime& wallNow)
{
    *this = RecordingGaps();
    running_ = true;
    started_ = true;
    // `startMs_` and `wallStart_` name the same moment on two clocks; wallTime() converts by the
    // distance from it.
    startMs_ = last_ = nowMs;
    wallStart_ = wallNow;
    // Never reset until the end: a reconnection is no new start.
    health_.reset(nowMs);
}

void RecordingGaps::report(int64_t arrivalMs)
{
    if (!running_)
        return;
    // An arrival stamped before the last one counts as simultaneous: with `last_` at 5000, 4990
    // becomes 5000 and the length 0. `last_` so never runs backwards.
    const int64_t t = std::max(arrivalMs, last_);
    if (t - last_ >= kGapMs)
        close({last_, t - last_});
    last_ = t;
    health_.report(t);
}

void RecordingGaps::end(int64_t nowMs)
{
    if (!running_)
        return;
    const int64_t t = std::max(nowMs, last_);
    if (t - last_ >= kGapMs)
        close({last_, t - last_});
    // Read before the disconnect and kept, because missed() answers from this copy once `running_`
    // is false.
    missedAtEnd_ = health_.missed(t, false);
    health_.disconnect();
    running_ = false;
}

// The count and the total cover the whole recording, the list only its tail: a 21st gap pushes the
// first out of `latest_` but still counts.
void RecordingGaps::close(const Gap& gap)
{
    ++count_;
    totalMs_ += gap.lengthMs;
    latest_.push_back(gap);
    if (int(latest_.size()) > kKept)
        latest_.pop_front();
}

// Nothing is open after end(), which has already stored the final silence; reporting it here too
// would count it twice.
std::optional<RecordingGaps::Gap> RecordingGaps::open(int64_t nowMs) const
{
    if (!running_ || nowMs - last_ < kGapMs)
        return std::nullopt;
    return Gap{last_, nowMs - last_};
}

int64_t RecordingGaps::count(int64_t nowMs) const
{
    return count_ + (open(nowMs) ? 1 : 0);
}

int64_t RecordingGaps::totalMs(int64_t nowMs) const
{
    const std::optional<Gap> now = open(nowMs);
    return totalMs_ + (now ? now->lengthMs : 0);
}

std::deque<RecordingGaps::Gap> RecordingGaps::latest(int64_t nowMs) const
{
    // Works on a copy, where the open gap takes one of the kKept places: with 20 stored, the
    // oldest is left out of the answer but stays in `latest_`.
    std::deque<Gap> out = latest_;
    if (const std::optional<Gap> now = open(nowMs)) {
        out.push_back(*now);
        if (int(out.size()) > kKept)
            out.pop_front();
    }
    return out;
}

bool RecordingGaps::inGap(int64_t nowMs) const
{
    return open(nowMs).has_value();
}

int64_t RecordingGaps::missed(int64_t nowMs) const
{
    return running_ ? health_.missed(nowMs, false) : missedAtEnd_;
}

QString RecordingGaps::summary(int64_t nowMs, const QLocale& locale, int listed) const
{
    const auto seconds = [&](int64_t ms) {
        return locale.toString(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
    };
    const int64_t n = count(nowMs);
    QString text;
    if (n == 0) {
        text = QStringLiteral("no gap without lines");
    } else {
        text = QStringLiteral("%1 %2 without lines, %3 in all")
                   .arg(QString::number(n), n == 1 ? QStringLiteral("gap") : QStringLiteral("gaps"),
                        seconds(totalMs(nowMs)));
        std::deque<Gap> gaps = latest(nowMs);
        // A `listed` of zero or less empties the list, leaving just the count and total.
        while (int(gaps.size()) > std::max(listed, 0))
            gaps.pop_front();
        if (!gaps.empty()) {
            // Equal sizes mean no gap was left out. With 5 gaps and `listed` 2 the text goes on ",
            // the latest 2:" instead.
            if (int64_t(gaps.size()) == n)
                text += u':';
            else if (gaps.size() == 1)
                text += QStringLiteral(", the latest");
            else
                text += QStringLiteral(", the latest %1:").arg(gaps.size());
            QStringList parts;
            for (const Gap& gap : gaps) {
                const QDateTime at = wallTime(gap.startMs);
                const QString when = locale.toString(
                    at, at.date() == wallStart_.date() ? QStringLiteral("HH:mm:ss")
                                                       : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                parts << QStringLiteral("at %1 for %2").arg(when, seconds(gap.lengthMs));
            }
            text += u' ' + parts.join(QStringLiteral(", "));
        }
    }
    // Added even when there was no gap, since reports can be missed without a long silence.
    const int64_t lost = missed(nowMs);
    if (lost > 0)
        text += QStringLiteral("; %1 %2 missed")
                    .arg(QString::number(lost),
                         lost == 1 ? QStringLiteral("report") : QStringLiteral("reports"));
    return text;
}

} // namespace core
