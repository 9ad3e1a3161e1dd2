/*
 * Tests the way from bytes to a recording and back: guessing which columns a file holds, loading
 * its lines, reading values, times and statistics, and exporting ranges. A typical loader test
 * builds text in memory, stores it with the fixture's write(), guesses the layout, loads the path
 * and compares points with what was written. Two counts must be kept apart: lineCount() counts
 * lines read, size() also the break points between them. Small pieceBytes and several workers
 * bring piece boundaries and threads to small files, and hooks change a file during its load. The
 * tests named Recording append lines directly, with no source file.
 */
#include "core/analysis/recording.h"
#include "core/analysis/recording_reader.h"
#include "core/files/measurement_file.h"
#include "core/files/measurement_line.h"
#include "core/meter/format.h"

#include "support/columns.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace
{

using core::LayoutGuess;
using core::MeasurementColumns;
using core::RecordingLoader;
using testing_support::columnsFromBits;

// Stands for a value that is not there: a column that was not written, or a field written from
// NaN. NaN is unequal to itself, hence the std::isnan() checks in place of plain comparisons.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

bool sameColumns(const MeasurementColumns& a, const MeasurementColumns& b)
{
    // The flags are compared one by one, so a column flag added to MeasurementColumns goes
    // unnoticed by these tests until it is added here.
    return a.date == b.date && a.time == b.time && a.number == b.number && a.torque == b.torque &&
           a.position == b.position && a.speed == b.speed;
}

struct Written {
    QDateTime when;
    int number;
    // Torque, position and speed in that order, before any rounding. The file holds them rounded,
    // so they are compared through fieldValue().
    float values[3];
};

// Lines as the program records them, 10 ms apart from 23:59:59 on 28 Feb 2024
// (so they cross midnight into a leap day), with gaps, large and small values.
std::vector<Written> sampleLines(int n)
{
    std::vector<Written> out;
    const QDateTime start(QDate(2024, 2, 28), QTime(23, 59, 59, 800));
    for (int i = 0; i < n; ++i) {
        Written w;
        w.when = start.addMSecs(qint64(i) * 10 + (i % 3));
        w.number = 1000 + i;
        w.values[0] = float(std::sin(i * 0.1) * 250.0);
        w.values[1] = i == 7 ? 1234567.0f : float(i * 3 - 40);
        w.values[2] = i == 11 ? kNaN : float(-0.5 * i);
        out.push_back(w);
    }
    return out;
}

// Writes the lines through appendMeasurementLine() with 2 decimals for torque and 1 for position
// and speed. Tests that compare values must pass the same decimals to fieldValue(), or the
// rounding will differ.
QByteArray buildFile(const std::vector<Written>& lines, const MeasurementColumns& c, QChar sep,
                     bool crlf = true)
{
    QString text;
    for (const Written& w : lines)
        core::appendMeasurementLine(text, c, w.when.date(), w.when.time(), w.number, w.values[0],
                                    w.values[1], w.values[2], 2, 1, sep);
    // The writer ends its lines in CR LF, so a file with LF is made by replacing the endings
    // afterwards.
    if (!crlf)
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.toLatin1();
}

// The value a field's text stands for, as the reader must give it.
float fieldValue(float written, int decimals)
{
    if (std::isnan(written))
        return kNaN;
    // Formatting and reading back makes the expected value lose the same digits as the file:
    // 24.9583 with 2 decimals becomes 24.96. The point is used whatever separator the file has,
    // because QString::toFloat() reads the C locale.
    const QString t = core::formatFixed(written, 6, decimals, QLatin1Char('.'));
    return t.toFloat();
}

// Each test gets a fixture of its own, and with it a fresh directory that is removed afterwards. A
// second write() under the same name replaces the file, which lets a test run its cases on one
// path.
class RecordingReader : public ::testing::Test
{
  protected:
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("m.csv"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT_TRUE and not ASSERT_TRUE, which returns without a value and so cannot stand in a
        // method that returns a path. The file is closed, and its buffer written out, when f goes
        // out of scope, before the caller can load it.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

} // namespace

// Every choice of columns, both separators, CR LF and LF: the columns are found
// (or the guess says it is unsure), and the loaded values and times are the written ones.
TEST_F(RecordingReader, EveryColumnSubsetRoundTrips)
{
    const std::vector<Written> lines = sampleLines(40);
    // Six flags make 63 choices with at least one column. The skip below drops the 7 without a
    // value column, which leaves 56, each written with both separators.
    for (int bits = 1; bits < 64; ++bits) {
        const MeasurementColumns c = columnsFromBits(bits);
        if (!c.torque && !c.position && !c.speed)
            continue;
        for (QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
            SCOPED_TRACE(QStringLiteral("columns %1 sep %2")
                             .arg(core::columnsText(c))
                             .arg(sep)
                             .toStdString());
            // Even numbers get CR LF and odd ones LF, so a subset is tried with one ending, the
            // same for both separators.
            const QByteArray bytes = buildFile(lines, c, sep, bits % 2 == 0);
            const LayoutGuess g = core::guessLayout(bytes.constData(), std::size_t(bytes.size()));
            ASSERT_EQ(g.kind, LayoutGuess::Kind::Measurement);
            // The text fixes the number of fields, so this must be right even when the guess calls
            // itself ambiguous. Which column a field belongs to may then differ.
            EXPECT_EQ(core::fieldCount(g.columns), core::fieldCount(c));
            if (!g.ambiguous) {
                EXPECT_TRUE(sameColumns(g.columns, c));
            }

            // Loads with the columns that were written, not with the guessed ones, so the values
            // of ambiguous files can be checked as well.
            const core::LoadResult r = RecordingLoader::load(write(bytes), c);
            ASSERT_TRUE(r.recording) << r.error.toStdString();
            EXPECT_EQ(r.malformed, 0u);
            const core::Recording& rec = *r.recording;
            ASSERT_EQ(rec.lineCount(), lines.size());
            std::size_t i = 0;
            for (std::size_t k = 0; k < lines.size(); ++k, ++i) {
                // k counts lines and i counts points. A break point takes an index without being a
                // line, so i steps over it and from there on runs ahead of k.
                while (rec.isBreak(i))
                    ++i;
                const Written& w = lines[k];
                const bool present[3] = {c.torque, c.position, c.speed};
                const int decimals[3] = {2, 1, 1};
                for (int s = 0; s < 3; ++s) {
                    const float expected = present[s] ? fieldValue(w.values[s], decimals[s]) : kNaN;
                    const float got = rec.valueAt(s, i);
                    if (std::isnan(expected))
                        EXPECT_TRUE(std::isnan(got)) << "line " << k << " series " << s;
                    else
                        EXPECT_FLOAT_EQ(got, expected) << "line " << k << " series " << s;
                }
                if (c.time && c.date) {
                    // The clock holds the date and time as written, counted as if they were UTC.
                    // Adding the offset from UTC to the epoch time takes the machine's time zone
                    // out again, so the expected number is the same wherever the test runs.
                    const qint64 wall =
                        w.when.toMSecsSinceEpoch() + qint64(w.when.offsetFromUtc()) * 1000;
                    EXPECT_EQ(rec.clockAt(i), wall) << "line " << k;
                } else if (c.time) {
                    // Without the date, the day after midnight follows the day before.
                    const qint64 ms = w.when.time().msecsSinceStartOfDay() +
                                      (w.when.date() > lines[0].when.date() ? 86400000 : 0);
                    EXPECT_EQ(rec.clockAt(i), ms) << "line " << k;
                } else if (c.number) {
                    EXPECT_EQ(rec.clockAt(i), w.number);
                } else {
                    // With neither time nor number in the file, the lines themselves are counted
                    // from 1. A file whose only such column is the date ends up here as well.
                    EXPECT_EQ(rec.clockAt(i), int64_t(k + 1));
                }
            }
        }
    }
}

// Both decimal separators occur in one file, even in one line. Fields end in a semicolon, so a
// comma is free to separate decimals. Also tried are exponents in either case, a leading plus, and
// dashes for a missing value.
TEST_F(RecordingReader, ScientificAndSignedNumbers)
{
    MeasurementColumns c;
    c.number = c.torque = c.position = c.speed = true;
    const QByteArray bytes = "1;1.23457E6;2E7;-0,004;\r\n"
                             "2;-1,5E6;---;12.3456;\r\n"
                             "3;0;+7;1e-3;\r\n";
    const core::LoadResult r = RecordingLoader::load(write(bytes), c);
    ASSERT_TRUE(r.recording);
    const core::Recording& rec = *r.recording;
    // size() counts break points as well, so 3 says that no line was refused and no break was
    // added. valueAt() takes the series first, then the point.
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_FLOAT_EQ(rec.valueAt(0, 0), 1234570.0f);
    EXPECT_FLOAT_EQ(rec.valueAt(1, 0), 2e7f);
    EXPECT_FLOAT_EQ(rec.valueAt(2, 0), -0.004f);
    EXPECT_FLOAT_EQ(rec.valueAt(0, 1), -1.5e6f);
    EXPECT_TRUE(std::isnan(rec.valueAt(1, 1)));
    EXPECT_FLOAT_EQ(rec.valueAt(2, 1), 12.3456f);
    EXPECT_FLOAT_EQ(rec.valueAt(1, 2), 7.0f);
    EXPECT_FLOAT_EQ(rec.valueAt(2, 2), 0.001f);
}

// Sessions appended to one file: No. restarts, the time jumps back, then
// forwards by an hour. Each jump breaks the line; times stay as written.
TEST_F(RecordingReader, AppendedSessionsBreakTheLine)
{
    MeasurementColumns c;
    c.date = c.time = c.number = c.torque = true;
    QString text;
    const QDate day(2025, 1, 1);
    std::vector<QTime> times;
    // Three sessions of 30 lines: the clock goes from 10:00:00.290 back to 9:00, and later from
    // 9:00:00.290 on to 10:00, where the first session had begun.
    for (int i = 0; i < 30; ++i)
        times.push_back(QTime(10, 0).addMSecs(i * 10));
    for (int i = 0; i < 30; ++i)
        times.push_back(QTime(9, 0).addMSecs(i * 10));
    for (int i = 0; i < 30; ++i)
        times.push_back(QTime(10, 0).addMSecs(i * 10));
    for (std::size_t i = 0; i < times.size(); ++i)
        core::appendMeasurementLine(text, c, day, times[i], int(i % 30) + 1, float(i), 0, 0, 0, 0,
                                    QLatin1Char('.'));
    const core::LoadResult r = RecordingLoader::load(write(text.toLatin1()), c);
    ASSERT_TRUE(r.recording);
    const core::Recording& rec = *r.recording;
    EXPECT_EQ(rec.lineCount(), 90u);
    EXPECT_EQ(rec.size(), 92u); // two break points
    EXPECT_TRUE(rec.isBreak(30));
    EXPECT_TRUE(rec.isBreak(61));
    // Drawn time must not run backwards although the written times do: timeAt() gives the former,
    // clockAt() the latter.
    for (std::size_t i = 1; i < rec.size(); ++i)
        EXPECT_GE(rec.timeAt(i), rec.timeAt(i - 1));
    // Counted from the dates alone, so no time zone enters the expected times.
    const int64_t dayMs = int64_t(QDate(1970, 1, 1).daysTo(day)) * 86400000;
    EXPECT_EQ(rec.clockAt(31), dayMs + 9 * 3600000);
    EXPECT_EQ(rec.clockAt(62), dayMs + 10 * 3600000);
    // writtenTime() leads from a drawn time back to the time in the file, both in seconds, so the
    // second session's first point must show 9:00 again.
    EXPECT_DOUBLE_EQ(rec.writtenTime(rec.timeAt(31)), double(dayMs + 9 * 3600000) / 1000);
    // The values count lines from 0 through all sessions, so the third begins with 60, two indices
    // further on because of the two breaks.
    EXPECT_FLOAT_EQ(rec.valueAt(0, 62), 60.0f);
}

// Each line here is read, malformed or empty. A malformed one is dropped whole, and those after it
// are still read. A last line without its line end is good if its fields are closed, as 3;3.5;
// shows against the cut 3;3. of the first case.
TEST_F(RecordingReader, MalformedAndCutOffLinesAreSkippedAndCounted)
{
    MeasurementColumns c;
    c.number = c.torque = true;
    const struct {
        const char* text;
        std::size_t good, malformed, first, empty = 0;
    } cases[] = {
        {"1;1.5;\r\n2;2.5;\r\n3;3.", 2, 1, 3},   // cut off inside a value
        {"1;1.5;\r\n2;2.5;\r\n3;3.5;", 3, 0, 0}, // last line without its end
        {"1;1.5;\nxx;yy;\n3;3.5;\n4;4;5;\n5;;\n6;6;\n", 3, 3, 2},
        {"1;1.5;\r\n\r\n2;2.5;\r\n", 2, 0, 0, 1}, // an empty line: no column ticked
        {"\r\n\n\r\n1;1.5;\r\nx\r\n", 1, 1, 5, 3},
        {"1;1.5;\r\n2;2.5\r\n3;3,5;\r\n", 2, 1, 2}, // a field without its ";"
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        const core::LoadResult r = RecordingLoader::load(write(k.text), c);
        ASSERT_TRUE(r.recording);
        EXPECT_EQ(r.recording->lineCount(), k.good);
        EXPECT_EQ(r.malformed, k.malformed);
        EXPECT_EQ(r.firstMalformedLine, k.first);
        EXPECT_EQ(r.emptyLines, k.empty);
    }
}

TEST_F(RecordingReader, FilesThatAreNotMeasurementFiles)
{
    // The literal is split after the first escape because E is a hex digit and would be taken as
    // part of it. The length is given because the data holds zero bytes, and a plain C string
    // would end at the first.
    const QByteArray binary("\x7f"
                            "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                            20);
    const struct {
        QByteArray bytes;
        // Empty covers a file that has line ends but no text. Six bare numbers are refused as
        // well: without a date or a time written as such, a line has at most four fields, No. and
        // three values.
        LayoutGuess::Kind kind;
        const char* says;
    } cases[] = {
        {QByteArray(), LayoutGuess::Kind::Empty, "empty"},
        {"\r\n\r\n", LayoutGuess::Kind::Empty, "empty"},
        {binary, LayoutGuess::Kind::NotMeasurement, "binary"},
        {"name,value\nalpha,1\nbeta,2\n", LayoutGuess::Kind::NotMeasurement, "not a measurement"},
        {"a;b;c;\r\nd;e;f;\r\n", LayoutGuess::Kind::NotMeasurement, "not a measurement"},
        {"1;2;3;4;5;6;\r\n", LayoutGuess::Kind::NotMeasurement, "not a measurement"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.bytes.toStdString());
        const LayoutGuess g = core::guessLayout(k.bytes.constData(), std::size_t(k.bytes.size()));
        EXPECT_EQ(g.kind, k.kind);
        EXPECT_TRUE(g.message.contains(QLatin1String(k.says))) << g.message.toStdString();
    }
    // load() has to refuse such files by itself, since it is handed the columns and can be called
    // with no guess before it.
    MeasurementColumns c;
    c.torque = true;
    EXPECT_FALSE(RecordingLoader::load(write(QByteArray()), c).recording);
    const core::LoadResult r = RecordingLoader::load(write(binary), c);
    EXPECT_FALSE(r.recording);
    EXPECT_FALSE(r.error.isEmpty());
}

// A file of many pieces read by several threads gives what one thread gives,
// lines across piece boundaries included.
TEST_F(RecordingReader, ParallelLoadEqualsSerialLoad)
{
    MeasurementColumns c;
    c.date = c.time = c.number = c.torque = c.position = c.speed = true;
    QString text;
    const QDateTime start(QDate(2025, 6, 1), QTime(8, 0));
    for (int i = 0; i < 20000; ++i) {
        const QDateTime t = start.addMSecs(qint64(i) * 10);
        core::appendMeasurementLine(text, c, t.date(), t.time(), i + 1, float(i % 977),
                                    float(i % 13), float(-i), 2, 1, QLatin1Char(','));
        if (i % 5000 == 123)
            text += QStringLiteral("garbage\r\n");
        if (i == 10000) // a line longer than many pieces and the 64 KiB read past each
            text += QString(100000, QLatin1Char('x')) + QStringLiteral("\r\n");
    }
    const QString path = write(text.toLatin1());
    // Small pieces: many boundaries, and more pieces than fit in the look-ahead.
    const std::size_t piece = 16 * 1024;
    core::LoadOptions options;
    options.pieceBytes = piece;
    options.workers = 1;
    // One worker gives the reference. Three may finish pieces in another order, yet the lines must
    // still be joined in the order of the file.
    const core::LoadResult one = RecordingLoader::load(path, c, options);
    options.workers = 3;
    const core::LoadResult three = RecordingLoader::load(path, c, options);
    ASSERT_TRUE(one.recording && three.recording);
    EXPECT_EQ(one.malformed, 5u);
    EXPECT_EQ(three.malformed, 5u);
    EXPECT_EQ(three.firstMalformedLine, 125u);
    ASSERT_EQ(one.recording->size(), three.recording->size());
    EXPECT_EQ(one.recording->lineCount(), 20000u);
    // Samples every 97th point along the recording. lineStartAt() must count from the start of the
    // file, not from the start of the piece in which a line was read.
    for (std::size_t i = 0; i < one.recording->size(); i += 97) {
        EXPECT_EQ(one.recording->clockAt(i), three.recording->clockAt(i));
        EXPECT_EQ(one.recording->lineStartAt(i), three.recording->lineStartAt(i));
        EXPECT_EQ(one.recording->valueAt(0, i), three.recording->valueAt(0, i));
    }
    // The last line written, i = 19999, has speed -19999, so the end of the file must be in its
    // place.
    EXPECT_EQ(three.recording->valueAt(2, three.recording->size() - 1), -19999.0f);
}

// The outline drawn while a file loads spans what the loaded recording
// spans, in drawn time order (a session appended with earlier times comes
// after), and holds every series' extremes.
TEST_F(RecordingReader, OutlineWhileLoadingBoundsTheRecording)
{
    MeasurementColumns c;
    c.date = c.time = c.number = c.torque = c.position = c.speed = true;
    std::vector<Written> lines = sampleLines(12000);
    // Just the times move; the numbers run on. The file thus has one jump back, in its middle.
    for (int i = 6000; i < 12000; ++i) // a second session, an hour earlier
        lines[std::size_t(i)].when = lines[std::size_t(i)].when.addSecs(-3600);
    const QString path = write(buildFile(lines, c, QLatin1Char(',')));
    core::LoadOutline outline;
    core::LoadOptions options;
    options.pieceBytes = 16 * 1024;
    options.workers = 3;
    // load() fills the outline through this pointer, so the outline has to outlive the call.
    options.outline = &outline;
    const core::LoadResult r = RecordingLoader::load(path, c, options);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    const core::Recording& rec = *r.recording;
    const std::vector<core::OutlineStretch> stretches = outline.take();
    ASSERT_FALSE(stretches.empty());
    EXPECT_LT(stretches.size(), rec.size() / 10); // an outline, not the points again
    // take() hands the stretches over and empties the outline, so a second call right after it
    // finds none.
    EXPECT_TRUE(outline.take().empty());
    EXPECT_EQ(stretches.front().firstUnit, rec.unitAt(0));
    EXPECT_EQ(stretches.back().lastUnit, rec.unitAt(rec.size() - 1));
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        EXPECT_LE(stretches[k].firstUnit, stretches[k].lastUnit);
        // Stretches follow each other in drawn order without overlapping, across the jump back as
        // well. Neighbours may share an instant, hence LE and not LT.
        if (k > 0) {
            EXPECT_LE(stretches[k - 1].lastUnit, stretches[k].firstUnit) << k;
        }
    }
    for (int s = 0; s < 3; ++s) {
        // Starting from the infinities, the smallest min and the largest max of the stretches are
        // found for the series. They must equal those of the whole recording exactly, since
        // extremes are picked from the values and not computed.
        float lo = INFINITY, hi = -INFINITY;
        for (const core::OutlineStretch& st : stretches) {
            lo = std::fmin(lo, st.min[s]);
            hi = std::fmax(hi, st.max[s]);
        }
        const core::ChartStore::Range whole = rec.range(s, 0, rec.size());
        EXPECT_EQ(lo, whole.min) << s;
        EXPECT_EQ(hi, whole.max) << s;
    }
}

// Compares stats() with a plain loop over the same numbers, which takes the end as exclusive and
// leaves NaN out. Series 1 is NaN at every 17th place, starting with the first, and series 2
// throughout.
TEST(Recording, StatisticsMatchDirectComputation)
{
    core::Recording rec(core::Recording::Axis::Number);
    const int n = 5000;
    std::vector<float> v0(n), v1(n);
    for (int i = 0; i < n; ++i) {
        v0[i] = float(std::sin(i * 0.37) * 100 + i * 0.01);
        v1[i] = i % 17 == 0 ? kNaN : float(i % 101) - 50;
        const float values[3] = {v0[i], v1[i], kNaN};
        rec.appendLine(i + 1, values, int64_t(i) * 10);
    }
    // For series 1 the range {0, 1} holds a single NaN, and {10, 10} holds no point for any
    // series; both must give a count of 0. The others go from one point up to the whole recording.
    const std::pair<std::size_t, std::size_t> ranges[] = {
        {0, 5000}, {0, 1}, {3, 4}, {100, 356}, {255, 257}, {1, 4999}, {1234, 4321}, {10, 10}};
    for (auto [a, b] : ranges) {
        SCOPED_TRACE(testing::Message() << a << ".." << b);
        for (int s = 0; s < 2; ++s) {
            const std::vector<float>& v = s == 0 ? v0 : v1;
            double sum = 0, squares = 0, lo = INFINITY, hi = -INFINITY;
            std::size_t count = 0;
            for (std::size_t i = a; i < b; ++i) {
                if (std::isnan(v[i]))
                    continue;
                sum += v[i];
                // Multiplied as double, because a product rounded to float could be off by more
                // than the tolerance below allows.
                squares += double(v[i]) * v[i];
                lo = std::min(lo, double(v[i]));
                hi = std::max(hi, double(v[i]));
                ++count;
            }
            const core::SeriesStats st = rec.stats(s, a, b);
            ASSERT_EQ(st.count, count);
            // With nothing counted there is no mean to divide out: it must be NaN, and the
            // comparisons below would divide by zero.
            if (count == 0) {
                EXPECT_TRUE(std::isnan(st.mean));
                continue;
            }
            // Extremes are values of the series and must match exactly. Mean and rms come from
            // sums, whose rounding depends on the order of adding, so they get a tolerance of
            // 1e-9.
            EXPECT_DOUBLE_EQ(st.min, lo);
            EXPECT_DOUBLE_EQ(st.max, hi);
            EXPECT_DOUBLE_EQ(st.peakToPeak, hi - lo);
            // std::max(1.0, ...) keeps the tolerance from falling below 1e-9 when the mean lies
            // near 0, where a purely relative one would shrink to almost nothing.
            EXPECT_NEAR(st.mean, sum / count, 1e-9 * std::max(1.0, std::abs(sum / count)));
            EXPECT_NEAR(st.rms, std::sqrt(squares / count), 1e-9 * std::sqrt(squares / count));
        }
        EXPECT_EQ(rec.stats(2, a, b).count, 0u);
    }
}

// Lines appended a piece at a time make the recording that lines appended
// one by one make: the same break points (gaps, backward jumps, equal
// times), drawn and written times, line offsets, values and statistics.
TEST(Recording, LinesAppendedTogetherEqualLinesAppendedOneByOne)
{
    core::Recording one(core::Recording::Axis::Clock), together(core::Recording::Axis::Clock);
    // The usual step below is 10, so of the forward steps just the 5000 exceeds this limit. Both
    // recordings need the same limit, or their breaks would differ for that reason alone.
    one.setGapLimit(50);
    together.setGapLimit(50);
    // The fixed seed repeats the same data from run to run. Another standard library may draw
    // other numbers from uniform_int_distribution, so nothing below counts on an exact number of
    // breaks.
    std::mt19937 rng(5);
    std::vector<int64_t> units;
    std::vector<float> values;
    std::vector<uint32_t> starts;
    // Both run on from piece to piece. A jump can thus fall on the first line of a piece, where
    // appendLines() has to compare it with the last line of the call before.
    int64_t unit = 1000, lineBase = 0;
    for (int piece = 0; piece < 40; ++piece) {
        const std::size_t n = std::size_t(std::uniform_int_distribution<int>(1, 900)(rng));
        units.clear();
        values.clear();
        starts.clear();
        for (std::size_t k = 0; k < n; ++k) {
            const int event = std::uniform_int_distribution<int>(0, 199)(rng);
            // In 200 lines, on average one jumps ahead, one jumps back and one repeats the time;
            // the others step by 10.
            unit += event == 0 ? 5000 : event == 1 ? -3000 : event == 2 ? 0 : 10;
            units.push_back(unit);
            values.push_back(float(std::sin(double(unit) * 0.001) * 100));
            values.push_back(k % 97 == 3 ? kNaN : float(k));
            values.push_back(-float(unit));
            // Relative to the start of the piece: appendLines() is given lineBase to add, while
            // appendLine() gets the sum. Each line counts as 41 bytes, by which lineBase also
            // grows for each line.
            starts.push_back(uint32_t(k * 41));
        }
        for (std::size_t k = 0; k < n; ++k)
            one.appendLine(units[k], &values[3 * k], lineBase + starts[k]);
        together.appendLines(units.data(), values.data(), lineBase, starts.data(), n);
        lineBase += int64_t(n) * 41;
    }
    ASSERT_EQ(together.size(), one.size());
    EXPECT_EQ(together.lineCount(), one.lineCount());
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(together.unitAt(i), one.unitAt(i)) << i;
        ASSERT_EQ(together.clockAt(i), one.clockAt(i)) << i;
        ASSERT_EQ(together.isBreak(i), one.isBreak(i)) << i;
        ASSERT_EQ(together.lineStartAt(i), one.lineStartAt(i)) << i;
        for (int s = 0; s < 3; ++s) {
            const float a = together.valueAt(s, i), b = one.valueAt(s, i);
            // Compared byte by byte, because NaN is unequal to itself and series 1 holds some.
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << s << " " << i;
        }
        breaks += one.isBreak(i) ? 1 : 0;
    }
    // Guards the test itself: with few breaks in the data, the comparison would say little about
    // how they are placed.
    EXPECT_GT(breaks, 100u);
    for (int s = 0; s < 3; ++s) {
        // No tolerance here: whichever way the lines were appended, the figures must agree down to
        // the rounding of their sums.
        for (auto [a, b] : {std::pair<std::size_t, std::size_t>{0, one.size()}, {77, 5000}}) {
            const core::SeriesStats x = together.stats(s, a, b), y = one.stats(s, a, b);
            EXPECT_EQ(x.count, y.count);
            EXPECT_EQ(x.mean, y.mean);
            EXPECT_EQ(x.rms, y.rms);
            EXPECT_EQ(x.min, y.min);
            EXPECT_EQ(x.max, y.max);
        }
    }
}

// The exported range re-reads as the source lines of that range, byte for
// byte: malformed lines inside the range stay, the last line keeps its end.
TEST_F(RecordingReader, ExportedRangeIsTheSourceLines)
{
    MeasurementColumns c;
    c.time = c.torque = c.speed = true;
    QList<QByteArray> source;
    for (int i = 0; i < 400; ++i) {
        QString line;
        core::appendMeasurementLine(line, c, QDate(), QTime(12, 0).addMSecs(i * 10), 0,
                                    float(i) / 7, 0, float(-i), 3, 0, QLatin1Char(','));
        source << line.toLatin1();
        if (i == 150)
            source << QByteArray("bad line\r\n");
    }
    const QString path = write(source.join());
    const core::LoadResult r = RecordingLoader::load(path, c);
    ASSERT_TRUE(r.recording);
    const core::Recording& rec = *r.recording;
    // The bad line leaves no trace among the points, not even a break, so point indices count the
    // good lines.
    ASSERT_EQ(rec.size(), 400u);
    const struct {
        std::size_t begin, end;
        qsizetype firstLine, lastLine; // in `source`, inclusive
    } cases[] = {{0, 400, 0, 400}, {100, 200, 100, 200}, {7, 8, 7, 7}, {399, 400, 400, 400}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.begin << ".." << k.end);
        const QString target = dir.filePath(QStringLiteral("export.csv"));
        ASSERT_TRUE(core::exportLines(rec, path, k.begin, k.end, target).isEmpty());
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), source.mid(k.firstLine, k.lastLine - k.firstLine + 1).join());
        // Closed here because the target is loaded next and written anew in the next case.
        f.close();
        const core::LoadResult again = RecordingLoader::load(target, c);
        ASSERT_TRUE(again.recording);
        // A bad line inside the range is copied but not read: 100..200 gives a file of 101 lines
        // and a recording of 100.
        EXPECT_EQ(again.recording->lineCount(), k.end - k.begin);
        EXPECT_EQ(again.recording->valueAt(0, 0), rec.valueAt(0, k.begin));
    }
    // An empty range is an error, and so is a target that is the source itself, which would be
    // written over while its lines are still to be copied.
    EXPECT_FALSE(
        core::exportLines(rec, path, 5, 5, dir.filePath(QStringLiteral("e.csv"))).isEmpty());
    EXPECT_FALSE(core::exportLines(rec, path, 0, 10, path).isEmpty());
}

