#include "hid/device_listing.h"

#include "hid/device_list.h"

namespace hid {

QStringList describeDevices(HidController& controller)
{
    QStringList lines;
    for (const Listed& listed : enumerateAll(controller)) {
        const DeviceInfo& info = listed.info;
        const std::unique_ptr<HidDevice> device = controller.checkOutByIndex(listed.index);
        const bool readWrite = device && device->isReadWrite();
        const int outputLength = device ? device->outputReportLength() : -1;
        const std::optional<bool> numbered =
            device ? device->numberedReports() : std::optional<bool>();
        const QString product = info.product.isEmpty() ? QStringLiteral("(no product string)")
                                                       : QLatin1Char('"') + info.product +
                                                             QLatin1Char('"');
        lines << QStringLiteral("%1  %2:%3  %4  read-write: %5  output report: %6  "
                                "numbered reports: %7")
                     .arg(product)
                     .arg(info.vendorId, 4, 16, QLatin1Char('0'))
                     .arg(info.productId, 4, 16, QLatin1Char('0'))
                     .arg(info.path)
                     .arg(readWrite ? QStringLiteral("yes") : QStringLiteral("no"))
                     .arg(outputLength >= 0 ? QStringLiteral("%1 bytes").arg(outputLength)
                                            : QStringLiteral("unknown"))
                     .arg(!numbered ? QStringLiteral("unknown")
                                    : *numbered ? QStringLiteral("yes")
                                                : QStringLiteral("no"));
    }
    return lines;
}

} // namespace hid
