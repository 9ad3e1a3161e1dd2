#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The HID layer the windows use: a controller that enumerates devices and
// tells when the set of devices changed, and claimed device objects with a
// synchronous report write and a reader that hands every input report to the
// GUI thread, waiting until the handler has returned.
namespace hid
{

class ReaderThread;

struct DeviceInfo {
    QString path;    // backend identity of the device node
    QString product; // USB product string; empty when the device has none
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// A claimed device. Destroying it stops its reader (waiting for it), closes
// its handles and hands the device back to its controller.
class HidDevice
{
  public:
    // Runs on the GUI thread. `data` points at the byte after the report ID;
    // `size` is the number of bytes read minus one.
    using DataHandler = std::function<void(HidDevice& device, uint8_t reportId, const uint8_t* data,
                                           uint16_t size)>;

    explicit HidDevice(DeviceInfo info);
    virtual ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    const DeviceInfo& info() const { return info_; }

    // True when the device could be opened for both reading and writing.
    virtual bool isReadWrite() const = 0;
    // Output report length from the HID capabilities, report ID byte
    // included; -1 when the capabilities cannot be read.
    virtual int outputReportLength() = 0;
    // One synchronous write of a whole output report (report ID first).
    virtual bool writeReport(const uint8_t* report, std::size_t length) = 0;
    // Whether the device's reports carry a report ID; empty when unknown.
    virtual std::optional<bool> numberedReports() const { return std::nullopt; }

    // True once the reader found the device gone (unplugged or failed): the
    // object is of no more use, even if a device shows up at the same path.
    bool gone() const { return gone_.load(); }

    // Where the handler runs: handed to the GUI thread, which the reader
    // waits on; or on the reader's own thread, report after report, for a
    // measuring path that must never wait for a busy window.
    enum class Delivery { GuiThread, ReaderThread };

    // Binds the input report handler and starts the reader; an empty handler
    // stops it. Only meaningful on a read-write device. A running reader
    // keeps the delivery it was started with.
    void setDataEvent(DataHandler handler, Delivery delivery = Delivery::GuiThread);
    bool hasDataEvent() const;

  protected:
    // Called on the reader thread. Returns the number of bytes read (report
    // ID first), 0 on time-out, -1 when the device is gone or failed.
    virtual int readReport(uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;
    // Every backend destructor calls this first, so no read runs on a
    // half-destroyed object.
    void stopReader();

  private:
    friend class ReaderThread;
    DeviceInfo info_;
    std::unique_ptr<ReaderThread> reader_;
    std::atomic<bool> gone_{false};
};

class HidController : public QObject
{
    Q_OBJECT
  public:
    using QObject::QObject;
    ~HidController() override = default;

    using EnumerateCallback = std::function<bool(const DeviceInfo& info, int index)>;
    // Calls `callback` once per plugged-in HID device, in list order, with its
    // index; stops early when the callback returns false.
    virtual void enumerate(const EnumerateCallback& callback) = 0;
    // Claims the device at `index` of the latest enumeration. Null when the
    // index is out of range, the device is gone or it is already claimed.
    virtual std::unique_ptr<HidDevice> checkOutByIndex(int index) = 0;

  signals:
    // Raised on the GUI thread once after start-up and again whenever the set
    // of HID devices has changed; never while a handler of it still runs.
    void deviceChange();
};

// When the reader read the report whose handler now runs on this thread:
// closer to the report's arrival than the handler's own clock when the GUI
// thread was busy. Empty outside a hand-over (a handler called directly).
std::optional<std::chrono::steady_clock::time_point> currentReportReadTime();

// Names the read time of a report whose handling goes on later on this
// thread (a report passed on from the reader's thread), for its lifetime.
class ReportReadTimeScope
{
  public:
    explicit ReportReadTimeScope(std::optional<std::chrono::steady_clock::time_point> readAt);
    ~ReportReadTimeScope();
    ReportReadTimeScope(const ReportReadTimeScope&) = delete;
    ReportReadTimeScope& operator=(const ReportReadTimeScope&) = delete;

  private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};

// The controller over the operating system's HID devices (hidapi).
std::unique_ptr<HidController> createSystemController(QObject* parent = nullptr);

} // namespace hid