TEST(Recording, DecimatedViewIsBoundedByWidthAndKeepsExtremes)
{
    core::Recording rec(core::Recording::Axis::Clock);
    rec.setGapLimit(100);
    for (int i = 0; i < 100000; ++i) {
        // Series 0 runs through 0 to 9, with a single point of 1000 among 100000. It survives only
        // if decimation keeps the extremes of the points it merges; taking every n-th point would
        // most likely miss it.
        const float values[3] = {i == 54321 ? 1000.0f : float(i % 10), kNaN, kNaN};
        // A one-second hole at 60000 breaks the line.
        rec.appendLine(int64_t(i) * 10 + (i >= 60000 ? 1000 : 0), values, i);
    }
    std::vector<core::ChartSample> out;
    rec.decimate(0, rec.timeAt(0), rec.timeAt(rec.size() - 1), 500, out);
    // At most five samples for each unit of the width of 500, however many points lie in view.
    EXPECT_LE(out.size(), 500u * 5);
    double top = 0;
    for (const core::ChartSample& s : out)
        if (!std::isnan(s.v))
            top = std::max(top, s.v);
    EXPECT_EQ(top, 1000.0);
    // Zoomed in around the hole: the break shows as a NaN sample.
    rec.decimate(0, 599.5, 601.5, 500, out);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                            [](const core::ChartSample& s) { return std::isnan(s.v); }));
}

