#include "core/files/measurement_file.h"

#include "core/files/file_replace.h"
#include "core/files/path_text.h"
#include "core/log/log.h"

#include "core/meter/format.h"

#include <QDate>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core
{
namespace
{

void appendTwoDigits(QString& out, int v)
{
    out += QChar(u'0' + v / 10);
    out += QChar(u'0' + v % 10);
}

// Without a temporary string: this runs for every recorded line.
void appendInt(QString& out, int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += QLatin1String(buf, r.ptr - buf);
}

void appendValue(QString& out, float v, int decimals, QChar decimalSep)
{
    if (!std::isfinite(v)) {
        out += QLatin1String(kMissingField);
        return;
    }
    out += formatFixed(v, 6, decimals, decimalSep);
    out += QLatin1Char(';');
}

} // namespace

void appendMeasurementLine(QString& out, const MeasurementColumns& columns, QDate d, QTime t,
                           int32_t recordNumber, float torque, float position, float speed,
                           int adcDecimals, int encDecimals, QChar decimalSep)
{
    if (columns.date) {
        appendInt(out, d.day());
        out += QLatin1Char('-');
        appendInt(out, d.month());
        out += QLatin1Char('-');
        appendInt(out, d.year());
        out += QLatin1Char(';');
    }
    if (columns.time) {
        appendInt(out, t.hour());
        out += QLatin1Char(':');
        appendTwoDigits(out, t.minute());
        out += QLatin1Char(':');
        appendTwoDigits(out, t.second());
        out += QLatin1Char(';');
        appendInt(out, t.msec());
        out += QLatin1Char(';');
    }
    if (columns.number) {
        appendInt(out, recordNumber);
        out += QLatin1Char(';');
    }
    if (columns.torque)
        appendValue(out, torque, adcDecimals, decimalSep);
    if (columns.position)
        appendValue(out, position, encDecimals, decimalSep);
    if (columns.speed)
        appendValue(out, speed, encDecimals, decimalSep);
    out += QLatin1String("\r\n");
}

QString buildMeasurementLine(const MeasurementColumns& columns, const QDateTime& now,
                             int32_t recordNumber, float torque, float position, float speed,
                             int adcDecimals, int encDecimals, QChar decimalSep)
{
    QString line;
    appendMeasurementLine(line, columns, now.date(), now.time(), recordNumber, torque, position,
                          speed, adcDecimals, encDecimals, decimalSep);
    return line;
}

void LocalClock::now(QDate& date, QTime& time)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms / 1000;
    if (second != second_) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        date_ = local.date();
        time_ = local.time();
        second_ = second;
    }
    date = date_;
    time = time_.addMSecs(int(ms - second * 1000));
}

QString withCsvExtension(const QString& name)
{
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasCsv = dot > slash && QStringView(name).mid(dot) == u".csv";
    return hasCsv ? name : name + QStringLiteral(".csv");
}

QString blockDeviceText()
{
    return QStringLiteral("it is a block device (a disk or a partition), which a recording "
                          "would write over; name a file, a pipe or a character device");
}

QIODevice::OpenMode appendMode(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        return QIODevice::WriteOnly;
    return QIODevice::WriteOnly | QIODevice::Append;
}

MeasurementFile::MeasurementFile()
    : write_([](QFile& f, const char* data, qint64 size) { return f.write(data, size); })
{
}

MeasurementFile::~MeasurementFile()
{
    closeOrGiveUp();
}

void MeasurementFile::switchTo(const QString& fileName)
{
    if (fileName == name_)
        return;
    // Held lines belong to their own file: one more try there, then they
    // are given up, never written into the next file.
    if (!pending_.isEmpty() || file_.isOpen())
        closeOrGiveUp();
    recordingEnded();
    lock_.release();
    name_ = fileName;
    failing_ = false;
    cutNeeded_ = false;
    lineEnd_ = -1;
    busy_ = false;
    error_.clear();
}

bool MeasurementFile::takeLock(bool create)
{
    RecordingLock::Result result = RecordingLock::Result::Locked;
    if (!lock_.held()) {
        // A file not there yet is made here, held from the moment it appears.
        result = create ? lock_.create(name_) : RecordingLock::Result::Exists;
        if (result == RecordingLock::Result::Exists)
            result = lock_.acquire(name_);
    }
    busy_ = result == RecordingLock::Result::Busy;
    if (busy_)
        error_ = RecordingLock::busyText();
    return !busy_;
}

