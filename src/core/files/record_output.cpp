#include "core/files/record_output.h"

#include "core/files/stream_writer.h"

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
        return true;
    }
#ifndef Q_OS_WIN
    struct stat st = {};
    if (!fileName_.isEmpty() && ::stat(QFile::encodeName(fileName_).constData(), &st) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return openStream();
#endif
    // Refused before it is created or touched.
    if (!fileName_.isEmpty() && !file_.claim(fileName_)) {
        error_ = file_.errorString();
        return false;
    }
    const bool existed = QFileInfo::exists(fileName_);
    QFile f(fileName_);
    if (fileName_.isEmpty() || !f.open(appendMode(fileName_))) {
        error_ = f.errorString();
        return false;
    }
    streams_ = f.isSequential();
    f.close();
    created_ = !existed;
    // Held from here on: a file made just now could not be locked before.
    if (!file_.claim(fileName_)) {
        error_ = file_.errorString();
        return false;
    }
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
    const int fd = ::open(QFile::encodeName(fileName_).constData(),
                          O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat st = {};
        waitingForReader_ = error == ENXIO &&
                            ::stat(QFile::encodeName(fileName_).constData(), &st) == 0 &&
                            S_ISFIFO(st.st_mode);
        if (waitingForReader_)
            return true;
        error_ = error == ENXIO ? QStringLiteral("it is neither a file, a pipe nor a device")
                                : QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    waitingForReader_ = false;
    streams_ = true;
    streamFd_ = fd;
    stream_ = std::make_unique<StreamWriter>(fd, queueBytes_);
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
        error_ = stream_->failed() ? stream_->errorString()
                                   : QStringLiteral("its reader left the queue of lines full");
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
    file_.closeOrGiveUp();
    if (!file_.losses().empty())
        error_ = file_.losses().back().reason;
    countLosses();
    if (created_ && recorded_ == 0)
        QFile::remove(fileName_);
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
