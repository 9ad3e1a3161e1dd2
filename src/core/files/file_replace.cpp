#include "core/files/file_replace.h"

#include "core/files/file_lock.h"
#include "core/files/file_open.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core
{
namespace
{

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Opens a new file beside `target` under a name nobody uses, with the
// permissions any new file gets.
bool openNewBeside(const QString& target, QFile& file, QString* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.setFileName(target + u'.' +
                         QString::number(QRandomGenerator::global()->generate() % 0x1000000, 36));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!file.exists())
            break;
    }
    return fail(error, file.errorString());
}

#ifdef Q_OS_WIN
// The volume and the file's number on it, which every name of one file shares.
bool fileIdentity(const QString& path, BY_HANDLE_FILE_INFORMATION& id)
{
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(h, &id) != 0;
    CloseHandle(h);
    return ok;
}
#endif

} // namespace

QString whyNotReplaceable(const QString& path)
{
    const QFileInfo info(path); // through links
    if (!info.exists())
        return QString();
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (!info.isFile())
        return notAFileText();
    if (RecordingLock::busy(path))
        return RecordingLock::busyText();
    return QString();
}

bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION x = {}, y = {};
    if (fileIdentity(a, x) && fileIdentity(b, y))
        return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
               x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#else
    struct stat x = {}, y = {};
    return ::stat(QFile::encodeName(a).constData(), &x) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
#endif
}

bool syncToDisk(QFileDevice& f, QString* error)
{
    const int fd = f.handle();
    if (fd < 0)
        return true; // no descriptor to sync (not a local file)
#ifdef Q_OS_WIN
    if (_commit(fd) != 0)
        return fail(error, QStringLiteral("Cannot flush the new file to disk"));
#else
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
#endif
    return true;
}

bool renameOver(const QString& from, const QString& to, QString* error)
{
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()),
                     reinterpret_cast<const wchar_t*>(to.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(error, QStringLiteral("Cannot replace the file: %1")
                               .arg(qt_error_string(int(GetLastError()))));
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
#endif
    return true;
}

bool replaceFileWith(const QString& path, const FillFunction& fill, QString* error,
                     const ReplaceSteps& steps)
{
    const QFileInfo link(path);
    const QFileInfo info(link.isSymLink() ? link.symLinkTarget() : path);
    const QString target = info.absoluteFilePath();
    if (const QString why = whyNotReplaceable(target); !why.isEmpty())
        return fail(error, why);
#ifdef Q_OS_WIN
    // The read-only attribute is the user's "leave it as it is" on Windows;
    // whether a rename over it is refused differs between file systems.
    if (info.exists() && !info.isWritable())
        return fail(error, QStringLiteral("The file is read-only"));
#endif

    QFile tmp;
    if (!openNewBeside(target, tmp, error))
        return false;
    // Every failure below leaves no new file behind.
    bool renamed = false;
    const auto cleanUp = qScopeGuard([&] {
        if (!renamed) {
            tmp.close();
            tmp.remove();
        }
    });
    if (info.exists() && !tmp.setPermissions(info.permissions()))
        return fail(error, tmp.errorString());

    const qint64 written = fill(tmp, error);
    if (written < 0)
        return false;
    if (!tmp.flush())
        return fail(error, tmp.errorString());
    if (!steps.sync(tmp, error))
        return false;
    // A write the system cut short without an error (a file-size limit, a
    // full disk) shows here as a file shorter than what was written.
    if (tmp.size() != written)
        return fail(error, QStringLiteral("Only %1 of %2 bytes could be written")
                               .arg(tmp.size())
                               .arg(written));
    tmp.close();
    if (tmp.error() != QFileDevice::NoError)
        return fail(error, tmp.errorString());

    if (!steps.rename(tmp.fileName(), target, error))
        return false;
    renamed = true; // it is the file now
    return true;
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* error,
                 const ReplaceSteps& steps)
{
    const auto fill = [&bytes](QFileDevice& out, QString* e) -> qint64 {
        for (qint64 done = 0; done < bytes.size();) {
            const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
            if (n <= 0) {
                fail(e, out.errorString());
                return -1;
            }
            done += n;
        }
        return bytes.size();
    };
    return replaceFileWith(path, fill, error, steps);
}

} // namespace core
