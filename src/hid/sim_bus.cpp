/*
 * Simulates a HID bus in memory: reports pushed for a plugged device are copied into a queue for
 * each open handle, and writes go to the device's endpoint. The bus, its controllers and their
 * devices share one SimBusState, whose single mutex guards both the device list and the queues. A
 * controller takes a snapshot on enumerate, and check-out picks from that snapshot, so enumerate
 * has to run first. Plugging, unplugging and access changes emit `changed` with the mutex free,
 * and the controllers pass it on to their notice mechanism.
 */
#include "hid/sim_bus.h"

#include "hid/controller_base.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace hid
{

// Named, not anonymous: SimBus::Impl is seen by the whole program, so the
// types it holds must not be local to this file.
namespace simbus
{

// Bursts of plugs on the simulated bus settle at once; a short delay still
// turns a burst into one notice, as on real hardware.
constexpr int kSimCoalesceMs = 30;

// The input queue of one open handle, as a driver keeps one per open file.
struct OpenQueue {
    std::deque<std::vector<uint8_t>> reports;
    // Set under the bus mutex and not cleared again: a device plugged in later gets queues of its
    // own.
    bool gone = false;
    std::condition_variable wake;
};

struct PluggedDevice {
    int handle = 0;
    SimDeviceDesc desc;
    QString path;
    // Not owned. A write calls it after letting the lock go, so it must stay alive until writes
    // under way have returned, even past the unplug.
    SimEndpoint* endpoint = nullptr;
    bool writeFails = false;
    bool capsFails = false;
    // One queue per handle opened with write access. Shared with the SimHidDevice, so a reader can
    // still wait on its queue while the device is being erased here.
    std::vector<std::shared_ptr<OpenQueue>> open;
};

QString simPath(int handle)
{
    return QStringLiteral("sim:%1").arg(handle);
}

// Shared by the bus, its controllers and their devices, so a device that
// outlives the bus sees an empty bus instead of a dangling one.
struct SimBusState {
    mutable std::mutex mutex;
    std::vector<PluggedDevice> devices; // plug order
    // Counts up and is not reset, so an old handle does not match a device plugged in later.
    int nextHandle = 1;

    // Call with the mutex held, and drop the pointer before letting go: a plug or unplug can move
    // the vector's elements.
    PluggedDevice* find(int handle)
    {
        auto it = std::find_if(devices.begin(), devices.end(),
                               [handle](const PluggedDevice& d) { return d.handle == handle; });
        return it == devices.end() ? nullptr : &*it;
    }
    // Call with the mutex held. A read waiting on one of the queues wakes and returns -1.
    static void markGone(PluggedDevice& device)
    {
        for (auto& queue : device.open) {
            queue->gone = true;
            queue->wake.notify_all();
        }
    }
};

} // namespace simbus

using namespace simbus;

class SimBus::Impl
{
  public:
    std::shared_ptr<SimBusState> state = std::make_shared<SimBusState>();
};

SimBus::SimBus(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {}

// Queues are marked before the list is cleared, because they are reached through it. Devices still
// checked out keep the state alive and find no device under their handle from then on.
SimBus::~SimBus()
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    for (auto& device : d_->state->devices)
        SimBusState::markGone(device);
    d_->state->devices.clear();
}

int SimBus::plug(const SimDeviceDesc& desc, SimEndpoint* endpoint, const QString& path)
{
    int handle = 0;
    {
        std::lock_guard<std::mutex> lock(d_->state->mutex);
        handle = d_->state->nextHandle++;
        PluggedDevice device;
        device.handle = handle;
        device.desc = desc;
        device.path = path.isEmpty() ? simPath(handle) : path;
        device.endpoint = endpoint;
        d_->state->devices.push_back(std::move(device));
    }
    // Emitted after the lock is released: a slot called directly may enumerate, which takes the
    // same non-recursive mutex.
    emit changed();
    return handle;
}

void SimBus::unplug(int handle)
{
    {
        std::lock_guard<std::mutex> lock(d_->state->mutex);
        auto& devices = d_->state->devices;
        auto it = std::find_if(devices.begin(), devices.end(),
                               [handle](const PluggedDevice& d) { return d.handle == handle; });
        if (it == devices.end())
            return;
        // Has to come before the erase, which drops the list of queues to wake.
        SimBusState::markGone(*it);
        devices.erase(it);
    }
    emit changed();
}

bool SimBus::isPlugged(int handle) const
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    return d_->state->find(handle) != nullptr;
}

