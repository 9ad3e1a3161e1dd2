#include "core/publish/spool.h"

#include "core/files/file_replace.h"

#include <QDir>
#include <QFileInfo>

namespace core
{

namespace
{

QByteArray recordHeader(const Spool::Record& r)
{
    return "TQS1 " + QByteArray::number(r.run.size()) + ' ' + QByteArray::number(r.payload.size()) +
           ' ' + QByteArray::number(r.lines) + ' ' + QByteArray::number(qint64(r.lastNumber)) + '\n';
}

qint64 recordSize(const Spool::Record& r)
{
    return recordHeader(r).size() + r.run.size() + r.payload.size() + 1;
}

// Once this much of the file is acknowledged and it is over half of it, the
// rest is copied to a new file.
constexpr qint64 kCompactBytes = 4 * 1024 * 1024;

} // namespace

Spool::Spool(QString path, qint64 maxBytes, bool keepUntilCollected)
    : path_(std::move(path)), maxBytes_(maxBytes), keepUntilCollected_(keepUntilCollected)
{
}

Spool::~Spool()
{
    if (file_.isOpen()) {
        file_.flush();
        writeHead();
    }
}

bool Spool::open(QString* error)
{
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const QString lockPath = path_ + QStringLiteral(".lock");
    if (QFile lockFile(lockPath); !lockFile.exists())
        lockFile.open(QIODevice::WriteOnly);
    if (lock_.acquire(lockPath) == RecordingLock::Result::Busy) {
        if (error)
            *error = QStringLiteral("The spool %1 is in use by another instance of the program "
                                    "publishing as the same bench.")
                         .arg(path_);
        return false;
    }
    file_.setFileName(path_);
    if (!file_.open(QIODevice::ReadWrite)) {
        if (error)
            *error = QStringLiteral("Cannot open the spool %1: %2").arg(path_, file_.errorString());
        return false;
    }
    const QByteArray bytes = file_.readAll();
    QFile headFile(path_ + QStringLiteral(".head"));
    qint64 head = 0;
    if (headFile.open(QIODevice::ReadOnly))
        head = headFile.readAll().trimmed().toLongLong();
    // A head past the end is one of a file emptied since: all of it is new.
    if (head < 0 || head > bytes.size())
        head = 0;
    qint64 pos = head;
    while (pos < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', pos);
        if (nl < 0)
            break;
        const QList<QByteArray> h = bytes.mid(pos, nl - pos).split(' ');
        if (h.size() != 5 || h[0] != "TQS1")
            break;
        const qint64 runSize = h[1].toLongLong(), payloadSize = h[2].toLongLong();
        const int lines = h[3].toInt();
        const qint64 end = nl + 1 + runSize + payloadSize + 1;
        if (runSize < 0 || payloadSize < 0 || end > bytes.size() || bytes[end - 1] != '\n')
            break;
        Record r;
        r.id = nextId_++;
        r.run = bytes.mid(nl + 1, runSize);
        r.payload = bytes.mid(nl + 1 + runSize, payloadSize);
        r.lines = lines;
        r.lastNumber = h[4].toLongLong();
        r.end = end;
        lines_ += lines;
        bytes_ += end - pos;
        records_.push_back(std::move(r));
        pos = end;
    }
    head_ = head;
    // A record cut short by a crash: appended records follow the last whole one.
    if (pos < bytes.size())
        file_.resize(pos);
    file_.seek(pos);
    return true;
}

bool Spool::append(const QByteArray& run, const QByteArray& payload, int lines, int64_t lastNumber)
{
    Record r;
    r.id = nextId_++;
    r.run = run;
    r.payload = payload;
    r.lines = lines;
    r.lastNumber = lastNumber;
    const qint64 size = recordSize(r);
    bool dropped = false;
    while (!records_.empty() && bytes_ + size > maxBytes_) {
        if (!records_.front().acknowledged)
            givenUp_ += records_.front().lines;
        dropHead();
        dropped = true;
    }
    if (dropped)
        writeHead();
    if (records_.empty() && head_ > 0) {
        // Nothing left to send: start the file afresh.
        file_.resize(0);
        file_.seek(0);
        head_ = 0;
        writeHead();
    } else if (head_ > kCompactBytes && head_ > file_.size() / 2) {
        compact();
    }
    const qint64 start = file_.isOpen() ? file_.pos() : 0;
    bool ok = true;
    if (file_.isOpen()) {
        const QByteArray h = recordHeader(r);
        ok = file_.write(h) == h.size() && file_.write(run) == run.size() &&
             file_.write(payload) == payload.size() && file_.write("\n", 1) == 1 && file_.flush();
        if (!ok) {
            error_ = file_.errorString();
            // Keep the file at its last whole record.
            file_.resize(start);
            file_.seek(start);
        }
    }
    r.end = ok ? start + size : -1;
    lines_ += lines;
    bytes_ += size;
    records_.push_back(std::move(r));
    return ok;
}

void Spool::acknowledge(int64_t id)
{
    if (records_.empty() || id < records_.front().id || id > records_.back().id)
        return;
    records_[std::size_t(id - records_.front().id)].acknowledged = true;
    if (keepUntilCollected_)
        return;
    bool moved = false;
    while (!records_.empty() && records_.front().acknowledged) {
        dropHead();
        moved = true;
    }
    if (moved)
        leaveHead();
}

void Spool::collected(const QByteArray& run, int64_t number)
{
    bool moved = false;
    while (!records_.empty()) {
        const Record& r = records_.front();
        if (r.run > run || (r.run == run && r.lastNumber > number))
            break;
        dropHead();
        moved = true;
    }
    if (moved)
        leaveHead();
}

void Spool::leaveHead()
{
    if (records_.empty() && file_.isOpen()) {
        file_.resize(0);
        file_.seek(0);
        head_ = 0;
        writeHead(); // at once: a stale head past the end would be taken for zero anyway
        return;
    }
    headDirty_ = true;
}

void Spool::saveHead()
{
    if (headDirty_)
        writeHead();
}

void Spool::dropHead()
{
    const Record& r = records_.front();
    lines_ -= r.lines;
    bytes_ -= recordSize(r);
    if (r.end >= 0)
        head_ = r.end;
    records_.pop_front();
}

void Spool::writeHead()
{
    headDirty_ = false;
    QFile headFile(path_ + QStringLiteral(".head"));
    if (headFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        headFile.write(QByteArray::number(head_));
}

void Spool::compact()
{
    QByteArray rest;
    for (const Record& r : records_)
        rest += recordHeader(r) + r.run + r.payload + '\n';
    // The head goes back to the start first: a crash before the new file is
    // in place sends the old file's records again, which readers drop.
    const qint64 oldHead = head_;
    head_ = 0;
    writeHead();
    file_.close();
    QString error;
    const bool replaced = replaceFile(path_, rest, &error);
    file_.open(QIODevice::ReadWrite);
    file_.seek(file_.size());
    if (!replaced) {
        error_ = error;
        head_ = oldHead;
        writeHead();
        return;
    }
    qint64 end = 0;
    for (Record& r : records_) {
        end += recordSize(r);
        r.end = end;
    }
}

} // namespace core
