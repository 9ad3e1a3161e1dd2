/*
 * Reads the recorder's options and runs a recording without a window. RecordOptions::read() turns
 * them into a RecordRequest, whose publish part it leaves for the caller to fill. runRecordMode()
 * joins the request with the options file's choice, sets up a simulated or a system controller and
 * an optional publisher, and runs the event loop until the RecordingSession ends it. Then the
 * parts are shut down in order: session, simulated meter, publisher, whose last counts can still
 * change the exit status.
 */
#include "record_mode.h"
#include "publish_mode.h"
#include "recording_session.h"

#include "core/files/options_file.h"
#include "hid/hid.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/main/application.h"
#include "ui/main/form1.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

// The defaults named in the help are not given to the parser. They come from RecordRequest's
// initial values or the options file, so a new default has to be changed in both places.
RecordOptions::RecordOptions()
    : record(QStringLiteral("record"),
             QStringLiteral("Records the meter without a window or display, appending "
                            "measurement lines to FILE (\"-\": standard output) until "
                            "--duration ends or SIGINT, SIGTERM or SIGHUP."),
             QStringLiteral("FILE")),
      wait(QStringLiteral("wait"),
           QStringLiteral("With --record: seconds to wait for the meter (default 10)."),
           QStringLiteral("SECONDS")),
      duration(QStringLiteral("duration"),
               QStringLiteral("With --record: seconds to record, from the meter's settings on "
                              "(0: no line, only whether the meter answers)."),
               QStringLiteral("SECONDS")),
      columns(QStringLiteral("columns"),
              QStringLiteral("With --record: columns to write, e.g. date,time,no,torque,"
                             "position,speed, or none (default: the options file's). With "
                             "--analyze: the file's columns (default: as its lines show)."),
              QStringLiteral("LIST")),
      period(QStringLiteral("period"),
             QStringLiteral("With --record: \"100 / sec\" ... \"1 / min\" or trigger "
                            "(default: the options file's)."),
             QStringLiteral("PERIOD"))
{
}

void RecordOptions::addTo(QCommandLineParser& parser) const
{
    for (const QCommandLineOption* o : {&record, &wait, &duration, &columns, &period})
        parser.addOption(*o);
}

std::optional<QString> RecordOptions::read(const QCommandLineParser& parser,
                                           std::optional<RecordRequest>& out) const
{
    if (!parser.isSet(record)) {
        // The first one set in this order is named: --period with --wait reports --wait. --columns
        // is refused here too, so an --analyze run that uses it needs readColumnsOption() instead
        // of this method.
        for (const QCommandLineOption* o : {&wait, &duration, &columns, &period})
            if (parser.isSet(*o))
                return QStringLiteral("--%1 needs --record").arg(o->names().first());
        return std::nullopt;
    }
    RecordRequest r;
    r.file = parser.value(record);
    if (r.file.isEmpty())
        return QStringLiteral("--record needs a file name (\"-\" for standard output)");
    auto seconds = [&](const QCommandLineOption& o, qint64& ms) -> std::optional<QString> {
        bool ok = false;
        const double s = parser.value(o).toDouble(&ok);
        // !(s >= 0) also refuses NaN, for which s < 0 would be false. The upper bound refuses
        // infinity and keeps the milliseconds, at most 1e12, well within qint64.
        if (!ok || !(s >= 0) || s > 1e9)
            return QStringLiteral("--%1: not a number of seconds: %2")
                .arg(o.names().first(), parser.value(o));
        // Rounds to the nearest millisecond: 0.25 gives 250, 0.0006 gives 1 and 0.0004 gives 0.
        ms = qint64(s * 1000.0 + 0.5);
        return std::nullopt;
    };
    if (parser.isSet(wait)) {
        if (auto e = seconds(wait, r.waitMs))
            return e;
    }
    // Without the option durationMs stays -1 and the session starts no duration timer; an explicit
    // 0 starts one that ends the run right after the meter's settings arrive.
    if (parser.isSet(duration)) {
        if (auto e = seconds(duration, r.durationMs))
            return e;
    }
    if (auto e = readColumnsOption(parser, columns, r.columns))
        return e;
    if (parser.isSet(period)) {
        core::RecordingChoice c;
        if (!core::parsePeriod(parser.value(period), c))
            return QStringLiteral("--period: \"%1\" is none of \"100 / sec\", \"50 / sec\", "
                                  "\"10 / sec\", \"1 / sec\", \"10 / min\", \"1 / min\", trigger")
                .arg(parser.value(period));
        r.period = c;
    }
    out = r;
    return std::nullopt;
}

