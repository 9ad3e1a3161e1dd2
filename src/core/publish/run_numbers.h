#pragma once

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <map>
#include <optional>

// What the collector knows of one run of a bench's program: the "No." it has
// written, and how far a run of that age can have numbered.
namespace core
{

// The "No." written, as ranges: a number below the highest is a repeat only
// when it is in them, so a line sent again to fill a gap is kept.
class RunNumbers
{
  public:
    bool has(int64_t number) const;
    void add(int64_t number);
    bool empty() const { return ranges_.empty(); }
    int64_t highest() const { return ranges_.empty() ? -1 : ranges_.rbegin()->second; }
    // Numbers between the lowest and the highest written that are not.
    int64_t missing() const;
    // The end of the first unbroken stretch: a bench may let go of what is
    // up to it, never of a gap that can still be filled. -1 when none.
    int64_t unbrokenTo() const;
    bool hasGap() const { return ranges_.size() > 1; }

    // "1-500 502-900"; read back by fromText(), which also takes a single
    // number N as 1-N.
    QByteArray text() const;
    static std::optional<RunNumbers> fromText(const QByteArray& text);

  private:
    void addRange(int64_t first, int64_t last);

    std::map<int64_t, int64_t> ranges_; // first -> last
};

// The time a run started, from its name ("20261217T101500123-..." in UTC),
// or nothing when the name is not one a bench makes.
std::optional<QDateTime> runStart(const QByteArray& run);

// A meter reports about 100 times a second and a bench records at most a
// line per report: twice that, from ten minutes before the run's start (the
// two hosts' clocks may differ), bounds its numbers. A larger "No." was not
// sent by the bench.
constexpr int64_t kMostLinesPerSecond = 200;
constexpr int64_t kClockSkewSeconds = 600;
// The largest "No." a run started at `start` can have reached at `now`; 0
// when the run starts later than the clocks' difference allows.
int64_t highestPossibleNumber(const QDateTime& start, const QDateTime& now);

} // namespace core
