/*
 * Turns the command-line options of an analysis into a checked request and carries it out without
 * a window. AnalyzeOptions owns the option objects; addTo has to register them with the parser
 * before the command line is parsed and read queries it. runAnalyzeMode then takes the request
 * through layout guess, units, loading and analysis to a single report. A problem that stops the
 * run is told on standard error and sets the exit status.
 */
#include "analyze_mode.h"

#include "core/analysis/cycle_report.h"
#include "core/analysis/recording_reader.h"
#include "core/files/file_open.h"
#include "core/files/file_replace.h"
#include "core/files/options_file.h"
#include "core/files/printable.h"
#include "core/files/recorder.h"
#include "core/meter/format.h"
#include "record_mode.h"
#include "ui/main/application.h"
#include "ui/main/form1.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <type_traits>

namespace
{

// Names in messages (the file's, the options file's values) may hold a
// terminal's escape sequences: they reach the terminal escaped.
using core::sayOnStandardError;

// Indexed by channel number: read stores the matching index as the rule's channel, so "speed"
// gives 2. The order must match the core's channel numbers, and there must be a name for each
// index below core::kChannelCount.
const char* const kChannelNames[] = {"torque", "position", "speed", "power"};

QCommandLineOption withAnalyze(const char* name, const char* text, const char* value)
{
    return QCommandLineOption(QString::fromLatin1(name),
                              QStringLiteral("With --analyze: ") + QString::fromUtf8(text),
                              QString::fromLatin1(value));
}

} // namespace

// The defaults named in the help texts are only text. No option here is given a default value, so
// one left out reads as unset and the request's field keeps its initial value.
AnalyzeOptions::AnalyzeOptions()
    : analyze(QStringLiteral("analyze"),
              QStringLiteral("Writes the statistics of the measurement file FILE and, with "
                             "--start-level and --stop-level, its cycle table with limits and "
                             "pass/fail counts; no window. Exit status 1 when a cycle failed."),
              QStringLiteral("FILE")),
      output(withAnalyze("output", "the report's file (default \"-\": standard output).", "FILE")),
      channel(withAnalyze("cycle-channel", "torque, position, speed or power (default torque).",
                          "NAME")),
      startLevel(withAnalyze("start-level", "a cycle starts at this value.", "VALUE")),
      stopLevel(withAnalyze("stop-level", "a cycle ends at this value.", "VALUE")),
      minDuration(
          withAnalyze("min-duration", "shorter cycles are left out (default 0).", "SECONDS")),
      limit(withAnalyze("limit",
                        "limits of a column of the cycle table, e.g. peak-torque=10:20 or "
                        "angle=:90; repeatable.",
                        "COLUMN=LOWER:UPPER")),
      torqueUnit(withAnalyze("torque-unit", "Nm or Ncm (default: the options file's).", "UNIT")),
      positionUnit(withAnalyze("position-unit",
                               "counts, revol or deg (default: the options "
                               "file's).",
                               "UNIT")),
      speedUnit(withAnalyze("speed-unit",
                            "sec, min or hour: speed is position units per it "
                            "(default: the options file's).",
                            "UNIT")),
      countsPerRevol(withAnalyze("counts-per-revol",
                                 "encoder counts per revolution, for power "
                                 "with positions in counts.",
                                 "N")),
      powerUnit(withAnalyze("power-unit", "W or kW (default: the options file's).", "UNIT"))
{
}

void AnalyzeOptions::addTo(QCommandLineParser& parser) const
{
    // The list holds pointers, so the options are not copied into it. A new option has to be
    // entered here, or the parser rejects it as unknown, and in read's own list as well.
    for (const QCommandLineOption* o :
         {&analyze, &output, &channel, &startLevel, &stopLevel, &minDuration, &limit, &torqueUnit,
          &positionUnit, &speedUnit, &countsPerRevol, &powerUnit})
        parser.addOption(*o);
}

