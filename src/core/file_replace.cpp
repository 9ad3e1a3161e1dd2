#include "core/file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The bytes must be on the disk before the rename makes them the file.
bool syncToDisk(QFile& f, QString* error)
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

} // namespace

bool renameOver(const QString& from, const QString& to, QString* error)
{
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()),
                     reinterpret_cast<const wchar_t*>(to.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(error, QStringLiteral("Cannot replace the file (error %1)").arg(GetLastError()));
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
#endif
    return true;
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* error,
                 const RenameFunction& rename)
{
    const QFileInfo link(path);
    const QFileInfo info(link.isSymLink() ? link.symLinkTarget() : path);
    const QString target = info.absoluteFilePath();

    QTemporaryFile tmp(info.absolutePath() + u'/' + info.fileName() + QStringLiteral(".XXXXXX"));
    tmp.setAutoRemove(true); // every failure below leaves no new file behind
    if (!tmp.open())
        return fail(error, tmp.errorString());
    if (info.exists())
        tmp.setPermissions(info.permissions());

    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = tmp.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return fail(error, tmp.errorString());
        done += n;
    }
    if (!tmp.flush())
        return fail(error, tmp.errorString());
    if (!syncToDisk(tmp, error))
        return false;
    // A write the system cut short without an error (a file-size limit, a
    // full disk) shows here as a file shorter than what was written.
    if (tmp.size() != bytes.size())
        return fail(error, QStringLiteral("Only %1 of %2 bytes could be written")
                               .arg(tmp.size())
                               .arg(bytes.size()));
    tmp.close();
    if (tmp.error() != QFileDevice::NoError)
        return fail(error, tmp.errorString());

    if (!rename(tmp.fileName(), target, error))
        return false;
    tmp.setAutoRemove(false); // it is the file now
    return true;
}

} // namespace core
