/*
 * Turns the text of a scenario into a ScenarioResult, either from a string or from a file or pipe.
 * Both entry points feed lines to one Parser, which cuts comments, splits off the first word and
 * lets that directive fill the scenario inside its result. Helpers report a failure as an error
 * text, empty on success; next() adds the line number, and the callers stop at the first false.
 * What earlier lines stored stays in the result beside the error, so check ok() before using the
 * scenario. take() moves the result out and has to be the last call on a parser.
 */
#include "sim/scenario.h"

#include "core/files/printable.h"
#include "core/meter/protocol.h"

#include <QFile>
#include <QStringList>

#include <limits>

namespace sim
{

namespace
{

// Sizes the stack buffer in parseHex, so it must not fall below core::kSettingsReportLength, or no
// settings line could be read.
constexpr int kMaxMessage = 64;
// Far beyond any directive ("report" and 64 bytes in hex with blanks): a
// longer line is not a scenario line, and reading on would fill the memory.
constexpr qsizetype kMaxLineChars = 4096;
constexpr qsizetype kMaxQuoted = 40;

// Returns 0 to 15, or -1 for anything else. Only ASCII counts; QChar's own digit test would also
// accept digits of other scripts.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Text from the file as shown in a message: in quotes, printable, short.
// Escape sequences of a terminal or megabytes of one word must not reach the
// terminal through an error message.
QString quoted(QStringView text)
{
    const bool cut = text.size() > kMaxQuoted;
    return QLatin1Char('\'') + core::printableText(text.left(kMaxQuoted)) +
           (cut ? QStringLiteral("...") : QString()) + QLatin1Char('\'');
}

// Words separated by blanks.
QList<QStringView> words(QStringView text)
{
    // The views point into the caller's text and are valid only as long as it is.
    QList<QStringView> out;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !text[i].isSpace())
            ++i;
        if (i > start)
            out << text.mid(start, i - start);
    }
    return out;
}

// Parses blank-separated pairs of hex digits ("14 00 c8" or "1400c8").
// Returns an error text, empty on success.
QString parseHex(QStringView text, std::vector<uint8_t>& out)
{
    // Bytes gather here first, so `out` is left untouched when an error is returned.
    uint8_t bytes[kMaxMessage];
    std::size_t n = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QStringView group = text.mid(i, end - i);
        // Blanks may stand between bytes but not inside one: "14 00c8" gives three bytes, while "1
        // 400" fails at the group "1".
        if (group.size() % 2 != 0)
            return QStringLiteral("%1 is not a sequence of hex byte pairs").arg(quoted(group));
        for (qsizetype k = 0; k < group.size(); k += 2) {
            const int hi = hexDigit(group[k]);
            const int lo = hexDigit(group[k + 1]);
            if (hi < 0 || lo < 0)
                return QStringLiteral("%1 is not a hex byte").arg(quoted(group.mid(k, 2)));
            // Tested before the write, so the 65th byte is refused instead of running past the
            // buffer.
            if (n == std::size_t(kMaxMessage))
                return QStringLiteral("message longer than %1 bytes").arg(kMaxMessage);
            bytes[n++] = uint8_t(hi * 16 + lo);
        }
        i = end;
    }
    // Blank text ends here too, as success with no bytes; the callers check the size themselves.
    out.assign(bytes, bytes + n);
    return {};
}

// Takes a scenario line by line, so a file is checked as it is read.
class Parser
{
  public:
    explicit Parser(QString fileName) : fileName_(std::move(fileName)) {}

    // The next line, without its line end; false once a line was wrong
    // (the result then holds the error).
    bool next(QStringView text);
    int linesRead() const { return lines_; }
    void fail(int lineNo, const QString& message)
    {
        result_.error = ScenarioError{fileName_, lineNo, message};
    }
    ScenarioResult take() { return std::move(result_); }

  private:
    QString directiveLine(QStringView directive, QStringView args);

    QString fileName_;
    ScenarioResult result_;
    bool haveFilter_ = false;
    int lines_ = 0;
};

bool Parser::next(QStringView text)
{
    // Blank and comment lines count as well, so the number matches what an editor shows.
    const int lineNo = ++lines_;
    // Measured on the raw line, so an overlong comment is refused too.
    if (text.size() > kMaxLineChars) {
        fail(lineNo, QStringLiteral("line longer than %1 characters: not a scenario file")
                         .arg(kMaxLineChars));
        return false;
    }
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        text.truncate(hash);
    // This also removes the carriage return of a CRLF line end.
    text = text.trimmed();
    if (text.isEmpty())
        return true;
    qsizetype blank = 0;
    while (blank < text.size() && !text[blank].isSpace())
        ++blank;
    const QString error = directiveLine(text.left(blank), text.mid(blank).trimmed());
    if (error.isEmpty())
        return true;
    fail(lineNo, error);
    return false;
}

