/*
 * Mirrors the devices of a simulated bus into the kernel. A change on the bus runs rescan, which
 * first drops mirrors whose device has left or is no longer usable, then claims each listed device
 * that has no mirror and creates a kernel device of the same shape. Two callbacks then carry the
 * traffic: output reports from the kernel device to the simulated one, input reports the other
 * way. mirrors_ owns both ends of a pair.
 */
#include "uhid/sim_bridge.h"

#include "hid/device_list.h"

#include <QStringList>

#include <algorithm>

namespace uhid
{

SimBridge::SimBridge(hid::SimBus& bus, Open open, QObject* parent)
    : QObject(parent), controller_(hid::createSimController(bus)), open_(std::move(open))
{
    connect(controller_.get(), &hid::HidController::deviceChange, this, &SimBridge::rescan);
}

SimBridge::~SimBridge()
{
    // Readers first, so no report is handed to a destroyed kernel device.
    for (Mirror& m : mirrors_)
        m.simulated.reset();
}

void SimBridge::setOutputListener(
    std::function<void(const QString& product, const QByteArray&)> listener)
{
    listener_ = std::move(listener);
}

QStringList SimBridge::present() const
{
    QStringList products;
    for (const Mirror& m : mirrors_)
        products << m.kernel->shape().name;
    return products;
}

void SimBridge::rescan()
{
    const std::vector<hid::Listed> listed = hid::enumerateAll(*controller_);
    auto isListed = [&listed](const QString& path) {
        return std::any_of(listed.begin(), listed.end(),
                           [&path](const hid::Listed& l) { return l.info.path == path; });
    };
    // Leavers go before newcomers, so a device whose object became unusable while its path is
    // still listed is claimed again in the same pass.
    for (auto it = mirrors_.begin(); it != mirrors_.end();) {
        if (isListed(it->path) && hid::usable(it->simulated.get())) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the kernel device that holds the name.
        const QString product = it->kernel->shape().name;
        it->simulated.reset();
        it = mirrors_.erase(it);
        emit removed(product);
    }
    for (const hid::Listed& l : listed) {
        const bool mirrored = std::any_of(mirrors_.begin(), mirrors_.end(),
                                          [&l](const Mirror& m) { return m.path == l.info.path; });
        if (mirrored)
            continue;
        std::unique_ptr<hid::HidDevice> simulated = controller_->checkOutByIndex(l.index);
        if (!hid::usable(simulated.get()))
            continue;
        const bool numbered = simulated->numberedReports().value_or(true);
        const int outputLength = simulated->outputReportLength();
        // Our devices number their reports with ID 1.
        DeviceShape shape;
        shape.name = l.info.product;
        shape.vendorId = l.info.vendorId;
        shape.productId = l.info.productId;
        // The output length counts the ID byte, the descriptor does not: a numbered device with
        // length 65 gets ID 1 and 64 report bytes, an unnumbered one with length 64 gets ID 0 and
        // 64.
        shape.reportDescriptor =
            vendorDescriptor(numbered ? 1 : 0, outputLength - (numbered ? 1 : 0));
        auto kernel = std::make_unique<Device>(shape, open_);
        if (!kernel->ok()) {
            emit failed(kernel->error());
            continue;
        }
        // The callbacks keep raw pointers to the heap objects, which stay in place when mirrors_
        // grows or erases, since just the unique_ptrs move.
        Device* k = kernel.get();
        hid::HidDevice* s = simulated.get();
        connect(k, &Device::outputReport, this, [this, k, s, outputLength](QByteArray report) {
            if (listener_)
                listener_(k->shape().name, report);
            // A short write (a script's "01 32") reaches the device padded,
            // as the device reads whole reports.
            if (report.size() < outputLength)
                report.append(outputLength - report.size(), '\0');
            s->writeReport(reinterpret_cast<const uint8_t*>(report.constData()),
                           std::size_t(report.size()));
        });
        simulated->setDataEvent([this, k, numbered](hid::HidDevice&, uint8_t reportId,
                                                    const uint8_t* data, uint16_t size) {
            QByteArray report;
            // The ID arrives apart from the data, but sendInput wants it as the first byte of a
            // numbered report.
            if (numbered)
                report.append(char(reportId));
            report.append(reinterpret_cast<const char*>(data), size);
            if (k->sendInput(reinterpret_cast<const uint8_t*>(report.constData()),
                             std::size_t(report.size())))
                ++inputReports_;
        });
        mirrors_.push_back({l.info.path, std::move(simulated), std::move(kernel)});
        emit created(shape.name);
    }
}

} // namespace uhid

#include "moc_sim_bridge.cpp"