// The first wrong value ends the reading, so one error is told at a time. An empty result means
// "no error", not "there is a request": the caller has to look at out, which is assigned only
// after the last check and otherwise keeps what it held.
std::optional<QString> AnalyzeOptions::read(const QCommandLineParser& parser,
                                            const QCommandLineOption& columns,
                                            std::optional<AnalyzeRequest>& out) const
{
    // The options that mean nothing without --analyze. The columns option is not among them
    // because a recording uses it too.
    const QCommandLineOption* own[] = {&output,      &channel,        &startLevel, &stopLevel,
                                       &minDuration, &limit,          &torqueUnit, &positionUnit,
                                       &speedUnit,   &countsPerRevol, &powerUnit};
    if (!parser.isSet(analyze)) {
        for (const QCommandLineOption* o : own)
            if (parser.isSet(*o))
                return QStringLiteral("--%1 needs --analyze").arg(o->names().first());
        return std::nullopt;
    }
    AnalyzeRequest r;
    r.file = parser.value(analyze);
    // The option can be set and still be empty, as in --analyze= with nothing after it.
    if (r.file.isEmpty())
        return QStringLiteral("--analyze needs a file name");
    r.output = parser.value(output);
    // Writes v only when the text parses. The decimal point is passed as a fixed character, not
    // taken from the locale, so a script's call does not depend on the machine's regional
    // settings.
    auto number = [&](const QCommandLineOption& o, double& v) -> std::optional<QString> {
        const std::optional<double> n =
            core::parseTypedNumber(parser.value(o), QLatin1Char('.'), QChar());
        if (!n)
            return QStringLiteral("--%1: not a number: %2").arg(o.names().first(), parser.value(o));
        v = *n;
        return std::nullopt;
    };
    if (auto e = readColumnsOption(parser, columns, r.columns))
        return e;
    if (parser.isSet(channel)) {
        const QString name = parser.value(channel).trimmed().toLower();
        // Marks "no match yet". Without it an unknown name would silently keep the rule's initial
        // channel.
        r.rule.channel = -1;
        for (int i = 0; i < core::kChannelCount; ++i)
            if (name == QLatin1String(kChannelNames[i]))
                r.rule.channel = i;
        if (r.rule.channel < 0)
            return QStringLiteral("--cycle-channel: \"%1\" is none of torque, position, speed, "
                                  "power")
                .arg(parser.value(channel));
    }
    // Refuses one level without the other. After this test both are set or neither is, so asking
    // for the start level alone decides whether cycles are wanted.
    if (parser.isSet(startLevel) != parser.isSet(stopLevel))
        return QStringLiteral("--start-level and --stop-level go together");
    r.cycles = parser.isSet(startLevel);
    if (r.cycles) {
        if (auto e = number(startLevel, r.rule.startLevel))
            return e;
        if (auto e = number(stopLevel, r.rule.stopLevel))
            return e;
    }
    if (parser.isSet(minDuration)) {
        if (auto e = number(minDuration, r.rule.minDuration))
            return e;
        // Written as a negation so that NaN, for which every comparison is false, is refused too;
        // 0 passes.
        if (!(r.rule.minDuration >= 0))
            return QStringLiteral("--min-duration: not a number of seconds: %1")
                .arg(parser.value(minDuration));
    }
    // Each --limit adds an entry in command-line order, also a second one for the same column.
    for (const QString& text : parser.values(limit)) {
        core::CycleLimit l;
        const QString error = core::parseCycleLimit(text, l);
        if (!error.isEmpty())
            return QStringLiteral("--limit: %1").arg(error);
        r.limits.push_back(l);
    }
    // Comes after the values have been parsed, so a malformed --limit is reported as such even
    // when the levels are missing too.
    if (!r.cycles && (parser.isSet(channel) || parser.isSet(minDuration) || !r.limits.empty()))
        return QStringLiteral("cycle options need --start-level and --stop-level");
    // Generic because each unit field is an optional of another type. An option not given leaves
    // its field empty, which requestedUnits takes as "keep the stored unit".
    auto unit = [&](const QCommandLineOption& o, auto& field,
                    const char* names) -> std::optional<QString> {
        if (!parser.isSet(o))
            return std::nullopt;
        // The field is a reference, so its type must be stripped of that before value_type can be
        // named. u has no value until parseUnit succeeds and is not read before.
        typename std::remove_reference_t<decltype(field)>::value_type u;
        if (!core::parseUnit(parser.value(o), u))
            return QStringLiteral("--%1: \"%2\" is none of %3")
                .arg(o.names().first(), parser.value(o), QLatin1String(names));
        field = u;
        return std::nullopt;
    };
    if (auto e = unit(torqueUnit, r.torqueUnit, "Nm, Ncm"))
        return e;
    if (auto e = unit(positionUnit, r.positionUnit, "counts, revol, deg"))
        return e;
    if (auto e = unit(speedUnit, r.speedUnit, "sec, min, hour"))
        return e;
    if (auto e = unit(powerUnit, r.powerUnit, "W, kW"))
        return e;
    if (parser.isSet(countsPerRevol)) {
        const std::optional<int32_t> n = core::parseWholeNumber(parser.value(countsPerRevol));
        if (!n || *n <= 0)
            return QStringLiteral("--counts-per-revol: not a positive whole number: %1")
                .arg(parser.value(countsPerRevol));
        r.countsPerRevol = *n;
    }
    out = r;
    return std::nullopt;
}

core::ChannelUnits requestedUnits(const AnalyzeRequest& r, const core::ChannelUnits& stored)
{
    // Starts from the stored units and overrides field by field: with Nm and deg stored,
    // --torque-unit Ncm alone gives Ncm and deg.
    core::ChannelUnits u = stored;
    u.torque = r.torqueUnit.value_or(u.torque);
    u.position = r.positionUnit.value_or(u.position);
    u.speed = r.speedUnit.value_or(u.speed);
    u.countsPerRevol = r.countsPerRevol.value_or(u.countsPerRevol);
    u.power = r.powerUnit.value_or(u.power);
    return u;
}

