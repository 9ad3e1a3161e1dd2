#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "support/wait.h"
#include "ui/widgets/simulator_window.h"

#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace
{

using testing_support::waitFor;

// Follows the window system's blocked state of a window through the events
// it gets when a modal window blocks or unblocks it.
struct BlockWatch : QObject {
    bool blocked = false;
    bool everBlocked = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowBlocked) {
            blocked = true;
            everBlocked = true;
        } else if (event->type() == QEvent::WindowUnblocked) {
            blocked = false;
        }
        return false;
    }
};

// The update window asks for boot mode while it is modal; the Simulator
// window is where demo mode enters it, so no modal window may block it.
TEST(SimulatorWindowModality, StaysUsableWhileAWindowOfTheProgramIsModal)
{
    hid::SimBus bus;
    sim::Meter meter{bus};
    sim::Bootloader bootloader{bus};
    meter.plug();
    QWidget mainWindow;
    mainWindow.show();
    ui::SimulatorWindow simulator(meter, bootloader, &mainWindow);
    simulator.show();
    ASSERT_TRUE(simulator.windowHandle());
    BlockWatch watch;
    simulator.installEventFilter(&watch);
    // Another tool window, to show the modal windows do block.
    QWidget otherTool(&mainWindow, Qt::Tool);
    otherTool.show();
    BlockWatch otherWatch;
    otherTool.installEventFilter(&otherWatch);

    QDialog dialog(&mainWindow);
    QDialog box(&dialog); // a box the modal window opens in turn
    bool unblockedUnderDialog = false;
    bool unblockedUnderBox = false;
    QTimer::singleShot(0, &dialog, [&] {
        unblockedUnderDialog = waitFor(
            [&] { return dialog.isVisible() && otherWatch.blocked && !watch.blocked; }, 5000);
        EXPECT_EQ(simulator.windowHandle()->transientParent(), dialog.windowHandle());
        QTimer::singleShot(0, &box, [&] {
            unblockedUnderBox = waitFor(
                [&] {
                    return box.isVisible() && otherWatch.blocked && !watch.blocked &&
                           simulator.windowHandle()->transientParent() == box.windowHandle();
                },
                5000);
            simulator.bootModeButton->click();
            box.accept();
        });
        box.exec();
        dialog.accept();
    });
    dialog.exec();

    EXPECT_TRUE(unblockedUnderDialog);
    EXPECT_TRUE(unblockedUnderBox);
    EXPECT_TRUE(bootloader.plugged());
    EXPECT_FALSE(meter.plugged());
    // Back under its own parent once no window is modal.
    EXPECT_TRUE(waitFor(
        [&] { return simulator.windowHandle()->transientParent() == mainWindow.windowHandle(); },
        5000));
    EXPECT_FALSE(watch.everBlocked);
    EXPECT_FALSE(otherWatch.blocked);
    bootloader.unplug();
}

} // namespace