// Files an editor saved: a UTF-8 byte-order mark before the first line, lines
// that end in CR alone (one CR LF among them too). Every line reads, also
// across the boundaries of small pieces, and a range exports as it stands.
TEST_F(RecordingReader, ByteOrderMarkAndLinesEndingInCrAloneRead)
{
    MeasurementColumns c;
    c.number = c.torque = c.position = c.speed = true;
    const std::vector<Written> written = sampleLines(30);
    std::vector<QByteArray> texts; // each line without its end
    for (const Written& w : written) {
        QString line;
        core::appendMeasurementLine(line, c, QDate(), QTime(), w.number, w.values[0], w.values[1],
                                    w.values[2], 2, 1, QLatin1Char('.'));
        // Takes off the CR LF that the writer added, so that each case can put its own ending on
        // the same text.
        line.chop(2);
        texts.push_back(line.toLatin1());
    }
    const QByteArray bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        QByteArray start, end;
        // An index from 0, so 4 is the fifth line; -1 matches no line.
        int crLfAt = -1; // this line ends in CR LF
    } cases[] = {
        {"mark, CR LF", bom, "\r\n"},
        {"mark, LF", bom, "\n"},
        {"CR alone", QByteArray(), "\r"},
        {"mark, CR alone", bom, "\r"},
        {"CR alone, one CR LF", QByteArray(), "\r", 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QByteArray bytes = k.start;
        std::vector<QByteArray> lines; // with their ends
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // The mark goes into bytes alone and not into lines. The exports below are compared
            // with lines, so a range that begins at 0 must begin with the first line's text and
            // not with the mark.
            lines.push_back(texts[i] + (int(i) == k.crLfAt ? QByteArray("\r\n") : k.end));
            bytes += lines.back();
        }
        const LayoutGuess g = core::guessLayout(bytes.constData(), std::size_t(bytes.size()));
        ASSERT_EQ(g.kind, LayoutGuess::Kind::Measurement) << g.message.toStdString();
        EXPECT_TRUE(sameColumns(g.columns, c));
        EXPECT_FALSE(g.ambiguous);

        const QString path = write(bytes);
        core::LoadOptions options;
        // The 30 lines take some 20 to 25 bytes each, so the file falls into several pieces and
        // boundaries can come in the middle of a line.
        options.pieceBytes = 200;
        options.workers = 2;
        const core::LoadResult r = RecordingLoader::load(path, c, options);
        ASSERT_TRUE(r.recording) << r.error.toStdString();
        EXPECT_EQ(r.malformed, 0u) << "first at line " << r.firstMalformedLine;
        EXPECT_EQ(r.emptyLines, 0u);
        EXPECT_EQ(r.lines, written.size());
        const core::Recording& rec = *r.recording;
        ASSERT_EQ(rec.lineCount(), written.size());
        for (std::size_t i = 0; i < rec.size(); ++i) {
            // The point index is used as the line index, which works as long as no break is added;
            // the numbers rise by 1 from line to line.
            EXPECT_EQ(rec.clockAt(i), written[i].number);
            EXPECT_FLOAT_EQ(rec.valueAt(0, i), fieldValue(written[i].values[0], 2)) << i;
        }

        const struct {
            std::size_t begin, end;
        } ranges[] = {{0, 30}, {3, 7}, {29, 30}};
        for (const auto& range : ranges) {
            const QString target = dir.filePath(QStringLiteral("export.csv"));
            qint64 count = 0;
            ASSERT_TRUE(
                core::exportLines(rec, path, range.begin, range.end, target, &count).isEmpty());
            QByteArray expected;
            for (std::size_t i = range.begin; i < range.end; ++i)
                expected += lines[i];
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), expected) << range.begin << ".." << range.end;
            EXPECT_EQ(count, qint64(range.end - range.begin));
        }
    }
    // A mark alone is an empty file; a line ending in CR alone among CR LF
    // lines is a line of its own.
    const QByteArray markOnly = bom + "\r\n";
    EXPECT_EQ(core::guessLayout(markOnly.constData(), std::size_t(markOnly.size())).kind,
              LayoutGuess::Kind::Empty);
    // Four lines in all. If the lone CR did not end a line, 5;6; and 7;8; would run together into
    // one with too many fields.
    const QByteArray mixed = "1;2;\r\n3;4;\r\n5;6;\r7;8;\r\n";
    const LayoutGuess g = core::guessLayout(mixed.constData(), std::size_t(mixed.size()));
    EXPECT_EQ(g.kind, LayoutGuess::Kind::Measurement) << g.message.toStdString();
    EXPECT_EQ(g.preview.size(), 4);
}

