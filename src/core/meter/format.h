#pragma once

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// Number texts of the program: the fixed notation used in edits and the
// measurement file, the grouped notation of the large displays, and the
// parsers for typed numbers. Separators are parameters so nothing here
// depends on the process locale; windows pass QLocale().decimalPoint() etc.
class QLocale;

namespace core
{

// The separators of `locale` as single characters: "." when it names no
// decimal separator, none (a null QChar) when it has no group separator.
QChar decimalSeparatorOf(const QLocale& locale);
QChar groupSeparatorOf(const QLocale& locale);

// `v` rounded to at most `precision` significant digits and at most
// `decimals` decimals, halves away from zero decided on the exact binary
// value; exactly `decimals` digits after `decimalSep`. When the rounded value
// has more than `precision` integer digits the text is scientific
// ("1.23457E6", "2E7"). A value that rounds to zero carries no "-".
// Non-finite values give "NAN", "INF" or "-INF". `precision` is clamped to
// 1..18 and `decimals` to 0..18.
QString formatFixed(double v, int precision, int decimals, QChar decimalSep);

// A finite `v` rounded to `significant` digits, halves away from zero decided
// on the exact binary value: its digits without trailing zeros (empty for
// zero) and the decimal exponent of the first digit (1.25 gives "125", 0).
struct SignificantDigits {
    std::string digits;
    int exponent = 0;
    bool negative = false;
};
SignificantDigits roundSignificant(double v, int significant);

// As formatFixed, with the integer digits grouped by three with `groupSep`
// (no grouping when `groupSep` is null).
QString formatNumber(double v, int precision, int decimals, QChar decimalSep, QChar groupSep);

// A number typed into an edit. Either "," or "." is taken as the decimal
// separator (the other one is mapped onto the locale's), then the text must
// be: optional blanks, optional sign, digits with at most one decimal
// separator (at least one digit in all), optional exponent ("E" or "e",
// optional sign, digits), optional blanks. Group separators are never
// accepted, so "1,234.5" is rejected in every locale. Empty text is rejected.
// `localeGroupSep` is accepted for symmetry with the formatters and unused.
std::optional<double> parseTypedNumber(const QString& text, QChar localeDecimalSep,
                                       QChar localeGroupSep);

// The same text rules, converted straight to the nearest float32 (no double
// rounding on the way). Rejects values whose nearest float32 would be
// infinite; values below the smallest float32 become 0 or a subnormal.
std::optional<float> parseTypedFloat32(const QString& text, QChar localeDecimalSep,
                                       QChar localeGroupSep);

// Nearest float32 of `v`; nullopt when `v` is not finite or beyond the
// float32 range.
std::optional<float> toFloat32Nearest(double v);

// A signed 32-bit decimal whole number: optional blanks, optional sign,
// digits, optional blanks. No separators, no exponent; overflow is rejected.
std::optional<int32_t> parseWholeNumber(const QString& text);

} // namespace core
