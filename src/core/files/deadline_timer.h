#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <climits>

namespace core
{

// A single shot after any length of time, never before it: one QTimer waits
// at most INT_MAX ms (24.8 days) and may fire a little early, so the wait is
// re-armed until its deadline has passed.
class DeadlineTimer : public QObject
{
    Q_OBJECT
  public:
    explicit DeadlineTimer(QObject* parent = nullptr);

    void start(qint64 ms);
    void stop();
    bool isActive() const { return timer_.isActive(); }
    // The time started last has passed (false before any start).
    bool expired() const { return deadline_.hasExpired(); }
    // The longest single wait (INT_MAX ms unless a test shortens it).
    void setLongestWait(int ms) { longestWait_ = ms; }

  signals:
    void timeout();

  private:
    void arm();

    QTimer timer_;
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
    int longestWait_ = INT_MAX;
};

} // namespace core