// Lines whose ending changes partway (another program appended to the
// file, an editor saved it) are each read, however they end, wherever the
// change falls among the pieces.
TEST_F(RecordingReader, EveryLineIsReadWhateverItsEnding)
{
    MeasurementColumns c;
    c.number = c.torque = true;
    const struct {
        const char* first;
        const char* then;
    } cases[] = {{"\r\n", "\r"}, {"\r", "\r\n"}, {"\n", "\r"}, {"\r", "\n"}, {"\n", "\r\n"}};
    for (const auto& k : cases) {
        // Shown in hex, as 0d or 0d0a, since raw CR and LF would break up the message.
        SCOPED_TRACE(testing::Message() << QByteArray(k.first).toHex().constData() << " then "
                                        << QByteArray(k.then).toHex().constData());
        QByteArray bytes;
        for (int i = 1; i <= 3000; ++i)
            bytes += QByteArray::number(i) + ";" + QByteArray::number(i % 7) + ",5;" +
                     (i <= 2000 ? k.first : k.then);
        const LayoutGuess g = core::guessLayout(bytes.constData(), std::size_t(bytes.size()));
        EXPECT_EQ(g.kind, LayoutGuess::Kind::Measurement) << g.message.toStdString();
        const QString path = write(bytes);
        for (int workers : {1, 3}) {
            core::LoadOptions options;
            options.workers = workers;
            options.pieceBytes = 4096;
            const core::LoadResult r = RecordingLoader::load(path, c, options);
            ASSERT_TRUE(r.recording) << r.error.toStdString();
            EXPECT_EQ(r.lines, 3000u);
            EXPECT_EQ(r.malformed, 0u) << "first at line " << r.firstMalformedLine;
            ASSERT_EQ(r.recording->lineCount(), 3000u);
            EXPECT_EQ(r.recording->clockAt(2999), 3000);
            // A range across the change exports as its lines, no more.
            const QString target = dir.filePath(QStringLiteral("export.csv"));
            qint64 count = 0;
            ASSERT_TRUE(
                core::exportLines(*r.recording, path, 1995, 2005, target, &count).isEmpty());
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const qint64 from = r.recording->lineStartAt(1995);
            EXPECT_EQ(f.readAll(), bytes.mid(from, r.recording->lineStartAt(2005) - from));
            EXPECT_EQ(count, 10);
        }
    }
}