// An error text, empty when the line was taken.
QString Parser::directiveLine(QStringView directive, QStringView args)
{
    Scenario& scenario = result_.scenario;
    if (directive == QLatin1String("settings")) {
        // Empty can mean "not given yet" because only a vector of the full report length is ever
        // stored.
        if (!scenario.settings.empty())
            return QStringLiteral("settings given a second time");
        std::vector<uint8_t> bytes;
        const QString err = parseHex(args, bytes);
        if (!err.isEmpty())
            return err;
        // Must come before the look at bytes[0], which does not exist when no bytes were given.
        if (bytes.size() != core::kSettingsReportLength)
            return QStringLiteral("settings needs %1 bytes, got %2")
                .arg(core::kSettingsReportLength)
                .arg(bytes.size());
        if (bytes[0] != core::SettingsReport)
            return QStringLiteral("settings must start with the code %1, not %2")
                .arg(int(core::SettingsReport))
                .arg(bytes[0]);
        scenario.settings = std::move(bytes);
    } else if (directive == QLatin1String("filter")) {
        if (haveFilter_)
            return QStringLiteral("filter given a second time");
        bool ok = false;
        // Parsed in 64 bits so that a count above 2147483647 is refused below rather than cut down
        // by the cast.
        const qlonglong samples = args.toLongLong(&ok, 10);
        if (!ok || samples < 0 || samples > std::numeric_limits<int32_t>::max())
            return QStringLiteral("filter needs a sample count (a whole number from 0), not %1")
                .arg(quoted(args));
        scenario.filterSamples = int32_t(samples);
        haveFilter_ = true;
    } else if (directive == QLatin1String("report")) {
        std::vector<uint8_t> bytes;
        const QString err = parseHex(args, bytes);
        if (!err.isEmpty())
            return err;
        if (bytes.empty())
            return QStringLiteral("report needs 1 to %1 bytes").arg(kMaxMessage);
        scenario.reports.push_back(std::move(bytes));
    } else if (directive == QLatin1String("drop") || directive == QLatin1String("delay")) {
        // Both directives share this one field, so a drop after a delay is refused as well.
        if (scenario.fault.kind != ReportFault::Kind::None)
            return QStringLiteral("only one drop or delay line");
        const QList<QStringView> w = words(args);
        bool countOk = false;
        bool secondsOk = false;
        // With a word count other than three the words are not touched, and the check below
        // reports the error.
        const qlonglong count = w.size() == 3 ? w[0].toLongLong(&countOk, 10) : 0;
        const double seconds = w.size() == 3 ? w[2].toDouble(&secondsOk) : 0;
        // Seconds become messages at 100 a second: "drop 5 every 10" gives 1000, of which
        // ReportFaultPlan sends 995 and drops the last 5.
        const double every = seconds * 100.0;
        // The negated comparison also catches NaN, which fails every ordering test. The 1e9 limit
        // keeps both casts below within uint32_t, and the half allows a count up to the rounded
        // period; a count equal to it affects every message.
        if (w.size() != 3 || w[1] != QLatin1String("every") || !countOk || !secondsOk ||
            count < 1 || !(every >= 1.0) || every > 1e9 || count > every + 0.5)
            return QStringLiteral("%1 needs '<reports> every <seconds>', with at least one report "
                                  "and no more than the seconds hold, not %2")
                .arg(directive, quoted(args));
        scenario.fault.kind =
            directive == QLatin1String("drop") ? ReportFault::Kind::Drop : ReportFault::Kind::Delay;
        scenario.fault.reports = uint32_t(count);
        // Rounds, since the product can fall just short of a whole number: 0.29 * 100.0 is
        // slightly under 29 and would be cut to 28.
        scenario.fault.every = uint32_t(every + 0.5);
    } else {
        return QStringLiteral("unknown directive %1 (expected settings, filter, report, drop or "
                              "delay)")
            .arg(quoted(directive));
    }
    return {};
}

} // namespace

QString ScenarioError::toString() const
{
    // Passing all values to one arg() call fills the places in a single pass, so a "%2" inside a
    // file name or message stays as it is.
    if (line > 0)
        return QStringLiteral("%1:%2: %3").arg(fileName, QString::number(line), message);
    return QStringLiteral("%1: %2").arg(fileName, message);
}

ScenarioResult parseScenario(const QString& text, const QString& fileName)
{
    Parser parser(fileName);
    // Text ending in a newline yields one more, empty part, which next() accepts as a blank line.
    for (QStringView line : QStringView(text).split(QLatin1Char('\n')))
        if (!parser.next(line))
            break;
    return parser.take();
}

ScenarioResult loadScenario(const QString& fileName, qint64 maxBytes)
{
    Parser parser(fileName);
    QFile file(fileName);
    // A stream is read as it comes (--simulate=<(generator) is a pipe), line by line.
    if (!file.open(QIODevice::ReadOnly)) {
        parser.fail(0, QStringLiteral("cannot read: %1").arg(file.errorString()));
        return parser.take();
    }
    qint64 total = 0;
    // One more than the longest line allowed, its line end and the terminating zero.
    std::vector<char> buffer(std::size_t(kMaxLineChars) + 4);
    QString text;
    for (;;) {
        const qint64 n = file.readLine(buffer.data(), qint64(buffer.size()));
        if (n <= 0) {
            // readLine() may return -1 at the plain end of the file as well, so only file.error()
            // tells a failed read apart.
            if (n < 0 && file.error() != QFileDevice::NoError)
                parser.fail(0, QStringLiteral("cannot read: %1").arg(file.errorString()));
            break;
        }
        // Counts bytes, line ends included; a file of exactly maxBytes still passes.
        total += n;
        if (total > maxBytes) {
            // Millions of reports fit in the usual limit; a disk image does not.
            parser.fail(parser.linesRead() + 1,
                        QStringLiteral("the file goes on beyond %1 bytes: too long for "
                                       "a scenario file")
                            .arg(maxBytes));
            break;
        }
        // Holds the characters `view` refers to, so it must not change until next() returns. The
        // parser keeps no view after that, which lets each round reuse the string.
        text = QString::fromUtf8(buffer.data(), qsizetype(n));
        QStringView view(text);
        // The last line may have no newline, so it is removed only when present.
        if (view.endsWith(QLatin1Char('\n')))
            view.chop(1);
        if (!parser.next(view))
            break;
    }
    return parser.take();
}

} // namespace sim
