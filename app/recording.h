#pragma once

#include "core/recorder.h"
#include "hid/hid.h"
#include "record_mode.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// One recording: finds the meter on a HID controller, asks for its settings,
// hands its reports to the recorder and the lines to the output; says what
// happens in one line per event.
namespace recording_detail
{

inline const QString kMeterName = QStringLiteral("TQ-KVAR");

// The file stays open between lines and is closed as often as the window
// closes it; standard output is flushed often enough for a pipe to follow.
inline constexpr int kFileFlushMs = 51 * 50;
inline constexpr int kStreamFlushMs = 200;
// A meter that took the settings request but sent no settings gets it again.
inline constexpr int kSettingsRetryMs = 1000;

inline void sayOnStandardError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

inline QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

} // namespace recording_detail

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

    // Where the event lines go; standard error unless a test listens.
    void setMessageSink(std::function<void(const QString&)> sink) { say_ = std::move(sink); }
    bool finished() const { return finished_; }
    int status() const { return status_; }

    // False when the output cannot be written: the run ends at once.
    bool start()
    {
        if (!output_.probe()) {
            say_(QStringLiteral("Cannot write %1: %2").arg(target_, output_.errorString()));
            return false;
        }
        connect(&hid_, &hid::HidController::deviceChange, this, &Recording::rescan);

        waitTimer_.setSingleShot(true);
        connect(&waitTimer_, &QTimer::timeout, this, [this] {
            say_(QStringLiteral("No meter within %1 s")
                     .arg(recording_detail::secondsText(request_.waitMs)));
            finish(kNoMeterStatus);
        });
        waitTimer_.start(request_.waitMs);

        durationTimer_.setSingleShot(true);
        // A coarse timer may end a long recording 5 % early.
        durationTimer_.setTimerType(Qt::PreciseTimer);
        connect(&durationTimer_, &QTimer::timeout, this, [this] { finish(0); });

        connect(&flushTimer_, &QTimer::timeout, this, [this] { flushOutput(); });
        flushTimer_.start(core::RecordOutput::isStandardOutput(request_.file)
                              ? recording_detail::kStreamFlushMs
                              : recording_detail::kFileFlushMs);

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
        say_(QStringLiteral("%1 lines written to %2").arg(output_.linesWritten()).arg(target_));
        status_ = status;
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
                say_(QStringLiteral("Meter lost; waiting for it"));
            lost_ = true;
        }
        // Claim the first meter that can be opened for reading and writing.
        std::vector<QString> refused;
        hid_.enumerate([&](const hid::DeviceInfo& info, int index) {
            if (info.product != recording_detail::kMeterName)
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
                    say_(QStringLiteral("Meter at %1 cannot be opened for reading and writing "
                                        "(see tqrx4-pc --list-devices and the udev rule)")
                             .arg(path));
                }
            return;
        }
        device_->setDataEvent([this](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size) {
            onReport(data, size);
        });
        requestSettings();
        settingsRetry_.start(recording_detail::kSettingsRetryMs);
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
                say_(QStringLiteral("Meter back"));
            return;
        }
        recording_ = true;
        everConnected_ = true;
        waitTimer_.stop();
        say_(QStringLiteral("Meter connected (firmware %1); recording to %2")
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
        say_(QStringLiteral("Cannot write %1: %2").arg(target_, why));
    }

    void releaseDevice()
    {
        settingsRetry_.stop();
        if (device_)
            device_->setDataEvent({});
        device_.reset();
    }

    std::function<void(const QString&)> say_ = &recording_detail::sayOnStandardError;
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
    int status_ = 0;
    bool writeErrorShown_ = false;
};
