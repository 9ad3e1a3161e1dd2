/*
 * Describes the HID devices a controller lists and words the advice shown when no meter is found
 * or it cannot be opened. describe opens each device in turn and records a text line with a few
 * facts; describeDevices passes on the lines alone, while deviceReport adds hints according to the
 * facts. The brief texts and the longer checks choose by the same two conditions, bus and boot
 * mode, and the wording also depends on the platform the program is built for.
 */
#include "hid/device_listing.h"

#include "hid/device_list.h"

#include <algorithm>

namespace hid
{

namespace
{

const QString kMeterName = QStringLiteral("TQ-KVAR");

// The line to print, with the facts deviceReport needs so that it does not have to read them back
// out of the text.
struct Described {
    QString line;
    QString path;
    bool meter = false;
    bool readWrite = false;
};

QString hex4(uint16_t id)
{
    // Lower-case hexadecimal padded with zeros to four digits: 77 becomes "004d".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// One argument list: a product string or path with "%1" in it stays as it is.
std::vector<Described> describe(HidController& controller)
{
    std::vector<Described> out;
    for (const Listed& listed : enumerateAll(controller)) {
        const DeviceInfo& info = listed.info;
        // Held for this pass of the loop only, so each device is let go before the next is opened.
        // Null when it could not be claimed; the device is still listed, with "no" for read-write
        // and "unknown" for the rest.
        const std::unique_ptr<HidDevice> device = controller.checkOutByIndex(listed.index);
        const bool readWrite = device && device->isReadWrite();
        // -1 stands for unknown, so that a length of 0 is still printed as "0 bytes".
        const int outputLength = device ? device->outputReportLength() : -1;
        // Three states: yes, no, and empty when the device was not claimed or gives no answer.
        const std::optional<bool> numbered =
            device ? device->numberedReports() : std::optional<bool>();
        const QString product = info.product.isEmpty()
                                    ? QStringLiteral("(no product string)")
                                    : QLatin1Char('"') + info.product + QLatin1Char('"');
        const QString line =
            QStringLiteral("%1  %2:%3  %4  read-write: %5  output report: %6  "
                           "numbered reports: %7")
                .arg(product, hex4(info.vendorId), hex4(info.productId), info.path,
                     readWrite ? QStringLiteral("yes") : QStringLiteral("no"),
                     outputLength >= 0 ? QStringLiteral("%1 bytes").arg(outputLength)
                                       : QStringLiteral("unknown"),
                     !numbered   ? QStringLiteral("unknown")
                     : *numbered ? QStringLiteral("yes")
                                 : QStringLiteral("no"));
        // Compared with the raw product string, since `product` has quotes added or holds the
        // placeholder.
        out.push_back({line, info.path, info.product == kMeterName, readWrite});
    }
    return out;
}

} // namespace

QStringList describeDevices(HidController& controller)
{
    QStringList lines;
    for (const Described& d : describe(controller))
        lines << d.line;
    return lines;
}

QString meterTitle()
{
    return QStringLiteral("TQ-RX4 (USB name TQ-KVAR)");
}

QString noMeterBrief(Bus bus, bool bootMode)
{
    // Boot mode is tested before the bus: the device is there under another name, so advice about
    // plugging it in would mislead.
    if (bootMode)
        return bus == Bus::Simulated
                   ? QStringLiteral("TQ-RX4 in boot mode: Simulator's \"Leave boot mode\"")
                   : QStringLiteral("TQ-RX4 in boot mode: send firmware with Update");
    if (bus == Bus::Simulated)
        return QStringLiteral("No %1: Simulator's \"Plug in\"").arg(meterTitle());
#ifdef Q_OS_LINUX
    return QStringLiteral("No %1: USB cable? udev rule?").arg(meterTitle());
#else
    return QStringLiteral("No %1: USB cable? driver?").arg(meterTitle());
#endif
}

bool bootloaderListed(const std::vector<DeviceInfo>& listed)
{
    // Matches the whole product string, upper and lower case included; one such entry is enough.
    return std::any_of(listed.begin(), listed.end(), [](const DeviceInfo& info) {
        return info.product == QLatin1String("USB bootloader");
    });
}

QStringList noMeterChecks(Bus bus, bool bootMode)
{
    // Must come before the two single tests below. The boot mode test alone would also match a
    // simulated device and leave out the Simulator's button.
    if (bootMode && bus == Bus::Simulated)
        return {
            QStringLiteral("The simulated TQ-RX4 is in boot mode (USB name \"USB bootloader\")."),
            QStringLiteral("- click \"Leave boot mode\" in the Simulator window,"),
            QStringLiteral("- or send it a firmware image with Update"),
        };
    if (bootMode)
        return {
            QStringLiteral("The TQ-RX4 is in boot mode (USB name \"USB bootloader\"): "
                           "it waits for a firmware image."),
            QStringLiteral("- send it one with Update; the meter starts again afterwards"),
        };
    if (bus == Bus::Simulated)
        return {
            QStringLiteral("No %1 on the simulated bus (demo mode).").arg(meterTitle()),
            QStringLiteral("- click \"Plug in\" in the Simulator window"),
        };
    // Reached only for a real bus outside boot mode. The first and last lines are the same on each
    // platform; the access advice between them is chosen at build time.
    return {
        QStringLiteral("No %1 found. Check:").arg(meterTitle()),
        QStringLiteral("- the USB cable and the meter's power"),
#ifdef Q_OS_LINUX
        QStringLiteral("- whether lsusb lists the meter (if not: another cable or USB port)"),
        QStringLiteral("- access: the udev rule of the tqrx4-pc package "
                       "(/usr/lib/udev/rules.d/70-tqrx4-pc.rules); re-plug the meter after "
                       "installing it"),
#else
        QStringLiteral("- whether the Device Manager lists the meter under Human Interface "
                       "Devices (if not: its driver, another cable or USB port)"),
#endif
        QStringLiteral("- tqrx4-pc --list-devices: every HID device the program sees"),
    };
}

QString noAccessBrief(const QString& path)
{
#ifdef Q_OS_LINUX
    return QStringLiteral("No access to %1: udev rule, re-plug").arg(path);
#else
    // The path appears only in the Linux text, where it names the node the udev rule must open up;
    // here it is marked as unused to avoid a warning.
    Q_UNUSED(path);
    return QStringLiteral("No access to the meter: in use?");
#endif
}

QString noAccessHint(const QString& path)
{
#ifdef Q_OS_LINUX
    return QStringLiteral("No access to %1: install the udev rule (tqrx4-pc package), "
                          "then re-plug the meter")
        .arg(path);
#else
    Q_UNUSED(path);
    return QStringLiteral("No access to the meter: close other programs using it, then re-plug it");
#endif
}

// Lists every device, with a hint directly below each meter that cannot be opened for reading and
// writing. The general checks follow only if no meter is listed at all.
QStringList deviceReport(HidController& controller)
{
    // Described once and kept, because describing opens the devices; the hints then rest on the
    // same state as the lines printed.
    const std::vector<Described> devices = describe(controller);
    QStringList lines;
    bool meter = false;
    for (const Described& d : devices) {
        lines << d.line;
        // A meter without access counts as found: it gets the access hint, not the checks for a
        // missing meter.
        meter = meter || d.meter;
        if (d.meter && !d.readWrite)
            lines << QStringLiteral("  ") + noAccessHint(d.path);
    }
    // With an empty list `meter` is false as well, so this line is followed by the checks below.
    if (devices.empty())
        lines << QStringLiteral("No HID devices found.");
    if (!meter)
        lines << noMeterChecks();
    return lines;
}

} // namespace hid
