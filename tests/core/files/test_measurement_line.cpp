#include "core/files/measurement_line.h"

#include "support/columns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using core::LineParser;
using core::MeasurementColumns;
using core::ParsedLine;

// Field texts as files hold them, and near misses: too many digits, a
// field cut short, out-of-range times, dates that do not exist.
const std::vector<std::string> kDates = {"5-3-2025",  "5-3-2025",  "05-03-2025", "29-2-2024",
                                         "29-2-2023", "5-3-20255", "5-3-2025x",  "15-3-2025",
                                         "5-13-2025", "",          "6-3-2025",   "5-3-202"};
const std::vector<std::string> kTimes = {
    "6:00:00;0",     "6:00:00;13", "23:59:60;999", "24:00:00;0", "6:0:00;0",
    "06:00:00;1000", "6:00:00;",   "123:00:00;0",  "9:59:59;5",  "6:00:61;0",
    "6:60:00;0",     "6:00:00:0",  "06:07:08;090", "0:00:00;0"};
const std::vector<std::string> kNumbers = {
    "1", "-5", "123456789012345678", "1234567890123456789", "", "+3", "12a"};
const std::vector<std::string> kValues = {"0,00",
                                          "-0,0",
                                          "12.5",
                                          "+3",
                                          "---",
                                          "1,5E3",
                                          "1.23457E-6",
                                          "1e",
                                          ",5",
                                          "5,",
                                          "-",
                                          "",
                                          "1,2,3",
                                          "3.4028236E38",
                                          "120,45",
                                          "-120,45",
                                          "3599,9",
                                          "1550,0",
                                          "123456789012345678",
                                          "1234567890123456789",
                                          "0,0000001",
                                          "99999999999999999,9",
                                          "-1234567,8",
                                          "1E-50",
                                          "7"};

struct Case {
    std::string text; // without its line end
    MeasurementColumns columns;
};

const std::string& pick(const std::vector<std::string>& from, std::mt19937& rng)
{
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

std::string randomLine(const MeasurementColumns& c, std::mt19937& rng)
{
    std::string line;
    auto field = [&](const std::string& f) { line += f + ";"; };
    if (c.date)
        field(pick(kDates, rng));
    if (c.time)
        field(pick(kTimes, rng));
    if (c.number)
        field(pick(kNumbers, rng));
    for (bool present : {c.torque, c.position, c.speed}) {
        if (present)
            field(pick(kValues, rng));
    }
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
        line += "x"; // something after the last field
        break;
    case 1:
        if (!line.empty())
            line.pop_back(); // the last ";" missing
        break;
    case 2:
        line += "\r"; // a CR before the line end
        break;
    default:
        break;
    }
    return line;
}

bool sameParse(const ParsedLine& a, const ParsedLine& b)
{
    return a.unit == b.unit && std::memcmp(a.values, b.values, sizeof a.values) == 0 &&
           std::memcmp(a.decimals, b.decimals, sizeof a.decimals) == 0;
}

} // namespace

// The load's line parser must read each line exactly as parseLine() does:
// the same lines taken, the same numbers to the bit, the same decimals; any
// other line left for the general path. Random lines of field texts and near
// misses, every choice of columns, each kind of line end, one parser for a
// whole file so the remembered date meets lines that differ from it.
TEST(LineParser, ReadsEveryLineAsParseLineDoes)
{
    std::mt19937 rng(7);
    int taken = 0, left = 0;
    for (int bits = 0; bits < 64; ++bits) {
        const MeasurementColumns c = testing_support::columnsFromBits(bits);
        LineParser parser(c);
        for (const char* ending : {"\n", "\r\n", "\r"}) {
            for (int k = 0; k < 150; ++k) {
                const std::string line = randomLine(c, rng);
                const bool last = k % 50 == 49; // the text's last line, with no line end
                const std::string text = last ? line : line + ending + "1;2;3;\n";
                // The line as the general path sees it: up to the first CR
                // or LF; a CR LF is one line end.
                const std::size_t end = text.find_first_of("\r\n");
                const std::string general = text.substr(0, end);
                const std::size_t after = end == std::string::npos            ? text.size()
                                          : text.compare(end, 2, "\r\n") == 0 ? end + 2
                                                                              : end + 1;
                SCOPED_TRACE("columns " + std::to_string(bits) + " line \"" + line + "\"");

                ParsedLine want{}, got{};
                // An empty line is no measurement line, whatever the columns.
                const bool expected =
                    !general.empty() &&
                    core::parseLine(general.data(), general.data() + general.size(), c, want);
                const char* p = text.data();
                const bool read = parser.next(p, text.data() + text.size(), got);
                if (read) {
                    ++taken;
                    ASSERT_TRUE(expected);
                    EXPECT_TRUE(sameParse(got, want));
                    EXPECT_EQ(std::size_t(p - text.data()), after);
                } else {
                    ++left;
                    EXPECT_EQ(p, text.data());
                    EXPECT_FALSE(expected) << "a measurement line left to the general path";
                }
            }
        }
    }
    // Both kinds were met.
    EXPECT_GT(taken, 1000);
    EXPECT_GT(left, 1000);
}

// Values with up to seven decimals are read by multiplying with the
// reciprocal instead of dividing: every float must come out as the quotient
// gives it. A stride through all mantissas below 2^24 (where that path is
// taken), and the first mantissas above it.
TEST(LineParser, ValuesOfEveryPrecisionAsTheQuotientGivesThem)
{
    MeasurementColumns c;
    c.torque = true;
    LineParser parser(c);
    for (int decimals = 1; decimals <= 8; ++decimals) {
        for (uint64_t m = 0; m < (uint64_t(1) << 24) + 200;
             m += m < (uint64_t(1) << 24) ? 4999 : 1) {
            std::string digits = std::to_string(m);
            if (digits.size() <= std::size_t(decimals))
                digits.insert(0, std::size_t(decimals) + 1 - digits.size(), '0');
            const std::string text = "-" + digits.substr(0, digits.size() - std::size_t(decimals)) +
                                     "," + digits.substr(digits.size() - std::size_t(decimals)) +
                                     ";";
            ParsedLine want{}, got{};
            ASSERT_TRUE(core::parseLine(text.data(), text.data() + text.size(), c, want)) << text;
            const char* p = text.data();
            ASSERT_TRUE(parser.next(p, text.data() + text.size(), got)) << text;
            ASSERT_TRUE(sameParse(got, want))
                << text << " " << got.values[0] << " " << want.values[0];
        }
    }
}
