/*
 * Pins how numbers become display text and how typed text becomes numbers. Formatting first rounds
 * to a limited count of significant digits, then shows a fixed count of decimals, and turns to
 * scientific notation when the integer part needs more digits than allowed. formatNumber adds
 * group separators to that. The parsers return an empty optional for malformed or out-of-range
 * input, so callers can tell a rejected text from a typed zero.
 */
#include "core/meter/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{

struct FixedCase {
    double value;
    // Significant digits kept, integer digits included: 1234.5678 at 6 becomes 1234.57. A value of
    // 0 acts as 1, which is why 1.5 comes out as 2.0.
    int precision;
    // Places after the separator, filled with zeros once the precision is used up, so 1234.57 with
    // 4 decimals reads 1234.5700. Scientific results ignore it: 1234567 at precision 6 gives
    // 1.23457E6 with 0 or 2 decimals.
    int decimals;
    const char* expected; // with "." as separator
};

// Values are float32 widened, as the callers pass them.
const FixedCase kFixedCases[] = {
    {double(12.4f), 8, 2, "12.40"},
    {double(12.4f), 8, 0, "12"},
    {double(1234.5678f), 6, 4, "1234.5700"},
    {double(1.05f), 3, 2, "1.05"},
    // Exact halves go away from zero.
    {2.5, 8, 0, "3"},
    {-2.5, 8, 0, "-3"},
    {0.5, 8, 0, "1"},
    {0.125, 8, 2, "0.13"},
    {-0.125, 8, 2, "-0.13"},
    {1234565.0, 6, 0, "1.23457E6"},
    // Just below a half: the exact binary value decides, not a pre-rounded text.
    {double(1.005f), 8, 2, "1.00"},
    {double(0.145f), 8, 2, "0.14"},
    {double(2.675f), 8, 2, "2.67"},
    // Precision limits the decimals too.
    {0.000123456789, 3, 8, "0.00012300"},
    {double(12345678.9f), 8, 2, "12345679.00"},
    {double(32345678.0f), 9, 0, "32345678"},
    // Switch to scientific when the rounded integer part outgrows the precision.
    {double(999999.4f), 6, 2, "999999.00"},
    {double(999999.6f), 6, 2, "1E6"},
    {1234567.0, 6, 2, "1.23457E6"},
    {-1234567.0, 6, 0, "-1.23457E6"},
    {20000000.0, 6, 2, "2E7"},
    {1e20, 8, 2, "1E20"},
    // Zero and values rounding to zero carry no minus sign.
    {0.0, 8, 0, "0"},
    {-0.0, 8, 2, "0.00"},
    {-0.004, 8, 2, "0.00"},
    {-0.006, 8, 2, "-0.01"},
    {0.4, 8, 0, "0"},
    {0.996, 8, 2, "1.00"},
    {double(std::numeric_limits<float>::denorm_min()), 8, 4, "0.0000"},
    // Out-of-range arguments are clamped rather than producing huge texts.
    {1.5, 8, 255, "1.500000000000000000"},
    {1.5, 0, 1, "2.0"},
};

TEST(FormatFixed, CasesUnderBothSeparators)
{
    for (const FixedCase& c : kFixedCases) {
        const QString dot = QString::fromLatin1(c.expected);
        EXPECT_EQ(core::formatFixed(c.value, c.precision, c.decimals, QLatin1Char('.')), dot)
            << c.value << " P" << c.precision << " D" << c.decimals;
        QString comma = dot;
        // Each expected text holds at most one point, because formatFixed does not group digits,
        // so a plain replace gives the comma form. It also covers the mantissa of scientific
        // texts: 1.23457E6 becomes 1,23457E6.
        comma.replace(QLatin1Char('.'), QLatin1Char(','));
        EXPECT_EQ(core::formatFixed(c.value, c.precision, c.decimals, QLatin1Char(',')), comma)
            << c.value << " P" << c.precision << " D" << c.decimals;
    }
}

TEST(FormatFixed, NonFiniteValuesHaveTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(core::formatFixed(nan, 8, 2, QLatin1Char('.')), "NAN");
    EXPECT_EQ(core::formatFixed(inf, 8, 2, QLatin1Char('.')), "INF");
    // Goes through formatNumber to show that grouping leaves the text whole and that infinity
    // keeps its sign.
    EXPECT_EQ(core::formatNumber(-inf, 8, 2, QLatin1Char('.'), QLatin1Char(',')), "-INF");
}

