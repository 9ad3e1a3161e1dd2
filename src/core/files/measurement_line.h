#pragma once

#include "core/files/measurement_file.h"

#include <QString>

#include <cstdint>

namespace core
{

// A day of the local wall clock, in the milliseconds of ParsedLine::unit.
constexpr int64_t kMsPerDay = 86400000;

// Fields a line has with these columns (time of day and milliseconds are two).
int fieldCount(const MeasurementColumns& columns);
// "Date, Time, No." and so on; "none" when no column is ticked.
QString columnsText(const MeasurementColumns& columns);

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
bool parseLine(const char* begin, const char* end, const MeasurementColumns& columns,
               ParsedLine& out);

// The field readers parseLine() is made of, each of a field with its ";",
// advancing `p` past what it read. The layout guess judges fields with them.
namespace fields
{
// Up to `maxDigits` digits; at least one.
bool readUnsigned(const char*& p, const char* end, int maxDigits, int64_t& out);
bool expect(const char*& p, const char* end, char c);
// "D-M-YYYY;": days since 1970-01-01.
bool readDate(const char*& p, const char* end, int64_t& days);
// "H:MM:SS;ms;": milliseconds since midnight.
bool readTime(const char*& p, const char* end, int64_t& ms);
bool readInteger(const char*& p, const char* end, int64_t& out);
// Fixed or scientific, "." or "," before the decimals, or "---" for no number (NaN).
// `decimals`, when given, receives the decimals the text states (-1 for "---").
bool readValue(const char*& p, const char* end, float& out, int* decimals = nullptr);
} // namespace fields

} // namespace core
