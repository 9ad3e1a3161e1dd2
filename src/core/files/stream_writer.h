#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Lines out to a stream (standard output, a pipe) on a thread of their own,
// so a reader that is slow or stalled never holds up whoever makes the lines.
namespace core
{

class StreamWriter
{
  public:
    // Lines may wait up to this much while the reader does not take them
    // (hours of the fastest recording); beyond it new lines are dropped.
    static constexpr qsizetype kQueueBytes = 32 * 1024 * 1024;

    // Writes to the open descriptor `fd`, which stays open.
    explicit StreamWriter(int fd, qsizetype queueBytes = kQueueBytes);
    // Gives up whatever is still queued.
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Queues whole lines (each ending in LF); never waits for the reader.
    // False when they were dropped: the queue is full, the stream failed or
    // the writer was given up.
    [[nodiscard]] bool write(const QByteArray& lines);
    // Stops waiting for the reader: what is still queued counts as lost.
    void giveUp();

    // Nothing queued any more: all handed to the stream, or the stream failed.
    bool idle() const;
    bool failed() const;
    QString errorString() const;

    qint64 linesWritten() const; // complete lines the stream took
    qint64 linesQueued() const;
    qint64 linesLost() const; // dropped, refused by the stream or given up

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace core
