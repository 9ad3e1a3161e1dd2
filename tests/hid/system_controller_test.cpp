#include "hid/hid.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

// Whatever the machine has plugged in, the system controller starts, raises
// its first notice and lists devices without claiming any.
TEST(SystemController, StartsAndEnumeratesWithoutDevicesNeeded)
{
    auto controller = hid::createSystemController();
    int changes = 0;
    QObject::connect(controller.get(), &hid::HidController::deviceChange, [&] { ++changes; });
    QDeadlineTimer deadline(10000);
    while (changes == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(changes, 1);

    int count = 0;
    controller->enumerate([&count](const hid::DeviceInfo& info, int index) {
        EXPECT_EQ(index, count);
        EXPECT_FALSE(info.path.isEmpty());
        ++count;
        return true;
    });
    EXPECT_EQ(controller->checkOutByIndex(-1), nullptr);
    EXPECT_EQ(controller->checkOutByIndex(count), nullptr);
}
