#pragma once

#include <cstdint>
#include <optional>

// How well measurement reports arrive: reports per second and reports missed
// since the meter was connected. Fed with arrival times in milliseconds of
// one steady clock; knows no clock itself.
//
// A miss is a shortfall against the meter's rate, not a late report: the
// reports received since the first are compared with the periods that have
// passed, and a shortfall counts only once it has lasted kSpanMs with
// reports arriving all along. Reports held back on the PC's side (a busy
// computer, a handler running long) arrive late, often spread over several
// periods, and make the shortfall good before then. A silence of the meter
// is shown while it lasts and after it, until the span decides.
namespace core
{

class LinkHealth
{
  public:
    static constexpr int64_t kPeriodMs = 10;
    // How long a shortfall must last before it counts as reports missed.
    static constexpr int64_t kSpanMs = 5000;
    // After this long without a missed report the link counts as clean again.
    static constexpr int64_t kCleanAfterMs = 60000;
    // A silence is shown as missing only once it is this long: a shorter one
    // may be reports still on their way to a busy handler.
    static constexpr int64_t kOpenGapShownAfterMs = 1000;
    // After this long without a measurement report the readings on screen
    // are old ones: the second after which a silence shows as missing.
    static constexpr int64_t kStaleAfterMs = kOpenGapShownAfterMs;

    struct Gap {
        int64_t missed = 0;  // reports
        int64_t startMs = 0; // arrival of the last report on time before it
        int64_t lengthMs() const { return (missed + 1) * kPeriodMs; }
    };

    // A new connection: everything starts again from `nowMs`.
    void reset(int64_t nowMs);
    // The link ended; a shortfall not yet decided counts only if the meter
    // had fallen silent.
    void disconnect();
    void report(int64_t arrivalMs);

    // Reports in the last complete second; none before the first one is over.
    std::optional<int> reportsPerSecond(int64_t nowMs) const;
    // Counted misses, plus a silence of the meter not yet decided, unless
    // `held` says the reports are being held back on the PC's side.
    int64_t missed(int64_t nowMs, bool held) const;
    // True while reports are being missed and for a minute after the last.
    bool missing(int64_t nowMs, bool held) const;
    std::optional<Gap> longestGap() const;
    int64_t reports() const { return reports_; }
    // True while the meter is connected but has sent no measurement report
    // for kStaleAfterMs (none since the connection counts as well), unless
    // `held` says the reports are being held back on the PC's side.
    bool stale(int64_t nowMs, bool held) const;
    // Arrival of the latest report of this connection, or the connection
    // itself before the first one: where a stale stretch began.
    int64_t lastHeardMs() const { return any_ ? last_ : connectedAt_; }

  private:
    void commit(int64_t atMs);
    int64_t undecided(int64_t nowMs, bool held) const;

    bool connected_ = false;
    bool any_ = false;
    int64_t connectedAt_ = 0;
    int64_t last_ = 0;
    int64_t reports_ = 0;
    int64_t missed_ = 0;
    int64_t first_ = 0;
    // The reference lateness (µs) and when it was last moved.
    int64_t base_ = 0;
    int64_t baseAt_ = 0;
    int64_t shortfall_ = 0;      // µs behind the reference at the last report
    int64_t leastShortfall_ = 0; // µs, since lateSince_
    int64_t lastOnTime_ = 0;
    std::optional<int64_t> lateSince_; // first report behind since lastOnTime_
    std::optional<int64_t> lastMissAt_;
    std::optional<Gap> longest_;

    int64_t secondStart_ = 0;
    int secondCount_ = 0;
    std::optional<int> lastSecond_;
};

} // namespace core
