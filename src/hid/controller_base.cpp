#include "hid/controller_base.h"

#include <QPointer>

namespace hid
{

bool ClaimSet::claim(const QString& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (paths_.contains(path))
        return false;
    paths_.insert(path);
    return true;
}

void ClaimSet::release(const QString& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.remove(path);
}

NoticeController::NoticeController(int coalesceMs, QObject* parent)
    : HidController(parent), timer_(this), coalesceMs_(coalesceMs)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &NoticeController::raise);
    // Fires once the event loop runs, so the first rescan sees a finished window.
    timer_.start(0);
}

void NoticeController::noteChange()
{
    timer_.start(coalesceMs_);
}

void NoticeController::raise()
{
    if (inHandler_) {
        again_ = true;
        return;
    }
    const bool changed = changedSinceLastNotice();
    if (!first_ && !changed)
        return;
    first_ = false;

    QPointer<NoticeController> self(this);
    {
        // A handler may throw or destroy us; the guard copes with both.
        struct InHandler {
            QPointer<NoticeController> self;
            ~InHandler()
            {
                if (self)
                    self->inHandler_ = false;
            }
        } guard{self};
        inHandler_ = true;
        emit deviceChange();
    }
    if (!self)
        return;
    if (again_) {
        again_ = false;
        timer_.start(0);
    }
}

} // namespace hid