void SimBus::pushInput(int handle, const uint8_t* report, std::size_t length)
{
    // An empty read would look like a time-out to the reader.
    if (!report || length == 0)
        return;
    // Readers are woken after the lock is let go: woken under it, each would
    // wake only to block on the lock again (two more switches per report).
    std::shared_ptr<OpenQueue> first;
    // Stays empty when one handle is open, which `first` covers, so the usual case allocates no
    // list.
    std::vector<std::shared_ptr<OpenQueue>> more;
    {
        std::lock_guard<std::mutex> lock(d_->state->mutex);
        PluggedDevice* device = d_->state->find(handle);
        if (!device)
            return;
        for (auto& queue : device->open) {
            // A full queue loses the new report and keeps its older ones; other handles of the
            // device still get their copy.
            if (queue->reports.size() >= kInputQueueDepth)
                continue;
            queue->reports.emplace_back(report, report + length);
            if (!first)
                first = queue;
            else
                more.push_back(queue);
        }
    }
    if (first)
        first->wake.notify_all();
    for (auto& queue : more)
        queue->wake.notify_all();
}

void SimBus::setReadWrite(int handle, bool readWrite)
{
    {
        std::lock_guard<std::mutex> lock(d_->state->mutex);
        PluggedDevice* device = d_->state->find(handle);
        if (!device)
            return;
        // Counts for later check-outs. A device already checked out keeps the access it was opened
        // with, since that hangs on its queue.
        device->desc.readWrite = readWrite;
    }
    emit changed();
}

void SimBus::notifyChange()
{
    // Leaves the device list as it is, so this call alone gives a controller no new signature.
    emit changed();
}

// Changes how writes end, not what is listed, so `changed` is not emitted.
void SimBus::setWriteFails(int handle, bool fails)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    if (PluggedDevice* device = d_->state->find(handle))
        device->writeFails = fails;
}

void SimBus::setCapsFails(int handle, bool fails)
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    if (PluggedDevice* device = d_->state->find(handle))
        device->capsFails = fails;
}

// The backlog of the slowest reader: with 3 and 5 reports waiting on two handles the result is 5.
// An unknown handle or one with no open queue gives 0.
std::size_t SimBus::queuedReports(int handle) const
{
    std::lock_guard<std::mutex> lock(d_->state->mutex);
    PluggedDevice* device = d_->state->find(handle);
    std::size_t most = 0;
    if (device)
        for (const auto& queue : device->open)
            most = std::max(most, queue->reports.size());
    return most;
}

namespace
{

class SimHidDevice final : public HidDevice
{
  public:
    SimHidDevice(DeviceInfo info, std::shared_ptr<SimBusState> bus, int handle,
                 std::shared_ptr<OpenQueue> queue, std::shared_ptr<ClaimSet> claims)
        : HidDevice(std::move(info)), bus_(std::move(bus)), handle_(handle),
          queue_(std::move(queue)), claims_(std::move(claims))
    {
        // Copied once, so the answer outlasts an unplug. If the device went between check-out and
        // here, the default stays.
        std::lock_guard<std::mutex> lock(bus_->mutex);
        if (PluggedDevice* device = bus_->find(handle_))
            numbered_ = device->desc.numberedReports;
    }

    ~SimHidDevice() override
    {
        // Called with the mutex free: stopping waits for the reader thread, and a read under way
        // needs the mutex to finish.
        stopReader();
        {
            std::lock_guard<std::mutex> lock(bus_->mutex);
            if (PluggedDevice* device = bus_->find(handle_)) {
                auto& open = device->open;
                // After this pushInput no longer fills the queue. A device opened without write
                // access has a null queue_, which matches no entry.
                open.erase(std::remove(open.begin(), open.end(), queue_), open.end());
            }
        }
        // Released last, and also when the device was unplugged, so the path can be claimed again
        // only once the old queue is out of the list.
        claims_->release(info().path);
    }

    bool isReadWrite() const override { return queue_ != nullptr; }

    std::optional<bool> numberedReports() const override { return numbered_; }

    int outputReportLength() override
    {
        std::lock_guard<std::mutex> lock(bus_->mutex);
        PluggedDevice* device = bus_->find(handle_);
        // A device that was unplugged answers like one whose capabilities cannot be read.
        if (!device || device->capsFails)
            return -1;
        return device->desc.outputReportLength;
    }

    bool writeReport(const uint8_t* report, std::size_t length) override
    {
        if (!queue_ || !report || length == 0)
            return false;
        SimEndpoint* endpoint = nullptr;
        {
            std::lock_guard<std::mutex> lock(bus_->mutex);
            PluggedDevice* device = bus_->find(handle_);
            if (!device || device->writeFails)
                return false;
            // The negative case is tested first, as -1 cast to size_t would become a huge length.
            // The match is exact: with a length of 65, a write of 64 bytes fails.
            if (device->desc.outputReportLength < 0 ||
                length != std::size_t(device->desc.outputReportLength))
                return false;
            endpoint = device->endpoint;
        }
        // Unlocked: the endpoint may answer at once with pushInput.
        if (endpoint)
            endpoint->onOutputReport(report, length);
        return true;
    }

