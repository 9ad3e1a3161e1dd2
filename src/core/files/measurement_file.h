#pragma once

#include "core/files/file_lock.h"

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Lines of the measurement file and the writer that appends them.
namespace core
{

struct MeasurementColumns {
    bool date = false;
    bool time = false; // time of day and milliseconds
    bool number = false;
    bool torque = false;
    bool position = false;
    bool speed = false;

    bool operator==(const MeasurementColumns& o) const
    {
        return date == o.date && time == o.time && number == o.number && torque == o.torque &&
               position == o.position && speed == o.speed;
    }
    bool operator!=(const MeasurementColumns& o) const { return !(*this == o); }
};

// Written in place of a value that has no number text (NaN, infinity).
inline constexpr char kMissingField[] = "---;";

// Appends one line to `out`: the selected fields, each followed by ";", then CR LF.
// `date` and `time` are one reading of the local clock.
void appendMeasurementLine(QString& out, const MeasurementColumns& columns, QDate date, QTime time,
                           int32_t recordNumber, float torque, float position, float speed,
                           int adcDecimals, int encDecimals, QChar decimalSep);
QString buildMeasurementLine(const MeasurementColumns& columns, const QDateTime& now,
                             int32_t recordNumber, float torque, float position, float speed,
                             int adcDecimals, int encDecimals, QChar decimalSep);

// The local wall clock for line stamps. The time-zone conversion (a file
// check in the C library on every call) runs once per second, not per line.
class LocalClock
{
  public:
    void now(QDate& date, QTime& time);

  private:
    qint64 second_ = -1;
    QDate date_;
    QTime time_;
};

// "data" -> "data.csv", "data.txt" -> "data.txt.csv"; only an exact ".csv"
// extension of the last path element is kept.
QString withCsvExtension(const QString& name);

// How a measurement file is opened to be appended to: a device or a pipe
// (no end to seek to, and Qt warns when asked) is written as it comes.
QIODevice::OpenMode appendMode(const QString& fileName);

// Why a block device (a disk, a partition) is not written: the lines would
// go over its first sectors.
QString blockDeviceText();

// The measurement file: opened for appending by the first line after a close,
// buffered between lines, closed on request.
//
// No recorded line is lost or cut without a word. Output the system refuses
// (full disk, vanished folder, a file that will not open) is held, tagged
// with the file it was recorded for, and tried again by every later line and
// every flush(). The file only ever ends at a line end: a write cut short is
// completed by the next try or, when that fails, cut back to the last whole
// line before anything else is written. Lines that can no longer be written
// (the user moved on to another file, stopped, or the hold overflowed) are
// counted in losses() with the file they belong to, for the caller to tell.
//
// One recording per file: from the first line (or claim()) until
// closeOrGiveUp() or another file, the file is held with a RecordingLock,
// and a file another recording holds is not written at all (busy()).
class MeasurementFile
{
  public:
    // Writes up to `size` bytes at the end of `file`; returns the bytes
    // written, or -1 (error in `file`). Tests replace it to stand for a disk
    // that fills and frees.
    using WriteFunction = std::function<qint64(QFile& file, const char* data, qint64 size)>;

    // Lines that were not written, per file.
    struct Loss {
        QString fileName;
        qint64 lines = 0;
        QString reason;
    };

    MeasurementFile();
    ~MeasurementFile(); // closes the file with its buffered lines
    MeasurementFile(const MeasurementFile&) = delete;
    MeasurementFile& operator=(const MeasurementFile&) = delete;

    bool isOpen() const { return file_.isOpen(); }

    // Takes `fileName` for this recording, as its first line would, before
    // any line is there: false (errorString() says why) when another
    // recording holds it. A file that does not exist yet is taken by the
    // line that creates it, or with `create` made now, held from the moment
    // it appears (created() then says so).
    [[nodiscard]] bool claim(const QString& fileName, bool create = false);
    // This recording made its file (see RecordingLock::create()).
    bool created() const { return lock_.created(); }
    // Opens the claimed file as a line would and closes it again: false
    // (errorString() says why) when it cannot be written. `sequential` is
    // set for a device or a pipe.
    [[nodiscard]] bool tryOpen(bool* sequential = nullptr);
    // The last line or claim() was refused because another recording holds the file.
    bool busy() const { return busy_; }
    // Forgets the lines held because the file was busy(): they were never
    // that file's, and are not counted as lost.
    void discardRefused();

