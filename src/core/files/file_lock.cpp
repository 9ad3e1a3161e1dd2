#include "core/files/file_lock.h"

#include "core/files/path_text.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core
{

QString RecordingLock::busyText()
{
    return QStringLiteral("another recording is writing into it");
}

#ifdef Q_OS_WIN

namespace
{

// Far past the end of any file NTFS can hold.
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0u;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

} // namespace

RecordingLock::Result RecordingLock::acquire(const QString& path)
{
    release();
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Result::NotHeld;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return Result::NotHeld;
    }
    OVERLAPPED at = {};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Result::Busy
                                                                          : Result::NotHeld;
    }
    handle_ = reinterpret_cast<qintptr>(h);
    path_ = path;
    return Result::Locked;
}

void RecordingLock::release()
{
    if (handle_ == kNone)
        return;
    // Closing the handle drops its lock.
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
    path_.clear();
}

#else

namespace
{

// 0 when locked, else the errno of the refusal.
int lockWhole(int fd)
{
#ifdef F_OFD_SETLK
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return 0;
    if (errno != EINVAL) // EINVAL: a kernel without these locks
        return errno;
#endif
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

} // namespace

RecordingLock::Result RecordingLock::acquire(const QString& path)
{
    release();
    const QByteArray name = pathBytes(path);
    struct stat st = {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return Result::NotHeld;
    // Write access, which a write lock needs and a recording has; non-blocking
    // in case a pipe took the file's place since.
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Result::NotHeld;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result::NotHeld;
    }
    const int error = lockWhole(fd);
    if (error != 0) {
        ::close(fd);
        return error == EAGAIN || error == EACCES || error == EWOULDBLOCK ? Result::Busy
                                                                          : Result::NotHeld;
    }
    handle_ = fd;
    path_ = path;
    return Result::Locked;
}

void RecordingLock::release()
{
    if (handle_ == kNone)
        return;
    // Closing the descriptor drops its lock.
    ::close(int(handle_));
    handle_ = kNone;
    path_.clear();
}

#endif

bool RecordingLock::busy(const QString& path)
{
    RecordingLock probe;
    return probe.acquire(path) == Result::Busy;
}

} // namespace core
