/*
 * Holds a recording in memory as points on a time axis that never runs backwards, answers lookups
 * and statistics on it, and copies ranges of its source file. appendLine() and appendLines() add
 * the lines in file order, insert a NaN break point at a gap or a jump back, and shift what
 * follows a jump so that drawn times stay in order. The binary searches, the sums per block and
 * the undoing of shifts rest on that order and on the columns growing in step. exportLines() uses
 * the stored line starts to copy the original bytes instead of writing the values anew.
 */
#include "core/analysis/recording.h"

#include "core/files/file_replace.h"
#include "core/files/measurement_line.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace core
{

// Halves round away from zero, and a negative count of decimals means no rounding. For 1.23456 and
// 3 decimals: 1234.56 becomes 1235, then 1.235.
double roundToDecimals(double v, int decimals)
{
    static const double kScale[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (decimals < 0 || !std::isfinite(v))
        return v;
    if (decimals >= int(std::size(kScale)))
        return v; // beyond what a double tells apart anyway
    const double x = v * kScale[decimals];
    // Past 2^52 a double has no fraction left to round.
    if (std::abs(x) >= 4503599627370496.0)
        return v;
    // Divides by the power of ten, which a double holds exactly up to 1e15, so the result is the
    // double closest to the decimal number. Multiplying by 0.001 would add the error of that
    // factor.
    return std::round(x) / kScale[decimals];
}

void PackedColumn::push_back(int64_t v)
{
    append(1, [v](std::size_t) { return v; });
}

// A block starts in its narrow form: 16-bit offsets from `base`, which reach 65535 above it. The
// array is not initialised, so entries count only once they are written.
void PackedColumn::startBlock(int64_t base)
{
    blocks_.emplace_back();
    blocks_.back().base = base;
    blocks_.back().narrow.reset(new uint16_t[kBlock]);
}

// Switches a block to full 64-bit values. `k` is the number of entries written so far; those after
// it hold nothing to carry over. The narrow array may be released only after the copy.
void PackedColumn::widen(Block& b, std::size_t k)
{
    b.wide.reset(new int64_t[kBlock]);
    for (std::size_t j = 0; j < k; ++j)
        b.wide[j] = b.base + int64_t(b.narrow[j]);
    b.narrow.reset();
}

std::size_t PackedColumn::bytes() const
{
    std::size_t n = blocks_.capacity() * sizeof(Block);
    // A block holds one of the two arrays, never both, as widen() frees the narrow one.
    for (const Block& b : blocks_)
        n += b.wide ? kBlock * sizeof(int64_t) : kBlock * sizeof(uint16_t);
    return n;
}

Recording::Recording(Axis axis, const ChartStore::Options& store)
    : axis_(axis), store_(kSeriesCount, 1, store)
{
    // 0 turns the gap test off in appendLine() and appendLines(). On the number axis a step of up
    // to 5 is no gap.
    gap_limit_ = axis == Axis::Number ? 5 : 0;
}

// `unit` is the time as the file has it; what is stored is the drawn time, unit + shift_. A break
// point counts in size() but not in lines_.
void Recording::appendLine(int64_t unit, const float* values, int64_t lineStart)
{
    static const float gap[kSeriesCount] = {std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::quiet_NaN()};
    if (have_last_) {
        const int64_t drawn = units_.back();
        // The time went back, as when a second recording follows in the same file. With a gap
        // limit of 5, a last point drawn at 100 and a new unit of 1, room is 10 and shift_ becomes
        // 100 + 10 - 1 = 109, so the line is drawn at 110 and the next, at 2, at 111.
        if (unit < last_written_) {
            // Drawn after what came before, with some room, so the later part
            // never overlays the earlier one on the time axis.
            const int64_t room = std::max<int64_t>(2 * gap_limit_, 2);
            breaks_.push_back(size());
            // The break point takes the drawn time of the line before it, which keeps the times in
            // order, and the file position of the line after it.
            push(drawn, gap, lineStart);
            shift_ = drawn + room - unit;
            // Noted after the push, so size() is the index of the first shifted line; the break
            // point still belongs to the earlier shift.
            shifts_.push_back({size(), shift_});
        } else if (gap_limit_ > 0 && unit - last_written_ > gap_limit_) {
            // A gap forward needs a break but no shift: after unit 10 with a limit of 5, 15 joins
            // on and 16 breaks.
            breaks_.push_back(size());
            push(drawn, gap, lineStart);
        }
    }
    push(unit + shift_, values, lineStart);
    // Kept without the shift, since the next line's unit is compared as written.
    last_written_ = unit;
    have_last_ = true;
    ++lines_;
}

void Recording::appendLines(const int64_t* units, const float* values, int64_t lineBase,
                            const uint32_t* lineStarts, std::size_t n)
{
    for (std::size_t j = 0; j < n;) {
        appendLine(units[j], values + kSeriesCount * j, lineBase + lineStarts[j]);
        // The lines after it that neither jump back nor leave a gap go in at once.
        std::size_t k = j + 1;
        while (k < n && units[k] >= last_written_ &&
               !(gap_limit_ > 0 && units[k] - last_written_ > gap_limit_))
            last_written_ = units[k++];
        const std::size_t m = k - j - 1;
        if (m > 0) {
            // Taken before the store grows: the run's first index, which the sums need as well.
            const std::size_t first = size();
            store_.appendConsecutive(int64_t(first), values + kSeriesCount * (j + 1), m);
            const int64_t* runUnits = units + j + 1;
            const uint32_t* runStarts = lineStarts + j + 1;
            // One shift serves the whole run, because shift_ changes only at a jump back and that
            // ends the run.
            units_.append(m, [&](std::size_t i) { return runUnits[i] + shift_; });
            line_starts_.append(m, [&](std::size_t i) { return lineBase + runStarts[i]; });
            addToSums(first, values + kSeriesCount * (j + 1), m);
            lines_ += m;
        }
        j = k;
    }
}

// Must see the points in index order with none left out, break points included: a new block starts
// when the index is a multiple of the block size, and stats() finds blocks by that index.
void Recording::addToSums(std::size_t first, const float* values, std::size_t n)
{
    for (std::size_t i = first; i < first + n; ++i, values += kSeriesCount) {
        if ((i & ((std::size_t(1) << kSumShift) - 1)) == 0)
            sums_.push_back(SumBlock{});
        SumBlock& b = sums_.back();
        for (int s = 0; s < kSeriesCount; ++s) {
            const double v = values[s];
            // Left out of the count too, so a mean is taken over the values present and not over
            // all points.
            if (std::isnan(v))
                continue;
            b.sum[s] += v;
            b.squares[s] += v * v;
            ++b.count[s];
        }
    }
}

// Adds one entry to each column, so that an index means the same point in the store, the units,
// the line starts and the sums.
void Recording::push(int64_t unit, const float* values, int64_t lineStart)
{
    const std::size_t i = store_.size();
    store_.append(int64_t(i), values);
    units_.push_back(unit);
    line_starts_.push_back(lineStart);
    addToSums(i, values, 1);
}

double Recording::timeAt(std::size_t i) const
{
    const int64_t u = units_[i];
    // Clock units are milliseconds and are given in seconds; number units are given as they are.
    return axis_ == Axis::Clock ? double(u) / 1000.0 : double(u);
}

// First point at or after t. The search needs times that do not decrease, which appendLine()
// ensures with its shifts.
std::size_t Recording::lowerBound(double t) const
{
    // Comparisons with NaN are false, so the search would end at 0 and seem to match the first
    // point; size() says there is none.
    if (std::isnan(t))
        return size();
    std::size_t lo = 0, hi = size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// First point later than t, so points drawn at t itself fall before it.
std::size_t Recording::upperBound(double t) const
{
    if (std::isnan(t))
        return size();
    std::size_t lo = 0, hi = size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Finds the last shift that starts at or before point i and takes it off again. Each shift holds
// the whole distance, not a step from the one before, so a single one is subtracted: drawn at 110
// with a shift of 109 gives 1.
int64_t Recording::clockAt(std::size_t i) const
{
    auto it = std::upper_bound(shifts_.begin(), shifts_.end(), i,
                               [](std::size_t v, const Shift& s) { return v < s.first; });
    return units_[i] - (it == shifts_.begin() ? 0 : std::prev(it)->by);
}

double Recording::writtenTime(double t) const
{
    // The last shift whose first point is drawn at or before t.
    auto it = std::upper_bound(shifts_.begin(), shifts_.end(), t, [this](double v, const Shift& s) {
        // A shift whose first point is not stored yet counts as later than t, so timeAt() is not
        // asked past the end.
        return s.first >= size() || v < timeAt(s.first);
    });
    if (it == shifts_.begin())
        return t;
    // Shifts are kept in axis units, and t is in seconds on a clock axis.
    const double perUnit = axis_ == Axis::Clock ? 1000.0 : 1.0;
    return t - double(std::prev(it)->by) / perUnit;
}

// Gives 0 for an empty recording as well, so callers must check for that first. Past the end it
// gives the last point, and on a tie the earlier one.
std::size_t Recording::nearest(double t) const
{
    if (empty())
        return 0;
    std::size_t i = std::min(lowerBound(t), size() - 1);
    if (i > 0 && std::abs(timeAt(i - 1) - t) <= std::abs(timeAt(i) - t))
        --i;
    // Break points hold no values, so the line before is taken. The step back finds one, since a
    // break is added only after a line.
    while (i > 0 && isBreak(i))
        --i;
    return i;
}

bool Recording::isBreak(std::size_t i) const
{
    // breaks_ is sorted by itself, as indexes are added while size() grows.
    return std::binary_search(breaks_.begin(), breaks_.end(), i);
}

void Recording::decimate(int series, double t0, double t1, int columns,
                         std::vector<ChartSample>& out) const
{
    if (series < 0 || series >= kSeriesCount) {
        out.clear();
        return;
    }
    decimateColumns(*this, series, t0, t1, columns, out,
                    [&](std::size_t lo, std::size_t hi, double tLast) {
                        // A break inside the column keeps the line from bridging it.
                        auto br = std::lower_bound(breaks_.begin(), breaks_.end(), lo);
                        if (br != breaks_.end() && *br < hi)
                            out.push_back({tLast, std::nan("")});
                    });
}

// Sums come from whole blocks where they fit and from single points at the edges, so a long range
// costs little more than its blocks. A range without values keeps NaN in its results.
SeriesStats Recording::stats(int series, std::size_t begin, std::size_t end) const
{
    SeriesStats st;
    st.min = st.max = st.mean = st.rms = st.peakToPeak = std::nan("");
    end = std::min(end, size());
    if (series < 0 || series >= kSeriesCount || begin >= end)
        return st;
    double sum = 0, squares = 0;
    std::size_t count = 0;
    auto raw = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const double v = valueAt(series, i);
            if (std::isnan(v))
                continue;
            sum += v;
            squares += v * v;
            ++count;
        }
    };
    constexpr std::size_t block = std::size_t(1) << kSumShift;
    // Rounded up, and lastWhole down, so that blocks in between lie fully inside the range and no
    // point is summed twice.
    const std::size_t firstWhole = (begin + block - 1) >> kSumShift;
    const std::size_t lastWhole = end >> kSumShift; // exclusive
    if (firstWhole >= lastWhole) {
        raw(begin, end);
    } else {
        raw(begin, firstWhole << kSumShift);
        for (std::size_t k = firstWhole; k < lastWhole; ++k) {
            const SumBlock& b = sums_[k];
            sum += b.sum[series];
            squares += b.squares[series];
            count += b.count[series];
        }
        raw(lastWhole << kSumShift, end);
    }
    st.count = count;
    // Tells whether the store still has the full detail of this range.
    st.complete = !store_.detailDropped(begin, end);
    if (count == 0)
        return st;
    const ChartStore::Range r = store_.range(series, begin, end);
    st.min = writtenValue(series, r.min);
    st.max = writtenValue(series, r.max);
    // The difference goes through writtenValue() again, because subtracting two decimals leaves a
    // binary remainder: 0.3 - 0.1 is not quite 0.2 in a double.
    st.peakToPeak = writtenValue(series, st.max - st.min);
    st.mean = sum / double(count);
    // Root of the mean square: the values 3 and 4 give sqrt(25 / 2), about 3.54.
    st.rms = std::sqrt(squares / double(count));
    return st;
}

std::size_t Recording::memoryBytes() const
{
    // Counts capacity rather than size, as that is what the vectors hold in memory.
    return sizeof(*this) + store_.memoryBytes() + units_.bytes() + line_starts_.bytes() +
           sums_.bytes() + breaks_.capacity() * sizeof(std::size_t) +
           shifts_.capacity() * sizeof(Shift);
}

// Returns an empty text on success, else the message to show. The range is given in points, not in
// lines.
QString exportLines(const Recording& recording, const QString& sourcePath, std::size_t begin,
                    std::size_t end, const QString& targetPath, qint64* linesWritten)
{
    end = std::min(end, recording.size());
    while (begin < end && recording.isBreak(begin))
        ++begin;
    // A break point carries the start of the line after it, so one left at the end would pull that
    // line into the export.
    while (end > begin && recording.isBreak(end - 1))
        --end;
    if (begin >= end)
        return QStringLiteral("There are no measurement lines in the visible range.");
    // The source is read while the target is being written, so they must be different files.
    if (sameFile(sourcePath, targetPath))
        return QStringLiteral("The range cannot be exported into the file it is read from.");

    const QString changed =
        QStringLiteral("The file %1 has changed since it was opened.").arg(sourcePath);
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read %1: %2").arg(sourcePath, source.errorString());
    const qint64 from = recording.lineStartAt(begin);
    const qint64 lastStart = recording.lineStartAt(end - 1);
    // The last line runs to its line end (or to the end of the file).
    qint64 to = -1;
    if (!source.seek(lastStart))
        return changed;
    QByteArray chunk;
    // Looks for the end of the last line a chunk at a time, as that line may be longer than one
    // chunk. Reaching the end of the file ends the line too.
    for (qint64 pos = lastStart; to < 0;) {
        chunk = source.read(4096);
        if (chunk.isEmpty()) {
            to = pos;
            break;
        }
        // Lines end in CR LF, LF or CR alone, whichever kind the file's first line has.
        const char* data = chunk.constData();
        const char* e = findLineEnd(data, data + chunk.size());
        if (e != data + chunk.size()) {
            to = pos + (e - data) + 1;
            // The LF of a CR LF pair may lie just past the chunk, so it is peeked at without
            // moving the read position. Without this, the export could end between the two.
            if (*e == '\r') {
                char next = 0;
                if (e + 1 < data + chunk.size())
                    next = e[1];
                else if (!source.peek(&next, 1))
                    next = 0;
                to += next == '\n';
            }
        }
        pos += chunk.size();
    }
    if (to <= from)
        return changed;

    // Through a replacement, so a failed export leaves a file it was aimed
    // at whole.
    qint64 lines = 0;
    bool crBefore = false; // the chunk before ended in CR
    QString readError;
    // Returns the bytes written, or -1. Read failures go to readError and write failures to
    // writeError, so the message names the right file.
    const auto copy = [&](QFileDevice& out, QString* writeError) -> qint64 {
        // The search for the last line's end has moved the read position, so it must be set back.
        if (!source.seek(from)) {
            readError = changed;
            return -1;
        }
        constexpr qint64 kChunk = 1 << 20;
        for (qint64 left = to - from; left > 0;) {
            chunk = source.read(std::min(left, kChunk));
            // The file ended before the bytes measured above were read, so it has become shorter.
            if (chunk.isEmpty()) {
                readError = changed;
                return -1;
            }
            if (out.write(chunk) != chunk.size()) {
                *writeError = out.errorString();
                return -1;
            }
            // Each LF ends a line, and each CR not followed by one.
            for (const char c : chunk) {
                // A CR is counted one character late, when the next one shows it stands alone.
                // "a\r\nb" counts once, at the LF; "a\rb" counts once, at the b. crBefore carries
                // this across chunks.
                lines += (c == '\n') + (crBefore && c != '\n');
                crBefore = c == '\r';
            }
            left -= chunk.size();
        }
        // A CR as the last byte has no character after it to count it.
        lines += crBefore;
        if (!chunk.endsWith('\n') && !chunk.endsWith('\r'))
            ++lines; // the file's last line, without its line end
        return to - from;
    };
    QString writeError;
    // A read error is reported ahead of a write error, since a failed read makes the replacement
    // fail as well.
    if (!replaceFileWith(targetPath, copy, &writeError))
        return readError.isEmpty()
                   ? QStringLiteral("Cannot write %1: %2").arg(targetPath, writeError)
                   : readError;
    // Set on success only, and the pointer may be null.
    if (linesWritten)
        *linesWritten = lines;
    return QString();
}

} // namespace core