    // Appends one finished line (its CR LF included), opening `fileName` for
    // appending (creating it) when the file is closed. Lines still held for
    // another file are first tried in that file and given up when they cannot
    // be written there. Returns false when the line is held instead of
    // written: the file would not open or the system refused output; see
    // errorString().
    [[nodiscard]] bool append(const QString& fileName, const QString& line);
    // Hands buffered and held lines to the system now, reopening the file
    // after a failure; the file stays open when it was.
    [[nodiscard]] bool flush();
    // Puts what flush() handed to the system on the disk; false (see
    // errorString()) when the system refused.
    [[nodiscard]] bool sync();
    // Writes buffered and held lines and closes; false when lines stay held.
    [[nodiscard]] bool close();
    // close(), and what still cannot be written is given up into losses().
    // With `removeIfCreatedAndEmpty`, a file this recording made (created())
    // that is still empty is removed: by the name it was made as, never a
    // link to it, and never a file another recording made.
    void closeOrGiveUp(bool removeIfCreatedAndEmpty = false);

    // Output is being refused: lines are held until a write succeeds.
    bool failing() const { return failing_; }
    QString errorString() const { return error_; }
    // The file last opened (or tried), which held lines belong to.
    QString fileName() const { return name_; }
    // Bytes and lines waiting to be written (buffered, or held after a refusal).
    qsizetype pendingBytes() const { return pending_.size(); }
    qint64 pendingLines() const { return pending_.count('\n'); }

    const std::vector<Loss>& losses() const { return losses_; }
    std::vector<Loss> takeLosses();

    void setWriteFunction(WriteFunction write) { write_ = std::move(write); }
    // How much output may be held (kHoldBytes unless a test makes it small).
    void setHoldLimit(qsizetype bytes) { holdLimit_ = bytes; }
    // Tests: see RecordingLock::setCreationHook().
    void setCreationHook(RecordingLock::CreationHook hook)
    {
        lock_.setCreationHook(std::move(hook));
    }

    // Buffered output is handed to the system once it reaches this size.
    static constexpr qsizetype kBufferBytes = 64 * 1024;
    // Held output, at most (hours of the fastest period); beyond it the
    // oldest lines are given up.
    static constexpr qsizetype kHoldBytes = 32 * 1024 * 1024;

  private:
    void switchTo(const QString& fileName);
    // Holds the file; with `create`, makes it first when it is not there.
    bool takeLock(bool create);
    bool openFile();
    bool open(const QString& fileName);
    bool writePending();
    bool cutBackToLineEnd();
    void limitHold();
    void giveUp(qsizetype bytes, const QString& reason);
    // Output refused: said in the log once per spell of refusals.
    void refused();
    void recordingEnded();

    QFile file_;
    WriteFunction write_;
    QString name_;       // the file that `pending_` belongs to
    QByteArray pending_; // whole lines only
    QString error_;
    bool failing_ = false;   // the last write was refused: write through until one succeeds
    qint64 lineEnd_ = -1;    // size of the file at its last whole line, while known
    bool cutNeeded_ = false; // the file may end in part of a line past lineEnd_
    std::vector<Loss> losses_;
    qsizetype holdLimit_ = kHoldBytes;
    RecordingLock lock_; // of `name_`, while recording into it
    bool busy_ = false;
    // The recording into `name_`, for the log: from its first line to closeOrGiveUp().
    bool recording_ = false;
    qint64 recordedLines_ = 0;
    qint64 lostLines_ = 0;
};

// Steps 2 to 4 of writing a recorded line: append it, and close the file
// after it when a flush was requested (clearing the request). Returns whether
// the line was written rather than held.
bool writeRecordedLine(MeasurementFile& file, const QString& fileName, const QString& line,
                       uint8_t& flushRequest);

} // namespace core
