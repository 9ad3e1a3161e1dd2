/*
 * Checks the system's HID controller on whatever machine runs the tests, and apart from it the
 * rule that decides whether a burst of device notices is worth a rescan. The first case needs a
 * running event loop and makes no assumption about how many devices exist. The second is plain
 * data: node lists go through nodeSignature() and devicesChanged(), so no hardware is touched.
 */
#include "hid/device_change.h"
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
    // Connected only after creation, so the case also relies on the first notice not being raised
    // inside createSystemController().
    QObject::connect(controller.get(), &hid::HidController::deviceChange, [&] { ++changes; });
    QDeadlineTimer deadline(10000);
    // Ends at the first notice; after ten seconds without one, changes is still 0 and the check
    // below fails instead of hanging.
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
    // Both indexes lie just outside 0 to count - 1; with no devices, count is 0 and index 0 must
    // give null too.
    EXPECT_EQ(controller->checkOutByIndex(-1), nullptr);
    EXPECT_EQ(controller->checkOutByIndex(count), nullptr);
}

// The decision a notice burst makes: a rescan only when a rescan would see
// something new.
TEST(SystemController, ChangeDecision)
{
    using hid::NodeState;
    const std::vector<NodeState> meterRw = {{"/dev/hidraw1", true}, {"/dev/hidraw0", true}};
    const std::vector<NodeState> meterRo = {{"/dev/hidraw1", false}, {"/dev/hidraw0", true}};
    const std::vector<NodeState> reordered = {{"/dev/hidraw0", true}, {"/dev/hidraw1", true}};
    const std::vector<NodeState> fewer = {{"/dev/hidraw0", true}};
    const struct {
        const char* name;
        std::vector<NodeState> before, now;
        bool addedOrRemoved;
        bool changed;
    } cases[] = {
        {"nothing happened (udevadm trigger)", meterRw, meterRw, false, false},
        {"listed in another order", meterRw, reordered, false, false},
        {"unplugged", meterRw, fewer, true, true},
        {"plugged", fewer, meterRw, true, true},
        {"removed and added at the same path in one burst", meterRw, meterRw, true, true},
        {"newly read-write", meterRo, meterRw, false, true},
        {"no longer read-write", meterRw, meterRo, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Equal signatures alone can't reveal a replug at the same path: there only addedOrRemoved
        // makes the result true.
        EXPECT_EQ(hid::devicesChanged(hid::nodeSignature(c.before), hid::nodeSignature(c.now),
                                      c.addedOrRemoved),
                  c.changed);
    }
}
