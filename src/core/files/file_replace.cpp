#include "core/files/file_replace.h"

#include "core/files/file_lock.h"
#include "core/files/file_open.h"
#include "core/files/path_text.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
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

QString systemErrorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Opens a new file beside `target` under a name nobody uses, with the
// permissions any new file gets; `name` is set to its name.
bool openNewBeside(const QString& target, QFile& file, QString& name, QString* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name =
            target + u'.' + QString::number(QRandomGenerator::global()->generate() % 0x1000000, 36);
#ifdef Q_OS_WIN
        file.setFileName(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!file.exists())
            break;
#else
        // By its bytes, as the target was named.
        const int fd = ::open(pathBytes(name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(error, systemErrorText(errno));
        }
        if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        ::unlink(pathBytes(name).constData());
        break;
#endif
    }
    return fail(error, file.errorString());
}

void removeFile(const QString& path)
{
#ifdef Q_OS_WIN
    QFile::remove(path);
#else
    ::unlink(pathBytes(path).constData());
#endif
}

// The file `path` names once every link on the way is followed, link after
// link: replacing a link in the middle of a chain would turn it into a plain
// file and leave the file at its end with the old bytes. A link that leads
// nowhere names the file it would lead to. Empty with `error` set for a loop.
QString finalTarget(const QString& path, QString* error)
{
    constexpr int kMaxLinks = 40; // as the system's own limit on Linux
    QString p = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
#ifdef Q_OS_WIN
        const QFileInfo info(p);
        if (!info.isSymLink())
            return p;
        p = info.symLinkTarget();
#else
        struct stat st {
        };
        const QByteArray name = pathBytes(p);
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        QByteArray to(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(name.constData(), to.data(), std::size_t(to.size()));
        if (n < 0 || n >= to.size())
            return p; // changed under us: the replace judges what is there now
        to.truncate(qsizetype(n));
        const QString target = pathFromBytes(to);
        // A relative target is relative to the folder the link is in.
        const qsizetype slash = p.lastIndexOf(u'/');
        p = target.startsWith(u'/') || slash < 0 ? target : p.left(slash + 1) + target;
#endif
    }
#ifdef Q_OS_WIN
    fail(error, QStringLiteral("Too many levels of symbolic links"));
#else
    fail(error, systemErrorText(ELOOP));
#endif
    return QString();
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

// Why not, or empty when it may.
static QString whyNotReplaceable(const QString& path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path); // through links
    if (!info.exists())
        return QString();
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (!info.isFile())
        return notAFileText();
    // The read-only attribute is the user's "leave it as it is"; whether a
    // rename over it is refused differs between file systems.
    const bool writable = info.isWritable();
#else
    struct stat st {
    };
    const QByteArray name = pathBytes(path);
    if (::stat(name.constData(), &st) != 0) // through links
        return QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(st.st_mode))
        return notAFileText();
    // A rename would replace a file the user may not write, where cp and
    // every editor refuse: a chmod a-w file is meant to stay as it is.
    // (The effective user's rights, which the rename is made with.)
    const bool writable = ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0;
#endif
    if (RecordingLock::busy(path))
        return RecordingLock::busyText();
    if (!writable)
        return readOnlyText();
    return QString();
}

bool replaceable(const QString& path, QString* why)
{
    const QString reason = whyNotReplaceable(path);
    if (why)
        *why = reason;
    return reason.isEmpty();
}

QString readOnlyText()
{
    return QStringLiteral("it is read-only");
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
    return ::stat(pathBytes(a).constData(), &x) == 0 && ::stat(pathBytes(b).constData(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

bool syncToDisk(QFileDevice& f, QString* error)
{
#ifdef Q_OS_WIN
    return syncToDiskWith(f, error, &::_commit);
#else
    return syncToDiskWith(f, error, &::fsync);
#endif
}

bool syncToDiskWith(QFileDevice& f, QString* error, int (*systemSync)(int fd))
{
    const int fd = f.handle();
    if (fd < 0)
        return true; // no descriptor to sync (not a local file)
    if (systemSync(fd) == 0)
        return true;
    const int e = errno;
    // Only "this kind of file has nothing to sync" is no failure. A full disk
    // or quota (ENOSPC, EDQUOT) is: the bytes are not on the disk, and the
    // old file must stay.
    if (e == EINVAL || e == ENOTSUP)
        return true;
    return fail(error, systemErrorText(e));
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
    if (::rename(pathBytes(from).constData(), pathBytes(to).constData()) != 0)
        return fail(error, systemErrorText(errno));
#endif
    return true;
}

bool replaceFileWith(const QString& path, const FillFunction& fill, QString* error,
                     const ReplaceSteps& steps)
{
    const QString target = finalTarget(path, error);
    if (target.isEmpty())
        return false;
    if (QString why; !replaceable(target, &why))
        return fail(error, why);
#ifdef Q_OS_WIN
    const QFileInfo info(target);
    const bool exists = info.exists();
#else
    struct stat old {
    };
    const bool exists = ::stat(pathBytes(target).constData(), &old) == 0;
#endif

    QFile tmp;
    QString tmpName;
    if (!openNewBeside(target, tmp, tmpName, error))
        return false;
    // Every failure below leaves no new file behind.
    bool renamed = false;
    const auto cleanUp = qScopeGuard([&] {
        if (!renamed) {
            tmp.close();
            removeFile(tmpName);
        }
    });
#ifdef Q_OS_WIN
    if (exists && !tmp.setPermissions(info.permissions()))
        return fail(error, tmp.errorString());
#else
    if (exists && ::fchmod(tmp.handle(), old.st_mode & 0777) != 0)
        return fail(error, systemErrorText(errno));
#endif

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
        return fail(
            error,
            QStringLiteral("Only %1 of %2 bytes could be written").arg(tmp.size()).arg(written));
    tmp.close();
    if (tmp.error() != QFileDevice::NoError)
        return fail(error, tmp.errorString());

    if (!steps.rename(tmpName, target, error))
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
