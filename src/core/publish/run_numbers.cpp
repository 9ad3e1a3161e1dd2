/*
 * Keeps written numbers as a map of ranges, first to last. addRange() merges whatever overlaps or
 * touches, so the ranges stay sorted and apart, which the lookup and the gap count rely on. Text
 * read back goes through the same merge, so its parts may overlap or come in any order. Two free
 * functions read a run's start from its name and turn its age into a bound.
 */
#include "core/publish/run_numbers.h"

#include <QList>
#include <QTimeZone>

#include <algorithm>

namespace core
{

bool RunNumbers::has(int64_t number) const
{
    // Only the last range starting at or before the number can hold it.
    auto it = ranges_.upper_bound(number);
    if (it == ranges_.begin())
        return false;
    --it;
    return number <= it->second;
}

void RunNumbers::add(int64_t number)
{
    if (!has(number))
        addRange(number, number);
}

void RunNumbers::addRange(int64_t first, int64_t last)
{
    // Joined with every range it overlaps or touches.
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= first - 1) {
            first = prev->first;
            last = std::max(last, prev->second);
            it = ranges_.erase(prev);
        }
    }
    // Adding 6 to 1-5 and 7-9 first takes in 1-5, then 7-9, leaving 1-9.
    while (it != ranges_.end() && it->first <= last + 1) {
        last = std::max(last, it->second);
        it = ranges_.erase(it);
    }
    ranges_.emplace(first, last);
}

int64_t RunNumbers::missing() const
{
    if (ranges_.empty())
        return 0;
    int64_t written = 0;
    for (const auto& [first, last] : ranges_)
        written += last - first + 1;
    // For 1-500 and 502-900: 900 - 1 + 1 - 899 = 1.
    return highest() - ranges_.begin()->first + 1 - written;
}

int64_t RunNumbers::unbrokenTo() const
{
    return ranges_.empty() ? -1 : ranges_.begin()->second;
}

QByteArray RunNumbers::text() const
{
    QByteArray t;
    for (const auto& [first, last] : ranges_) {
        if (!t.isEmpty())
            t += ' ';
        t += QByteArray::number(qint64(first)) + '-' + QByteArray::number(qint64(last));
    }
    return t;
}

std::optional<RunNumbers> RunNumbers::fromText(const QByteArray& text)
{
    RunNumbers n;
    const QList<QByteArray> parts = text.simplified().split(' ');
    for (const QByteArray& part : parts) {
        // Empty text gives an empty set, not a failure.
        if (part.isEmpty())
            continue;
        const qsizetype dash = part.indexOf('-');
        bool ok1 = false, ok2 = false;
        const qint64 first = dash < 0 ? 1 : part.left(dash).toLongLong(&ok1);
        const qint64 last = part.mid(dash + 1).toLongLong(&ok2);
        if ((dash >= 0 && !ok1) || !ok2 || first < 0 || last < first)
            return std::nullopt;
        n.addRange(first, last);
    }
    return n;
}

std::optional<QDateTime> runStart(const QByteArray& run)
{
    // The part before the publisher's random tag.
    const QByteArray stamp = run.left(run.indexOf('-') < 0 ? run.size() : run.indexOf('-'));
    if (stamp.size() != 18)
        return std::nullopt;
    QDateTime t =
        QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    if (!t.isValid())
        return std::nullopt;
    // Relabels the parsed clock time as UTC without shifting it.
    t.setTimeZone(QTimeZone::utc());
    return t;
}

int64_t highestPossibleNumber(const QDateTime& start, const QDateTime& now)
{
    // A run started 10 seconds ago gets (10 + 600) * 200 = 122000.
    const int64_t seconds = start.secsTo(now) + kClockSkewSeconds;
    return seconds <= 0 ? 0 : seconds * kMostLinesPerSecond;
}

} // namespace core
