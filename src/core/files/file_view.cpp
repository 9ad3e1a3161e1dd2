#include "core/files/file_view.h"

#if defined(Q_OS_UNIX)
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace core
{

#if defined(Q_OS_UNIX)
namespace detail
{
namespace
{

// Plain thread-locals of the executable: read from a signal handler, they
// must never need allocating there.
thread_local sigjmp_buf* tJump = nullptr;
thread_local const char* tBegin = nullptr;
thread_local const char* tEnd = nullptr;

struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t* info, void* context)
{
    const char* at = static_cast<const char*>(info->si_addr);
    if (tJump && at >= tBegin && at < tEnd) {
        sigjmp_buf* jump = tJump;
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

FileView::FileView(const QFile&, int64_t, std::size_t) {}
FileView::~FileView() = default;

#endif

} // namespace core
