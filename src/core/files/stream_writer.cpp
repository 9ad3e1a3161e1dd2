#include "core/files/stream_writer.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace core
{

namespace
{

// Pieces no larger than a pipe takes at once once it says it has room, so a
// write never blocks past a request to give up.
constexpr qsizetype kPiece = 4096;

// Up to kPiece bytes from `from`, ending at a line end where one is in
// reach, so a writer given up leaves no line cut short.
qsizetype pieceSize(const QByteArray& bytes, qsizetype from)
{
    const qsizetype size = std::min(kPiece, bytes.size() - from);
    if (from + size == bytes.size())
        return size;
    const qsizetype lineEnd = bytes.lastIndexOf('\n', from + size - 1);
    return lineEnd >= from ? lineEnd + 1 - from : size;
}

} // namespace

struct StreamWriter::State {
    int fd = -1;
    qsizetype limit = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    QByteArray queue;
    qint64 queuedLines = 0;
    qint64 inFlightLines = 0; // taken by the thread, not yet written
    qint64 written = 0;
    qint64 lost = 0;
    bool busy = false;
    bool failed = false;
    bool stopped = false;
    bool done = false; // the thread has ended
    QString error;
    std::thread thread;
#ifndef Q_OS_WIN
    int stopPipe[2] = {-1, -1}; // wakes a thread waiting for room in the stream
#endif

    ~State()
    {
#ifndef Q_OS_WIN
        for (int fd : stopPipe)
            if (fd >= 0)
                ::close(fd);
#endif
    }

    // Waits until the stream takes bytes; false when the writer was given up.
    bool waitForRoom()
    {
#ifdef Q_OS_WIN
        return true;
#else
        for (;;) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
            const int n = ::poll(fds, stopPipe[0] >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0 && fds[1].revents)
                return false;
            // Room, or an error the write itself reports.
            return true;
        }
#endif
    }

    qint64 writeSome(const char* data, qsizetype size)
    {
#ifdef Q_OS_WIN
        return ::_write(fd, data, unsigned(size));
#else
        return ::write(fd, data, std::size_t(size));
#endif
    }

    void run()
    {
#ifndef Q_OS_WIN
        // A reader that went away is this stream's error, told as EPIPE,
        // not the end of the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
        for (;;) {
            QByteArray out;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopped || !queue.isEmpty(); });
                if (stopped)
                    break;
                out.swap(queue);
                inFlightLines = queuedLines;
                queuedLines = 0;
                busy = true;
            }
            qsizetype sent = 0;
            QString why;
            while (sent < out.size()) {
                if (!waitForRoom())
                    break;
                const qint64 n = writeSome(out.constData() + sent, pieceSize(out, sent));
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0) {
                    why = n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                : QStringLiteral("The stream took nothing");
                    break;
                }
                const qint64 lines = QByteArrayView(out.constData() + sent, n).count('\n');
                sent += qsizetype(n);
                std::lock_guard<std::mutex> lock(mutex);
                written += lines;
                inFlightLines -= lines;
            }
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
            if (sent < out.size()) {
                // A line cut short counts as lost with the rest.
                lost += inFlightLines + queuedLines;
                inFlightLines = queuedLines = 0;
                queue.clear();
                if (!why.isEmpty()) {
                    failed = true;
                    error = why;
                }
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
};

StreamWriter::StreamWriter(int fd, qsizetype queueBytes) : state_(std::make_shared<State>())
{
    state_->fd = fd;
    state_->limit = queueBytes;
#ifndef Q_OS_WIN
    if (::pipe(state_->stopPipe) == 0) {
        for (int end : state_->stopPipe)
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
#endif
    // The thread holds the state too: it may outlive the writer where a
    // blocked write cannot be woken.
    std::shared_ptr<State> state = state_;
    state_->thread = std::thread([state] { state->run(); });
}

StreamWriter::~StreamWriter()
{
    giveUp();
#ifdef Q_OS_WIN
    bool blocked;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        blocked = state_->busy;
    }
    if (blocked) {
        state_->thread.detach();
        return;
    }
#endif
    state_->thread.join();
}

bool StreamWriter::write(const QByteArray& lines)
{
    const qint64 count = lines.count('\n');
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->failed || state_->stopped || state_->done ||
        state_->queue.size() + lines.size() > state_->limit) {
        state_->lost += count;
        return false;
    }
    state_->queue += lines;
    state_->queuedLines += count;
    state_->wake.notify_one();
    return true;
}

void StreamWriter::giveUp()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped)
        return;
    state_->stopped = true;
    state_->lost += state_->queuedLines;
    state_->queuedLines = 0;
    state_->queue.clear();
    state_->wake.notify_one();
#ifndef Q_OS_WIN
    if (state_->stopPipe[1] >= 0) {
        const char byte = 0;
        (void)::write(state_->stopPipe[1], &byte, 1);
    }
#endif
}

bool StreamWriter::idle() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done || (state_->queue.isEmpty() && !state_->busy);
}

bool StreamWriter::failed() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failed;
}

QString StreamWriter::errorString() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->error;
}

qint64 StreamWriter::linesWritten() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->written;
}

qint64 StreamWriter::linesQueued() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queuedLines + state_->inFlightLines;
}

qint64 StreamWriter::linesLost() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lost;
}

} // namespace core
