#include "recording_session.h"

#include "core/files/printable.h"
#include "core/log/log.h"
#include "core/meter/protocol.h"
#include "core/meter/settings_file.h"
#include "core/publish/payload.h"
#include "core/publish/publisher.h"
#include "hid/device_list.h"
#include "hid/device_output.h"
#include "hid/hid.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include <chrono>

#include <vector>

namespace
{

const QString kMeterName = QStringLiteral("TQ-KVAR");

// The file stays open between lines and is closed as often as the window
// closes it; a stream is flushed often enough for its reader to follow, and
// one that refuses is noticed at once.
constexpr int kFileFlushMs = 51 * 50;
constexpr int kStreamFlushMs = 200;
// A meter that took the settings request but sent no settings gets it again.
constexpr int kSettingsRetryMs = 1000;
// How often the end looks whether the reader of standard output took the rest.
constexpr int kDrainPollMs = 50;
constexpr int kDrainTicksBeforeSaying = 20;
// How often a pipe that no program reads yet is tried again.
constexpr int kReaderPollMs = 100;

QString secondsText(qint64 ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

int64_t steadyMs(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Now, on the steady clock of the reports' read times.
int64_t steadyNowMs()
{
    return steadyMs(std::chrono::steady_clock::now());
}

// When the report being handled was read from the meter.
int64_t arrivalMs()
{
    const auto read = hid::currentReportReadTime();
    return read ? steadyMs(*read) : steadyNowMs();
}

} // namespace

RecordingSession::RecordingSession(hid::HidController& hid, const RecordRequest& request,
                                   const core::RecordingChoice& choice, int standardOutput)
    // File names and device paths may hold a terminal's escape sequences:
    // they reach the terminal escaped.
    : say_(&core::sayOnStandardError), hid_(hid), request_(request),
      output_(request.file, standardOutput), binding_({kMeterName, false, true})
{
    const QString sep = QLocale().decimalPoint();
    session_.setDecimalSeparator(sep.isEmpty() ? QChar(u'.') : sep.front());
    core::AcquisitionSetup setup;
    setup.active = true;
    setup.pcMode = choice.pcMode;
    setup.periodIndex = choice.periodIndex;
    setup.columns = choice.columns;
    session_.setAcquisition(setup);
    session_.setLineSink(this);
    // Without a page to take them from, the decimals come from the meter first.
    session_.setLinesWaitForSettings(true);
    target_ = core::RecordOutput::isStandardOutput(request.file)
                  ? QStringLiteral("standard output")
                  : QDir::toNativeSeparators(request.file);
}

RecordingSession::~RecordingSession()
{
    releaseDevice();
}

bool RecordingSession::start()
{
    if (!output_.probe()) {
        say_(QStringLiteral("Cannot write %1: %2").arg(target_, output_.errorString()));
        return false;
    }
    if (output_.waitingForReader()) {
        say_(QStringLiteral("Waiting for a program to read %1 (SIGINT or SIGTERM ends the wait)")
                 .arg(target_));
        connect(&readerPoll_, &QTimer::timeout, this, &RecordingSession::pollReader);
        readerPoll_.start(kReaderPollMs);
        return true;
    }
    begin();
    return true;
}

void RecordingSession::pollReader()
{
    const bool ok = output_.probe();
    if (ok && output_.waitingForReader())
        return;
    readerPoll_.stop();
    if (!ok) {
        say_(QStringLiteral("Cannot write %1: %2").arg(target_, output_.errorString()));
        finish(kCannotWriteStatus);
        return;
    }
    begin();
    // The controller's first notice went by while the pipe was waited for.
    rescan();
}

void RecordingSession::begin()
{
    qCInfo(core::lcFiles, "Recording to %s once a meter answers (waiting up to %s s)",
           qUtf8Printable(target_), qUtf8Printable(secondsText(request_.waitMs)));
    connect(&hid_, &hid::HidController::deviceChange, this, &RecordingSession::rescan);

    connect(&waitTimer_, &core::DeadlineTimer::timeout, this, &RecordingSession::onWaitEnded);
    waitTimer_.start(request_.waitMs);

    connect(&durationTimer_, &core::DeadlineTimer::timeout, this, [this] { finish(0); });
    connect(&flushTimer_, &QTimer::timeout, this, &RecordingSession::flushOutput);
    flushTimer_.start(output_.streams() ? kStreamFlushMs : kFileFlushMs);
    connect(&settingsRetry_, &QTimer::timeout, this, &RecordingSession::requestSettings);
    connect(&drainTimer_, &QTimer::timeout, this, &RecordingSession::waitForReader);
}

void RecordingSession::rescan()
{
    if (ending_)
        return;
    hid::DeviceBinding::Result found;
    try {
        found = binding_.rescan(hid_, [this](hid::HidDevice& device) {
            if (&device != device_)
                return;
            device_ = nullptr;
            session_.setOutput(nullptr);
            settingsRetry_.stop();
            qCInfo(core::lcMeter, "Meter at %s lost; waiting for it",
                   core::logPath(device.info().path).constData());
            if (recording_)
                say_(QStringLiteral("Meter lost; waiting for it"));
            lost_ = true;
        });
    } catch (...) {
        // A failing rescan ends quietly; the next change starts afresh.
        return;
    }
    hid::HidDevice* meter = found.device;
    if (!meter || meter == device_)
        return;
    if (!hid::usable(meter)) {
        if (meter->info().path != refusedPath_) {
            refusedPath_ = meter->info().path;
            say_(QStringLiteral("Meter at %1 cannot be opened for reading and writing "
                                "(see tqrx4-pc --list-devices and the udev rule)")
                     .arg(refusedPath_));
        }
        return;
    }
    device_ = meter;
    session_.setOutput(std::make_unique<hid::DeviceOutput>(*meter));
    device_->setDataEvent([this](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size) {
        onReport(data, size);
    });
    requestSettings();
    settingsRetry_.start(kSettingsRetryMs);
}

void RecordingSession::requestSettings()
{
    if (!device_)
        return;
    // Not sent (no answer): the retry asks again.
    const uint8_t request = core::SettingsRequest;
    (void)session_.send(&request, 1);
}

void RecordingSession::onReport(const uint8_t* data, uint16_t size)
{
    if (ending_)
        return;
    // No line once the duration is over and its end on its way.
    if (durationTimer_.expired()) {
        core::AcquisitionSetup setup = session_.acquisition();
        if (setup.active) {
            setup.active = false;
            session_.setAcquisition(setup);
        }
    }
    const core::ReportOutcome outcome = session_.handleReport(data, size);
    if (outcome.code == core::SettingsReport && outcome.decoded)
        onSettings();
    // Every measurement report of the recording, whichever connection.
    if (outcome.code == core::MeasurementReport && outcome.decoded)
        gaps_.report(arrivalMs());
    if (!outcome.lineDue)
        return;
    if (outcome.lineWritten) {
        writeErrorShown_ = false;
        return;
    }
    writeError();
    // A stream that refused (a reader gone, a device) takes no more lines; a
    // file on a disk holds them until the disk takes them again.
    if (output_.streams() && output_.failing())
        finish(kCannotWriteStatus);
}

bool RecordingSession::writeLine(const QString& line)
{
    return output_.write(line);
}

void RecordingSession::onSettings()
{
    if (publisher_)
        publisher_->setMeter(
            core::settingsFileText(session_.settings(), session_.firmwareVersion(), QDateTime()));
    settingsRetry_.stop();
    const bool back = lost_;
    lost_ = false;
    if (recording_) {
        if (back) {
            qCInfo(core::lcMeter, "Meter back (firmware %s)", qUtf8Printable(firmwareText()));
            say_(QStringLiteral("Meter back"));
        }
        return;
    }
    recording_ = true;
    everConnected_ = true;
    gaps_.start(steadyNowMs(), QDateTime::currentDateTime());
    waitTimer_.stop();
    qCInfo(core::lcMeter, "Meter connected (firmware %s); recording to %s",
           qUtf8Printable(firmwareText()), qUtf8Printable(target_));
    say_(QStringLiteral("Meter connected (firmware %1); recording to %2")
             .arg(firmwareText(), target_));
    // 0 records nothing: the run shows that the meter answers and the file
    // can be written.
    if (request_.durationMs >= 0)
        durationTimer_.start(request_.durationMs);
}

void RecordingSession::onWaitEnded()
{
    qCInfo(core::lcMeter, "No meter answered within %s s",
           qUtf8Printable(secondsText(request_.waitMs)));
    if (device_)
        say_(QStringLiteral("Meter at %1 did not answer its settings request within %2 s")
                 .arg(device_->info().path, secondsText(request_.waitMs)));
    else
        say_(QStringLiteral("No meter within %1 s").arg(secondsText(request_.waitMs)));
    finish(kNoMeterStatus);
}

QString RecordingSession::firmwareText() const
{
    // The firmware byte of the settings report, in hundredths.
    return QString::number(double(session_.firmwareVersion()), 'f', 2);
}

void RecordingSession::flushOutput()
{
    if (output_.flush())
        return;
    writeError();
    if (output_.streams())
        finish(kCannotWriteStatus);
}

void RecordingSession::finish(int status)
{
    if (finished_)
        return;
    if (ending_) {
        // Asked again while the reader of standard output is waited for.
        output_.giveUp();
        return;
    }
    ending_ = true;
    if (readerPoll_.isActive()) {
        // A signal before any program opened the pipe: nothing was recorded.
        readerPoll_.stop();
        say_(QStringLiteral("No program read %1; nothing recorded").arg(target_));
        status = kCannotWriteStatus;
    }
    waitTimer_.stop();
    durationTimer_.stop();
    flushTimer_.stop();
    releaseDevice();
    gaps_.end(steadyNowMs());
    if (!everConnected_ && status == 0)
        status = kNoMeterStatus;
    status_ = status;
    output_.finish();
    if (output_.idle()) {
        conclude();
        return;
    }
    drainTicks_ = 0;
    drainTimer_.start(kDrainPollMs);
}

void RecordingSession::waitForReader()
{
    if (output_.idle()) {
        drainTimer_.stop();
        conclude();
        return;
    }
    if (++drainTicks_ == kDrainTicksBeforeSaying)
        say_(QStringLiteral("Waiting for the reader of %1: %2 lines to go "
                            "(a second signal gives them up)")
                 .arg(target_, QString::number(output_.linesQueued())));
}

// The count says what reached the output, and what did not, with why.
void RecordingSession::conclude()
{
    finished_ = true;
    const qint64 lost = output_.linesLost();
    if (lost > 0 || output_.failing())
        status_ = kCannotWriteStatus;
    // How long the recording went without lines, and when (the meter
    // unplugged, silent or stalled), for the whole of it.
    if (gaps_.started()) {
        QString gaps = gaps_.summary(steadyNowMs(), QLocale::c());
        gaps[0] = gaps[0].toUpper();
        say_(gaps);
    }
    qCInfo(core::lcFiles, "Recording to %s ended: %lld lines written, %lld lost, status %d",
           qUtf8Printable(target_), output_.linesWritten(), lost, status_);
    say_(QStringLiteral("%1 lines written to %2").arg(output_.linesWritten()).arg(target_));
    if (lost > 0) {
        QString why = output_.errorString();
        if (why.isEmpty())
            why = QStringLiteral("given up at the end");
        say_(QStringLiteral("%1 recorded lines were not written to %2 (%3)")
                 .arg(lost)
                 .arg(target_, why));
    }
    QCoreApplication::exit(status_);
}

// Once per failure spell, not once per line.
void RecordingSession::writeError()
{
    if (writeErrorShown_)
        return;
    writeErrorShown_ = true;
    QString why = output_.errorString();
    if (why.isEmpty())
        why = QStringLiteral("the output was refused");
    say_(QStringLiteral("Cannot write %1: %2").arg(target_, why));
}

void RecordingSession::releaseDevice()
{
    settingsRetry_.stop();
    device_ = nullptr;
    session_.setOutput(nullptr);
    binding_.release();
}
