#pragma once

#include "core/files/measurement_file.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace core
{

// A day of the local wall clock, in the milliseconds of ParsedLine::unit.
constexpr int64_t kMsPerDay = 86400000;

// Fields a line has with these columns (time of day and milliseconds are two).
int fieldCount(const MeasurementColumns& columns);
// "Date, Time, No." and so on; "none" when no column is ticked.
QString columnsText(const MeasurementColumns& columns);

// The columns a line may hold; Time stands for its two fields, the time of
// day and the milliseconds.
enum class Column : int8_t { Date, Time, Number, Torque, Position, Speed };
// A line's columns in the order a file's first line names them; empty for
// the order the program writes them in.
using ColumnOrder = std::vector<Column>;

// What a file's first line says when it names the columns ("No.;Speed;Torque;",
// with the names the program gives them, in any order).
struct ColumnHeader {
    MeasurementColumns columns;
    ColumnOrder order;   // empty when the names stand in the program's order
    QStringList unknown; // names the program does not know, or names given twice
};
// The header the line [begin, end) (without its line end) is, or nullopt
// when it is none: a line of fields of which none starts with a letter.
std::optional<ColumnHeader> readColumnHeader(const char* begin, const char* end);

// One line's fields, parsed. `unit` is the time in milliseconds of the local
// wall clock (days since 1970 included when the date is there), or the
// record number, or 0, by the columns.
struct ParsedLine {
    static constexpr int kSeriesCount = 3;
    int64_t unit = 0;
    float values[kSeriesCount]; // torque, position, speed; NaN where absent
    // Decimals each value is written with (0 for "1.23457E6"); -1 where there is no number.
    int8_t decimals[kSeriesCount];
};
// Parses one line without its line end; false when it does not match.
// `order`, when not empty, is the order of the fields.
bool parseLine(const char* begin, const char* end, const MeasurementColumns& columns,
               ParsedLine& out, const ColumnOrder& order = {});

// The field readers parseLine() is made of, each of a field with its ";",
// advancing `p` past what it read. The layout guess judges fields with them.
namespace fields
{
namespace detail
{
inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
} // namespace detail

// "D-M-YYYY;": days since 1970-01-01.
bool readDate(const char*& p, const char* end, int64_t& days);

// The others are inline: a file's load calls them some ten times a line.

// Up to `maxDigits` digits; at least one.
inline bool readUnsigned(const char*& p, const char* end, int maxDigits, int64_t& out)
{
    int64_t v = 0;
    int n = 0;
    while (p < end && detail::isDigit(*p)) {
        if (++n > maxDigits)
            return false;
        v = v * 10 + (*p++ - '0');
    }
    out = v;
    return n > 0;
}

inline bool expect(const char*& p, const char* end, char c)
{
    if (p >= end || *p != c)
        return false;
    ++p;
    return true;
}

// "H:MM:SS;ms;": milliseconds since midnight.
inline bool readTime(const char*& p, const char* end, int64_t& ms)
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

inline bool readInteger(const char*& p, const char* end, int64_t& out)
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

// Fixed or scientific, "." or "," before the decimals, or "---" for no number (NaN).
// `decimals`, when given, receives the decimals the text states (-1 for "---").
inline bool readValue(const char*& p, const char* end, float& out, int* decimals = nullptr)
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
    while (p < end && detail::isDigit(*p)) {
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
        while (p < end && detail::isDigit(*p)) {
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
            v = exponent <= 22 ? v * detail::kPow10[exponent] : v * std::pow(10.0, exponent);
        else
            v = -exponent <= 22 ? v / detail::kPow10[-exponent] : v * std::pow(10.0, exponent);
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

// Lines end in CR LF, in LF or in CR alone, and one file may hold more than
// one kind: a recording appended to by another program, an editor's save.
// The first CR or LF in [p, end), or `end`.
const char* findLineEnd(const char* p, const char* end);
// Past the line end at `at` (a CR or LF before `end`): CR LF is one end.
inline const char* pastLineEnd(const char* at, const char* end)
{
    return *at == '\r' && at + 1 < end && at[1] == '\n' ? at + 2 : at + 1;
}

// Reads the lines of one file in turn as parseLine() does, with the same
// results, at the pace a load needs: no search for the line end first, and
// the date of the line before taken again while its text repeats.
class LineParser
{
  public:
    explicit LineParser(const MeasurementColumns& columns, ColumnOrder order = {})
        : columns_(columns), order_(std::move(order))
    {
    }
    // The line at `p` (the text ends at `end`): true, with `p` past the
    // line's end, when it is a measurement line; false, with `p` where it
    // was, for an empty or malformed one.
    bool next(const char*& p, const char* end, ParsedLine& out);

  private:
    MeasurementColumns columns_;
    ColumnOrder order_;
    char date_[16];
    std::ptrdiff_t dateLength_ = 0;
    int64_t days_ = 0;
};

} // namespace core
