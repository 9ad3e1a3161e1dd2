#include "core/files/deadline_timer.h"

#include <algorithm>

namespace core
{

DeadlineTimer::DeadlineTimer(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DeadlineTimer::arm);
}

void DeadlineTimer::start(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    deadline_ = QDeadlineTimer(ms, Qt::PreciseTimer);
    timer_.start(int(std::min<qint64>(ms, longestWait_)));
}

void DeadlineTimer::stop()
{
    timer_.stop();
}

void DeadlineTimer::arm()
{
    const qint64 leftNs = deadline_.remainingTimeNSecs();
    if (leftNs <= 0) {
        emit timeout();
        return;
    }
    // Rounded up: a wait that ends a fraction of a millisecond early goes round again.
    const qint64 leftMs = (leftNs + 999999) / 1000000;
    timer_.start(int(std::min<qint64>(leftMs, longestWait_)));
}

} // namespace core

#include "moc_deadline_timer.cpp"
