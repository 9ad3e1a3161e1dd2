#include "record_mode.h"

#include "core/options_file.h"
#include "hid/hid.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/application.h"
#include "ui/form1.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace
{

const QString kMeterName = QStringLiteral("TQ-KVAR");

// The file stays open between lines and is closed as often as the window
// closes it; standard output is flushed often enough for a pipe to follow.
constexpr int kFileFlushMs = 51 * 50;
constexpr int kStreamFlushMs = 200;
// A meter that took the settings request but sent no settings gets it again.
constexpr int kSettingsRetryMs = 1000;

void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

class Recording : public QObject
{
  public:
    Recording(hid::HidController& hid, const RecordRequest& request,
              const core::RecordingChoice& choice)
        : hid_(hid), request_(request), recorder_(choice), output_(request.file)
    {
        const QString sep = QLocale().decimalPoint();
        decimalSep_ = sep.isEmpty() ? QChar(u'.') : sep.front();
        target_ = core::RecordOutput::isStandardOutput(request.file)
                      ? QStringLiteral("standard output")
                      : QDir::toNativeSeparators(request.file);
    }

    ~Recording() override { releaseDevice(); }

    // False when the output cannot be written: the run ends at once.
    bool start()
    {
        if (!output_.probe()) {
            say(QStringLiteral("Cannot write %1: %2").arg(target_, output_.errorString()));
            return false;
        }
        connect(&hid_, &hid::HidController::deviceChange, this, &Recording::rescan);

        waitTimer_.setSingleShot(true);
        connect(&waitTimer_, &QTimer::timeout, this, [this] {
            say(QStringLiteral("No meter within %1 s").arg(secondsText(request_.waitMs)));
            finish(kNoMeterStatus);
        });
        waitTimer_.start(request_.waitMs);

        durationTimer_.setSingleShot(true);
        // A coarse timer may end a long recording 5 % early.
        durationTimer_.setTimerType(Qt::PreciseTimer);
        connect(&durationTimer_, &QTimer::timeout, this, [this] { finish(0); });

        connect(&flushTimer_, &QTimer::timeout, this, [this] { flushOutput(); });
        flushTimer_.start(core::RecordOutput::isStandardOutput(request_.file) ? kStreamFlushMs
                                                                             : kFileFlushMs);

        connect(&settingsRetry_, &QTimer::timeout, this, [this] { requestSettings(); });
        return true;
    }

    // Ends the run: the lines on disk, a closing line, the loop ended.
    void finish(int status)
    {
        if (finished_)
            return;
        finished_ = true;
        waitTimer_.stop();
        durationTimer_.stop();
        flushTimer_.stop();
        settingsRetry_.stop();
        releaseDevice();
        if (!everConnected_ && status == 0)
            status = kNoMeterStatus;
        if (!output_.finish()) {
            writeError();
            status = kCannotWriteStatus;
        }
        say(QStringLiteral("%1 lines written to %2").arg(output_.linesWritten()).arg(target_));
        QCoreApplication::exit(status);
    }

  private:
    void rescan()
    {
        if (finished_)
            return;
        if (device_) {
            // The meter stays while its device node does.
            bool present = false;
            hid_.enumerate([&](const hid::DeviceInfo& info, int) {
                present = info.path == device_->info().path;
                return !present;
            });
            if (present)
                return;
            releaseDevice();
            if (recording_)
                say(QStringLiteral("Meter lost; waiting for it"));
            lost_ = true;
        }
        // Claim the first meter that can be opened for reading and writing.
        std::vector<QString> refused;
        hid_.enumerate([&](const hid::DeviceInfo& info, int index) {
            if (info.product != kMeterName)
                return true;
            std::unique_ptr<hid::HidDevice> device = hid_.checkOutByIndex(index);
            if (!device)
                return true;
            if (!device->isReadWrite()) {
                refused.push_back(info.path);
                return true;
            }
            device_ = std::move(device);
            return false;
        });
        if (!device_) {
            for (const QString& path : refused)
                if (path != refusedPath_) {
                    refusedPath_ = path;
                    say(QStringLiteral("Meter at %1 cannot be opened for reading and writing "
                                       "(see tqrx4-pc --list-devices and the udev rule)")
                            .arg(path));
                }
            return;
        }
        device_->setDataEvent(
            [this](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size) {
                onReport(data, size);
            });
        requestSettings();
        settingsRetry_.start(kSettingsRetryMs);
    }

    void requestSettings()
    {
        if (!device_)
            return;
        // One output report: ID 1, the request, zeros to the report length.
        const int length = device_->outputReportLength();
        if (length < 2)
            return;
        std::vector<uint8_t> report(std::size_t(length), 0);
        report[0] = 1;
        report[1] = core::SettingsRequest;
        device_->writeReport(report.data(), report.size());
    }

    void onReport(const uint8_t* data, uint16_t size)
    {
        if (finished_)
            return;
        QDate date;
        QTime time;
        clock_.now(date, time);
        bool due = false;
        const auto kind = recorder_.handle(data, size, date, time, decimalSep_, line_, due);
        if (kind == core::ReportRecorder::Report::Settings)
            onSettings();
        if (!due)
            return;
        if (!output_.write(line_)) {
            writeError();
            // A reader that went away takes no more lines.
            if (core::RecordOutput::isStandardOutput(request_.file))
                finish(kCannotWriteStatus);
        } else {
            writeErrorShown_ = false;
        }
    }

    void onSettings()
    {
        settingsRetry_.stop();
        const bool back = lost_;
        lost_ = false;
        if (recording_) {
            if (back)
                say(QStringLiteral("Meter back"));
            return;
        }
        recording_ = true;
        everConnected_ = true;
        waitTimer_.stop();
        say(QStringLiteral("Meter connected (firmware %1); recording to %2")
                .arg(firmwareText(), target_));
        if (request_.durationMs >= 0)
            durationTimer_.start(int(std::min<qint64>(request_.durationMs, INT_MAX)));
    }

    QString firmwareText() const
    {
        // The firmware byte of the settings report, in hundredths.
        return QString::number(double(recorder_.firmwareVersion()), 'f', 2);
    }

    void flushOutput()
    {
        if (!output_.flush())
            writeError();
        // A reader that went away takes no more lines.
        if (writeErrorShown_ && core::RecordOutput::isStandardOutput(request_.file))
            finish(kCannotWriteStatus);
    }

    // Once per failure spell, not once per line.
    void writeError()
    {
        if (writeErrorShown_)
            return;
        writeErrorShown_ = true;
        QString why = output_.errorString();
        if (why.isEmpty())
            why = QStringLiteral("the output was refused");
        say(QStringLiteral("Cannot write %1: %2").arg(target_, why));
    }

    void releaseDevice()
    {
        settingsRetry_.stop();
        if (device_)
            device_->setDataEvent({});
        device_.reset();
    }

    hid::HidController& hid_;
    RecordRequest request_;
    core::ReportRecorder recorder_;
    core::RecordOutput output_;
    core::LocalClock clock_;
    QString target_;
    QChar decimalSep_;
    QString line_;
    std::unique_ptr<hid::HidDevice> device_;
    QString refusedPath_;
    QTimer waitTimer_, durationTimer_, flushTimer_, settingsRetry_;
    bool recording_ = false;
    bool everConnected_ = false;
    bool lost_ = false;
    bool finished_ = false;
    bool writeErrorShown_ = false;
};

} // namespace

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
               QStringLiteral("With --record: seconds to record, from the meter's settings on."),
               QStringLiteral("SECONDS")),
      columns(QStringLiteral("columns"),
              QStringLiteral("With --record: columns to write, e.g. date,time,no,torque,"
                             "position,speed, or none (default: the options file's)."),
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
        if (!ok || !(s >= 0) || s > 1e9)
            return QStringLiteral("--%1: not a number of seconds: %2")
                .arg(o.names().first(), parser.value(o));
        ms = qint64(s * 1000.0 + 0.5);
        return std::nullopt;
    };
    if (parser.isSet(wait)) {
        qint64 ms = 0;
        if (auto e = seconds(wait, ms))
            return e;
        r.waitMs = int(std::min<qint64>(ms, INT_MAX));
    }
    if (parser.isSet(duration)) {
        if (auto e = seconds(duration, r.durationMs))
            return e;
    }
    if (parser.isSet(columns)) {
        core::MeasurementColumns c;
        QString bad;
        if (!core::parseColumns(parser.value(columns), c, &bad))
            return QStringLiteral("--columns: unknown column \"%1\" (date, time, no, torque, "
                                  "position, speed or none)")
                .arg(bad);
        r.columns = c;
    }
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

int runRecordMode(int& argc, char** argv, const RecordRequest& request, bool simulate,
                  const std::optional<sim::Scenario>& scenario, const SignalHook& installSignals)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ui::Application::Title));
#ifdef Q_OS_UNIX
    // A reader of standard output that goes away ends the run through a
    // failed write (status 4, lines counted), not by the signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // The columns and period the acquisition page would use, unless named.
    core::RecordingChoice choice = core::readRecordingChoice(
        core::IniFile(TForm1::standardConfigPath()));
    if (request.columns)
        choice.columns = *request.columns;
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

    int status = 0;
    {
        Recording recording(*hid, request, choice);
        if (!recording.start()) {
            status = kCannotWriteStatus;
        } else {
            const std::shared_ptr<void> termination =
                installSignals([&recording] { recording.finish(0); });
            status = app.exec();
        }
    }
    if (meter)
        meter->stop();
    return status;
}
