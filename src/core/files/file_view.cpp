/*
 * Reads a file's identity, size and write time into a FileStamp, from an open file or from a path,
 * and on Unix maps part of a file into memory for reading. A system call that fails leaves a stamp
 * or view that is not valid instead of raising an error. The guard around mapped reads is shared
 * between the arming functions and the SIGBUS handler through thread-local variables, so each
 * thread guards its own range: arm, read, disarm. The signal handler itself belongs to the whole
 * process and is installed the first time a guard is armed.
 */
#include "core/files/file_view.h"

#include "core/files/path_text.h"

#if defined(Q_OS_UNIX)
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

namespace core
{

#if defined(Q_OS_UNIX)
namespace
{
FileStamp stampOfStat(const struct stat& st)
{
    FileStamp s;
    s.valid = true;
    s.volume = uint64_t(st.st_dev);
    s.index = uint64_t(st.st_ino);
    s.size = int64_t(st.st_size);
#if defined(Q_OS_MACOS)
    // Nanoseconds since the epoch, so two writes within one second can still differ.
    s.written = int64_t(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    s.written = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return s;
}
} // namespace

FileStamp stampOf(const QFile& file)
{
    struct stat st = {};
    if (file.handle() < 0 || ::fstat(file.handle(), &st) != 0)
        return {};
    return stampOfStat(st);
}

FileStamp stampOf(const QString& path)
{
    struct stat st = {};
    if (::stat(pathBytes(path).constData(), &st) != 0)
        return {};
    return stampOfStat(st);
}
#elif defined(Q_OS_WIN)
namespace
{
FileStamp stampOfHandle(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return {};
    FileStamp s;
    s.valid = true;
    s.volume = info.dwVolumeSerialNumber;
    // The two 32-bit halves form one number: high 1 and low 2 give 0x100000002. The cast comes
    // before the shift, which would otherwise be as wide as the type itself.
    s.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    s.written = int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                        info.ftLastWriteTime.dwLowDateTime);
    return s;
}
} // namespace

FileStamp stampOf(const QFile& file)
{
    if (file.handle() < 0)
        return {};
    return stampOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
}

FileStamp stampOf(const QString& path)
{
    // Access 0 asks for attributes only, and sharing everything keeps this open from getting in
    // the way of others using the file.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FileStamp s = stampOfHandle(h);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return s;
}
#else
FileStamp stampOf(const QFile&)
{
    return {};
}
FileStamp stampOf(const QString&)
{
    return {};
}
#endif

#if defined(Q_OS_UNIX)
namespace detail
{
namespace
{

// Plain thread-locals of the executable: read from a signal handler, they
// must never need allocating there.
thread_local sigjmp_buf* tJump = nullptr;
// These bounds count only while tJump is set; disarming leaves them as they were.
thread_local const char* tBegin = nullptr;
thread_local const char* tEnd = nullptr;

struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t* info, void* context)
{
    const char* at = static_cast<const char*>(info->si_addr);
    if (tJump && at >= tBegin && at < tEnd) {
        sigjmp_buf* jump = tJump;
        // Cleared before the jump, so a later fault outside a guard goes to the previous handler
        // and not to a dead stack frame.
        tJump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a guarded read: whoever handled the signal before handles it.
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        if (previousBusAction.sa_sigaction) {
            previousBusAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN &&
               previousBusAction.sa_handler != nullptr) {
        previousBusAction.sa_handler(signal);
        return;
    }
    // The default: the faulting read runs again and ends the program as it would have.
    ::signal(SIGBUS, SIG_DFL);
}

void installBusHandler()
{
    static std::once_flag once;
    // Once only: a second installation would save onBusError as the previous action, and it would
    // then call itself.
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = &onBusError;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

} // namespace

void armViewGuard(sigjmp_buf* jump, const char* begin, const char* end)
{
    installBusHandler();
    tBegin = begin;
    tEnd = end;
    // Set last, since the handler takes a non-null tJump to mean that the bounds are ready.
    tJump = jump;
}

void disarmViewGuard()
{
    tJump = nullptr;
}

} // namespace detail

FileView::FileView(const QFile& file, int64_t offset, std::size_t length)
{
    if (length == 0 || offset < 0)
        return;
    static const int64_t page = int64_t(::sysconf(_SC_PAGESIZE));
    // mmap() needs an offset on a page boundary. With 4096-byte pages, offset 5000 and length 100
    // give start 4096 and one mapped page, and data_ points 904 bytes into it.
    const int64_t start = offset - offset % page;
    const std::size_t mapped =
        std::size_t((int64_t(length) + (offset - start) + page - 1) / page * page);
    void* m = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, file.handle(), off_t(start));
    if (m == MAP_FAILED)
        return;
    mapping_ = m;
    mappingLength_ = mapped;
    data_ = static_cast<const char*>(m) + (offset - start);
    length_ = length;
}

FileView::~FileView()
{
    if (mapping_)
        ::munmap(mapping_, mappingLength_);
}

#else

// Nothing is mapped here, so valid() stays false and the caller reads the bytes itself.
FileView::FileView(const QFile&, int64_t, std::size_t) {}
FileView::~FileView() = default;

#endif

} // namespace core