void MeasurementFile::discardRefused()
{
    if (!busy_)
        return;
    recordedLines_ -= pendingLines();
    pending_.clear();
    failing_ = false;
}

bool MeasurementFile::claim(const QString& fileName, bool create)
{
    switchTo(fileName);
    return takeLock(create);
}

bool MeasurementFile::tryOpen(bool* sequential)
{
    if (file_.isOpen())
        return true;
    // A refusal here is the caller's to tell: no line is held yet.
    const bool wasFailing = failing_;
    failing_ = true;
    const bool opened = open(name_);
    failing_ = opened && wasFailing;
    if (!opened)
        return false;
    if (sequential)
        *sequential = file_.isSequential();
    file_.close();
    return true;
}

bool MeasurementFile::openFile()
{
    file_.setFileName(name_);
#ifdef Q_OS_UNIX
    // The name's own bytes (see pathBytes()).
    const QByteArray path = pathBytes(name_);
    struct stat st = {};
    const bool stream =
        ::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (stream && S_ISBLK(st.st_mode)) {
        error_ = blockDeviceText();
        return false;
    }
    // Unbuffered: `pending_` is the one buffer, so nothing is written twice or lost between two.
    if (!stream && QFile::encodeName(name_) == path) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            error_ = file_.errorString();
            return false;
        }
        // Judged on what was opened, not on a name that may have changed since.
        if (::fstat(file_.handle(), &st) == 0 && S_ISBLK(st.st_mode)) {
            file_.close();
            error_ = blockDeviceText();
            return false;
        }
        return true;
    }
    // A pipe without a reader would hold up open() until one comes: it is
    // refused now and tried again with the next line. A name that is not
    // UTF-8 is opened by its bytes, which Qt would change.
    const int fd = stream ? ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                          : ::open(path.constData(),
                                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        error_ = stream && errno == ENXIO ? QStringLiteral("no program reads from it")
                                          : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        ::close(fd);
        error_ = blockDeviceText();
        return false;
    }
    // Writes as before: a line goes out whole.
    if (stream)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const QIODevice::OpenMode mode =
        stream ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Append;
    if (file_.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    error_ = file_.errorString();
    return false;
#else
    // Unbuffered: `pending_` is the one buffer, so nothing is written twice or lost between two.
    if (file_.open(appendMode(name_) | QIODevice::Unbuffered))
        return true;
    error_ = file_.errorString();
    return false;
#endif
}

bool MeasurementFile::open(const QString& fileName)
{
    switchTo(fileName);
    if (fileName.isEmpty()) {
        error_ = QStringLiteral("No file name");
        refused();
        return false;
    }
    // Before the open: a file not there yet is made and held at once, so no
    // other recording can take it in between.
    if (!takeLock(true)) {
        refused();
        return false;
    }
    if (!openFile()) {
        refused();
        return false;
    }
    // Where the lock could not make the file, the open has just made it.
    if (!takeLock(false)) {
        file_.close();
        refused();
        return false;
    }
    // Nothing is written after part of a line.
    if (cutNeeded_ && !cutBackToLineEnd()) {
        file_.close();
        refused();
        return false;
    }
    // A stream has no line end to cut back to.
    lineEnd_ = file_.isSequential() ? -1 : file_.size();
    return true;
}

bool MeasurementFile::append(const QString& fileName, const QString& line)
{
    if (file_.isOpen() && fileName != name_)
        closeOrGiveUp();
    // The recording the line belongs to starts with it.
    switchTo(fileName);
    if (!recording_) {
        recording_ = true;
        recordedLines_ = lostLines_ = 0;
        qCInfo(core::lcFiles, "Recording into %s", logPath(fileName).constData());
    }
    ++recordedLines_;
    const bool opened = file_.isOpen() || open(fileName);
    const qsizetype start = pending_.size();
    pending_.resize(start + line.size());
    char* out = pending_.data() + start;
    bool ascii = true;
    for (QChar c : line) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
        *out++ = char(c.unicode());
    }
    if (!ascii) {
        pending_.resize(start);
        pending_ += line.toLocal8Bit();
    }
    if (!opened) {
        limitHold();
        return false;
    }
    if (failing_ || pending_.size() >= kBufferBytes)
        return writePending();
    return true;
}

