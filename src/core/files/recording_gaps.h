#pragma once

#include "core/meter/link_health.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

// The stretches of a recording that went without lines, for the whole
// recording: the meter unplugged, silent, or its reports stalled on the way.
// A line is made from a measurement report, so a stretch without reports is
// one without lines, whatever the period. One account for the window's
// recording and for --record; each shows it in its own place.
namespace core
{

class RecordingGaps
{
  public:
    // A stretch at least this long without a measurement report is a gap:
    // the status bar's "missing" second (shorter ones are reports on their
    // way to a busy program).
    static constexpr int64_t kGapMs = LinkHealth::kOpenGapShownAfterMs;
    // The latest gaps kept with their times; older ones are only counted.
    static constexpr int kKept = 20;

    struct Gap {
        int64_t startMs = 0;  // the last report before it (or the start)
        int64_t lengthMs = 0; // until the next report (or the end)
    };

    // A recording begins at `nowMs` (a steady clock's milliseconds), which
    // is `wallNow` on the wall clock: the count starts from zero.
    void start(int64_t nowMs, const QDateTime& wallNow);
    // A measurement report arrived (steady clock) while recording: the
    // meter's reconnections are part of the same recording.
    void report(int64_t arrivalMs);
    // The recording ended; a silence up to then counts.
    void end(int64_t nowMs);
    bool running() const { return running_; }
    // A recording was started (and perhaps ended) since the account began.
    bool started() const { return started_; }

    // Gaps that ended, and (while running) the one going on at `nowMs`.
    int64_t count(int64_t nowMs) const;
    int64_t totalMs(int64_t nowMs) const;
    // The latest gaps (at most kKept), the one going on last.
    std::deque<Gap> latest(int64_t nowMs) const;
    // No report for kGapMs now: no line is being recorded.
    bool inGap(int64_t nowMs) const;
    // Measurement reports missed over the whole recording, across
    // reconnections (the status bar's count starts again at each one).
    int64_t missed(int64_t nowMs) const;

    // The wall-clock time of a moment on the steady clock.
    QDateTime wallTime(int64_t ms) const { return wallStart_.addMSecs(ms - startMs_); }

    // One line for a message or the page: how many seconds went without
    // lines and when; the missed reports where there were any.
    //   "no gap without lines"
    //   "2 gaps without lines, 12.3 s in all: at 12:01:05 for 10.2 s, at
    //    12:05:00 for 2.1 s; 1230 reports missed"
    // Only the `listed` latest gaps are listed ("5 gaps ..., the latest at
    // 12:05:00 for 2.1 s"). A gap on another day than the start gives its
    // date too.
    QString summary(int64_t nowMs, const QLocale& locale, int listed = kKept) const;

  private:
    std::optional<Gap> open(int64_t nowMs) const;
    void close(const Gap& gap);

    LinkHealth health_;
    bool running_ = false;
    bool started_ = false;
    int64_t startMs_ = 0;
    int64_t last_ = 0; // the latest report, or the start
    int64_t missedAtEnd_ = 0;
    QDateTime wallStart_;
    int64_t count_ = 0;
    int64_t totalMs_ = 0;
    std::deque<Gap> latest_;
};

} // namespace core