std::optional<QString> readColumnsOption(const QCommandLineParser& parser,
                                         const QCommandLineOption& option,
                                         std::optional<core::MeasurementColumns>& out)
{
    if (!parser.isSet(option))
        return std::nullopt;
    core::MeasurementColumns c;
    QString bad;
    if (!core::parseColumns(parser.value(option), c, &bad))
        return QStringLiteral("--columns: unknown column \"%1\" (date, time, no, torque, "
                              "position, speed or none)")
            .arg(bad);
    out = c;
    return std::nullopt;
}

int runRecordMode(int& argc, char** argv, const RecordRequest& request, bool simulate,
                  const std::optional<sim::Scenario>& scenario, const SignalHook& installSignals)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ui::Application::Title));
#ifdef Q_OS_UNIX
    // A reader of standard output or error that goes away ends the run
    // through a failed write (status 4, lines counted), not by the signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // The columns and period the acquisition page would use, unless named.
    core::RecordingChoice choice =
        core::readRecordingChoice(core::IniFile(TForm1::standardConfigPath()));
    if (request.columns)
        choice.columns = *request.columns;
    // Only the two period members are copied: the columns in request.period were never read from
    // the command line, and taking them would undo the choice just made.
    if (request.period) {
        choice.pcMode = request.period->pcMode;
        choice.periodIndex = request.period->periodIndex;
    }

    // The simulated devices outlive the controller, which outlives the recording.
    std::unique_ptr<hid::SimBus> bus;
    std::unique_ptr<sim::Meter> meter;
    std::unique_ptr<hid::HidController> hid;
    if (simulate) {
        bus = std::make_unique<hid::SimBus>();
        meter = std::make_unique<sim::Meter>(*bus);
        if (scenario)
            meter->setScenario(*scenario);
        meter->plug();
        meter->start();
        hid = hid::createSimController(*bus);
    } else {
        hid = hid::createSystemController();
    }

    // Publishing goes on beside the file, on a thread of its own.
    std::unique_ptr<core::Publisher> publisher;
    // Declared after the publisher it refers to, so it is destroyed first.
    std::unique_ptr<PublishLog> publishLog;
    if (request.publish) {
        QString error;
        publisher = startPublisher(TForm1::standardConfigPath(), *request.publish, &error);
        if (!publisher) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            // This return skips the stop further down, so the simulated meter is stopped here.
            if (meter)
                meter->stop();
            return 2;
        }
        publishLog = std::make_unique<PublishLog>(*publisher, [](const QString& text) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
            std::fflush(stderr);
        });
    }

    // The inner block ends the session, which releases its device, before the meter and the
    // publisher are stopped. The signal handling, declared last in it, goes before the session it
    // calls.
    int status = 0;
    {
        RecordingSession session(*hid, request, choice);
        // Null when nothing is published; the session checks it before passing on the meter's
        // settings. Set before start() so that the first settings are not missed.
        session.setPublisher(publisher.get());
        // Before the start, which may wait for a program to read a pipe.
        const std::shared_ptr<void> termination = installSignals([&session] { session.stop(); });
        // start() is also true while a pipe still has no reader, since that wait runs in the loop.
        // The session ends the loop with the recording's status; when start() fails, the loop
        // never runs.
        status = session.start() ? app.exec() : kCannotWriteStatus;
    }
    if (meter)
        meter->stop();
    if (publisher) {
        // A few seconds for the broker to take the last lines; what it does
        // not take stays in the spool for the next start.
        publisher->stop(5000);
        const core::Publisher::Status s = publisher->status();
        std::fprintf(
            stderr, "%s\n",
            qPrintable(QStringLiteral("%1 lines published to %2; %3 left in the spool %4")
                           .arg(QString::number(s.delivered),
                                publisher->config().login.address.text(),
                                QString::number(s.spooled), publisher->config().spoolPath)));
        // unkept alone adds this line but leaves the status. With 3 lines left in the spool a
        // status of 0 becomes kNotPublishedStatus, while kNoMeterStatus stays.
        if (s.spooled > 0 || s.givenUp > 0 || s.unkept > 0)
            std::fprintf(stderr, "%s\n",
                         qPrintable(QStringLiteral("Publishing at the end: %1")
                                        .arg(core::Publisher::statusText(s))));
        // The recording's own failure says more; a recording that succeeded
        // still tells a script that its lines did not all go out.
        if (status == 0 && (s.spooled > 0 || s.givenUp > 0))
            status = kNotPublishedStatus;
    }
    return status;
}
