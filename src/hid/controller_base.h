#pragma once

#include "hid/hid.h"

#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <mutex>

namespace hid
{

// Paths a controller has handed out. Devices keep it alive, so a device
// destroyed after its controller can still hand itself back.
class ClaimSet
{
  public:
    bool claim(const QString& path);
    void release(const QString& path);

  private:
    std::mutex mutex_;
    QSet<QString> paths_;
};

// Turns bursts of device notices into single deviceChange signals: the first
// one right after the event loop starts, then one per burst, and never one
// while a handler of the previous is still running.
class NoticeController : public HidController
{
  public:
    NoticeController(int coalesceMs, QObject* parent);

  protected:
    // A device notice arrived; restarts the burst timer.
    void noteChange();
    // Asked before each signal but the first; false suppresses it (for
    // notices that do not say whether HID devices changed).
    virtual bool changedSinceLastNotice() { return true; }

  private:
    void raise();

    QTimer timer_;
    int coalesceMs_;
    bool first_ = true;
    bool inHandler_ = false;
    bool again_ = false;
};

} // namespace hid
