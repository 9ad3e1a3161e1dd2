#pragma once

#include "core/files/measurement_file.h"
#include "core/meter/protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace core
{

class Publisher;

// What the acquisition page asks of a recording: whether it is on, its
// period, its columns and its file.
struct AcquisitionSetup {
    bool active = false;
    bool pcMode = true;  // period counted on the PC, else the device trigger
    int periodIndex = 0; // item of the period list, -1 for none
    MeasurementColumns columns;
    QString fileName;
};

// What one report did on the measuring path, for the window to show.
struct ReportOutcome {
    uint8_t code = 0;
    bool decoded = false;     // a measurement or settings report read whole
    LiveMeasurement live;     // the values as of this report
    bool active = false;      // the recording was on for this report
    bool lineDue = false;     // the acquisition made a line of it
    bool lineWritten = false; // and the file took the line
    bool refused = false;     // the file is another recording's: recording stopped
    int32_t recordNumber = 0;
};

// The way to a connected meter's input: one output report at a time. The
// HID layer makes one of the device it bound (hid::DeviceOutput).
class MeterOutput
{
  public:
    virtual ~MeterOutput() = default;
    // The output report's length with its report ID; -1 when the device
    // cannot say.
    virtual int reportLength() = 0;
    [[nodiscard]] virtual bool write(const uint8_t* report, std::size_t length) = 0;
};

// Where recorded lines go instead of the session's measurement file: a
// recording's own output (a file, a pipe, standard output).
class LineSink
{
  public:
    virtual ~LineSink() = default;
    // Takes one line (its CR LF included); false when it was not written.
    [[nodiscard]] virtual bool writeLine(const QString& line) = 0;
};

// The measuring path of a connected meter: each report is decoded, judged
// by the acquisition decision and, when due, made into a line that goes to
// the measurement file and to the publisher, on whichever thread hands the
// report in. The window hands reports in from the HID reader's own thread,
// so a window that is busy (a box, a long load, a slow repaint) costs no
// measurement; it reads what it shows from the outcome and from copies.
//
// Every call is safe from any thread; one lock keeps the state whole, and
// no call waits for anything but the file.
class MeterSession
{
  public:
    // The wall clock of the lines (tests set one; none: the local clock).
    using Clock = std::function<QDateTime()>;

    MeterSession();
    ~MeterSession();
    MeterSession(const MeterSession&) = delete;
    MeterSession& operator=(const MeterSession&) = delete;

    void setClock(Clock clock);
    // The decimal separator of the lines (the user's locale, read once).
    void setDecimalSeparator(QChar separator);

    // One message from the meter, its code byte first.
    ReportOutcome handleReport(const uint8_t* data, std::size_t size);

    // The meter messages go to (null: none is connected).
    void setOutput(std::unique_ptr<MeterOutput> output);
    // The one way to the meter: `message` (code byte first) as one output
    // report, report ID 1 and zeros to the report's length. False, with
    // nothing sent, when no meter is connected or the report cannot hold
    // the message (it is never cut), and when the device refused it.
    [[nodiscard]] bool send(const uint8_t* message, std::size_t length);

    // Lines go to `sink` (not owned; null: the measurement file).
    void setLineSink(LineSink* sink);
    // No line before the meter's settings have said its decimals (a
    // recording without a window, which has no page to read them from).
    void setLinesWaitForSettings(bool wait);
    // A settings report has arrived.
    bool hasSettings() const;

    // ---- acquisition ----
    void setAcquisition(const AcquisitionSetup& setup);
    AcquisitionSetup acquisition() const;
    // Takes the setup's file for a recording about to start; false (see
    // fileError()) when another recording holds it.
    bool claimFile(const QString& fileName);
    // Ends the recording's use of its file: lines written, the file closed,
    // what it still refuses given up into the losses.
    void finishFile();
    // Forgets the lines the file refused because another recording held it.
    void discardRefused();
    // The window's refresh tick: every few seconds buffered lines go to the
    // file (also done on the measuring path when the ticks stop coming).
    // True on the ticks that flushed.
    bool displayTick();
    // Hands buffered and held lines to the system now.
    void flushFile();

    struct FileState {
        bool open = false;
        bool failing = false;
        bool hasLosses = false;
        QString fileName;
        QString error;
        qsizetype pendingBytes = 0;
    };
    // As the last file operation left it: asking never waits for the file
    // (a write to a slow share, say).
    FileState fileState() const;
    std::vector<MeasurementFile::Loss> takeLosses();

    // ---- the meter's state, as the last reports left it ----
    DeviceSettings settings() const;
    float firmwareVersion() const;
    // Tests: settings as if the meter had sent them.
    void setSettings(const DeviceSettings& settings);
    // The decimals the user has just sent to the meter: lines take them at
    // once, as the meter's display does.
    void setDecimalPoints(uint8_t adc, uint8_t enc);
    LiveMeasurement live() const;
    int32_t recordNumber() const;
    uint32_t acquisitionCount() const;
    void setAcquisitionCount(uint32_t count);
    uint8_t flushRequest() const;

    // ---- publishing ----
    // Recorded lines, or with `everyReport` a line for every measurement
    // report, go to `publisher` too (not owned; it outlives the session).
    void setPublisher(Publisher* publisher, bool everyReport);

    // Tests reach the file itself; not while reports come in on another thread.
    MeasurementFile& measurementFileForTests() { return *file_; }

  private:
    void dateTime(QDate& date, QTime& time);
    // Takes fileState()'s copy; with mutex_ held.
    void noteFileState();
    void buildLine(QString& out, const MeasurementColumns& columns, int32_t number);
    void publish(bool recorded, const QString& line);
    int64_t steadyMs() const;

    // Sending waits for no file: a lock of its own.
    std::mutex outputMutex_;
    std::unique_ptr<MeterOutput> output_;

    mutable std::mutex stateMutex_; // guards fileState_ alone
    FileState fileState_;

    mutable std::mutex mutex_;
    Clock clock_;
    LocalClock localClock_;
    QChar decimalSep_ = u'.';
    AcquisitionSetup setup_;
    DeviceSettings settings_;
    float firmware_ = 0;
    bool hasSettings_ = false;
    bool linesWaitForSettings_ = false;
    LineSink* sink_ = nullptr;
    LiveMeasurement live_;
    uint32_t acqReportCount_ = 0;
    int32_t recordNumber_ = 0;
    std::unique_ptr<MeasurementFile> file_;
    uint8_t flushRequest_ = 0;
    uint32_t flushTickCount_ = 0;
    int64_t lastFlushMs_ = 0;
    QString line_; // reused: no allocation per line

    Publisher* publisher_ = nullptr;
    bool publishEveryReport_ = false;
    int32_t publishNumber_ = 0;
    QString publishLine_;
    QByteArray publishHeader_;
    MeasurementColumns publishHeaderColumns_;
};

} // namespace core
