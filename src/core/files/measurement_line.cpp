#include "core/files/measurement_line.h"

#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

namespace core
{
namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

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

const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

} // namespace

namespace fields
{

bool readUnsigned(const char*& p, const char* end, int maxDigits, int64_t& out)
{
    int64_t v = 0;
    int n = 0;
    while (p < end && isDigit(*p)) {
        if (++n > maxDigits)
            return false;
        v = v * 10 + (*p++ - '0');
    }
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

bool readTime(const char*& p, const char* end, int64_t& ms)
{
    int64_t h, mi, s, milli;
    const char* start = p;
    if (!readUnsigned(p, end, 2, h) || !expect(p, end, ':'))
        return false;
    start = p;
    if (!readUnsigned(p, end, 2, mi) || p - start != 2 || !expect(p, end, ':'))
        return false;
    start = p;
    if (!readUnsigned(p, end, 2, s) || p - start != 2 || !expect(p, end, ';'))
        return false;
    if (!readUnsigned(p, end, 3, milli) || !expect(p, end, ';'))
        return false;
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

bool readValue(const char*& p, const char* end, float& out, int* decimals)
{
    if (end - p >= 4 && p[0] == '-' && p[1] == '-' && p[2] == '-' && p[3] == ';') {
        p += 4;
        out = std::numeric_limits<float>::quiet_NaN();
        if (decimals)
            *decimals = -1;
        return true;
    }
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t mantissa = 0;
    int digits = 0, significant = 0, exponent = 0, fraction = 0;
    while (p < end && isDigit(*p)) {
        if (significant < 19) {
            mantissa = mantissa * 10 + uint64_t(*p - '0');
            if (mantissa != 0)
                ++significant;
        } else {
            ++exponent;
        }
        ++digits;
        ++p;
    }
    if (p < end && (*p == '.' || *p == ',')) {
        ++p;
        while (p < end && isDigit(*p)) {
            if (significant < 19) {
                mantissa = mantissa * 10 + uint64_t(*p - '0');
                if (mantissa != 0)
                    ++significant;
                --exponent;
            }
            ++digits;
            ++fraction;
            ++p;
        }
    }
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
        fraction -= int(negExp ? -e : e);
    }
    if (!expect(p, end, ';'))
        return false;
    double v = double(mantissa);
    if (mantissa != 0) {
        if (exponent >= 0)
            v = exponent <= 22 ? v * kPow10[exponent] : v * std::pow(10.0, exponent);
        else
            v = -exponent <= 22 ? v / kPow10[-exponent] : v * std::pow(10.0, exponent);
    }
    const float f = float(negative ? -v : v);
    if (!std::isfinite(f))
        return false;
    out = f;
    if (decimals)
        *decimals = std::clamp(fraction, 0, 99);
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
    out.values[0] = out.values[1] = out.values[2] = nan;
    const bool present[ParsedLine::kSeriesCount] = {c.torque, c.position, c.speed};
    for (int s = 0; s < ParsedLine::kSeriesCount; ++s) {
        int d = -1;
        if (present[s] && !readValue(p, end, out.values[s], &d))
            return false;
        out.decimals[s] = int8_t(d);
    }
    if (p != end)
        return false;
    out.unit = c.time ? days * kMsPerDay + ms : c.number ? number : 0;
    return true;
}

} // namespace core
