#include "core/files/file_open.h"

#include "core/files/path_text.h"

#include <QFileInfo>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core
{

QString notAFileText()
{
    return QStringLiteral("it is a stream (a pipe or a device), not a file");
}

bool openRegularFile(QFile& file, const QString& path, QString* error, bool* notAFile)
{
    if (notAFile)
        *notAFile = false;
    const auto fail = [&](const QString& text, bool stream) {
        if (error)
            *error = text;
        if (notAFile)
            *notAFile = stream;
        return false;
    };
#if defined(Q_OS_UNIX)
    // Non-blocking, so that opening a FIFO returns at once whatever is on the
    // other side; the type is then judged on what was opened, not on a name
    // that may have been replaced in between.
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)), false);
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return fail(QStringLiteral("it is a folder"), false);
        return fail(notAFileText(), true);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString(), false);
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.isDir())
        return fail(QStringLiteral("it is a folder"), false);
    if (info.exists() && !info.isFile())
        return fail(notAFileText(), true);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString(), false);
    return true;
#endif
}

} // namespace core