bool MeasurementFile::writePending()
{
    qsizetype done = 0;
    while (done < pending_.size()) {
        const qint64 n = write_(file_, pending_.constData() + done, pending_.size() - done);
        if (n <= 0)
            break;
        done += qsizetype(n);
    }
    if (done == pending_.size()) {
        if (lineEnd_ >= 0)
            lineEnd_ += done;
        pending_.clear();
        if (failing_)
            qCInfo(core::lcFiles, "%s takes lines again", logPath(name_).constData());
        failing_ = false;
        return true;
    }

    error_ = file_.errorString();
    if (error_.isEmpty())
        error_ = QStringLiteral("Write refused");
    refused();
    // Whole lines that made it are done; a part of a line is taken back, and
    // its line stays held whole.
    const qsizetype whole = done > 0 ? pending_.lastIndexOf('\n', done - 1) + 1 : 0;
    if (lineEnd_ >= 0)
        lineEnd_ += whole;
    pending_.remove(0, whole);
    if (done > whole) {
        cutNeeded_ = true;
        cutBackToLineEnd();
    }
    // A stream that failed is not written through again: reopened at the next try.
    file_.close();
    limitHold();
    return false;
}

bool MeasurementFile::cutBackToLineEnd()
{
    if (lineEnd_ >= 0 && file_.size() > lineEnd_ && !file_.resize(lineEnd_)) {
        error_ = file_.errorString();
        return false;
    }
    cutNeeded_ = false;
    return true;
}

void MeasurementFile::limitHold()
{
    if (pending_.size() <= holdLimit_)
        return;
    // The oldest whole lines go, and are counted.
    const qsizetype cut = pending_.indexOf('\n', pending_.size() - holdLimit_);
    giveUp(cut < 0 ? pending_.size() : cut + 1, QStringLiteral("held too long (") + error_ + u')');
}

void MeasurementFile::refused()
{
    if (!failing_)
        qCWarning(core::lcFiles, "Cannot write %s: %s; its lines are held and tried again",
                  logPath(name_).constData(), qUtf8Printable(error_));
    failing_ = true;
}

void MeasurementFile::giveUp(qsizetype bytes, const QString& reason)
{
    if (bytes <= 0)
        return;
    const qint64 lines = QByteArrayView(pending_.constData(), bytes).count('\n');
    pending_.remove(0, bytes);
    lostLines_ += lines;
    qCWarning(core::lcFiles, "Lines for %s given up: %lld (%s)", logPath(name_).constData(), lines,
              qUtf8Printable(reason));
    if (!losses_.empty() && losses_.back().fileName == name_) {
        losses_.back().lines += lines;
        losses_.back().reason = reason;
    } else {
        losses_.push_back({name_, lines, reason});
    }
}

std::vector<MeasurementFile::Loss> MeasurementFile::takeLosses()
{
    std::vector<Loss> out;
    out.swap(losses_);
    return out;
}

bool MeasurementFile::flush()
{
    if (pending_.isEmpty())
        return true;
    if (!file_.isOpen() && !open(name_))
        return false;
    return writePending();
}

bool MeasurementFile::sync()
{
    if (!file_.isOpen())
        return true;
    QString error;
    if (!syncToDisk(file_, &error)) {
        error_ = error;
        return false;
    }
    return true;
}

bool MeasurementFile::close()
{
    bool ok = true;
    if (!pending_.isEmpty())
        ok = (file_.isOpen() || open(name_)) && writePending();
    else if (cutNeeded_ && !file_.isOpen())
        open(name_); // only to cut off the part of a line left by a failure
    if (file_.isOpen())
        file_.close();
    return ok;
}

void MeasurementFile::closeOrGiveUp(bool removeIfCreatedAndEmpty)
{
    if (!close()) {
        giveUp(pending_.size(), error_);
        failing_ = false;
    }
    // Still held: no other recording has written into it.
    if (removeIfCreatedAndEmpty)
        lock_.removeIfCreatedAndEmpty();
    // The recording into this file has ended.
    lock_.release();
    recordingEnded();
}

void MeasurementFile::recordingEnded()
{
    if (!recording_)
        return;
    recording_ = false;
    qCInfo(core::lcFiles, "Recording into %s ended: %lld lines written, %lld lost",
           logPath(name_).constData(), recordedLines_ - lostLines_, lostLines_);
}

bool writeRecordedLine(MeasurementFile& file, const QString& fileName, const QString& line,
                       uint8_t& flushRequest)
{
    bool ok = file.append(fileName, line);
    if (file.isOpen() && flushRequest) {
        ok = file.close() && ok;
        flushRequest = 0;
    }
    return ok;
}

} // namespace core
