#include "core/files/file_lock.h"

#include "core/files/path_text.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <climits>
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

// Takes the lock byte on an open file; a handle refused it is closed.
RecordingLock::Result lockByte(HANDLE h)
{
    OVERLAPPED at = {};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return RecordingLock::Result::Locked;
    const DWORD error = GetLastError();
    CloseHandle(h);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
               ? RecordingLock::Result::Busy
               : RecordingLock::Result::NotHeld;
}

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
    if (const Result refused = lockByte(h); refused != Result::Locked)
        return refused;
    handle_ = reinterpret_cast<qintptr>(h);
    path_ = path;
    return Result::Locked;
}

RecordingLock::Result RecordingLock::create(const QString& path)
{
    release();
    if (hook_ && GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16())) ==
                     INVALID_FILE_ATTRIBUTES)
        hook_(CreationStep::Missing);
    // CREATE_NEW: made here or not at all. Windows makes no file that is
    // locked as it appears: another recording could take it between the
    // two calls, and this one is then refused (Busy) without removing it.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Result::Exists
                                                                           : Result::NotHeld;
    }
    if (hook_)
        hook_(CreationStep::Appeared);
    if (const Result refused = lockByte(h); refused != Result::Locked)
        return refused;
    handle_ = reinterpret_cast<qintptr>(h);
    path_ = path;
    createdPath_ = path;
    return Result::Locked;
}

bool RecordingLock::removeIfCreatedAndEmpty()
{
    if (!created())
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER size = {};
    BY_HANDLE_FILE_INFORMATION mine = {}, named = {};
    if (!GetFileSizeEx(h, &size) || size.QuadPart != 0 || !GetFileInformationByHandle(h, &mine))
        return false;
    const std::wstring name = createdPath_.toStdWString();
    const HANDLE other = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    const bool same = GetFileInformationByHandle(other, &named) &&
                      named.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
                      named.nFileIndexHigh == mine.nFileIndexHigh &&
                      named.nFileIndexLow == mine.nFileIndexLow;
    CloseHandle(other);
    // Gone once the lock's handle, the last one, is closed.
    return same && DeleteFileW(name.c_str());
}

void RecordingLock::release()
{
    createdPath_.clear();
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

bool busyError(int error)
{
    return error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
}

// The folder part of a path, for the file made in it.
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The name a file is made as when `path` is a link, or a chain of links,
// to a file that is not there yet: the last link's target. A link the
// system would not follow (Linux's protected_symlinks: another user's link
// in a sticky folder that anyone may write, such as /tmp) is not followed
// here either.
QByteArray linkTarget(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st = {}, folder = {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (st.st_uid != ::geteuid() && ::stat(folderOf(path).constData(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && st.st_uid != folder.st_uid)
            return path;
        QByteArray target(qsizetype(PATH_MAX) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), target.data(), std::size_t(target.size()));
        if (n <= 0 || n >= target.size())
            return path;
        target.truncate(n);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    return path;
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
        return busyError(error) ? Result::Busy : Result::NotHeld;
    }
    handle_ = fd;
    path_ = path;
    return Result::Locked;
}

RecordingLock::Result RecordingLock::create(const QString& path)
{
    release();
    const QByteArray name = linkTarget(pathBytes(path));
    struct stat st = {};
    if (::stat(name.constData(), &st) == 0)
        return Result::Exists;
    if (hook_)
        hook_(CreationStep::Missing);
    const auto made = [&](int fd) {
        handle_ = fd;
        path_ = path;
        createdPath_ = pathFromBytes(name);
        return Result::Locked;
    };
#ifdef O_TMPFILE
    // Linux: a file with no name yet is locked, then given its name, so it is
    // never seen unlocked. Where the file system cannot (no O_TMPFILE, no
    // links), the plain way below.
    const int unnamed = ::open(folderOf(name).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
        if (lockWhole(unnamed) == 0) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(unnamed);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(),
                         AT_SYMLINK_FOLLOW) == 0 ||
                (errno == ENOENT &&
                 ::linkat(unnamed, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)) {
                if (hook_)
                    hook_(CreationStep::Appeared);
                return made(unnamed);
            }
            if (errno == EEXIST) {
                ::close(unnamed);
                return Result::Exists;
            }
        }
        ::close(unnamed);
    }
#endif
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return errno == EEXIST ? Result::Exists : Result::NotHeld;
    if (hook_)
        hook_(CreationStep::Appeared);
    // Another recording may have taken it in between: it is theirs now.
    const int error = lockWhole(fd);
    if (error == 0)
        return made(fd);
    ::close(fd);
    return busyError(error) ? Result::Busy : Result::NotHeld;
}

bool RecordingLock::removeIfCreatedAndEmpty()
{
    if (!created())
        return false;
    const QByteArray name = pathBytes(createdPath_);
    struct stat mine = {}, named = {};
    if (::fstat(int(handle_), &mine) != 0 || mine.st_size != 0 ||
        ::lstat(name.constData(), &named) != 0 || named.st_dev != mine.st_dev ||
        named.st_ino != mine.st_ino)
        return false;
    return ::unlink(name.constData()) == 0;
}

void RecordingLock::release()
{
    createdPath_.clear();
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
