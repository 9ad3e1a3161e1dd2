#include "core/session/meter_session.h"

#include "core/files/acquisition.h"
#include "core/log/log.h"
#include "core/meter/display_text.h"
#include "core/publish/payload.h"
#include "core/publish/publisher.h"

#include <chrono>
#include <cstring>

namespace core
{
namespace
{

// The window's refresh hands buffered lines to the file every 51 ticks of
// 50 ms. When its ticks stop coming (the window is busy), the measuring path
// does it itself, a little later, so the lines still reach the disk.
constexpr int64_t kOwnFlushAfterMs = 51 * 50 + 500;

} // namespace

MeterSession::MeterSession() : file_(std::make_unique<MeasurementFile>())
{
    lastFlushMs_ = steadyMs();
}

MeterSession::~MeterSession() = default;

int64_t MeterSession::steadyMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void MeterSession::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

void MeterSession::setDecimalSeparator(QChar separator)
{
    std::lock_guard<std::mutex> lock(mutex_);
    decimalSep_ = separator;
}

void MeterSession::dateTime(QDate& date, QTime& time)
{
    if (clock_) {
        const QDateTime now = clock_();
        date = now.date();
        time = now.time();
    } else {
        localClock_.now(date, time);
    }
}

void MeterSession::buildLine(QString& out, const MeasurementColumns& columns, int32_t number)
{
    QDate date;
    QTime time;
    dateTime(date, time);
    // resize(0) keeps the buffer: no allocation per line.
    out.resize(0);
    appendMeasurementLine(out, columns, date, time, number, live_.Torque, live_.Position,
                          live_.Speed, settings_.AdcDecimalPoint, settings_.EncDecimalPoint,
                          decimalSep_);
}

ReportOutcome MeterSession::handleReport(const uint8_t* data, std::size_t size)
{
    ReportOutcome out;
    if (!data || size == 0)
        return out;
    out.code = data[0];
    std::lock_guard<std::mutex> lock(mutex_);
    if (out.code == SettingsReport) {
        out.decoded = decodeSettingsReport(data, size, settings_, firmware_);
        hasSettings_ = hasSettings_ || out.decoded;
        return out;
    }
    if (out.code != MeasurementReport)
        return out;
    // A short report is dropped whole rather than mixed with the previous one.
    if (!decodeMeasurement(data, size, live_))
        return out;
    out.decoded = true;
    out.live = live_;
    if (linesWaitForSettings_ && !hasSettings_)
        return out;

    AcquisitionInput in;
    in.active = setup_.active;
    in.pcMode = setup_.pcMode;
    in.periodIndex = setup_.periodIndex;
    in.triggerActive = live_.TriggerActive;
    out.active = in.active;
    if (acquisitionStep(in, acqReportCount_)) {
        recordNumber_ = nextRecordNumber(recordNumber_);
        out.lineDue = true;
        buildLine(line_, setup_.columns, recordNumber_);
        if (sink_) {
            out.lineWritten = sink_->writeLine(line_);
        } else {
            if (steadyMs() - lastFlushMs_ > kOwnFlushAfterMs && flushRequest_ == 0) {
                flushRequest_ = 1;
                lastFlushMs_ = steadyMs();
            }
            out.lineWritten = writeRecordedLine(*file_, setup_.fileName, line_, flushRequest_);
            noteFileState();
        }
        if (!sink_ && !out.lineWritten && file_->busy()) {
            // Another recording writes into the file: this one stops at once,
            // rather than interleave its lines with the other's.
            setup_.active = false;
            out.refused = true;
        }
        publish(true, line_);
    }
    out.recordNumber = recordNumber_;
    publish(false, QString());
    return out;
}

void MeterSession::publish(bool recorded, const QString& line)
{
    if (!publisher_ || recorded == publishEveryReport_)
        return;
    // The columns of the acquisition page, with "No." always.
    const MeasurementColumns columns = setup_.columns;
    const MeasurementColumns published = publishedColumns(columns);
    // Made again only when the columns change, not for every report.
    if (publishHeader_.isEmpty() || published != publishHeaderColumns_) {
        publishHeader_ = payloadHeader(published);
        publishHeaderColumns_ = published;
    }
    if (recorded && columns.number) {
        publisher_->add(publishHeader_, line);
        return;
    }
    int32_t number = recordNumber_;
    if (!recorded) {
        publishNumber_ = nextRecordNumber(publishNumber_);
        number = publishNumber_;
    }
    buildLine(publishLine_, published, number);
    publisher_->add(publishHeader_, publishLine_);
}

void MeterSession::setOutput(std::unique_ptr<MeterOutput> output)
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    output_ = std::move(output);
}