  protected:
    int readReport(uint8_t* buffer, std::size_t capacity, int timeoutMs) override
    {
        if (!queue_)
            return -1;
        std::unique_lock<std::mutex> lock(bus_->mutex);
        OpenQueue& q = *queue_;
        // Waiting lets go of the mutex, so pushInput and unplug can get in. The condition is
        // tested before sleeping too, so a report queued earlier is returned at once.
        q.wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&q] { return q.gone || !q.reports.empty(); });
        // Tested before the queue, so reports still waiting at an unplug are dropped.
        if (q.gone)
            return -1;
        if (q.reports.empty())
            return 0;
        const std::vector<uint8_t> report = std::move(q.reports.front());
        q.reports.pop_front();
        // A report longer than the buffer is cut to fit; its tail is lost, as the report has
        // already left the queue.
        const std::size_t n = std::min(capacity, report.size());
        std::memcpy(buffer, report.data(), n);
        return int(n);
    }

  private:
    std::shared_ptr<SimBusState> bus_;
    int handle_;
    std::shared_ptr<OpenQueue> queue_; // null: opened without write access
    std::shared_ptr<ClaimSet> claims_;
    bool numbered_ = true;
};

class SimController final : public NoticeController
{
  public:
    SimController(SimBus& bus, QObject* parent)
        : NoticeController(kSimCoalesceMs, parent), bus_(bus.impl().state),
          claims_(std::make_shared<ClaimSet>())
    {
        // With `this` as context the connection ends with the controller, so the lambda does not
        // run on a destroyed one.
        connect(&bus, &SimBus::changed, this, [this] { noteChange(); });
    }

    void enumerate(const EnumerateCallback& callback) override
    {
        std::vector<Entry> list;
        {
            std::lock_guard<std::mutex> lock(bus_->mutex);
            for (const PluggedDevice& d : bus_->devices) {
                DeviceInfo info;
                info.path = d.path;
                info.product = d.desc.product;
                info.vendorId = d.desc.vendorId;
                info.productId = d.desc.productId;
                list.push_back({d.handle, info});
            }
        }
        // Stored before the callbacks run, and those run without the lock, so a callback can
        // already check out the index it was given.
        latest_ = list;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!callback || !callback(list[i].info, int(i)))
                break;
    }

  protected:
    // Compares paths and access in plug order: one device reads "sim:1 rw", and after an unplug
    // and a plug with no path given "sim:2 rw", which counts as changed. Each call also stores the
    // new signature, so asking twice in a row reports a change once.
    bool changedSinceLastNotice() override
    {
        // As the system controller: only a changed set of devices (or of
        // their access) makes a rescan.
        QStringList signature;
        {
            std::lock_guard<std::mutex> lock(bus_->mutex);
            for (const PluggedDevice& d : bus_->devices)
                signature.append(d.path +
                                 (d.desc.readWrite ? QLatin1String(" rw") : QLatin1String("")));
        }
        const bool changed = signature != lastSignature_;
        lastSignature_ = signature;
        return changed;
    }

  public:
    std::unique_ptr<HidDevice> checkOutByIndex(int index) override
    {
        // Before the first enumerate the snapshot is empty, so every index is refused.
        if (index < 0 || std::size_t(index) >= latest_.size())
            return nullptr;
        const Entry& entry = latest_[std::size_t(index)];
        std::shared_ptr<OpenQueue> queue;
        {
            std::lock_guard<std::mutex> lock(bus_->mutex);
            // Looked up by handle, not by position: if an earlier device was unplugged since the
            // enumeration, the index still means the device that was listed.
            PluggedDevice* device = bus_->find(entry.handle);
            // The claim comes second, so a device that is gone leaves no claim behind. From here
            // on the claim belongs to the new device, whose destructor releases it.
            if (!device || !claims_->claim(entry.info.path))
                return nullptr;
            // A device without write access is still claimed and returned, but with a null queue:
            // isReadWrite is false, and writes and reads fail.
            if (device->desc.readWrite) {
                queue = std::make_shared<OpenQueue>();
                device->open.push_back(queue);
            }
        }
        return std::make_unique<SimHidDevice>(entry.info, bus_, entry.handle, std::move(queue),
                                              claims_);
    }

  private:
    struct Entry {
        int handle;
        DeviceInfo info;
    };
    std::shared_ptr<SimBusState> bus_;
    std::shared_ptr<ClaimSet> claims_;
    // Snapshot of the last enumerate, which gives the indexes their meaning; plugs and unplugs do
    // not touch it.
    std::vector<Entry> latest_;
    QStringList lastSignature_;
};

} // namespace

std::unique_ptr<HidController> createSimController(SimBus& bus, QObject* parent)
{
    return std::make_unique<SimController>(bus, parent);
}

} // namespace hid

#include "moc_sim_bus.cpp"