// A block of NUL bytes (what a power cut leaves where lines were not yet
// written) is one malformed stretch wherever it lies, in the first lines or
// far on: the lines around it are read, its line number is given.
TEST_F(RecordingReader, NulBytesAreOneMalformedStretchWhereverTheyLie)
{
    MeasurementColumns c;
    c.number = c.torque = true;
    // How many NUL bytes, and after how many lines; 0 puts them at the very start. The 300 lines
    // take 2892 bytes, less than even the smaller block, so the guess cannot go by the share of
    // NUL bytes in the file.
    const int blocks[][2] = {{3000, 0},   {3000, 3},   {3000, 39},
                             {3000, 150}, {100000, 0}, {100000, 39}};
    for (const auto [nuls, at] : blocks) {
        SCOPED_TRACE(testing::Message() << nuls << " NUL bytes after line " << at);
        QByteArray bytes;
        for (int i = 1; i <= 300; ++i) {
            // No line end follows the block, so it runs into line at + 1. That line is the
            // malformed one, which leaves 299 of the 300 to be read.
            if (i == at + 1)
                bytes += QByteArray(nuls, '\0'); // the next line follows at once
            bytes += QByteArray::number(i) + ";" + QByteArray::number(i % 7) + ",5;\r\n";
        }
        const QString path = write(bytes);
        const LayoutGuess g = core::guessLayoutOfFile(path);
        EXPECT_EQ(g.kind, LayoutGuess::Kind::Measurement) << g.message.toStdString();
        EXPECT_TRUE(sameColumns(g.columns, c));
        const core::LoadResult r = RecordingLoader::load(path, c);
        ASSERT_TRUE(r.recording) << r.error.toStdString();
        EXPECT_EQ(r.lines, 300u);
        EXPECT_EQ(r.malformed, 1u);
        EXPECT_EQ(r.firstMalformedLine, std::size_t(at + 1));
        EXPECT_EQ(r.recording->lineCount(), 299u);
    }
    // Mostly NUL bytes, or nothing else: binary data.
    for (const QByteArray& bytes : {QByteArray(5000, '\0'), QByteArray("\0\0\n\0\n1;2;\n", 10)}) {
        // The second text is given with its length because of its zero bytes. Of its three lines,
        // two hold nothing but NUL bytes.
        const LayoutGuess g = core::guessLayout(bytes.constData(), std::size_t(bytes.size()));
        EXPECT_EQ(g.kind, LayoutGuess::Kind::NotMeasurement);
        EXPECT_TRUE(g.message.contains(QLatin1String("binary"))) << g.message.toStdString();
    }
}

