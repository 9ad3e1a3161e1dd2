#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

// A HID device that this process puts on the kernel's HID bus through
// /dev/uhid: the kernel gives it a hidraw node and udev events exactly as for
// a USB device, so a program reaches it through its usual HID library.
namespace uhid
{

struct DeviceShape {
    QString name; // what HID libraries give as the product string
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::vector<uint8_t> reportDescriptor;
};

// A vendor-defined collection with one input and one output report of
// `reportBytes` each (report ID not counted); `reportId` 0 for unnumbered
// reports.
std::vector<uint8_t> vendorDescriptor(uint8_t reportId, int reportBytes);
// A boot keyboard: 8-byte input, 1-byte LED output, no report IDs.
std::vector<uint8_t> keyboardDescriptor();

// Where a device's events go: a descriptor that takes and gives uhid events
// one per read or write, non-blocking; -1 with errno set when it cannot be
// had. openUhid opens /dev/uhid; tests hand over one end of a socket pair.
using Open = std::function<int()>;
int openUhid();

class Device : public QObject
{
    Q_OBJECT
  public:
    // Creates the device at once; ok() tells whether the kernel took it.
    explicit Device(const DeviceShape& shape, QObject* parent = nullptr);
    Device(const DeviceShape& shape, const Open& open, QObject* parent = nullptr);
    // Destroys the kernel device: readers see it unplugged.
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool ok() const { return fd_ >= 0; }
    QString error() const { return error_; }
    const DeviceShape& shape() const { return shape_; }

    // One input report, report ID first for numbered reports. False when the
    // kernel refused it.
    bool sendInput(const uint8_t* report, std::size_t length);

  signals:
    // Every output report a program wrote to the device, report ID first for
    // numbered reports.
    void outputReport(const QByteArray& report);

  private:
    void readEvents();

    DeviceShape shape_;
    int fd_ = -1;
    QString error_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace uhid