bool MeterSession::send(const uint8_t* message, std::size_t length)
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (!output_ || !message || length == 0)
        return false;
    try {
        uint8_t report[256] = {};
        const int reportLength = output_->reportLength();
        // A report that cannot hold the message, or is longer than any the
        // meter has, is not sent at all rather than cut or overrun.
        if (reportLength < int(length) + 1 || reportLength > int(sizeof report))
            return false;
        report[0] = 1;
        std::memcpy(report + 1, message, length);
        const bool sent = output_->write(report, std::size_t(reportLength));
        qCInfo(lcMeter, "Sent code %u (length %u) to the meter%s", unsigned(message[0]),
               unsigned(length), sent ? "" : ": the device refused it");
        return sent;
    } catch (...) {
        return false; // lost, as any failed write
    }
}

void MeterSession::setLineSink(LineSink* sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
}

void MeterSession::setLinesWaitForSettings(bool wait)
{
    std::lock_guard<std::mutex> lock(mutex_);
    linesWaitForSettings_ = wait;
}

bool MeterSession::hasSettings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hasSettings_;
}

void MeterSession::setAcquisition(const AcquisitionSetup& setup)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setup_ = setup;
}

AcquisitionSetup MeterSession::acquisition() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return setup_;
}

bool MeterSession::claimFile(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool claimed = file_->claim(fileName);
    noteFileState();
    return claimed;
}

void MeterSession::finishFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_->closeOrGiveUp();
    flushRequest_ = 0;
    noteFileState();
}

void MeterSession::discardRefused()
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_->discardRefused();
    noteFileState();
}

bool MeterSession::displayTick()
{
    // The window never waits on the file: while the measuring path writes
    // (to a slow share, say), the next tick does this one's work.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    if (!flushTick(flushTickCount_, flushRequest_))
        return false;
    lastFlushMs_ = steadyMs();
    // Held lines are tried at every tick, not only when the next line comes.
    if (file_->isOpen() || file_->pendingBytes() > 0)
        (void)file_->flush(); // a refusal is the file's state, shown from fileState()
    noteFileState();
    return true;
}

void MeterSession::flushFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_->isOpen() || file_->pendingBytes() > 0)
        (void)file_->flush(); // a refusal is the file's state, shown from fileState()
    noteFileState();
}

void MeterSession::noteFileState()
{
    FileState s;
    s.open = file_->isOpen();
    s.failing = file_->failing();
    s.hasLosses = !file_->losses().empty();
    s.fileName = file_->fileName();
    s.error = file_->errorString();
    s.pendingBytes = file_->pendingBytes();
    std::lock_guard<std::mutex> lock(stateMutex_);
    fileState_ = std::move(s);
}

MeterSession::FileState MeterSession::fileState() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return fileState_;
}

std::vector<MeasurementFile::Loss> MeterSession::takeLosses()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MeasurementFile::Loss> losses = file_->takeLosses();
    noteFileState();
    return losses;
}

DeviceSettings MeterSession::settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

float MeterSession::firmwareVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_;
}

void MeterSession::setSettings(const DeviceSettings& settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
}

void MeterSession::setDecimalPoints(uint8_t adc, uint8_t enc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.AdcDecimalPoint = adc;
    settings_.EncDecimalPoint = enc;
}

LiveMeasurement MeterSession::live() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

int32_t MeterSession::recordNumber() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recordNumber_;
}

uint32_t MeterSession::acquisitionCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return acqReportCount_;
}

void MeterSession::setAcquisitionCount(uint32_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    acqReportCount_ = count;
}

uint8_t MeterSession::flushRequest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flushRequest_;
}

void MeterSession::setPublisher(Publisher* publisher, bool everyReport)
{
    std::lock_guard<std::mutex> lock(mutex_);
    publisher_ = publisher;
    publishEveryReport_ = everyReport;
}

} // namespace core
