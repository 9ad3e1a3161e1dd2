/*
 * Checks how a termination request ends the program when something stands in its way: a modal box
 * waiting for an answer, or a firmware transfer still running. The quit action is a callback that
 * counts its calls, so the tests can tell a held request from a completed one. The first test uses
 * a real main form whose options path cannot be written; the second runs an update against a
 * simulated bootloader and holds the request until the transfer ends.
 */
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "support/fakes.h"
#include "ui/main/application.h"
#include "ui/main/form1.h"
#include "ui/update/form3.h"
#include "ui/widgets/app_context.h"
#include "ui/widgets/dialogs.h"

#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

using testing_support::waitFor;

// Real boxes (the standard dialogs, offscreen), as the running program has.
class TerminationTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Options that cannot be saved: closing shows an error box.
        ASSERT_TRUE(QDir(dir.path()).mkdir("config.ini"));
        context.configPath = dir.filePath("config.ini");
        form = std::make_unique<TForm1>(context);
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        // The flag is set through a free function and outlives the form, so it is cleared here to
        // keep one test's termination from affecting the next.
        ui::setUnattendedEnd(false);
    }

    QTemporaryDir dir;
    ui::AppContext context;
    std::unique_ptr<TForm1> form;
    int quits = 0;
};

TEST_F(TerminationTest, SignalClosesTheOpenBoxAndClosesWithoutWaitingOnAnother)
{
    const struct {
        const char* name;
        std::function<void()> openBox; // returns once the box is closed
    } cases[] = {
        {"a box the user left open", [&] { form->Button1Click(); }},
        {"the failed options write's box at close", [&] { form->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->show();
        quits = 0;
        ui::setUnattendedEnd(false);
        ui::Termination termination(form.get(), [&] { ++quits; });
        // Armed before the box opens because openBox blocks: the timer fires inside the box's own
        // event loop, and the request made there has to close the box for openBox to return.
        QTimer::singleShot(100, [&] { termination.request(); });
        c.openBox();
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(QFileInfo(context.configPath).isDir()); // not written over
    }
}

TEST(Termination, SignalDuringAFirmwareTransferWaitsForItsEnd)
{
    hid::SimBus bus;
    sim::Bootloader boot(bus);
    std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);
    testing_fakes::FakeDialogs dialogs;
    ui::AppContext ctx;
    ctx.updateHid = controller.get();
    ctx.dialogs = &dialogs;
    TForm3 update(ctx);
    boot.plug();
    ASSERT_TRUE(waitFor([&] { return update.state().BootloaderPresent == 1; }));

    QTemporaryDir dir;
    QFile image(dir.filePath("fw.bin"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    QByteArray bytes(4096, '\x11');
    bytes[0] = char(0xD1);
    const char version[] = {0x3F, char(0x86), 0x66, 0x66};
    bytes.replace(10, 4, version, 4);
    // The 6 equals the length of the text placed right after it, at offsets 15 to 20.
    bytes[14] = 6;
    bytes.replace(15, 6, "TQ-RX4");
    image.write(bytes);
    image.close();
    // The answer must be queued before the click, which asks the fake dialogs for a file name.
    dialogs.openAnswers.push_back(image.fileName());
    update.Btn_OpenFile->click();
    // Set before the start so that the transfer is still unfinished when the requests arrive.
    boot.setStopAfterBlocks(8); // then the bootloader falls silent
    update.Btn_StartUpdate->click();
    ASSERT_TRUE(update.transferRunning());

    QWidget mainWindow;
    mainWindow.show();
    int quits = 0;
    ui::Termination termination(&mainWindow, [&] { ++quits; });
    termination.setHold([&] { return update.transferRunning(); },
                        [&] { update.announceCloseAfterTransfer(); });
    // Queued, so release runs from the event loop after the code emitting transferEnded has
    // returned, not in the middle of it.
    QObject::connect(&update, &TForm3::transferEnded, &termination, &ui::Termination::release,
                     Qt::QueuedConnection);

    termination.request();
    termination.request(); // a second signal announces nothing more
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_EQ(update.memoLines().count("The program will close when the update ends."), 1);
    ASSERT_TRUE(waitFor([&] { return update.memoLines().last().startsWith("Write:"); }));
    // The progress line still changes in place below the note.
    EXPECT_EQ(update.memoLines().count("The program will close when the update ends."), 1);

    boot.unplug(); // the transfer ends, cut off
    ASSERT_TRUE(waitFor([&] { return quits == 1; }));
    EXPECT_FALSE(mainWindow.isVisible());
    ui::setUnattendedEnd(false);
}

} // namespace
