#pragma once

#include <cstdint>
#include <optional>

// How well measurement reports arrive: reports per second and reports missed
// since the meter was connected. Fed with arrival times in milliseconds of
// one steady clock; knows no clock itself.
//
// A gap longer than 1.5 report periods counts its missing periods. Reports
// held back on the PC's side (a handler busy, a modal box) arrive late in a
// burst; each burst report arriving less than half a period after the one
// before pays back one period of the gap before it, so a delay is not taken
// for a loss. What the bursts do not pay back is counted once the stream has
// been steady for kSteadyReports reports.
namespace core
{

class LinkHealth
{
  public:
    static constexpr int64_t kPeriodMs = 10;
    // After this long without a missed report the link counts as clean again.
    static constexpr int64_t kCleanAfterMs = 60000;
    // An open gap is shown as missing only once it is this long: a shorter
    // one may be reports still on their way to a busy handler.
    static constexpr int64_t kOpenGapShownAfterMs = 1000;
    static constexpr int kSteadyReports = 10;

    struct Gap {
        int64_t missed = 0; // reports
        int64_t startMs = 0; // arrival of the last report before the gap
        int64_t lengthMs() const { return (missed + 1) * kPeriodMs; }
    };

    // A new connection: everything starts again from `nowMs`.
    void reset(int64_t nowMs);
    // The link ended; an open gap is not counted.
    void disconnect();
    void report(int64_t arrivalMs);

    // Reports in the last complete second; none before the first one is over.
    std::optional<int> reportsPerSecond(int64_t nowMs) const;
    // Counted misses, plus a gap still open at `nowMs` unless `held` says the
    // reports are being held back on the PC's side.
    int64_t missed(int64_t nowMs, bool held) const;
    // True while reports are being missed and for a minute after the last.
    bool missing(int64_t nowMs, bool held) const;
    std::optional<Gap> longestGap() const;
    int64_t reports() const { return reports_; }

  private:
    void commit(int64_t atMs);
    int64_t openGap(int64_t nowMs, bool held) const;

    bool connected_ = false;
    bool any_ = false;
    bool inGap_ = false;
    int steady_ = 0; // reports a period apart since the gap
    int64_t last_ = 0;
    int64_t reports_ = 0;
    int64_t missed_ = 0;
    // The gaps since the stream was last steady, less what bursts paid back.
    int64_t pending_ = 0;
    int64_t pendingStart_ = 0;
    std::optional<int64_t> lastMissAt_;
    std::optional<Gap> longest_;

    int64_t secondStart_ = 0;
    int secondCount_ = 0;
    std::optional<int> lastSecond_;
};

} // namespace core
