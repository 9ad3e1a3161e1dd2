#pragma once

#include "core/files/measurement_file.h"

#include <QString>

#include <memory>

// Where the recorder's lines go: the measurement file, appended to and closed
// at each flush like the window's, or a stream: standard output for "-", or
// a pipe or a device named as the file, written through a queue as standard
// output is.
namespace core
{

class StreamWriter;

class RecordOutput
{
  public:
    // `standardOutput` is the descriptor "-" stands for.
    explicit RecordOutput(QString fileName, int standardOutput = 1);
    ~RecordOutput();
    RecordOutput(const RecordOutput&) = delete;
    RecordOutput& operator=(const RecordOutput&) = delete;

    static bool isStandardOutput(const QString& fileName) { return fileName == QLatin1String("-"); }

    // Checks at start that the file can be written (creating it when it is
    // missing, held from the moment it appears) and that no other recording
    // holds it, so a recording that cannot be kept ends before it waits. A
    // block device (a disk) is refused. A pipe that no program reads yet
    // leaves waitingForReader() set: probe() again until it is clear.
    [[nodiscard]] bool probe();
    bool waitingForReader() const { return waitingForReader_; }
    // Takes one recorded line. False when it did not go out: held after a
    // refusal, or lost (see errorString()).
    [[nodiscard]] bool write(const QString& line);
    // Puts the lines so far on their way: the file is closed (a device or a
    // pipe only flushed); held lines are tried again.
    [[nodiscard]] bool flush();
    // No more lines. A file gets its lines now or gives them up; a file
    // probe() created (for a link, the file it points to, never the link)
    // that no line was recorded for is removed again if it is still that
    // file and empty. Lines queued for standard output go on out until
    // idle() or giveUp().
    void finish();
    bool idle() const;
    // Stops waiting for the reader of standard output.
    void giveUp();

    // The lines go to a stream (standard output, a device, a pipe) rather
    // than a file on a disk.
    bool streams() const { return streams_; }
    // The last write was refused. A file on a disk holds its lines and tries
    // again, as a disk that filled may free up; a stream that refused has
    // nothing to wait for and takes no more lines.
    bool failing() const;
    QString errorString() const;

    qint64 linesRecorded() const { return recorded_; }
    // Only lines the file or the stream took: not those buffered or held
    // after a refusal.
    qint64 linesWritten() const;
    // Lines that will never be written: given up, dropped or refused.
    qint64 linesLost() const;
    // Lines on their way to the reader of standard output.
    qint64 linesQueued() const;

    // Tests stand for a disk that refuses.
    void setWriteFunction(MeasurementFile::WriteFunction write)
    {
        file_.setWriteFunction(std::move(write));
    }
    void setQueueLimit(qsizetype bytes) { queueBytes_ = bytes; }
    // Tests stand for another recording while probe() makes the file.
    void setCreationHook(RecordingLock::CreationHook hook)
    {
        file_.setCreationHook(std::move(hook));
    }

  private:
    // Notes why the file refused, and what it gave up.
    bool fileResult(bool ok);
    void countLosses();

    bool openStream();
    // The stream as the log names it.
    QString streamName() const;

    QString fileName_;
    int standardOutput_;
    int streamFd_ = -1; // a pipe or a device named as the file, while written
    bool waitingForReader_ = false;
    qsizetype queueBytes_;
    MeasurementFile file_;
    std::unique_ptr<StreamWriter> stream_;
    bool streams_ = false;
    bool created_ = false;
    bool finished_ = false;
    qint64 recorded_ = 0;
    qint64 fileLost_ = 0;
    QString error_;
};

} // namespace core
