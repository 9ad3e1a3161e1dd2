#pragma once

#include "hid/hid.h"
#include "hid/sim_bus.h"
#include "uhid/uhid_device.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace uhid
{

// Puts every device of a simulated bus on the kernel's HID bus: the bridge is
// an ordinary client of the bus (a controller claiming each device), so the
// simulated meter and bootloader serve the kernel exactly as they serve the
// windows in demo mode. A device plugged on the bus is created in the kernel,
// an unplugged one destroyed; input reports go to the kernel, output reports
// written to the kernel's node come back to the device.
class SimBridge : public QObject
{
    Q_OBJECT
  public:
    // `open` gives each kernel device its descriptor (uhid::openUhid).
    explicit SimBridge(hid::SimBus& bus, Open open = openUhid, QObject* parent = nullptr);
    ~SimBridge() override;

    // Called with every output report the kernel delivered, report ID first,
    // before the simulated device sees it.
    void setOutputListener(std::function<void(const QString& product, const QByteArray&)> listener);

    // Products on the kernel bus now, in plug order.
    QStringList present() const;
    // Input reports the kernel took, of all devices so far.
    quint64 inputReports() const { return inputReports_; }

  signals:
    // A device was created in or removed from the kernel; `error` is set when
    // the kernel refused to create it.
    void created(const QString& product);
    void removed(const QString& product);
    void failed(const QString& error);

  private:
    void rescan();

    struct Mirror {
        QString path;
        std::unique_ptr<hid::HidDevice> simulated;
        std::unique_ptr<Device> kernel;
    };
    std::unique_ptr<hid::HidController> controller_;
    Open open_;
    std::vector<Mirror> mirrors_;
    std::function<void(const QString&, const QByteArray&)> listener_;
    quint64 inputReports_ = 0;
};

} // namespace uhid
