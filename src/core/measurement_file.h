#pragma once

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <cstdint>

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

// The measurement file: opened for appending by the first line after a close,
// buffered between lines, closed on request. Output that the system refused
// (full disk, vanished folder) is kept and written again at the next line, so
// a failure costs no recorded line unless it lasts long enough to overflow
// the retry buffer.
class MeasurementFile
{
  public:
    MeasurementFile() = default;
    ~MeasurementFile(); // closes the file with its buffered lines
    MeasurementFile(const MeasurementFile&) = delete;
    MeasurementFile& operator=(const MeasurementFile&) = delete;

    bool isOpen() const { return file_.isOpen(); }

    // Appends one finished line (its CR LF included), opening `fileName` for
    // appending (creating it) when the file is closed. Returns false when the
    // line cannot be counted as written: the file would not open or the
    // system refused the output; see errorString().
    bool append(const QString& fileName, const QString& line);
    // Hands the buffered lines to the system without closing the file.
    bool flush();
    // Writes the buffered lines and closes; false when they could not be written.
    bool close();

    QString errorString() const { return error_; }
    // The file last opened (or tried).
    QString fileName() const { return pendingName_; }
    // Bytes waiting to be written (buffered, or kept after a refused write).
    qsizetype pendingBytes() const { return pending_.size(); }

    // Buffered output is handed to the system once it reaches this size.
    static constexpr qsizetype kBufferBytes = 64 * 1024;
    // Refused output kept for a retry, at most; older output beyond it is dropped.
    static constexpr qsizetype kRetryBytes = 4 * 1024 * 1024;

  private:
    bool open(const QString& fileName);
    bool writePending();

    QFile file_;
    QString pendingName_; // the file that `pending_` belongs to
    QByteArray pending_;
    QString error_;
    bool failing_ = false; // the last write was refused: write through until one succeeds
};

} // namespace core
