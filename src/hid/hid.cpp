#include "hid/hid.h"
#include "hid/reader_thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <array>
#include <condition_variable>
#include <mutex>

namespace hid {

// What the reader and the hand-overs it posted share. A posted hand-over
// holds this, never the device or the reader, so one that runs after the
// device was destroyed finds `stopped` and drops its report.
struct ReaderThread::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    bool handedOver = false; // a report waits for, or is in, the handler
    HidDevice* device = nullptr;
    std::shared_ptr<const HidDevice::DataHandler> handler;
    std::array<uint8_t, kBufferSize> buffer{};
    int length = 0;
};

ReaderThread::ReaderThread(HidDevice& device, HidDevice::DataHandler handler)
    : device_(device), shared_(std::make_shared<Shared>())
{
    shared_->device = &device;
    shared_->handler = std::make_shared<const HidDevice::DataHandler>(std::move(handler));
    thread_ = std::thread(&ReaderThread::run, this);
}

ReaderThread::~ReaderThread()
{
    stop();
}

void ReaderThread::setHandler(HidDevice::DataHandler handler)
{
    auto next = std::make_shared<const HidDevice::DataHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->handler = std::move(next);
}

void ReaderThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopped = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void ReaderThread::run()
{
    Shared& s = *shared_;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.stopped)
                return;
        }
        // The buffer is ours here: the previous hand-over has completed.
        const int n = device_.readReport(s.buffer.data(), s.buffer.size(), kReadTimeoutMs);
        if (n < 0)
            return; // unplugged or failed: the next rescan notices
        if (n == 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.stopped)
                return;
            s.length = n;
            s.handedOver = true;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [shared = shared_] { deliver(shared); },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(s.mutex);
        s.wake.wait(lock, [&s] { return s.stopped || !s.handedOver; });
        if (s.stopped)
            return;
    }
}

void ReaderThread::deliver(const std::shared_ptr<Shared>& shared)
{
    Shared& s = *shared;
    std::shared_ptr<const HidDevice::DataHandler> handler;
    HidDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopped)
            return;
        handler = s.handler;
        device = s.device;
    }
    // Releases the reader however the handler ends; it may also have
    // destroyed the device, so nothing below touches it.
    struct Done {
        Shared& s;
        ~Done()
        {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.handedOver = false;
            }
            s.wake.notify_all();
        }
    } done{s};
    // Another device's report posted just before this one belongs to the
    // dispatch pass now running us; the glib dispatcher lets a nested loop
    // (a modal box in the handler) sleep past it until something new is
    // posted. A wake-up makes that loop look again.
    if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher())
        dispatcher->wakeUp();
    if (*handler)
        (*handler)(*device, s.buffer[0], s.buffer.data() + 1, uint16_t(s.length - 1));
}

HidDevice::HidDevice(DeviceInfo info) : info_(std::move(info)) {}

HidDevice::~HidDevice()
{
    stopReader();
}

void HidDevice::setDataEvent(DataHandler handler)
{
    if (!handler) {
        stopReader();
        return;
    }
    if (!isReadWrite() || !QCoreApplication::instance())
        return;
    if (reader_)
        reader_->setHandler(std::move(handler));
    else
        reader_ = std::make_unique<ReaderThread>(*this, std::move(handler));
}

bool HidDevice::hasDataEvent() const
{
    return reader_ != nullptr;
}

void HidDevice::stopReader()
{
    // Moved out first, so the device never points at a reader being stopped.
    std::unique_ptr<ReaderThread> reader = std::move(reader_);
    if (reader)
        reader->stop();
}

} // namespace hid
