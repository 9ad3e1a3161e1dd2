#include "hid/hid.h"
#include "hid/reader_thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace hid
{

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
    // Two buffers: the reader fills one while the handler reads the other.
    std::array<std::array<uint8_t, kBufferSize>, 2> buffers{};
    std::array<std::chrono::steady_clock::time_point, 2> readAt{};
    int slot = 0; // the buffer handed over
    int length = 0;
};

namespace
{
// Hand-overs posted to the GUI thread and not yet started, of all readers.
std::atomic<int> pendingHandOvers{0};
// Read time of the report being handled; hand-overs nest under modal boxes.
thread_local std::optional<std::chrono::steady_clock::time_point> handledReadTime;
} // namespace

std::optional<std::chrono::steady_clock::time_point> currentReportReadTime()
{
    return handledReadTime;
}

ReaderThread::ReaderThread(HidDevice& device, HidDevice::DataHandler handler,
                           HidDevice::Delivery delivery)
    : device_(device), delivery_(delivery), shared_(std::make_shared<Shared>())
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
    int slot = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.stopped)
                return;
        }
        // The next report is read while the handler may still run on the
        // other buffer, and handed over once it has returned: at the usual
        // pace the handler is long done, so the GUI thread has no sleeping
        // reader to wake. One report waits here, the rest in the device.
        const int n = device_.readReport(s.buffers[slot].data(), kBufferSize, kReadTimeoutMs);
        if (n < 0) {
            device_.gone_ = true; // unplugged or failed: the next rescan notices
            return;
        }
        if (n == 0)
            continue;
        const auto readAt = std::chrono::steady_clock::now();
        if (delivery_ == HidDevice::Delivery::ReaderThread) {
            handleHere(n, readAt, slot);
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&s] { return s.stopped || !s.handedOver; });
            if (s.stopped)
                return;
            s.slot = slot;
            s.length = n;
            s.readAt[std::size_t(slot)] = readAt;
            s.handedOver = true;
        }
        pendingHandOvers.fetch_add(1);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [shared = shared_] { deliver(shared); },
            Qt::QueuedConnection);
        slot ^= 1;
    }
}

void ReaderThread::handleHere(int length, std::chrono::steady_clock::time_point readAt, int slot)
{
    Shared& s = *shared_;
    std::shared_ptr<const HidDevice::DataHandler> handler;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopped)
            return;
        handler = s.handler;
    }
    const ReportReadTimeScope time(readAt);
    const uint8_t* report = s.buffers[std::size_t(slot)].data();
    if (*handler)
        (*handler)(device_, report[0], report + 1, uint16_t(length - 1));
}

ReportReadTimeScope::ReportReadTimeScope(
    std::optional<std::chrono::steady_clock::time_point> readAt)
    : outer_(handledReadTime)
{
    handledReadTime = readAt;
}

ReportReadTimeScope::~ReportReadTimeScope()
{
    handledReadTime = outer_;
}

void ReaderThread::deliver(const std::shared_ptr<Shared>& shared)
{
    // Another hand-over posted before this one started belongs to the
    // dispatch pass now running us; the glib dispatcher lets a nested loop
    // (a modal box in the handler) sleep past it until something new is
    // posted. A wake-up makes that loop look again. Ones posted later wake
    // the loop themselves.
    if (pendingHandOvers.fetch_sub(1) > 1)
        if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher())
            dispatcher->wakeUp();
    Shared& s = *shared;
    std::shared_ptr<const HidDevice::DataHandler> handler;
    HidDevice* device = nullptr;
    int slot = 0;
    int length = 0;
    std::chrono::steady_clock::time_point readAt;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopped)
            return;
        handler = s.handler;
        device = s.device;
        slot = s.slot;
        length = s.length;
        readAt = s.readAt[std::size_t(slot)];
    }
    // Releases the reader however the handler ends; it may also have
    // destroyed the device, so nothing below touches it.
    struct Done {
        Shared& s;
        std::optional<std::chrono::steady_clock::time_point> outerReadTime;
        ~Done()
        {
            handledReadTime = outerReadTime;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.handedOver = false;
            }
            s.wake.notify_all();
        }
    } done{s, handledReadTime};
    handledReadTime = readAt;
    const uint8_t* report = s.buffers[std::size_t(slot)].data();
    if (*handler)
        (*handler)(*device, report[0], report + 1, uint16_t(length - 1));
}

HidDevice::HidDevice(DeviceInfo info) : info_(std::move(info)) {}

HidDevice::~HidDevice()
{
    stopReader();
}

void HidDevice::setDataEvent(DataHandler handler, Delivery delivery)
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
        reader_ = std::make_unique<ReaderThread>(*this, std::move(handler), delivery);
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

#include "moc_hid.cpp"
