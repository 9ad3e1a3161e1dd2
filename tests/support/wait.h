#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace testing_support {

// Runs the event loop until `done` holds; the deadline only keeps a broken
// build from hanging the suite.
inline bool waitFor(const std::function<bool()>& done, int deadlineMs = 20000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace testing_support
