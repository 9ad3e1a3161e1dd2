/*
 * Turns doubles into decimal text and typed text into numbers. Formatting meets in format, which
 * takes rounded digits from roundedFast or, where that declines, from exactDecimal and
 * roundDigits; both deliver the same Decimal form, so one layout step serves them. Typed numbers
 * pass through normalise, which checks the syntax and builds a locale-free text, and then convert,
 * which parses it straight into the wanted type. No state is kept, and separators arrive as
 * arguments.
 */
#include "core/meter/format.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace core
{

QChar decimalSeparatorOf(const QLocale& locale)
{
    const QString s = locale.decimalPoint();
    // The separator may be a longer string; only its first character is used.
    return s.isEmpty() ? QLatin1Char('.') : s.front();
}

QChar groupSeparatorOf(const QLocale& locale)
{
    const QString s = locale.groupSeparator();
    // The null QChar is what switches grouping off in format.
    return s.isEmpty() ? QChar() : s.front();
}

namespace
{

// |v| = 0.digits x 10^point, digits without trailing zeros (empty for zero).
struct Decimal {
    std::string digits;
    // May be zero or negative: 12.5 is "125" with point 2, and 0.05 is "5" with point -1.
    int point = 0;
    bool negative = false;
};

// The exact decimal expansion of a finite double. Every double has a finite
// one; asking printf for at least that many digits means it never rounds.
Decimal exactDecimal(double v)
{
    Decimal d;
    d.negative = std::signbit(v);
    const double a = std::fabs(v);
    if (a == 0)
        return d;
    int e2 = 0;
    std::frexp(a, &e2); // a = m * 2^e2, m in [0.5, 1); a's last bit is at 2^(e2 - 53) or above
    // A binary fraction of n bits ends after at most n decimals, so the count of bits below the
    // binary point is enough.
    const int fractionDigits = std::max(0, 53 - e2);
    // 0.30103 is log10(2), and the 2 covers the truncation: 1000.5 has e2 = 10, which gives 5 for
    // its 4 integer digits.
    const int integerDigits = e2 > 0 ? int(e2 * 0.30103) + 2 : 1;
    const int precision = integerDigits + fractionDigits;
    std::vector<char> buf(std::size_t(precision) + 32);
    const int n = std::snprintf(buf.data(), buf.size(), "%.*e", precision, a);
    if (n <= 0 || std::size_t(n) >= buf.size())
        return d;
    const std::string s(buf.data(), std::size_t(n));
    const std::size_t ePos = s.find('e');
    if (ePos == std::string::npos)
        return d;
    d.digits.reserve(ePos);
    // Picking out digits alone also drops the decimal point, whichever character the C locale
    // prints for it.
    for (std::size_t i = 0; i < ePos; ++i)
        if (s[i] >= '0' && s[i] <= '9')
            d.digits.push_back(s[i]);
    // "%e" puts one digit before the point, Decimal none, hence the + 1: 12.5 prints as
    // 1.25...e+01 and gets point 2.
    d.point = std::atoi(s.c_str() + ePos + 1) + 1;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// Rounds to `keep` digits, halves away from zero on the exact digits.
void roundDigits(Decimal& d, int keep)
{
    // The first digit lies at least one place below the rounding position, so the value is under
    // half a unit and becomes zero. With keep == 0 that digit still decides: 0.06 to one decimal
    // gives 0.1.
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    if (std::size_t(keep) >= d.digits.size())
        return;
    const bool up = d.digits[std::size_t(keep)] >= '5';
    d.digits.resize(std::size_t(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[std::size_t(i)] == '9') {
            d.digits[std::size_t(i)] = '0';
            --i;
        }
        // All kept digits were nines: 9.99 to 2 digits goes from "99" to "00", then "100" with
        // point 2, and is trimmed to "1", which is 10.
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.point;
        } else {
            ++d.digits[std::size_t(i)];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
}

// The same rounding as exactDecimal + roundDigits, in integer arithmetic, for
// the values the program shows all day (below 2^53, at most 18 decimals kept).
// The measurement file formats three values per report, so this path matters.
// Returns false where the general path has to decide.
bool roundedFast(double v, int precision, int decimals, Decimal& d)
{
#ifdef __SIZEOF_INT128__
    using u128 = unsigned __int128;
    const double a = std::fabs(v);
    if (!(a < 9007199254740992.0)) // 2^53
        return false;
    d.negative = std::signbit(v);
    d.digits.clear();
    d.point = 0;
    if (a == 0)
        return true;
    int point = 0; // integer digits of the unrounded value; <= 0 below 1
    if (a >= 1) {
        for (uint64_t ip = uint64_t(a); ip != 0; ip /= 10)
            ++point;
    } else if (decimals > precision) {
        // Here the precision may be the tighter limit, and it counts from the first nonzero digit,
        // which this path has not located. If decimals <= precision, the decimals always decide
        // below 1.
        return false;
    }
    const int k = std::min(precision - point, decimals); // decimals kept
    // A negative k means more integer digits than the precision allows, so rounding would fall
    // left of the decimal point.
    if (k < 0 || k > 18)
        return false;
    int e2 = 0;
    const double fr = std::frexp(a, &e2);
    const uint64_t m = uint64_t(std::ldexp(fr, 53)); // a = m * 2^(e2 - 53), exactly
    // There is room for this: m is at most 2^53 and 5^18 is below 2^42, so n stays below 2^95.
    u128 n = m;
    for (int i = 0; i < k; ++i)
        n *= 5u; // a * 10^k = m * 5^k * 2^(e2 - 53 + k)
    const int shift = e2 - 53 + k;
    u128 q;
    if (shift >= 0) {
        q = n << shift;
    } else if (-shift >= 127) {
        // n is below 2^95, so the quotient is far under one half; a shift by 128 or more would
        // also be undefined.
        q = 0;
    } else {
        const int s = -shift;
        q = n >> s;
        const u128 rem = n - (q << s);
        // 0.125 to 2 decimals has n = 25 * 2^52 and s = 53: q is 12, the remainder is exactly
        // half, and the result is 13, so 0.13.
        if (rem >= (u128(1) << (s - 1))) // halves away from zero
            ++q;
    }
    char buf[48];
    int len = 0;
    for (u128 t = q; t != 0; t /= 10)
        buf[len++] = char('0' + int(t % 10));
    // q is the value times 10^k. A carry needs no special case, as it simply makes q one digit
    // longer: 9.99 to one decimal gives q = 100 and point 2.
    d.point = len - k;
    int first = 0; // trailing zeros of the digit string sit at the start of buf
    while (first < len && buf[first] == '0')
        ++first;
    for (int i = len - 1; i >= first; --i)
        d.digits.push_back(buf[i]);
    // A value rounded away leaves point at -k; reset it to the form used for zero.
    if (d.digits.empty())
        d.point = 0;
    return true;
#else
    (void)v;
    (void)precision;
    (void)decimals;
    (void)d;
    return false;
#endif
}

QString format(double v, int precision, int decimals, QChar decimalSep, QChar groupSep)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    precision = std::clamp(precision, 1, 18);
    decimals = std::clamp(decimals, 0, 18);

    Decimal d;
    if (!roundedFast(v, precision, decimals, d)) {
        d = exactDecimal(v);
        // The stricter limit wins: 0.0456 with 3 decimals has point -1, so 2 digits are kept and
        // the result is 0.046.
        if (!d.digits.empty())
            roundDigits(d, std::min(precision, d.point + decimals));
    }
    const bool zero = d.digits.empty();
    const int len = int(d.digits.size());

    QString out;
    out.reserve(32);
    if (d.negative && !zero)
        out += QLatin1Char('-');

    // Tested after rounding, since a carry can add an integer digit: 999999.5 at precision 6
    // becomes "1" with point 7 and prints as 1E6.
    if (!zero && d.point > precision) {
        out += QLatin1Char(d.digits[0]);
        if (len > 1) {
            out += decimalSep;
            out += QLatin1String(d.digits.data() + 1, len - 1);
        }
        out += QLatin1Char('E');
        out += QString::number(d.point - 1);
        return out;
    }

    std::string integer;
    if (zero || d.point <= 0) {
        integer = "0";
    } else {
        integer = d.digits.substr(0, std::size_t(std::min(len, d.point)));
        // Puts back the integer zeros that trimming removed: 1200 is held as "12" with point 4.
        integer.append(std::size_t(d.point - int(integer.size())), '0');
    }
    if (groupSep.isNull()) {
        out += QLatin1String(integer.data(), int(integer.size()));
    } else {
        const int n = int(integer.size());
        for (int i = 0; i < n; ++i) {
            // Groups are counted from the right: in 1234567 separators go in where 6 and 3 digits
            // remain.
            if (i > 0 && (n - i) % 3 == 0)
                out += groupSep;
            out += QLatin1Char(integer[std::size_t(i)]);
        }
    }
    if (decimals > 0) {
        out += decimalSep;
        for (int j = 0; j < decimals; ++j) {
            // Negative for zeros right after the separator (0.05 starts at -1) and past the end
            // for padding; both print "0".
            const int idx = (zero ? 0 : d.point) + j;
            out += QLatin1Char(!zero && idx >= 0 && idx < len ? d.digits[std::size_t(idx)] : '0');
        }
    }
    return out;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A typed number in canonical C form ("-12.5e3") plus the decimal position
// of its first significant digit, used to tell overflow from underflow.
struct TypedNumber {
    std::string text;
    long long magnitude = 0;
    bool zero = true;
    bool negative = false;
};

std::optional<TypedNumber> normalise(const QString& typed, QChar decimalSep)
{
    QString s = typed;
    // Both characters become one separator, so "1,234.5" holds it twice; the scan stops at the
    // second and the final length check rejects the text.
    if (decimalSep == QLatin1Char('.'))
        s.replace(QLatin1Char(','), QLatin1Char('.'));
    else
        s.replace(QLatin1Char('.'), decimalSep);
    s = s.trimmed();

    TypedNumber r;
    int i = 0;
    const int n = int(s.size());
    // A plus sign is skipped, not copied, because std::from_chars does not accept a leading one.
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        r.negative = s[i] == QLatin1Char('-');
        if (r.negative)
            r.text.push_back('-');
        ++i;
    }
    int digitCount = 0;
    int integerSignificant = 0; // integer digits after leading zeros
    int fractionLeadingZeros = 0;
    bool seenSignificant = false;
    for (; i < n && isAsciiDigit(s[i]); ++i, ++digitCount) {
        r.text.push_back(char(s[i].unicode()));
        if (s[i] != QLatin1Char('0'))
            seenSignificant = true;
        if (seenSignificant)
            ++integerSignificant;
    }
    if (i < n && s[i] == decimalSep) {
        r.text.push_back('.');
        ++i;
        for (; i < n && isAsciiDigit(s[i]); ++i, ++digitCount) {
            r.text.push_back(char(s[i].unicode()));
            if (s[i] != QLatin1Char('0'))
                seenSignificant = true;
            else if (!seenSignificant)
                ++fractionLeadingZeros;
        }
    }
    if (digitCount == 0)
        return std::nullopt;
    long long exponent = 0;
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        r.text.push_back('e');
        ++i;
        bool negExp = false;
        if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
            negExp = s[i] == QLatin1Char('-');
            if (negExp)
                r.text.push_back('-');
            ++i;
        }
        int expDigits = 0;
        for (; i < n && isAsciiDigit(s[i]); ++i, ++expDigits) {
            r.text.push_back(char(s[i].unicode()));
            // Growth stops once the exponent reaches 10^9, so a long run of digits cannot
            // overflow; the text still receives them all.
            if (exponent < 1000000000LL)
                exponent = exponent * 10 + (s[i].unicode() - '0');
        }
        if (expDigits == 0)
            return std::nullopt;
        if (negExp)
            exponent = -exponent;
    }
    if (i != n)
        return std::nullopt;
    r.zero = !seenSignificant;
    // Same convention as Decimal::point: "12.5e3" gives 2 + 3 = 5, and "0.005" gives -2.
    r.magnitude = (integerSignificant > 0 ? integerSignificant : -fractionLeadingZeros) + exponent;
    return r;
}

template <typename T> std::optional<T> convert(const TypedNumber& t)
{
    // Decided before parsing, so a zero with an extreme exponent is still zero; "-0" keeps its
    // sign.
    if (t.zero)
        return t.negative ? -T(0) : T(0);
    T value{};
    const char* first = t.text.data();
    const char* last = first + t.text.size();
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ptr != last)
        return std::nullopt;
    // from_chars reports both ends of the range with this one error and leaves value untouched, so
    // the magnitude tells them apart: "1e-400" has -399, "1e400" has 401.
    if (res.ec == std::errc::result_out_of_range) {
        // Tiny values round to zero; huge ones are no usable setting.
        if (t.magnitude <= 0)
            return t.negative ? -T(0) : T(0);
        return std::nullopt;
    }
    if (res.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QString formatFixed(double v, int precision, int decimals, QChar decimalSep)
{
    return format(v, precision, decimals, decimalSep, QChar());
}

SignificantDigits roundSignificant(double v, int significant)
{
    SignificantDigits r;
    if (!std::isfinite(v))
        return r;
    Decimal d = exactDecimal(v);
    roundDigits(d, std::max(1, significant));
    // Set before the zero test, so -0.0 comes back negative with no digits. A non-finite value
    // returns the defaults, which look like a positive zero.
    r.negative = d.negative;
    if (d.digits.empty())
        return r;
    r.digits = d.digits;
    r.exponent = d.point - 1;
    return r;
}

QString formatNumber(double v, int precision, int decimals, QChar decimalSep, QChar groupSep)
{
    return format(v, precision, decimals, decimalSep, groupSep);
}

std::optional<double> parseTypedNumber(const QString& text, QChar localeDecimalSep, QChar)
{
    const auto t = normalise(text, localeDecimalSep);
    if (!t)
        return std::nullopt;
    return convert<double>(*t);
}

std::optional<float> parseTypedFloat32(const QString& text, QChar localeDecimalSep, QChar)
{
    const auto t = normalise(text, localeDecimalSep);
    if (!t)
        return std::nullopt;
    return convert<float>(*t);
}

std::optional<float> toFloat32Nearest(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const float f = float(v);
    // A finite double can still be too large for a float, 1e39 for example.
    if (!std::isfinite(f))
        return std::nullopt;
    return f;
}

std::optional<int32_t> parseWholeNumber(const QString& text)
{
    const QString s = text.trimmed();
    const int n = int(s.size());
    int i = 0;
    bool negative = false;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n)
        return std::nullopt;
    long long value = 0;
    for (; i < n; ++i) {
        if (!isAsciiDigit(s[i]))
            return std::nullopt;
        value = value * 10 + (s[i].unicode() - '0');
        // The bound is the magnitude of the smallest int32, so -2147483648 gets through; testing
        // after each digit keeps value from overflowing on long input.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // After the bound in the loop, only +2147483648 can still fail here.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(value);
}

} // namespace core
