#include "core/files/record_output.h"

#include "core/files/path_text.h"
#include "core/files/stream_writer.h"
#include "core/log/log.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core
{

RecordOutput::RecordOutput(QString fileName, int standardOutput)
    : fileName_(std::move(fileName)), standardOutput_(standardOutput),
      queueBytes_(StreamWriter::kQueueBytes)
{
}

RecordOutput::~RecordOutput()
{
    finish();
    giveUp();
    stream_.reset();
#ifndef Q_OS_WIN
    if (streamFd_ >= 0)
        ::close(streamFd_);
#endif
}

bool RecordOutput::probe()
{
    if (isStandardOutput(fileName_)) {
        streams_ = true;
#ifdef Q_OS_WIN
        // Lines end in CR LF already; text mode would add another CR.
        _setmode(standardOutput_, _O_BINARY);
#else
        if (::fcntl(standardOutput_, F_GETFD) < 0) {
            error_ = QStringLiteral("standard output is closed");
            return false;
        }
#endif
        stream_ = std::make_unique<StreamWriter>(standardOutput_, queueBytes_);
        qCInfo(core::lcFiles, "Recording to standard output");
        return true;
    }
#ifndef Q_OS_WIN
    struct stat st = {};
    if (!fileName_.isEmpty() && ::stat(pathBytes(fileName_).constData(), &st) == 0) {
        // A disk or a partition is not written over.
        if (S_ISBLK(st.st_mode)) {
            error_ = blockDeviceText();
            return false;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return openStream();
    }
#endif
    if (fileName_.isEmpty()) {
        error_ = QStringLiteral("no file name");
        return false;
    }
    // Refused before it is touched. A file that is not there yet is made
    // now, held from the moment it appears: no other recording can take it
    // in between, and this one removes at its end only a file it made.
    if (!file_.claim(fileName_, true)) {
        error_ = file_.errorString();
        return false;
    }
    created_ = file_.created();
    bool sequential = false;
    if (!file_.tryOpen(&sequential)) {
        error_ = file_.errorString();
        return false;
    }
    streams_ = sequential;
    return true;
}

// POSIX only: Windows writes its devices and pipes as files.
bool RecordOutput::openStream()
{
#ifdef Q_OS_WIN
    return false;
#else
    // Non-blocking, so that a pipe no program reads yet is said and waited
    // for, not an open() that waits in silence.
    const QByteArray path = pathBytes(fileName_);
    const int fd =
        ::open(path.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat st = {};
        waitingForReader_ =
            error == ENXIO && ::stat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (waitingForReader_)
            return true;
        error_ = error == ENXIO ? QStringLiteral("it is neither a file, a pipe nor a device")
                                : QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    // Judged on what was opened: a name that became a disk since is not written.
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        ::close(fd);
        error_ = blockDeviceText();
        return false;
    }
    waitingForReader_ = false;
    streams_ = true;
    streamFd_ = fd;
    stream_ = std::make_unique<StreamWriter>(fd, queueBytes_);
    qCInfo(core::lcFiles, "Recording to the pipe or device %s", logPath(fileName_).constData());
    return true;
#endif
}

bool RecordOutput::write(const QString& line)
{
    if (finished_)
        return false;
    ++recorded_;
    if (stream_) {
        if (stream_->write(line.toLocal8Bit()))
            return true;
        const QString why = stream_->failed()
                                ? stream_->errorString()
                                : QStringLiteral("its reader left the queue of lines full");
        if (why != error_)
            qCWarning(core::lcFiles, "Cannot write %s: %s", qUtf8Printable(streamName()),
                      qUtf8Printable(why));
        error_ = why;
        return false;
    }
    // A line the file refused is held and written again with the next one.
    return fileResult(file_.append(fileName_, line));
}

bool RecordOutput::flush()
{
    if (stream_)
        return !stream_->failed();
    // A device or a pipe stays open: closing it would end its reader's input.
    return fileResult(streams_ ? file_.flush() : file_.close()); // also retries held lines
}

void RecordOutput::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (stream_)
        return;
    // A file this run made and never recorded into goes again: the file it
    // made (a link's target, not the link), while it still holds it, and
    // only if nothing was written into it meanwhile.
    file_.closeOrGiveUp(created_ && recorded_ == 0);
    if (!file_.losses().empty())
        error_ = file_.losses().back().reason;
    countLosses();
    created_ = false;
}

bool RecordOutput::idle() const
{
    return !stream_ || stream_->idle();
}

void RecordOutput::giveUp()
{
    if (!stream_ || stream_->idle())
        return;
    error_ = QStringLiteral("not taken by its reader before the end");
    stream_->giveUp();
}

bool RecordOutput::failing() const
{
    return stream_ ? stream_->failed() : file_.failing();
}

QString RecordOutput::errorString() const
{
    return stream_ && stream_->failed() ? stream_->errorString() : error_;
}

qint64 RecordOutput::linesWritten() const
{
    if (stream_)
        return stream_->linesWritten();
    return recorded_ - fileLost_ - file_.pendingLines();
}

qint64 RecordOutput::linesLost() const
{
    return stream_ ? stream_->linesLost() : fileLost_;
}

qint64 RecordOutput::linesQueued() const
{
    return stream_ ? stream_->linesQueued() : 0;
}

QString RecordOutput::streamName() const
{
    return isStandardOutput(fileName_) ? QStringLiteral("standard output")
                                       : QString::fromUtf8(logPath(fileName_));
}

bool RecordOutput::fileResult(bool ok)
{
    if (!ok)
        error_ = file_.errorString();
    countLosses();
    return ok;
}

void RecordOutput::countLosses()
{
    for (const MeasurementFile::Loss& loss : file_.takeLosses())
        fileLost_ += loss.lines;
}

} // namespace core
