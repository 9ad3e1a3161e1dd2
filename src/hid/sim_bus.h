#pragma once

#include "hid/hid.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>

// An in-process HID bus whose devices are objects of ours. Controllers over
// it behave like the hidapi one: same reader threads and hand-over, and a
// bounded input queue per open device like a driver's.
namespace hid
{

struct SimDeviceDesc {
    QString product;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool readWrite = true;
    int outputReportLength = 65; // report ID included
    int inputReportLength = 65;  // report ID included
    bool numberedReports = true;
};

// The device side. Called on the writer's thread (the GUI thread) for every
// output report written to the device, report ID first. A write reaches it
// only when its length equals the description's outputReportLength, as a
// HID driver refuses other lengths.
class SimEndpoint
{
  public:
    virtual ~SimEndpoint() = default;
    virtual void onOutputReport(const uint8_t* report, std::size_t length) = 0;
};

class SimBus : public QObject
{
    Q_OBJECT
  public:
    static constexpr std::size_t kInputQueueDepth = 64;

    explicit SimBus(QObject* parent = nullptr);
    ~SimBus() override;

    // All members are thread-safe. `endpoint` may be null and must outlive
    // the device's presence on the bus.
    // At `path` when one is given, else at a node of its own; a device
    // plugged again at the node it left stands for a fast re-plug.
    int plug(const SimDeviceDesc& desc, SimEndpoint* endpoint, const QString& path = {});
    void unplug(int handle);
    bool isPlugged(int handle) const;
    // Queues an input report (report ID first) on every open handle of the
    // device; a queue that holds 64 keeps them and drops the new one, as
    // hidraw does. Reports for a device nobody has open are lost.
    void pushInput(int handle, const uint8_t* report, std::size_t length);
    // Whether the device can be opened for reading and writing from now on
    // (as a changed access right); handles already open keep working.
    void setReadWrite(int handle, bool readWrite);
    // A device notice that changes nothing, as "udevadm trigger" sends.
    void notifyChange();
    // Failure injection.
    void setWriteFails(int handle, bool fails);
    void setCapsFails(int handle, bool fails);
    // Reports waiting in the fullest open input queue of the device (0 when
    // nobody has it open or it is gone).
    std::size_t queuedReports(int handle) const;

    class Impl;
    Impl& impl() { return *d_; }

  signals:
    // Emitted (from any thread) when a device was plugged, unplugged or
    // changed, or by notifyChange().
    void changed();

  private:
    std::unique_ptr<Impl> d_;
};

// A controller over a simulated bus.
std::unique_ptr<HidController> createSimController(SimBus& bus, QObject* parent = nullptr);

} // namespace hid
