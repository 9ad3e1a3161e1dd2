#include "core/files/measurement_line.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace core
{
namespace
{

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool validDate(int64_t y, int64_t m, int64_t d)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1])
        return false;
    if (m == 2 && d == 29)
        return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return true;
}
} // namespace

namespace fields
{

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

} // namespace fields

using namespace fields;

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

namespace
{

bool readPlainTime(const char*& p, const char* end, int64_t& ms);
bool readPlainValue(const char*& p, const char* end, float& out, int& decimals);

// The fields of a line in the order a header named them.
template <bool plain, class ReadDate>
bool parseOrderedFields(const char*& p, const char* end, const MeasurementColumns& c,
                        const ColumnOrder& order, ParsedLine& out, ReadDate&& readDateField)
{
    int64_t days = 0, ms = 0, number = 0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int s = 0; s < ParsedLine::kSeriesCount; ++s) {
        out.values[s] = nan;
        out.decimals[s] = -1;
    }
    for (Column column : order) {
        switch (column) {
        case Column::Date:
            if (!readDateField(p, end, days))
                return false;
            break;
        case Column::Time:
            if (!(plain && readPlainTime(p, end, ms)) && !readTime(p, end, ms))
                return false;
            break;
        case Column::Number:
            if (!readInteger(p, end, number))
                return false;
            break;
        case Column::Torque:
        case Column::Position:
        case Column::Speed: {
            const int s = int(column) - int(Column::Torque);
            int d = -1;
            if (!(plain && readPlainValue(p, end, out.values[s], d)) &&
                !readValue(p, end, out.values[s], &d))
                return false;
            out.decimals[s] = int8_t(d);
            break;
        }
        }
    }
    out.unit = c.time ? days * kMsPerDay + ms : c.number ? number : 0;
    return true;
}

// The fields of a line, up to its end; `readDateField` reads the date.
template <bool plain, class ReadDate>
bool parseFields(const char*& p, const char* end, const MeasurementColumns& c,
                 const ColumnOrder& order, ParsedLine& out, ReadDate&& readDateField)
{
    if (!order.empty())
        return parseOrderedFields<plain>(p, end, c, order, out, readDateField);
    int64_t days = 0, ms = 0, number = 0;
    if (c.date && !readDateField(p, end, days))
        return false;
    if (c.time && !(plain && readPlainTime(p, end, ms)) && !readTime(p, end, ms))
        return false;
    if (c.number && !readInteger(p, end, number))
        return false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    out.values[0] = out.values[1] = out.values[2] = nan;
    const bool present[ParsedLine::kSeriesCount] = {c.torque, c.position, c.speed};
    for (int s = 0; s < ParsedLine::kSeriesCount; ++s) {
        int d = -1;
        if (present[s] && !(plain && readPlainValue(p, end, out.values[s], d)) &&
            !readValue(p, end, out.values[s], &d))
            return false;
        out.decimals[s] = int8_t(d);
    }
    out.unit = c.time ? days * kMsPerDay + ms : c.number ? number : 0;
    return true;
}

// The common shapes of the fields as the program writes them, read in one
// pass; false for any other shape, which the general readers then take.

// "H:MM:SS;ms;" with two digits of hours or one, and up to three of milliseconds.
bool readPlainTime(const char*& p, const char* end, int64_t& ms)
{
    using fields::detail::isDigit;
    const char* q = p;
    if (end - q < 9 || !isDigit(q[0]))
        return false;
    int h = q[0] - '0';
    if (isDigit(q[1])) {
        h = h * 10 + (q[1] - '0');
        ++q;
    }
    if (q[1] != ':')
        return false;
    q += 2;
    if (end - q < 7 || !isDigit(q[0]) || !isDigit(q[1]) || q[2] != ':' || !isDigit(q[3]) ||
        !isDigit(q[4]) || q[5] != ';' || !isDigit(q[6]))
        return false;
    const int mi = (q[0] - '0') * 10 + (q[1] - '0');
    const int s = (q[3] - '0') * 10 + (q[4] - '0');
    q += 6;
    int milli = 0, n = 0;
    while (q < end && isDigit(*q) && n < 3) {
        milli = milli * 10 + (*q++ - '0');
        ++n;
    }
    if (q >= end || *q != ';' || h > 23 || mi > 59 || s > 60)
        return false;
    ms = ((int64_t(h) * 60 + mi) * 60 + s) * 1000 + milli;
    p = q + 1;
    return true;
}