TEST(FormatNumber, GroupsIntegerDigitsOnly)
{
    const struct {
        double value;
        int precision, decimals;
        // A null QChar as group turns grouping off, so 1234.5 stays 1234.5. Groups are counted
        // leftwards from the decimal separator and neither decimals nor the minus sign take part:
        // -1234567 gives -1,234,567.
        QChar dec, group;
        const char* expected;
    } cases[] = {
        {double(12345.678f), 8, 2, '.', ',', "12,345.68"},
        {double(12345.678f), 8, 2, ',', '.', "12.345,68"},
        {1234.5, 8, 3, '.', ',', "1,234.500"},
        {-1234567.0, 9, 0, '.', ',', "-1,234,567"},
        {123456.0, 8, 0, '.', ',', "123,456"},
        {123.0, 8, 1, '.', ',', "123.0"},
        {-0.004, 8, 2, '.', ',', "0.00"},
        {123456789.0, 8, 0, '.', ',', "1.2345679E8"},
        {1234.5, 8, 1, '.', QChar(), "1234.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::formatNumber(c.value, c.precision, c.decimals, c.dec, c.group),
                  QString::fromLatin1(c.expected))
            << c.value;
}

TEST(ParseTypedNumber, AcceptsEitherSeparatorAndRejectsMalformed)
{
    // A point or a comma is read as the decimal separator whatever the locale, so a text may hold
    // only one of them. That is why 1,234.5 is rejected instead of being taken as a grouped
    // number. 1e400 is well formed but too large for a double, and it is rejected too rather than
    // returned as infinity.
    const struct {
        const char* text;
        std::optional<double> expected; // same in both locales
    } cases[] = {
        {"1.5", 1.5},
        {"1,5", 1.5},
        {"-0,25", -0.25},
        {"+3", 3.0},
        {" 2.5 ", 2.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E3", 1000.0},
        {"1.5e-2", 0.015},
        {"0", 0.0},
        {"1,234.5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1 000", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"--1", std::nullopt},
        {"1e400", std::nullopt},
    };
    for (const QChar dec : {QChar('.'), QChar(',')}) {
        // The group separator is the opposite character, so each text is tried once with its comma
        // as the decimal and once as the group separator.
        const QChar group = dec == QLatin1Char('.') ? QChar(',') : QChar('.');
        for (const auto& c : cases) {
            const auto got = core::parseTypedNumber(QString::fromLatin1(c.text), dec, group);
            EXPECT_EQ(got, c.expected) << "'" << c.text << "' with '" << char(dec.unicode()) << "'";
        }
    }
}

TEST(ParseTypedFloat32, NearestFloatWithoutDoubleRounding)
{
    const QChar dot('.'), comma(',');
    // Just above the midpoint between 1 and the next float: via double it
    // lands exactly on the midpoint and ties down to 1.
    EXPECT_EQ(core::parseTypedFloat32("1.0000000596046447753906251", dot, comma),
              std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(core::parseTypedFloat32("0.1", dot, comma), 0.1f);
    // Just under the largest float, about 3.4028e38, so it must still be accepted.
    EXPECT_EQ(core::parseTypedFloat32("3.4e38", dot, comma), 3.4e38f);
    EXPECT_EQ(core::parseTypedFloat32("1e39", dot, comma), std::nullopt);
    EXPECT_EQ(core::parseTypedFloat32("-1e39", dot, comma), std::nullopt);
    // Too small is not an error, unlike too large: the nearest float is zero, and zero is
    // returned.
    EXPECT_EQ(core::parseTypedFloat32("1e-50", dot, comma), 0.0f);
    EXPECT_EQ(core::parseTypedFloat32("1,234.5", dot, comma), std::nullopt);

    // Starts from a double that is already parsed. 1e39 is finite there but exceeds the float
    // range, so the narrowing step needs its own range check.
    EXPECT_EQ(core::toFloat32Nearest(1e39), std::nullopt);
    EXPECT_EQ(core::toFloat32Nearest(std::nan("")), std::nullopt);
    EXPECT_EQ(core::toFloat32Nearest(0.1), 0.1f);
}

TEST(ParseWholeNumber, SignedThirtyTwoBitOnly)
{
    // The limits are tested on both sides: 2147483647 passes and 2147483648 does not, while the
    // negative side reaches one further. The twenty-digit text would overflow even a 64-bit
    // integer, so it must be refused and not wrapped into range. 12.0 and 1e3 have whole values,
    // but only an optional sign, digits and surrounding blanks are accepted.
    const struct {
        const char* text;
        std::optional<int32_t> expected;
    } cases[] = {
        {"-5", -5},
        {"+7", 7},
        {" 42 ", 42},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12.0", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1 000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::parseWholeNumber(QString::fromLatin1(c.text)), c.expected) << c.text;
}

} // namespace
