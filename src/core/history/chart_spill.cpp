/*
 * Keeps temporary history files on disk, pairing a file with a lock held for as long as its object
 * lives. create() takes the lock before it opens the file, and the destructor deletes the file
 * before it lets go, so removeStale() can treat a lock it manages to take as proof that the owner
 * is gone. write() and read() move one shared file position, so calls on the same object must not
 * overlap.
 */
#include "core/history/chart_spill.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

namespace core
{
namespace
{

const QLatin1String kPrefix("chart-history-");
const QLatin1String kSuffix(".tmp");
const QLatin1String kLockSuffix(".lock");

} // namespace

QString ChartSpillFile::defaultDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

void ChartSpillFile::removeStale(const QString& dir)
{
    QDir d(dir);
    if (dir.isEmpty() || !d.exists())
        return;
    QSet<QString> bases;
    for (const QString& name :
         d.entryList({kPrefix + QLatin1String("*")}, QDir::Files | QDir::Hidden)) {
        // Names come from data files and from lock files, so a lock left without its data file is
        // cleared too: "chart-history-812-3.tmp.lock" gives "chart-history-812-3.tmp".
        if (name.endsWith(kSuffix))
            bases.insert(name);
        else if (name.endsWith(kSuffix + kLockSuffix))
            bases.insert(name.chopped(kLockSuffix.size()));
    }
    for (const QString& base : bases) {
        // Taking the lock succeeds only when no running process holds it:
        // QLockFile sets aside a lock whose owner process has ended.
        QLockFile lock(d.filePath(base + kLockSuffix));
        // Zero turns off expiry by age; otherwise the lock of a program running for days would
        // count as abandoned.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        QFile::remove(d.filePath(base));
        lock.unlock();
    }
}

void ChartSpillFile::removeStaleOnce(const QString& dir)
{
    static QMutex mutex;
    static QSet<QString> done;
    {
        QMutexLocker locker(&mutex);
        if (done.contains(dir))
            return;
        // Marked before the sweep, which runs outside the mutex: a second caller may return while
        // the first is still sweeping.
        done.insert(dir);
    }
    removeStale(dir);
}

std::unique_ptr<ChartSpillFile> ChartSpillFile::create(const QString& dir, qint64 limitBytes)
{
    static std::atomic<unsigned> sequence{0};
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return nullptr;
    const QString path =
        QDir(dir).filePath(kPrefix + QString::number(QCoreApplication::applicationPid()) +
                           QLatin1Char('-') + QString::number(++sequence) + kSuffix);
    std::unique_ptr<ChartSpillFile> f(new ChartSpillFile(path, limitBytes));
    // The lock comes first, so a sweep by another process never sees this
    // file without its owner.
    f->lock_.setStaleLockTime(0);
    if (!f->lock_.tryLock(0))
        return nullptr;
    // Unbuffered, so a full disk shows in the result of the write itself and not at a later flush.
    if (!f->file_.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        f->lock_.unlock();
        return nullptr;
    }
    return f;
}

ChartSpillFile::ChartSpillFile(const QString& path, qint64 limitBytes)
    : lock_(path + kLockSuffix), file_(path), limit_(limitBytes)
{
}

ChartSpillFile::~ChartSpillFile()
{
    if (file_.isOpen()) {
        file_.close();
        file_.remove();
    }
    lock_.unlock();
}

bool ChartSpillFile::write(qint64 offset, const void* data, qint64 bytes)
{
    const qint64 before = file_.size();
    qint64 allowed = bytes;
    // With a limit of 100, 30 bytes at offset 80 are cut to 20; the cut makes the call fail below,
    // and the file shrinks back to its former length.
    if (limit_ >= 0)
        allowed = std::max<qint64>(0, std::min(bytes, limit_ - offset));
    bool ok = file_.seek(offset);
    if (ok && allowed > 0)
        ok = file_.write(static_cast<const char*>(data), allowed) == allowed;
    ok = ok && allowed == bytes;
    if (!ok && file_.size() > before)
        file_.resize(before); // give back what a full disk took
    return ok;
}

bool ChartSpillFile::read(qint64 offset, void* data, qint64 bytes)
{
    return file_.seek(offset) && file_.read(static_cast<char*>(data), bytes) == bytes;
}

} // namespace core
