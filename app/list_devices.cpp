#include "list_devices.h"

#include "hid/device_listing.h"
#include "hid/hid.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "ui/main/application.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int listDevicesAndExit(int argc, char** argv, bool simulate)
{
    // No window system: a plain application object serves the HID layer.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ui::Application::Title));

    std::unique_ptr<hid::SimBus> bus;
    std::unique_ptr<sim::Meter> meter;
    std::unique_ptr<sim::Bootloader> bootloader;
    std::unique_ptr<hid::HidController> controller;
    if (simulate) {
        // The bus as demo mode starts it: the meter plugged, not in boot mode.
        bus = std::make_unique<hid::SimBus>();
        meter = std::make_unique<sim::Meter>(*bus);
        bootloader = std::make_unique<sim::Bootloader>(*bus);
        meter->plug();
        controller = hid::createSimController(*bus);
    } else {
        controller = hid::createSystemController();
    }
    for (const QString& line : hid::deviceReport(*controller))
        std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    return 0;
}
