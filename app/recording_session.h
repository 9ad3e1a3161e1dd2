#pragma once

#include "core/files/deadline_timer.h"
#include "core/files/record_output.h"
#include "core/files/recorder.h"
#include "core/files/recording_gaps.h"
#include "core/session/meter_session.h"
#include "hid/device_binding.h"
#include "record_mode.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace hid
{
class HidController;
}
namespace core
{
class Publisher;
}

// One run of tqrx4-pc --record: binds the meter on a HID controller, asks for
// its settings, hands its reports to the measuring path the window uses
// (core::MeterSession) with the output as its line sink, and says what
// happens in one line per event.
class RecordingSession : public QObject, private core::LineSink
{
  public:
    RecordingSession(hid::HidController& hid, const RecordRequest& request,
                     const core::RecordingChoice& choice, int standardOutput = 1);
    ~RecordingSession() override;

    // Where the event lines go; standard error unless a test listens.
    void setMessageSink(std::function<void(const QString&)> sink) { say_ = std::move(sink); }

    // Recorded lines go to `publisher` too (not owned; nullptr: none).
    void setPublisher(core::Publisher* publisher)
    {
        publisher_ = publisher;
        session_.setPublisher(publisher, false);
    }

    // False when the output cannot be written: the run ends at once. A pipe
    // that no program reads yet is waited for (and said) before the meter.
    bool start();
    // Ends the run as a termination signal does. While the end waits for the
    // reader of standard output, a second one gives the queued lines up.
    void stop() { finish(0); }

    bool finished() const { return finished_; }
    int status() const { return status_; }
    core::RecordOutput& output() { return output_; }
    // The longest single wait of the duration timer, for tests.
    void setLongestWait(int ms) { durationTimer_.setLongestWait(ms); }
    // The stretches of this recording that went without lines.
    const core::RecordingGaps& gaps() const { return gaps_; }

  private:
    void pollReader();
    void begin();
    void rescan();
    void requestSettings();
    void onReport(const uint8_t* data, uint16_t size);
    void onSettings();
    void onWaitEnded();
    void flushOutput();
    // No more reports; the end once the output has its lines.
    void finish(int status);
    void waitForReader();
    void conclude();
    void writeError();
    void releaseDevice();
    bool writeLine(const QString& line) override;
    QString firmwareText() const;

    std::function<void(const QString&)> say_;
    hid::HidController& hid_;
    RecordRequest request_;
    core::MeterSession session_;
    core::RecordOutput output_;
    hid::DeviceBinding binding_;
    core::RecordingGaps gaps_;
    QString target_;
    core::Publisher* publisher_ = nullptr;
    hid::HidDevice* device_ = nullptr; // the bound meter while it has our handler
    QString refusedPath_;
    QTimer flushTimer_, settingsRetry_, drainTimer_, readerPoll_;
    core::DeadlineTimer waitTimer_, durationTimer_;
    int drainTicks_ = 0;
    bool recording_ = false;
    bool everConnected_ = false;
    bool lost_ = false;
    bool ending_ = false;
    bool finished_ = false;
    int status_ = 0;
    bool writeErrorShown_ = false;
};