// A sparse file's hole reads as NUL bytes: one malformed stretch, however
// many pieces it spans, the lines after it read.
TEST_F(RecordingReader, SparseHoleIsOneMalformedStretch)
{
    MeasurementColumns c;
    c.number = c.torque = true;
    auto lines = [](int from, int to) {
        QByteArray out;
        for (int i = from; i <= to; ++i)
            out += QByteArray::number(i) + ";" + QByteArray::number(i % 7) + ",5;\r\n";
        return out;
    };
    const QString path = write(lines(1, 1000));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The part added by resize() reads as zeros. With the pieces of 1 MiB used below it spans
        // some 40 of them, and it must not turn into 40 malformed lines.
        ASSERT_TRUE(f.resize(f.size() + (qint64(40) << 20))); // a hole of 40 MiB
        ASSERT_TRUE(f.seek(f.size()));
        f.write(lines(1001, 2000));
    }
    for (int workers : {1, 3}) {
        core::LoadOptions options;
        options.workers = workers;
        options.pieceBytes = std::size_t(1) << 20;
        const core::LoadResult r = RecordingLoader::load(path, c, options);
        ASSERT_TRUE(r.recording) << r.error.toStdString();
        EXPECT_EQ(r.lines, 2000u);
        EXPECT_EQ(r.malformed, 1u);
        EXPECT_EQ(r.firstMalformedLine, 1001u);
        ASSERT_EQ(r.recording->lineCount(), 1999u);
        EXPECT_EQ(r.recording->clockAt(1998), 2000);
    }
}

