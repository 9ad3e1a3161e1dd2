/*
 * Works out which columns a semicolon-separated measurement file has, and loads such a file into a
 * Recording. Small field readers share one cursor that moves forward past what they accept;
 * parseLine chains them for a known set of columns, while guessLayout tries them on the fields of
 * a sample to find that set. RecordingLoader::load cuts the file into pieces, which worker threads
 * and the calling thread parse out of order, and the calling thread appends them in file order.
 * One mutex guards the hand-over of pieces between them. A RecordingLoader object runs load on its
 * own thread: start() comes first, then progress() and finished() may be polled, and take()
 * collects the result.
 */
#include "core/recording_reader.h"

#include <QFile>
#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace core
{
namespace
{

constexpr int64_t kMsPerDay = 86400000;

// Loading threads give way to the GUI thread, which must handle a report
// every 10 ms while a file loads.
void giveWayToInteractiveThreads()
{
#if defined(Q_OS_LINUX)
    (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#elif defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Up to `maxDigits` digits; at least one.
bool readUnsigned(const char*& p, const char* end, int maxDigits, int64_t& out)
{
    int64_t v = 0;
    int n = 0;
    while (p < end && isDigit(*p)) {
        // One digit too many fails the read instead of leaving the rest for the next field.
        // Callers pass at most 18 digits, which keeps the sum within int64_t.
        if (++n > maxDigits)
            return false;
        v = v * 10 + (*p++ - '0');
    }
    // With no digit at all this stores 0 and still returns false, so the return value must be
    // checked before `out` is used.
    out = v;
    return n > 0;
}

bool expect(const char*& p, const char* end, char c)
{
    if (p >= end || *p != c)
        return false;
    ++p;
    return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // January and February count as the last months of the year before, which puts the leap day at
    // the very end of a year.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted first to get the 400-year block
    // below them.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March. For 1970-01-01 the year is 1969, era 4, yoe 369, doy
    // 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool validDate(int64_t y, int64_t m, int64_t d)
{
    // February has 29 here; the leap-year test below turns the 29th away in other years, so 1900
    // fails and 2000 passes.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1])
        return false;
    if (m == 2 && d == 29)
        return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return true;
}

// Day, month, year, in that order, with the closing ';' consumed as well. Day and month may have
// one digit, and a two-digit year is taken literally: 24 is the year 24.
bool readDate(const char*& p, const char* end, int64_t& days)
{
    int64_t d, m, y;
    if (!readUnsigned(p, end, 2, d) || !expect(p, end, '-') || !readUnsigned(p, end, 2, m) ||
        !expect(p, end, '-') || !readUnsigned(p, end, 4, y) || !expect(p, end, ';'))
        return false;
    if (!validDate(y, m, d))
        return false;
    days = daysFromCivil(y, m, d);
    return true;
}

// "H:MM:SS;ms;"
bool readTime(const char*& p, const char* end, int64_t& ms)
{
    int64_t h, mi, s, milli;
    const char* start = p;
    if (!readUnsigned(p, end, 2, h) || !expect(p, end, ':'))
        return false;
    start = p;
    // Minutes and seconds need exactly two digits, measured from `start`; only the hour may have
    // one.
    if (!readUnsigned(p, end, 2, mi) || p - start != 2 || !expect(p, end, ':'))
        return false;
    start = p;
    if (!readUnsigned(p, end, 2, s) || p - start != 2 || !expect(p, end, ';'))
        return false;
    // The milliseconds are a plain number, not a decimal fraction: "5" is 5 ms, not 500.
    if (!readUnsigned(p, end, 3, milli) || !expect(p, end, ';'))
        return false;
    // Second 60 is let through for leap seconds; 23:59:60;0 then gives 86400000, the same as
    // midnight of the next day.
    if (h > 23 || mi > 59 || s > 60)
        return false;
    ms = ((h * 60 + mi) * 60 + s) * 1000 + milli;
    return true;
}

bool readInteger(const char*& p, const char* end, int64_t& out)
{
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    if (!readUnsigned(p, end, 18, out) || !expect(p, end, ';'))
        return false;
    if (negative)
        out = -out;
    return true;
}

// Powers of ten up to 1e22 are exact in a double, so scaling by one of them adds a single
// rounding.
const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A value field: fixed or scientific, "." or "," before the decimals, or
// "---" for a value that had no number.
bool readValue(const char*& p, const char* end, float& out)
{
    if (end - p >= 4 && p[0] == '-' && p[1] == '-' && p[2] == '-' && p[3] == ';') {
        p += 4;
        out = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t mantissa = 0;
    int digits = 0, significant = 0, exponent = 0;
    while (p < end && isDigit(*p)) {
        // Nineteen significant digits fit in uint64_t. Leading zeros do not use up the allowance,
        // because the count starts once the mantissa is non-zero.
        if (significant < 19) {
            mantissa = mantissa * 10 + uint64_t(*p - '0');
            if (mantissa != 0)
                ++significant;
        } else {
            // A digit that no longer fits is dropped, but it still makes the number ten times
            // larger.
            ++exponent;
        }
        ++digits;
        ++p;
    }
    if (p < end && (*p == '.' || *p == ',')) {
        ++p;
        while (p < end && isDigit(*p)) {
            // Decimals beyond the allowance are skipped without touching the exponent. For "12.50"
            // the mantissa becomes 1250 and the exponent -2.
            if (significant < 19) {
                mantissa = mantissa * 10 + uint64_t(*p - '0');
                if (mantissa != 0)
                    ++significant;
                --exponent;
            }
            ++digits;
            ++p;
        }
    }
    // ".5" and "5." both pass; a sign or a separator without a digit does not.
    if (digits == 0)
        return false;
    if (p < end && (*p == 'E' || *p == 'e')) {
        ++p;
        bool negExp = false;
        if (p < end && (*p == '-' || *p == '+')) {
            negExp = *p == '-';
            ++p;
        }
        int64_t e;
        if (!readUnsigned(p, end, 4, e))
            return false;
        exponent += int(negExp ? -e : e);
    }
    if (!expect(p, end, ';'))
        return false;
    double v = double(mantissa);
    // Zero skips the scaling: with a huge exponent it would be multiplied by infinity and turn
    // into NaN.
    if (mantissa != 0) {
        // Small negative exponents divide by an exact power, since 0.1 and its like have no exact
        // double.
        if (exponent >= 0)
            v = exponent <= 22 ? v * kPow10[exponent] : v * std::pow(10.0, exponent);
        else
            v = -exponent <= 22 ? v / kPow10[-exponent] : v * std::pow(10.0, exponent);
    }
    const float f = float(negative ? -v : v);
    // A number too large for a float, such as 1e39, fails the field and with it the line.
    if (!std::isfinite(f))
        return false;
    out = f;
    return true;
}

// `error` is filled only when the file cannot be opened; an empty file gives an empty array and no
// error.
QByteArray readHead(const QString& path, qint64 bytes, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return {};
    }
    return f.read(bytes);
}

} // namespace

int fieldCount(const MeasurementColumns& c)
{
    return int(c.date) + 2 * int(c.time) + int(c.number) + int(c.torque) + int(c.position) +
           int(c.speed);
}

QString columnsText(const MeasurementColumns& c)
{
    QStringList names;
    if (c.date)
        names << QStringLiteral("Date");
    if (c.time)
        names << QStringLiteral("Time");
    if (c.number)
        names << QStringLiteral("No.");
    if (c.torque)
        names << QStringLiteral("Torque");
    if (c.position)
        names << QStringLiteral("Position");
    if (c.speed)
        names << QStringLiteral("Speed");
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// Fields are read in one fixed order with a shared cursor, and each reader consumes its own ';'.
// When this returns false, `out` may already be partly overwritten.
bool parseLine(const char* p, const char* end, const MeasurementColumns& c, ParsedLine& out)
{
    int64_t days = 0, ms = 0, number = 0;
    if (c.date && !readDate(p, end, days))
        return false;
    if (c.time && !readTime(p, end, ms))
        return false;
    if (c.number && !readInteger(p, end, number))
        return false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Columns the file lacks stay NaN, so a parsed line has its three values in the same places
    // whatever the columns are.
    out.values[0] = out.values[1] = out.values[2] = nan;
    if (c.torque && !readValue(p, end, out.values[0]))
        return false;
    if (c.position && !readValue(p, end, out.values[1]))
        return false;
    if (c.speed && !readValue(p, end, out.values[2]))
        return false;
    // Leftover text means the line has more fields than `columns` says, so it does not match.
    if (p != end)
        return false;
    // Time takes precedence over the record number, which is then checked but not kept. Day 1 with
    // 0:00:01;5; gives 86400000 + 1005 = 86401005.
    out.unit = c.time ? days * kMsPerDay + ms : c.number ? number : 0;
    return true;
}

namespace
{

enum class FieldKind { Date, Time, Integer, Value, Other };

// Tries the kinds from narrow to wide; the order matters because an integer would also read as a
// value.
FieldKind classify(const QByteArray& f)
{
    const char* p = f.constData();
    const char* end = p + f.size();
    // The readers expect a closing ';', which splitting the line removed. Comparing the cursor
    // with `qe` then makes sure the whole field was used.
    const QByteArray withEnd = f + ';';
    const char* q = withEnd.constData();
    const char* qe = q + withEnd.size();
    int64_t x;
    float v;
    if (f.count('-') == 2 && f.indexOf('-') > 0) {
        const char* r = q;
        if (readDate(r, qe, x) && r == qe)
            return FieldKind::Date;
    }
    if (f.count(':') == 2) {
        // A time of day alone, without its milliseconds field.
        const char* r = q;
        int64_t h, mi, s;
        // Only the added ';' may remain after the seconds, hence r + 1.
        if (readUnsigned(r, qe, 2, h) && expect(r, qe, ':') && readUnsigned(r, qe, 2, mi) &&
            expect(r, qe, ':') && readUnsigned(r, qe, 2, s) && r + 1 == qe && h < 24 && mi < 60 &&
            s <= 60)
            return FieldKind::Time;
    }
    {
        const char* r = q;
        if (readInteger(r, qe, x) && r == qe)
            return FieldKind::Integer;
    }
    {
        // "---" ends up here too, so a line with a missing value keeps the shape of its
        // neighbours.
        const char* r = q;
        if (readValue(r, qe, v) && r == qe)
            return FieldKind::Value;
    }
    (void)p;
    (void)end;
    return FieldKind::Other;
}

} // namespace

LayoutGuess guessLayout(const char* data, std::size_t size)
{
    LayoutGuess g;
    constexpr int kMaxLines = 40;
    std::size_t pos = 0;
    bool binary = false;
    QList<QByteArray> lines;
    while (pos < size && lines.size() < kMaxLines) {
        const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        std::size_t lineEnd = nl ? std::size_t(nl - data) : size;
        // A last line cut off by the sample size is not judged.
        if (!nl && size >= 4096 && !lines.isEmpty())
            break;
        QByteArray line(data + pos, qsizetype(lineEnd - pos));
        if (line.endsWith('\r'))
            line.chop(1);
        // The cast matters where char is signed: Latin-1 bytes from 0x80 up would be negative
        // there and be taken for control characters.
        for (char c : line)
            if ((unsigned char)c < 0x20 && c != '\t')
                binary = true;
        lines << line;
        pos = lineEnd + 1;
    }
    // Filled before the checks below, so a rejected file has a preview as well.
    for (const QByteArray& l : lines)
        if (g.preview.size() < 12)
            g.preview << QString::fromLatin1(l);
    if (size == 0 || std::all_of(data, data + std::min<std::size_t>(size, 4096), [](char c) {
            return c == '\r' || c == '\n' || c == ' ';
        })) {
        g.kind = LayoutGuess::Kind::Empty;
        g.message = QStringLiteral("The file is empty.");
        return g;
    }
    // Set ahead of the checks, so that the early returns below need only add their message; the
    // last lines of the function change it to Measurement.
    g.kind = LayoutGuess::Kind::NotMeasurement;
    if (binary) {
        g.message = QStringLiteral(
            "This is not a measurement file: it holds binary data, not lines of text.");
        return g;
    }

    // Lines of the layout most lines share: same number of fields, same kinds.
    struct Shape {
        std::vector<FieldKind> kinds;
        std::vector<int> lines;
    };
    std::vector<Shape> shapes;
    std::vector<QList<QByteArray>> fieldsOf(std::size_t(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        // Such lines get no shape, but they still count in the total that the majority test uses.
        if (l.isEmpty() || !l.endsWith(';'))
            continue;
        QList<QByteArray> fields = l.left(l.size() - 1).split(';');
        std::vector<FieldKind> kinds;
        for (const QByteArray& f : fields)
            kinds.push_back(classify(f));
        // A value field with no decimals reads as an integer: one shape for both.
        for (FieldKind& k : kinds)
            if (k == FieldKind::Integer)
                k = FieldKind::Value;
        // Indexed by line number, so entries of skipped lines stay empty; Shape::lines refers to
        // these same indexes.
        fieldsOf[std::size_t(i)] = fields;
        auto it = std::find_if(shapes.begin(), shapes.end(),
                               [&](const Shape& s) { return s.kinds == kinds; });
        if (it == shapes.end()) {
            shapes.push_back({kinds, {}});
            it = shapes.end() - 1;
        }
        it->lines.push_back(i);
    }
    // On a tie max_element returns the first one, so the shape that appears earlier in the file is
    // chosen.
    auto best = std::max_element(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) {
        return a.lines.size() < b.lines.size();
    });
    const QString notMeasurement = QStringLiteral(
        "This is not a measurement file: its lines are not semicolon-separated dates, times, "
        "numbers and values as the program records them.");
    // The commonest shape must cover at least half of the sampled lines, for instance 20 of 40.
    if (best == shapes.end() || best->lines.size() * 2 < std::size_t(lines.size())) {
        g.message = notMeasurement;
        return g;
    }
    const std::vector<FieldKind>& k = best->kinds;
    std::size_t i = 0;
    MeasurementColumns c;
    if (i < k.size() && k[i] == FieldKind::Date) {
        c.date = true;
        ++i;
    }
    // A time takes two fields, the time of day and its milliseconds. A time without the second one
    // is left in place and fails the check below.
    if (i + 1 < k.size() && k[i] == FieldKind::Time && k[i + 1] == FieldKind::Value) {
        c.time = true;
        i += 2;
    }
    std::size_t rest = k.size() - i;
    for (std::size_t j = i; j < k.size(); ++j)
        if (k[j] != FieldKind::Value) {
            g.message = notMeasurement;
            return g;
        }
    // Four is the most that can follow: the record number and three values.
    if (rest > 4) {
        g.message = notMeasurement;
        return g;
    }
    if (rest >= 1) {
        // "No." counts up by one from line to line; values seldom do.
        int steps = 0, pairs = 0;
        bool integers = true;
        int64_t previous = 0;
        for (std::size_t n = 0; n < best->lines.size(); ++n) {
            const QByteArray f = fieldsOf[std::size_t(best->lines[n])][qsizetype(i)] + ';';
            const char* r = f.constData();
            int64_t v;
            // Integer was merged into Value above, so the field has to be read again to tell
            // whether it is a whole number.
            if (!readInteger(r, f.constData() + f.size(), v)) {
                integers = false;
                break;
            }
            if (n > 0) {
                ++pairs;
                steps += v == previous + 1;
            }
            previous = v;
        }
        // Four steps in five must go up by exactly one, which tolerates a few breaks: 40 lines
        // have 39 pairs and need 32 such steps.
        const bool counts = integers && pairs > 0 && steps * 5 >= pairs * 4;
        if (rest == 4 || counts) {
            c.number = true;
            --rest;
        }
        if (integers && pairs == 0 && rest < 4)
            g.ambiguous = true;
    }
    if (rest == 3) {
        c.torque = c.position = c.speed = true;
    } else if (rest == 2) {
        // Two values could be other pairs of columns too; torque and speed are the assumption, and
        // the guess is marked as ambiguous.
        c.torque = c.speed = true;
        g.ambiguous = true;
    } else if (rest == 1) {
        c.torque = true;
        g.ambiguous = true;
    }
    for (int n : best->lines) {
        for (const QByteArray& f : fieldsOf[std::size_t(n)]) {
            if (f.contains(',') && !f.contains(':')) {
                g.decimalSep = ',';
                break;
            }
            if (f.contains('.')) {
                g.decimalSep = '.';
                break;
            }
        }
        // The breaks above leave only the inner loop; this one ends the search at the first field
        // that shows a separator.
        if (g.decimalSep)
            break;
    }
    g.columns = c;
    g.kind = LayoutGuess::Kind::Measurement;
    return g;
}

LayoutGuess guessLayoutOfFile(const QString& path)
{
    QString error;
    // A full sample is over the 4096 bytes from which guessLayout ignores an unfinished last line.
    // A file shorter than that is judged whole, even if its last line has no line end.
    const QByteArray head = readHead(path, 16 * 1024, error);
    if (!error.isEmpty()) {
        LayoutGuess g;
        g.kind = LayoutGuess::Kind::NotMeasurement;
        g.message = QStringLiteral("Cannot read %1: %2").arg(path, error);
        return g;
    }
    return guessLayout(head.constData(), std::size_t(head.size()));
}

// Lines must come without line ends, since parseLine rejects leftover characters.
int countMatching(const QStringList& lines, const MeasurementColumns& columns)
{
    int n = 0;
    ParsedLine parsed;
    for (const QString& l : lines) {
        const QByteArray b = l.toLatin1();
        n += parseLine(b.constData(), b.constData() + b.size(), columns, parsed);
    }
    return n;
}

namespace
{

constexpr std::size_t kDefaultPieceBytes = std::size_t(4) << 20;

// Entry j of `units` and `starts` belongs to values 3j to 3j+2. Malformed lines have no entry but
// are included in `lines`.
struct Piece {
    std::size_t begin = 0, end = 0;
    std::vector<int64_t> units;
    std::vector<float> values; // three per line
    std::vector<uint32_t> starts; // line starts, from `begin`
    std::size_t lines = 0;
    std::size_t malformed = 0;
    std::size_t firstMalformed = std::numeric_limits<std::size_t>::max(); // line index in the piece
};

// After the first line end at or after `at` (the file's size when none).
std::size_t nextLineStart(const char* data, std::size_t size, std::size_t at)
{
    if (at == 0)
        return 0;
    if (at >= size)
        return size;
    // The search starts one byte early, so an offset that is already a line start is returned
    // unchanged. In "ab\ncd\n" both 2 and 3 give 3.
    const void* nl = std::memchr(data + at - 1, '\n', size - (at - 1));
    return nl ? std::size_t(static_cast<const char*>(nl) - data) + 1 : size;
}

void parsePiece(const char* data, std::size_t size, std::size_t pieceBytes, std::size_t index,
                const MeasurementColumns& columns, Piece& out)
{
    // Clearing keeps the capacity, which is the point of reusing pieces.
    out.units.clear();
    out.values.clear();
    out.starts.clear();
    out.lines = out.malformed = 0;
    out.firstMalformed = std::numeric_limits<std::size_t>::max();
    // Neighbouring pieces compute their common border with the same call, so no line is lost or
    // read twice. With 10-byte pieces and the first line end at offset 24, piece 0 covers 0 to 25
    // and piece 1 is empty.
    out.begin = nextLineStart(data, size, index * pieceBytes);
    out.end = std::max(out.begin, nextLineStart(data, size, (index + 1) * pieceBytes));
    // Pieces are cut at line ends; a line longer than a piece belongs to the piece it starts in.
    const std::size_t estimate = (out.end - out.begin) / 24 + 16;
    out.units.reserve(estimate);
    out.values.reserve(estimate * 3);
    out.starts.reserve(estimate);
    const bool lineAxis = !columns.time && !columns.number;
    ParsedLine parsed;
    std::size_t pos = out.begin;
    while (pos < out.end) {
        const char* line = data + pos;
        const void* nl = std::memchr(line, '\n', out.end - pos);
        std::size_t lineEnd = nl ? std::size_t(static_cast<const char*>(nl) - data) : out.end;
        // Taken before the '\r' is trimmed, so the next line starts after the whole line end.
        const std::size_t next = nl ? lineEnd + 1 : out.end;
        if (lineEnd > pos && data[lineEnd - 1] == '\r')
            --lineEnd;
        if (parseLine(line, data + lineEnd, columns, parsed)) {
            // The number of lines in earlier pieces is unknown here, so this is the index within
            // the piece; load() adds the rest.
            out.units.push_back(lineAxis ? int64_t(out.lines) : parsed.unit);
            out.values.insert(out.values.end(), parsed.values, parsed.values + 3);
            out.starts.push_back(uint32_t(pos - out.begin));
        } else {
            if (out.malformed == 0)
                out.firstMalformed = out.lines;
            ++out.malformed;
        }
        // Malformed lines count too, which keeps line numbers equal to those in the file.
        ++out.lines;
        pos = next;
    }
}

// Gaps longer than a few typical steps between lines break the drawn line.
int64_t gapLimitFor(const MeasurementColumns& columns, const Piece& first)
{
    if (!columns.time)
        return columns.number ? 5 : 0;
    std::vector<int64_t> steps;
    // Only forward steps are used: repeated stamps and a jump back at midnight would distort the
    // typical step.
    for (std::size_t i = 1; i < first.units.size() && steps.size() < 4096; ++i)
        if (first.units[i] > first.units[i - 1])
            steps.push_back(first.units[i] - first.units[i - 1]);
    if (steps.empty())
        return 0;
    // Finds the median without sorting everything, so a few long pauses hardly move it. A median
    // of 100 ms gives a limit of 500; one of 10 ms would give 50 and is raised to 100.
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    // The PC clock stamps lines with jitter of some tens of milliseconds.
    return std::max<int64_t>(5 * steps[steps.size() / 2], 100);
}

} // namespace

LoadResult RecordingLoader::load(const QString& path, const MeasurementColumns& columns,
                                 int workers, const std::atomic<bool>* cancel,
                                 std::atomic<int64_t>* bytesDone, std::atomic<int64_t>* bytesTotal,
                                 std::size_t pieceBytes)
{
    if (pieceBytes == 0)
        pieceBytes = kDefaultPieceBytes;
    LoadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    const qint64 fileSize = file.size();
    if (bytesTotal)
        *bytesTotal = fileSize;
    if (fileSize <= 0) {
        result.error = QStringLiteral("The file is empty.");
        return result;
    }
    QByteArray fallback;
    // If mapping fails, the file is read into memory instead. `file` and `fallback` own the bytes
    // and must outlive the threads.
    const char* data = reinterpret_cast<const char*>(file.map(0, fileSize));
    if (!data) {
        fallback = file.readAll();
        data = fallback.constData();
    }
    const std::size_t size = data == fallback.constData() ? std::size_t(fallback.size())
                                                           : std::size_t(fileSize);
    const std::size_t pieces = (size + pieceBytes - 1) / pieceBytes;
    // One core is left for the calling thread: eight cores give 3 workers, one core or an unknown
    // count gives none, and the caller then parses everything itself.
    if (workers < 0)
        workers = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) - 1;
    // Limits how far parsing may run ahead of appending, and so the memory held: with 3 workers, 8
    // pieces.
    const std::size_t window = std::size_t(2 * workers + 2);

    // Guards `ready`, `spare`, `nextClaim`, `merged` and `stop`; takeSpare and stopping are to be
    // called with it held.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Piece>> ready(pieces);
    // Pieces are reused: allocating and returning megabytes per piece costs
    // page faults and address-space locking that other threads feel.
    std::vector<std::unique_ptr<Piece>> spare;
    auto takeSpare = [&] {
        if (spare.empty())
            return std::make_unique<Piece>();
        std::unique_ptr<Piece> p = std::move(spare.back());
        spare.pop_back();
        return p;
    };
    std::size_t nextClaim = 0, merged = 0;
    bool stop = false;
    // Setting `cancel` wakes nobody by itself. Waiting threads notice it at the next notify, from
    // a finished piece or from the final stop.
    auto stopping = [&] { return stop || (cancel && *cancel); };

    auto worker = [&] {
        giveWayToInteractiveThreads();
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] {
                return stopping() || nextClaim >= pieces || nextClaim < merged + window;
            });
            if (stopping() || nextClaim >= pieces)
                return;
            const std::size_t k = nextClaim++;
            auto piece = takeSpare();
            // The piece belongs to this thread alone until it is stored in `ready`, so parsing
            // needs no lock.
            lock.unlock();
            parsePiece(data, size, pieceBytes, k, columns, *piece);
            lock.lock();
            ready[k] = std::move(piece);
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // The caller parses as well, so a file of one piece starts no thread.
    for (int i = 0; i < workers && std::size_t(i + 1) < pieces; ++i)
        threads.emplace_back(worker);

    const Recording::Axis axis = columns.time     ? Recording::Axis::Clock
                                 : columns.number ? Recording::Axis::Number
                                                  : Recording::Axis::Line;
    auto recording = std::make_unique<Recording>(axis);
    std::size_t linesBefore = 0;
    int64_t dayOffset = 0, lastUnit = 0;
    bool any = false;
    for (std::size_t k = 0; k < pieces; ++k) {
        std::unique_ptr<Piece> piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                if (stopping())
                    break;
                if (ready[k]) {
                    piece = std::move(ready[k]);
                    break;
                }
                // The piece claimed here need not be k; it is stored like a worker's, and the loop
                // then looks at k again.
                if (nextClaim < pieces && nextClaim < merged + window) {
                    // Parse here rather than wait idle.
                    const std::size_t c = nextClaim++;
                    auto own = takeSpare();
                    lock.unlock();
                    parsePiece(data, size, pieceBytes, c, columns, *own);
                    lock.lock();
                    ready[c] = std::move(own);
                    changed.notify_all();
                    continue;
                }
                // Piece k is already claimed at this point: claims go in order and `merged` equals
                // k, so an unclaimed k would have passed the test above. Its worker will notify.
                changed.wait(lock);
            }
        }
        if (!piece)
            break;
        if (k == 0)
            recording->setGapLimit(gapLimitFor(columns, *piece));
        const bool lineAxis = axis == Recording::Axis::Line;
        const bool timeOnly = columns.time && !columns.date;
        for (std::size_t j = 0; j < piece->units.size(); ++j) {
            int64_t unit = piece->units[j];
            if (lineAxis) {
                // Turns the index within the piece into a 1-based line number of the file.
                unit += int64_t(linesBefore) + 1;
            } else if (timeOnly) {
                // Without dates, a time half a day or more before the last one is the next day.
                unit += dayOffset;
                // After 23:59:59 (86399000), 0:00:01 (1000) lies more than 43200000 back and
                // becomes 86401000. A smaller step back, as from a corrected clock, is kept as it
                // is.
                if (any && unit < lastUnit - kMsPerDay / 2) {
                    dayOffset += kMsPerDay;
                    unit += kMsPerDay;
                }
            }
            recording->appendLine(unit, &piece->values[3 * j],
                                  int64_t(piece->begin + piece->starts[j]));
            lastUnit = unit;
            any = true;
        }
        // Must run before the two totals below are updated, as it depends on their values from the
        // earlier pieces.
        if (piece->malformed > 0 && result.malformed == 0)
            result.firstMalformedLine = linesBefore + piece->firstMalformed + 1;
        result.malformed += piece->malformed;
        linesBefore += piece->lines;
        if (bytesDone)
            *bytesDone = int64_t(piece->end);
        // Held to the end of the loop body; raising `merged` moves the window on and lets waiting
        // workers claim again.
        std::lock_guard<std::mutex> lock(mutex);
        merged = k + 1;
        spare.push_back(std::move(piece));
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Changed under the mutex so that a worker about to wait cannot miss it.
        stop = true;
        changed.notify_all();
    }
    // The workers use this function's locals by reference, so every return from here on must come
    // after the joins.
    for (std::thread& t : threads)
        t.join();
    result.lines = linesBefore;
    // A cancelled load returns no recording, even if the request came after the last piece.
    if (cancel && *cancel) {
        result.cancelled = true;
        return result;
    }
    if (recording->lineCount() == 0) {
        result.error =
            QStringLiteral("No line of the file reads as a measurement line with the columns %1.")
                .arg(columnsText(columns));
        return result;
    }
    result.recording = std::move(recording);
    return result;
}

RecordingLoader::RecordingLoader(QString path, const MeasurementColumns& columns)
    : path_(std::move(path)), columns_(columns)
{
}

RecordingLoader::~RecordingLoader()
{
    // The thread works on this object's members, so it has to end before they are destroyed.
    cancel_ = true;
    if (thread_.joinable())
        thread_.join();
}

void RecordingLoader::start(int workers)
{
    // Call once per object: assigning to a std::thread that is still joinable terminates the
    // program.
    thread_ = std::thread([this, workers] {
        giveWayToInteractiveThreads();
        result_ = load(path_, columns_, workers, &cancel_, &done_, &total_);
        // Set last, so whoever sees it true also sees the complete result_. It is set after errors
        // and cancellation too.
        finished_ = true;
    });
}

double RecordingLoader::progress() const
{
    // Read once, so the test and the division use the same number; it is 0 until load() knows the
    // file size.
    const int64_t total = total_;
    return total > 0 ? std::clamp(double(done_) / double(total), 0.0, 1.0) : 0.0;
}

LoadResult RecordingLoader::take()
{
    // Waits if the load is still running. The result is moved out, so a second call gets no
    // recording.
    if (thread_.joinable())
        thread_.join();
    return std::move(result_);
}

} // namespace core
