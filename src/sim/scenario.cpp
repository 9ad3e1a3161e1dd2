#include "sim/scenario.h"

#include "core/protocol.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <limits>

namespace sim
{

namespace
{

constexpr int kMaxMessage = 64;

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

// Parses blank-separated pairs of hex digits ("14 00 c8" or "1400c8").
// Returns an error text, empty on success.
QString parseHex(const QString& text, std::vector<uint8_t>& out)
{
    out.clear();
    const QStringList groups =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& group : groups) {
        if (group.size() % 2 != 0)
            return QStringLiteral("'%1' is not a sequence of hex byte pairs").arg(group);
        for (int i = 0; i < group.size(); i += 2) {
            const int hi = hexDigit(group.at(i));
            const int lo = hexDigit(group.at(i + 1));
            if (hi < 0 || lo < 0)
                return QStringLiteral("'%1' is not a hex byte").arg(group.mid(i, 2));
            out.push_back(uint8_t(hi * 16 + lo));
            if (out.size() > std::size_t(kMaxMessage))
                return QStringLiteral("message longer than %1 bytes").arg(kMaxMessage);
        }
    }
    return {};
}

} // namespace

QString ScenarioError::toString() const
{
    if (line > 0)
        return QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(message);
    return QStringLiteral("%1: %2").arg(fileName, message);
}

ScenarioResult parseScenario(const QString& text, const QString& fileName)
{
    ScenarioResult result;
    bool haveFilter = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        auto fail = [&](const QString& message) {
            result.error = ScenarioError{fileName, lineNo, message};
            return result;
        };

        QString line = lines[i];
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;

        const int blank = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString directive = blank < 0 ? line : line.left(blank);
        const QString args = blank < 0 ? QString() : line.mid(blank + 1).trimmed();

        if (directive == QLatin1String("settings")) {
            if (!result.scenario.settings.empty())
                return fail(QStringLiteral("settings given a second time"));
            std::vector<uint8_t> bytes;
            const QString err = parseHex(args, bytes);
            if (!err.isEmpty())
                return fail(err);
            if (bytes.size() != core::kSettingsReportLength)
                return fail(QStringLiteral("settings needs %1 bytes, got %2")
                                .arg(core::kSettingsReportLength)
                                .arg(bytes.size()));
            if (bytes[0] != core::SettingsReport)
                return fail(QStringLiteral("settings must start with the code %1, not %2")
                                .arg(int(core::SettingsReport))
                                .arg(bytes[0]));
            result.scenario.settings = std::move(bytes);
        } else if (directive == QLatin1String("filter")) {
            if (haveFilter)
                return fail(QStringLiteral("filter given a second time"));
            bool ok = false;
            const qlonglong samples = args.toLongLong(&ok, 10);
            if (!ok || samples < 0 || samples > std::numeric_limits<int32_t>::max())
                return fail(QStringLiteral("filter needs a sample count (a whole number from 0), "
                                           "not '%1'")
                                .arg(args));
            result.scenario.filterSamples = int32_t(samples);
            haveFilter = true;
        } else if (directive == QLatin1String("report")) {
            std::vector<uint8_t> bytes;
            const QString err = parseHex(args, bytes);
            if (!err.isEmpty())
                return fail(err);
            if (bytes.empty())
                return fail(QStringLiteral("report needs 1 to %1 bytes").arg(kMaxMessage));
            result.scenario.reports.push_back(std::move(bytes));
        } else if (directive == QLatin1String("drop") || directive == QLatin1String("delay")) {
            if (result.scenario.fault.kind != ReportFault::Kind::None)
                return fail(QStringLiteral("only one drop or delay line"));
            const QStringList words =
                args.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            bool countOk = false;
            bool secondsOk = false;
            const qlonglong count = words.size() == 3 ? words[0].toLongLong(&countOk, 10) : 0;
            const double seconds = words.size() == 3 ? words[2].toDouble(&secondsOk) : 0;
            const double every = seconds * 100.0;
            if (words.size() != 3 || words[1] != QLatin1String("every") || !countOk ||
                !secondsOk || count < 1 || !(every >= 1.0) || every > 1e9 || count > every + 0.5)
                return fail(QStringLiteral("%1 needs '<reports> every <seconds>', with at least "
                                           "one report and no more than the seconds hold, not '%2'")
                                .arg(directive, args));
            result.scenario.fault.kind = directive == QLatin1String("drop")
                                             ? ReportFault::Kind::Drop
                                             : ReportFault::Kind::Delay;
            result.scenario.fault.reports = uint32_t(count);
            result.scenario.fault.every = uint32_t(every + 0.5);
        } else {
            return fail(QStringLiteral("unknown directive '%1' (expected settings, filter, report, "
                                       "drop or delay)")
                            .arg(directive));
        }
    }
    return result;
}

ScenarioResult loadScenario(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ScenarioResult result;
        result.error =
            ScenarioError{fileName, 0, QStringLiteral("cannot read: %1").arg(file.errorString())};
        return result;
    }
    return parseScenario(QString::fromUtf8(file.readAll()), fileName);
}

} // namespace sim
