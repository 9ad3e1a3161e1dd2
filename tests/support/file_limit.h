#pragma once

#include <functional>

#ifdef _WIN32
#include <gtest/gtest.h>

// Windows has neither a per-process file-size limit nor fork: the full-disk
// cases that need them are skipped there.
#define TQRX4_SKIP_WITHOUT_FILE_SIZE_LIMIT()                                                       \
    GTEST_SKIP() << "no per-process file-size limit (setrlimit) or fork on Windows"
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define TQRX4_SKIP_WITHOUT_FILE_SIZE_LIMIT() static_cast<void>(0)

namespace testing_support
{

// Runs `body` in a forked child whose files cannot grow past `limitBytes`,
// as on a full disk: a write that would cross the limit is cut short, the
// next one fails. The body may lift the limit again (setFileSizeLimit) to
// stand for space coming back. Returns the body's result, or -1 when the
// child did not end normally. The child ends with _exit, so nothing of the
// test program's own shutdown runs twice.
inline void setFileSizeLimit(rlim_t limitBytes)
{
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = limitBytes;
    setrlimit(RLIMIT_FSIZE, &r);
}

inline int inChildWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a refused write, not a killed process
        setFileSizeLimit(limitBytes);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace testing_support
#endif
