#include "core/publish/spool.h"

#include "core/files/file_replace.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace core
{

namespace
{

QByteArray recordHeader(const Spool::Record& r)
{
    return "TQS1 " + QByteArray::number(r.run.size()) + ' ' + QByteArray::number(r.payload.size()) +
           ' ' + QByteArray::number(r.lines) + ' ' + QByteArray::number(qint64(r.lastNumber)) +
           '\n';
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
    // Unbuffered: each record is on the disk when append() returns, and a
    // write the disk refused leaves nothing behind in a buffer to come out later.
    if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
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
    qint64 pos = head, wholeEnd = head;
    while (pos < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', pos);
        const QList<QByteArray> h =
            nl < 0 ? QList<QByteArray>() : bytes.mid(pos, nl - pos).split(' ');
        bool sizesOk = false, linesOk = false;
        const qint64 runSize = h.size() == 5 ? h[1].toLongLong(&sizesOk) : -1;
        const qint64 payloadSize = sizesOk ? h[2].toLongLong(&sizesOk) : -1;
        const int lines = sizesOk ? h[3].toInt(&linesOk) : 0;
        sizesOk =
            sizesOk && runSize >= 0 && payloadSize >= 0 && runSize + payloadSize < bytes.size();
        const qint64 end = sizesOk ? nl + 1 + runSize + payloadSize + 1 : -1;
        // A whole record ends in a line end and is followed by the next
        // record or by the end of the file; anything else is a record cut
        // short (a crash, a full disk), whose bytes are never taken for lines.
        const bool whole = h.size() == 5 && h[0] == "TQS1" && sizesOk && linesOk &&
                           end <= bytes.size() && bytes[end - 1] == '\n' &&
                           (end == bytes.size() || bytes.mid(end, 5) == "TQS1 ");
        if (!whole) {
            // Whole records may follow one cut short (space came back): on to the next.
            const qsizetype next = bytes.indexOf("\nTQS1 ", pos);
            if (next < 0)
                break;
            pos = next + 1;
            continue;
        }
        Record r;
        r.id = nextId_++;
        r.run = bytes.mid(nl + 1, runSize);
        r.payload = bytes.mid(nl + 1 + runSize, payloadSize);
        r.lines = lines;
        r.lastNumber = h[4].toLongLong();
        r.end = end;
        lines_ += lines;
        bytes_ += end - pos;
        int64_t& sent = sentUpTo_.try_emplace(r.run, r.lastNumber).first->second;
        sent = std::max(sent, r.lastNumber);
        records_.push_back(std::move(r));
        pos = wholeEnd = end;
    }
    head_ = head;
    // A record cut short at the end: appended records follow the last whole one.
    if (wholeEnd < bytes.size() && !file_.resize(wholeEnd))
        cutAt_ = wholeEnd;
    file_.seek(wholeEnd);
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
    bool ok = file_.isOpen() && cutBack();
    const qint64 start = file_.pos();
    if (ok) {
        const QByteArray bytes = recordHeader(r) + run + payload + '\n';
        qint64 written = 0;
        // A full disk takes part of a write; the next attempt says why it took no more.
        while (written < bytes.size()) {
            const qint64 n = file_.write(bytes.constData() + written, bytes.size() - written);
            if (n <= 0)
                break;
            written += n;
        }
        ok = written == bytes.size();
        if (!ok) {
            error_ = file_.errorString();
            // The file ends at its last whole record, so that records
            // appended later (the disk has room again) follow it.
            cutAt_ = start;
            cutBack();
        }
    } else if (error_.isEmpty()) {
        error_ = file_.isOpen() ? file_.errorString() : QStringLiteral("the spool is not open");
    }
    r.end = ok ? start + size : -1;
    lines_ += lines;
    bytes_ += size;
    records_.push_back(std::move(r));
    return ok;
}

bool Spool::cutBack()
{
    if (cutAt_ < 0)
        return true;
    if (!file_.resize(cutAt_))
        return false;
    file_.seek(cutAt_);
    cutAt_ = -1;
    return true;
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

void Spool::sent(int64_t id)
{
    if (records_.empty() || id < records_.front().id || id > records_.back().id)
        return;
    const Record& r = records_[std::size_t(id - records_.front().id)];
    auto [it, added] = sentUpTo_.emplace(r.run, r.lastNumber);
    if (!added)
        it->second = std::max(it->second, r.lastNumber);
}

bool Spool::collected(const QByteArray& run, int64_t number)
{
    auto written = [&](const Record& r) {
        return r.run < run || (r.run == run && r.lastNumber <= number);
    };
    if (records_.empty() || !written(records_.front()))
        return true; // nothing it would let go (the retained word of a former run, say)
    const auto sent = sentUpTo_.find(run);
    if (sent == sentUpTo_.end() || number > sent->second)
        return false;
    bool moved = false;
    while (!records_.empty() && written(records_.front())) {
        dropHead();
        moved = true;
    }
    if (moved)
        leaveHead();
    return true;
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
    file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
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