// "-12,34;": a sign, up to 18 digits with a separator among them, ";". The
// value is computed as readValue() computes it, to the last bit.
bool readPlainValue(const char*& p, const char* end, float& out, int& decimals)
{
    using fields::detail::isDigit;
    const char* q = p;
    const bool negative = q < end && *q == '-';
    if (negative)
        ++q;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    for (; q < end && isDigit(*q); ++q, ++digits)
        mantissa = mantissa * 10 + uint64_t(*q - '0');
    if (q < end && (*q == ',' || *q == '.')) {
        for (++q; q < end && isDigit(*q); ++q, ++fraction)
            mantissa = mantissa * 10 + uint64_t(*q - '0');
    }
    digits += fraction;
    if (digits == 0 || digits > 18 || q >= end || *q != ';')
        return false;
    double v = double(mantissa);
    if (mantissa != 0 && fraction > 0) {
        // A division costs more than the rest of the field. Below 2^24 with
        // up to 7 decimals the product with the reciprocal rounds to the same
        // float as the quotient: its error (a few units in the last place of
        // the double) is smaller than the least distance of such a quotient
        // from a point halfway between two floats, 1 / (10^7 * 2^exponent).
        static constexpr double kInverse[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
        if (mantissa < (uint64_t(1) << 24) && fraction <= 7)
            v *= kInverse[fraction];
        else
            v /= fields::detail::kPow10[fraction];
    }
    out = float(negative ? -v : v);
    decimals = fraction;
    p = q + 1;
    return true;
}

} // namespace

bool parseLine(const char* p, const char* end, const MeasurementColumns& c, ParsedLine& out,
               const ColumnOrder& order)
{
    return parseFields<false>(p, end, c, order, out, readDate) && p == end;
}

std::optional<ColumnHeader> readColumnHeader(const char* begin, const char* end)
{
    const char* first = begin;
    while (first < end && *first == ' ')
        ++first;
    if (first == end || !std::isalpha(static_cast<unsigned char>(*first)))
        return std::nullopt;
    const QByteArray line(begin, qsizetype(end - begin));
    if (!line.contains(';'))
        return std::nullopt;
    QList<QByteArray> names = line.split(';');
    if (names.size() > 1 && names.last().trimmed().isEmpty())
        names.removeLast(); // every field is followed by ";", the last one too
    for (const QByteArray& n : names) {
        const QByteArray t = n.trimmed();
        if (t.isEmpty() || !std::isalpha(static_cast<unsigned char>(t[0])))
            return std::nullopt;
    }
    static const struct {
        const char* name;
        Column column;
    } known[] = {{"Date", Column::Date},         {"Time", Column::Time},
                 {"No.", Column::Number},        {"Torque", Column::Torque},
                 {"Position", Column::Position}, {"Speed", Column::Speed}};
    ColumnHeader h;
    bool named[6] = {};
    for (const QByteArray& n : names) {
        const QString name = QString::fromLatin1(n.trimmed());
        const auto k = std::find_if(std::begin(known), std::end(known), [&](const auto& x) {
            return name.compare(QLatin1String(x.name), Qt::CaseInsensitive) == 0;
        });
        if (k == std::end(known)) {
            h.unknown << name;
            continue;
        }
        if (named[int(k->column)]) {
            h.unknown << QStringLiteral("%1 (named twice)").arg(name);
            continue;
        }
        named[int(k->column)] = true;
        h.order.push_back(k->column);
    }
    MeasurementColumns& c = h.columns;
    c.date = named[int(Column::Date)];
    c.time = named[int(Column::Time)];
    c.number = named[int(Column::Number)];
    c.torque = named[int(Column::Torque)];
    c.position = named[int(Column::Position)];
    c.speed = named[int(Column::Speed)];
    if (std::is_sorted(h.order.begin(), h.order.end()))
        h.order.clear(); // the program's own order, read the quick way
    return h;
}

bool LineParser::next(const char*& p, const char* end, ParsedLine& out)
{
    const char* q = p;
    auto date = [this](const char*& at, const char* until, int64_t& days) {
        auto sameDate = [&] {
            for (std::ptrdiff_t k = 0; k < dateLength_; ++k)
                if (at[k] != date_[k])
                    return false;
            return true;
        };
        if (dateLength_ > 0 && until - at >= dateLength_ && sameDate()) {
            at += dateLength_;
            days = days_;
            return true;
        }
        const char* from = at;
        if (!readDate(at, until, days))
            return false;
        if (at - from <= std::ptrdiff_t(sizeof date_)) {
            std::memcpy(date_, from, std::size_t(at - from));
            dateLength_ = at - from;
            days_ = days;
        }
        return true;
    };
    // The fields' readers stop at a line end as they would at the end of
    // the text, so the line's end is checked once they are read.
    // An empty line is counted apart, never taken (a file recorded with no column ticked).
    if (!parseFields<true>(q, end, columns_, order_, out, date) || q == p)
        return false;
    if (q == end) {
        p = q;
        return true;
    }
    if (*q == '\n' || *q == '\r') {
        p = pastLineEnd(q, end);
        return true;
    }
    return false;
}

const char* findLineEnd(const char* p, const char* end)
{
    // In steps, so that a long stretch without one kind of end (CR alone
    // after CR LF, a run of NUL bytes) is searched once, not once a line.
    constexpr std::ptrdiff_t kStep = 4096;
    while (p < end) {
        const char* stop = end - p > kStep ? p + kStep : end;
        const void* nl = std::memchr(p, '\n', std::size_t(stop - p));
        if (nl)
            stop = static_cast<const char*>(nl);
        if (const void* cr = std::memchr(p, '\r', std::size_t(stop - p)))
            return static_cast<const char*>(cr);
        if (nl)
            return stop;
        p = stop;
    }
    return end;
}

} // namespace core