// A first line that names the columns, in any order and subset, with the
// names the program gives them, says which field is which; names it does
// not know are refused by name.
TEST_F(RecordingReader, FirstLineNamingTheColumnsIsFollowed)
{
    const struct {
        const char* header;
        int bits; // as columnsFromBits() takes them
        // Whether all names are accepted. If not, no lines are written under the header, bits is
        // not used, and refused gives the names that the message must contain.
        bool known;
        const char* refused;
    } cases[] = {
        {"No.;Speed;Torque;", 4 + 8 + 32, true, ""},
        {"Torque;Position;Speed;No.;Time;Date;", 63, true, ""},
        {"Date;Time;No.;Torque;Position;Speed;", 63, true, ""},
        {"speed; torque", 8 + 32, true, ""},
        {"No.;Force;Angle;", 0, false, "Force, Angle"},
        {"Torque;Torque;", 0, false, "Torque (named twice)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.header);
        QByteArray header = k.header;
        QString text = QString::fromLatin1(header) + QStringLiteral("\r\n");
        // The lines in the order the header names the columns.
        std::optional<core::ColumnHeader> h =
            core::readColumnHeader(header.constData(), header.constData() + header.size());
        // A header is recognised as one even if it holds unknown or repeated names, and so the
        // refused cases get this far too.
        ASSERT_TRUE(h);
        const QDateTime start(QDate(2025, 6, 1), QTime(8, 0));
        for (int i = 0; i < 50 && k.known; ++i) {
            const QDateTime t = start.addMSecs(qint64(i) * 10);
            for (const QByteArray& name : header.split(';')) {
                // The names are matched here without regard to case or to blanks around them. The
                // empty piece after a closing semicolon matches no branch and adds nothing. Time
                // writes two fields, the clock and then the milliseconds.
                const QByteArray n = name.trimmed().toLower();
                if (n == "date")
                    text += t.date().toString(QStringLiteral("d-M-yyyy;"));
                else if (n == "time")
                    text += t.time().toString(QStringLiteral("H:mm:ss;")) +
                            QString::number(t.time().msec()) + QLatin1Char(';');
                else if (n == "no.")
                    text += QString::number(i + 1) + QLatin1Char(';');
                else if (n == "torque")
                    text += QString::number(i) + QStringLiteral(".5;");
                else if (n == "position")
                    text += QString::number(1000 + i) + QLatin1Char(';');
                else if (n == "speed")
                    text += QStringLiteral("-%1.25;").arg(i);
            }
            text += QStringLiteral("\r\n");
        }
        const QByteArray bytes = text.toLatin1();
        const LayoutGuess g = core::guessLayout(bytes.constData(), std::size_t(bytes.size()));
        if (!k.known) {
            EXPECT_EQ(g.kind, LayoutGuess::Kind::NotMeasurement);
            EXPECT_TRUE(g.message.contains(QLatin1String(k.refused))) << g.message.toStdString();
            continue;
        }
        ASSERT_EQ(g.kind, LayoutGuess::Kind::Measurement) << g.message.toStdString();
        EXPECT_TRUE(g.header);
        EXPECT_FALSE(g.ambiguous);
        EXPECT_TRUE(sameColumns(g.columns, columnsFromBits(k.bits)));
        core::LoadOptions options;
        // The column flags say which columns there are but not in what order, so the order found
        // in the header has to be passed along with them.
        options.order = g.order;
        const core::LoadResult r = RecordingLoader::load(write(bytes), g.columns, options);
        ASSERT_TRUE(r.recording) << r.error.toStdString();
        EXPECT_EQ(r.malformed, 0u) << "first at line " << r.firstMalformedLine;
        // The header counts as a line, hence 51 for 50 measurements, but it is neither malformed
        // nor a point. The first point starts right after the header and its CR LF.
        EXPECT_EQ(r.lines, 51u);
        const core::Recording& rec = *r.recording;
        ASSERT_EQ(rec.lineCount(), 50u);
        EXPECT_EQ(rec.lineStartAt(0), header.size() + 2);
        for (std::size_t i = 0; i < rec.size(); i += 7) {
            // The fractions .5 and .25 are exact in a float, so plain equality will do.
            EXPECT_EQ(rec.valueAt(0, i), float(i) + 0.5f) << i;
            if (g.columns.position) {
                EXPECT_EQ(rec.valueAt(1, i), float(1000 + i)) << i;
            }
            EXPECT_EQ(rec.valueAt(2, i), -float(i) - 0.25f) << i;
        }
    }
}

TEST_F(RecordingReader, CancelledLoadKeepsNothing)
{
    MeasurementColumns c;
    c.torque = true;
    // Set before the load begins, so the outcome does not depend on timing. The options hold just
    // the address, so the flag has to live until load() returns.
    const std::atomic<bool> cancel{true};
    core::LoadOptions options;
    options.workers = 1;
    options.cancel = &cancel;
    const core::LoadResult r = RecordingLoader::load(write("1;\r\n2;\r\n"), c, options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.recording);
}

// A file cut short while it loads (rotated, truncated by hand) ends the load
// with a message; the program must live on, whatever piece was being read.
TEST_F(RecordingReader, FileCutShortWhileLoadingEndsTheLoadWithAMessage)
{
    MeasurementColumns c;
    c.number = c.torque = true;
    QByteArray bytes;
    for (int i = 1; i <= 20000; ++i)
        bytes += QByteArray::number(i) + ";" + QByteArray::number(i % 50) + ",5;\r\n";
    const QString path = write(bytes);
    const struct {
        // In bytes: nothing left, half of the file, or all but the last 5 bytes, which leaves
        // 20000;0 as the final line.
        qint64 cutTo;
        int workers;
    } cases[] = {{0, 1}, {bytes.size() / 2, 1}, {bytes.size() / 2, 3}, {bytes.size() - 5, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "cut to " << k.cutTo << ", " << k.workers << " workers");
        // Restores the file that the case before has cut.
        write(bytes);
        core::LoadOptions options;
        options.workers = k.workers;
        options.pieceBytes = 16 * 1024;
        // Runs from inside load(), so the file still has its full length when the load begins and
        // is shorter by the time its pieces are read.
        options.opened = [&] { ASSERT_TRUE(QFile::resize(path, k.cutTo)); };
        const core::LoadResult r = RecordingLoader::load(path, c, options);
        EXPECT_FALSE(r.recording);
        EXPECT_TRUE(r.error.contains(QLatin1String("the file changed while it was read")))
            << r.error.toStdString();
        // A piece that could not be read whole is never taken, with whatever it held
        // before: no more lines went by than the cut file has (the last one cut short).
        EXPECT_LE(r.lines, std::size_t(bytes.left(k.cutTo).count('\n')) + 1);
    }
    // Lines appended meanwhile (a recording going on) wait for the next load.
    write(bytes);
    core::LoadOptions growing;
    growing.pieceBytes = 16 * 1024;
    growing.opened = [&] {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("20001;1,5;\r\n");
    };
    const core::LoadResult r = RecordingLoader::load(path, c, growing);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    EXPECT_EQ(r.recording->lineCount(), 20000u);
}

// A file written over or replaced while it loads reads as lines of two
// files, each well formed: the load ends with a message, never with figures.
TEST_F(RecordingReader, FileWrittenOverOrReplacedWhileLoadingEndsTheLoad)
{
    MeasurementColumns c;
    c.number = c.torque = true;
    // The line numbers are the same for any scale and the values differ: up to 49 with scale 1, up
    // to 49 * 7 = 343 with scale 7. A mixture of two such files would consist of well-formed lines
    // and still give wrong figures.
    auto linesOf = [](int count, int scale) {
        QByteArray out;
        for (int i = 1; i <= count; ++i)
            out += QByteArray::number(i) + ";" + QByteArray::number(i % 50 * scale) + ",5;\r\n";
        return out;
    };
    const QByteArray bytes = linesOf(20000, 1);
    const QByteArray other = linesOf(30000, 7); // larger, with a maximum only it has
    const QString path = dir.filePath(QStringLiteral("m.csv"));
    const struct {
        const char* name;
        std::function<void()> change;
        // Whether the load has to fail. It may succeed in the last case, where the bytes already
        // in the file stay as they were.
        bool changed;
    } cases[] = {
        {"copied over", [&] { write(other); }, true},
        {"written over in place, same size",
         [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             const qint64 at = bytes.size() / 2;
             ASSERT_TRUE(f.seek(at));
             // Putting 9 for 1 keeps all lengths, so neither the size of the file nor the shape of
             // its lines gives the change away.
             f.write(QByteArray(bytes.mid(at, 4096)).replace('1', '9'));
         },
         true},
#ifndef _WIN32 // a file open for reading cannot be renamed over there
        {"another file renamed over its name",
         [&] {
             const QString moved = write(other, QStringLiteral("other.csv"));
             // After the rename the path leads to the other file, while a handle opened earlier
             // still reads the old one. Reading through that handle would therefore show nothing
             // unusual.
             ASSERT_EQ(std::rename(QFile::encodeName(moved).constData(),
                                   QFile::encodeName(path).constData()),
                       0);
         },
         true},
#endif
        {"lines appended, a recording going on",
         [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(linesOf(100, 3));
         },
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Undoes what the case before did to the file. The older time is set below, after the
        // contents are in place, since writing them would renew it.
        write(bytes);
        {
            // Recorded an hour ago: any write now changes its time.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
        }
        core::LoadOptions options;
        options.workers = 2;
        options.pieceBytes = 16 * 1024;
        options.pieceDone = [&](std::size_t piece) {
            // The change is made at one point of the load, when piece 1 is done. The file has
            // 244894 bytes, about 15 pieces of 16 KiB, so there is more to read after it.
            if (piece == 1)
                k.change();
        };
        const core::LoadResult r = RecordingLoader::load(path, c, options);
        if (k.changed) {
            EXPECT_FALSE(r.recording);
            EXPECT_TRUE(r.error.contains(QLatin1String("the file changed while it was read")))
                << r.error.toStdString();
        } else {
            ASSERT_TRUE(r.recording) << r.error.toStdString();
            EXPECT_EQ(r.recording->lineCount(), 20000u);
        }
    }
}

// A pipe or a device is refused at once, never waited on.
TEST_F(RecordingReader, StreamsAreNotReviewed)
{
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs in the Windows file system and no /dev/zero";
#else
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Opening a FIFO for reading normally waits for a writer, and none comes here; /dev/zero gives
    // bytes without end. Code that simply opened and read them would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    MeasurementColumns c;
    c.torque = true;
    for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        const LayoutGuess g = core::guessLayoutOfFile(path);
        EXPECT_EQ(g.kind, LayoutGuess::Kind::NotMeasurement);
        EXPECT_TRUE(g.message.contains(QLatin1String("stream"))) << g.message.toStdString();
        // load() must refuse on its own, not just the guess, because it can be called with a path
        // that was not guessed first.
        const core::LoadResult r = RecordingLoader::load(path, c);
        EXPECT_FALSE(r.recording);
        EXPECT_TRUE(r.error.contains(QLatin1String("stream"))) << r.error.toStdString();
    }
#endif
}

// Lines recorded with no column ticked are empty; they neither make a file
// "not a measurement file" nor count as malformed.
TEST_F(RecordingReader, EmptyLinesTakeNoPartInTheGuess)
{
    const MeasurementColumns c = columnsFromBits(63);
    QByteArray bytes;
    for (int i = 0; i < 30; ++i)
        bytes += "\r\n";
    bytes += buildFile(sampleLines(200), c, QLatin1Char(','));
    const LayoutGuess g = core::guessLayout(bytes.constData(), std::size_t(bytes.size()));
    ASSERT_EQ(g.kind, LayoutGuess::Kind::Measurement) << g.message.toStdString();
    EXPECT_TRUE(sameColumns(g.columns, c));
    // The 30 empty lines stand at the start of the file, so the preview has to pass over them and
    // begin with a line that has text.
    EXPECT_FALSE(g.preview.isEmpty());
    EXPECT_FALSE(g.preview.first().isEmpty());
    const core::LoadResult r = RecordingLoader::load(write(bytes), c);
    ASSERT_TRUE(r.recording) << r.error.toStdString();
    EXPECT_EQ(r.recording->lineCount(), 200u);
    // Empty lines have a count of their own: they add no points and are not held against the file.
    EXPECT_EQ(r.emptyLines, 30u);
    EXPECT_EQ(r.malformed, 0u);
}

// Bare values read as any value column; the columns the program records
// with are offered when the lines read with them, and only then.
TEST_F(RecordingReader, GuessOffersTheProgramsColumnsWhenTheLinesFitThem)
{
    MeasurementColumns defaults; // the options' defaults: Date, Time, No., Position
    defaults.date = defaults.time = defaults.number = defaults.position = true;
    MeasurementColumns torqueSpeed;
    torqueSpeed.number = torqueSpeed.torque = torqueSpeed.speed = true;
    MeasurementColumns none;
    const struct {
        MeasurementColumns written;
        // The columns that the options have ticked, or nothing if there are no options to go by.
        std::optional<MeasurementColumns> known;
        // What the guess should return. A bare value carries no name: the one written as position
        // is offered as position when the options fit the lines, and as torque otherwise. Options
        // with no column ticked are treated like no options.
        MeasurementColumns offered;
        bool known_;
    } cases[] = {
        {defaults, defaults, defaults, true},
        {defaults, std::nullopt,
         [] {
             MeasurementColumns t;
             t.date = t.time = t.number = t.torque = true;
             return t;
         }(),
         false},
        {torqueSpeed, defaults, torqueSpeed, false}, // the file has more values than the options
        {defaults, none,
         [] {
             MeasurementColumns t;
             t.date = t.time = t.number = t.torque = true;
             return t;
         }(),
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(core::columnsText(k.written).toStdString() + " / " +
                     (k.known ? core::columnsText(*k.known).toStdString() : "no options"));
        const QByteArray bytes = buildFile(sampleLines(20), k.written, QLatin1Char(','));
        const LayoutGuess g =
            core::guessLayout(bytes.constData(), std::size_t(bytes.size()), k.known);
        ASSERT_EQ(g.kind, LayoutGuess::Kind::Measurement);
        EXPECT_TRUE(sameColumns(g.columns, k.offered))
            << core::columnsText(g.columns).toStdString();
        EXPECT_EQ(g.known, k.known_);
        // The options settle which value column is meant, so a guess that follows them must not
        // call itself unsure.
        if (g.known) {
            EXPECT_FALSE(g.ambiguous);
        }
    }
}

// Without dates, only a step back that looks like midnight moves the rest a
// day on; an earlier session appended later is drawn after a break, as written.
TEST_F(RecordingReader, DatelessTimesMoveADayOnlyAtMidnight)
{
    MeasurementColumns c;
    c.time = c.torque = true;
    const int64_t h = 3600000;
    const struct {
        const char* name;
        QTime first, second;
        // Past midnight the second session starts a day on, at 24 h and 5 s, or 86405000 ms. The
        // other two steps back, by about an hour and about half a minute, leave the time as
        // written.
        int64_t secondClock; // of the second session's first line
    } cases[] = {
        {"a later session at an earlier hour", QTime(10, 0), QTime(9, 0), 9 * h},
        {"a clock set back a little", QTime(10, 0), QTime(9, 59, 30), 9 * h + 59 * 60000 + 30000},
        {"past midnight", QTime(23, 59, 50), QTime(0, 0, 5), 24 * h + 5000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QString text;
        for (int i = 0; i < 20; ++i)
            core::appendMeasurementLine(text, c, QDate(), k.first.addMSecs(i * 10), 0, float(i), 0,
                                        0, 2, 0, QLatin1Char('.'));
        for (int i = 0; i < 20; ++i)
            core::appendMeasurementLine(text, c, QDate(), k.second.addMSecs(i * 10), 0, float(i), 0,
                                        0, 2, 0, QLatin1Char('.'));
        const core::LoadResult r = RecordingLoader::load(write(text.toLatin1()), c);
        ASSERT_TRUE(r.recording);
        const core::Recording& rec = *r.recording;
        ASSERT_EQ(rec.lineCount(), 40u);
        EXPECT_EQ(rec.clockAt(0), k.first.msecsSinceStartOfDay());
        // Counted from the end, because a break point between the sessions moves the index of the
        // second session's first line but not its distance from the last point.
        EXPECT_EQ(rec.clockAt(rec.size() - 20), k.secondClock);
    }
}

// The line breaks only at gaps longer than a few usual steps, however slow
// the recording: one line a second draws one unbroken line.
TEST_F(RecordingReader, SlowRecordingsDrawWithoutBreaks)
{
    MeasurementColumns c;
    c.date = c.time = c.torque = true;
    // Paces from 10 ms to a minute. A limit fixed in milliseconds to suit the first would break
    // the line at each step of the last, so the limit has to follow the recording's own step.
    for (int stepMs : {10, 1000, 60000}) {
        SCOPED_TRACE(stepMs);
        QString text;
        const QDateTime start(QDate(2025, 3, 1), QTime(8, 0));
        for (int i = 0; i < 50; ++i) {
            // The PC clock stamps lines a few milliseconds late now and then.
            const QDateTime t = start.addMSecs(qint64(i) * stepMs + (i % 7 == 3 ? stepMs / 2 : 0));
            core::appendMeasurementLine(text, c, t.date(), t.time(), 0, float(i), 0, 0, 2, 0,
                                        QLatin1Char('.'));
        }
        const core::LoadResult r = RecordingLoader::load(write(text.toLatin1()), c);
        ASSERT_TRUE(r.recording);
        // A line half a step late makes one step of 1.5 and one of 0.5 times the usual, or 1500
        // and 500 ms at one line a second. Neither may break the line, and as size() counts break
        // points too, 50 means there are none.
        EXPECT_EQ(r.recording->size(), 50u) << "break points were added";
    }
}

// Statistics over points whose detail could not be kept say so: they leave
// those points out and must not pass for the whole range.
TEST(Recording, StatisticsOverDroppedDetailAreMarkedIncomplete)
{
    // Declared before the recording that is pointed at it, so the directory is removed after the
    // recording is gone.
    QTemporaryDir dir;
    core::ChartStore::Options full; // a disk with no room at all
    // A shift of 8 makes blocks of 256 points, two of which stay in memory. With a spill limit of
    // 0 the older ones have nowhere to go. The loop below fills ten such blocks.
    full.blockShift = 8;
    full.memoryBlocks = 2;
    full.spillDir = dir.path();
    full.spillLimitBytes = 0;
    core::Recording rec(core::Recording::Axis::Number, full);
    for (int i = 0; i < 10 * 256; ++i) {
        const float values[3] = {float(i), kNaN, kNaN};
        rec.appendLine(i + 1, values, int64_t(i) * 8);
    }
    // Makes sure that detail was in fact dropped; otherwise the checks below would have nothing to
    // show.
    ASSERT_GT(rec.droppedPoints(), 0u);
    EXPECT_FALSE(rec.stats(0, 0, rec.size()).complete);
    // Points 100 to 199 lie in the first block, the oldest, so this range has lost its detail.
    EXPECT_FALSE(rec.stats(0, 100, 200).complete);
    // The newest 100 points are still in memory, and a range made up of them is complete although
    // the recording as a whole is not. Its maximum is the last value, 2560 - 1 = 2559.
    const core::SeriesStats newest = rec.stats(0, rec.size() - 100, rec.size());
    EXPECT_TRUE(newest.complete);
    EXPECT_EQ(newest.count, 100u);
    EXPECT_DOUBLE_EQ(newest.max, 10 * 256 - 1);
}