int runAnalyzeMode(int& argc, char** argv, const AnalyzeRequest& request)
{
    // Qt keeps a reference to argc, hence the int& parameter: the caller's variable has to outlive
    // app.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ui::Application::Title));
    auto fail = [](const QString& text, int status) {
        sayOnStandardError(text);
        return status;
    };

    // Refused before the analysis, which may take a while.
    const bool toStandardOutput = request.output.isEmpty() || request.output == QLatin1String("-");
    if (!toStandardOutput) {
        QString why;
        // The recording itself is ruled out first, since replacing it with the report would lose
        // the measurement. That branch does not call replaceable, so the comma expression sets the
        // reason and yields false.
        const bool writable = core::sameFile(request.file, request.output)
                                  ? (why = QStringLiteral("it is the recording to analyse"), false)
                                  : core::replaceable(request.output, &why);
        // Compares the whole text, so the hint has to be appended after this test and not before.
        if (why == core::notAFileText())
            why += QStringLiteral(" (--output - writes to standard output)");
        if (!writable)
            return fail(QStringLiteral("Cannot write %1: %2").arg(request.output, why),
                        kCannotWriteStatus);
    }

    // Needed even when --columns is given: the file's kind is checked and its decimal separator is
    // taken from the guess either way.
    const core::LayoutGuess guess = core::guessLayoutOfFile(request.file);
    if (guess.kind != core::LayoutGuess::Kind::Measurement)
        return fail(QStringLiteral("%1: %2").arg(request.file, guess.message), kCannotReadStatus);
    core::AnalysisSetup setup;
    setup.columns = request.columns.value_or(guess.columns);
    if (!request.columns && guess.ambiguous)
        sayOnStandardError(QStringLiteral("%1: the first lines would read with other columns too; "
                                          "read with %2 (name them with --columns).")
                               .arg(request.file, core::columnsText(setup.columns)));
    QStringList notUnderstood;
    setup.units =
        requestedUnits(request, core::readChannelUnits(core::IniFile(TForm1::standardConfigPath()),
                                                       &notUnderstood));
    // Only told, not fatal: the analysis goes on with the units that were read.
    for (const QString& line : notUnderstood)
        sayOnStandardError(line);
    setup.cycles = request.cycles;
    setup.rule = request.rule;
    setup.limits = request.limits;
    if (guess.decimalSep)
        setup.decimalSep = QLatin1Char(guess.decimalSep);
    // Depends on both units and columns, so it has to follow their settling above. A factor that
    // is not ok stops the run only when cycles are cut on the power channel; otherwise it is
    // handed on to analyse as it is.
    const core::PowerFactor power = core::powerFactor(setup.units, setup.columns);
    if (setup.cycles && setup.rule.channel == core::kPowerChannel && !power.ok())
        return fail(QStringLiteral("--cycle-channel power: %1").arg(power.reason), kUsageStatus);

    core::LoadOptions loadOptions;
    if (!request.columns)
        loadOptions.order = guess.order; // the order the file's first line names them in
    const core::LoadResult loaded =
        core::RecordingLoader::load(request.file, setup.columns, loadOptions);
    if (!loaded.recording)
        return fail(QStringLiteral("%1: %2").arg(request.file, loaded.error), kCannotReadStatus);
    // Skipped lines do not change the exit status; a script learns of them only from standard
    // error.
    if (loaded.malformed > 0)
        sayOnStandardError(QStringLiteral("%1: %2 malformed line(s) skipped, the first at line %3.")
                               .arg(request.file, QString::number(loaded.malformed),
                                    QString::number(loaded.firstMalformedLine)));

    // Refers into loaded, which has to stay alive until the report is built.
    const core::Recording& r = *loaded.recording;
    core::AnalysisResult result = core::analyse(r, setup.rule, power);
    // analyse gets the rule even when no levels were given. Whatever cycles it finds with the
    // initial levels are dropped here, before the report and the final count could use them.
    if (!setup.cycles)
        result.cycles.clear();
    const QByteArray report = core::analysisReport(r, setup, result).toUtf8();

    if (toStandardOutput) {
        // A short write and a failed flush both count as failure: buffered bytes may meet a full
        // disk or a closed pipe only when flushed.
        if (std::fwrite(report.constData(), 1, std::size_t(report.size()), stdout) !=
                std::size_t(report.size()) ||
            std::fflush(stdout) != 0)
            return fail(QStringLiteral("Cannot write the report to standard output."),
                        kCannotWriteStatus);
    } else {
        QString error;
        // Can fail although the path passed the early check, since the file system may have
        // changed during the analysis.
        if (!core::replaceFile(request.output, report, &error))
            return fail(QStringLiteral("Cannot write %1: %2").arg(request.output, error),
                        kCannotWriteStatus);
    }
    // Reached only once the report is written, so a script that gets kCycleFailedStatus has the
    // complete report. The status is no count: 1 failed cycle and 5 failed cycles give the same
    // value.
    return core::countResults(result.cycles, setup.limits).failed > 0 ? kCycleFailedStatus : 0;
}
