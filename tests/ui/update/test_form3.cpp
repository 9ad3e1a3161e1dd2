/*
 * Drives the firmware update window from the user's side: clicks on real buttons, with the HID
 * bus, the bootloader and the file dialog simulated. The fixture ties these together: plugging the
 * simulated bootloader reaches the window through the bus and controller as a device change, and
 * an image reaches it as a file on disk whose path the fake dialog hands back. Device changes and
 * acknowledgements arrive through the Qt event loop, so the tests wait on a visible condition
 * before checking results. The checks then compare both ends, meaning memo, buttons and progress
 * in the window against the blocks and commands the bootloader recorded.
 */
#include "core/update/update_transfer.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "support/fakes.h"
#include "support/wait.h"
#include "ui/update/form3.h"
#include "ui/widgets/app_context.h"
#include "ui/widgets/led.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>

namespace
{

using testing_support::waitFor;

// Builds an image the window accepts when the defaults are kept. The fixed header fields overwrite
// the start of the pattern, so size must be at least 15 plus the length of the name; with "TQ-RX4"
// that is 21 bytes.
QByteArray image(int size, const QByteArray& name = "TQ-RX4")
{
    QByteArray b(size, '\0');
    // A pattern that changes from byte to byte makes a block written to the wrong place show up
    // when the flash is compared with the file.
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 13 + 1);
    // The first byte is one of the things the window checks: OpenFileArmsOnlyAGoodImage zeroes it
    // and gets "Wrong file".
    b[0] = char(0xD1);
    const char version[] = {0x3F, char(0x86), 0x66, 0x66};
    std::copy(version, version + 4, b.begin() + 10);
    // The name is stored with its length in front: 6 at offset 14 for "TQ-RX4", then the
    // characters at offsets 15 to 20, with no terminator.
    b[14] = char(name.size());
    std::copy(name.begin(), name.end(), b.begin() + 15);
    return b;
}

// The update window on a simulated bus with the simulated bootloader, and
// file dialogs answered from a temporary folder.
class UpdateWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The tests compare whole lines of text, so the locale is pinned instead of taken from the
        // machine. TearDown puts the system's back for tests that follow in the same process.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        controller = hid::createSimController(bus);
        ui::AppContext ctx;
        ctx.updateHid = controller.get();
        ctx.dialogs = &dialogs;
        w = std::make_unique<TForm3>(ctx);
        // Counts device changes so that SetUp can wait for the first one. Without that wait a test
        // could plug a device before the window's initial scan had run.
        QObject::connect(controller.get(), &hid::HidController::deviceChange,
                         [this] { ++changes; });
        // The first device change comes once the event loop runs.
        ASSERT_TRUE(waitFor([&] { return changes > 0; }));
    }
    void TearDown() override
    {
        // The window goes first, while the controller and dialogs it was given by pointer still
        // exist.
        w.reset();
        QLocale::setDefault(QLocale::system());
    }
    void plugBootloader()
    {
        // Plugging only changes the bus; the window learns of it from a rescan in the event loop,
        // hence the wait. A timeout here returns from this helper alone, and the calling test
        // carries on with its own checks.
        boot.plug();
        ASSERT_TRUE(waitFor([&] { return w->state().BootloaderPresent == 1; }));
    }
    void unplugBootloader()
    {
        boot.unplug();
        ASSERT_TRUE(waitFor([&] { return w->state().BootloaderPresent == 0; }));
    }
    void openFile(const QByteArray& bytes)
    {
        // The counter gives each image its own name, fw1.bin, fw2.bin and so on, so a later image
        // never overwrites an earlier one within a test.
        QFile f(dir.filePath(QStringLiteral("fw%1.bin").arg(++files)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes the bytes to disk before the click below makes the window read them.
        f.close();
        // The answer must be queued before the click. A click with no answer queued acts as a
        // cancelled dialog, which OpenFileArmsOnlyAGoodImage relies on.
        dialogs.openAnswers.push_back(f.fileName());
        w->Btn_OpenFile->click();
    }
    // Runs a transfer to its end; false when it never ends.
    bool runTransfer()
    {
        w->Btn_StartUpdate->click();
        // A click that starts nothing would otherwise look like a transfer that had already ended,
        // and the wait below would report success.
        if (!w->transferRunning())
            return false;
        return waitFor([&] { return !w->transferRunning(); });
    }
    QString lastLine() const
    {
        // QStringList::last() must not be called on an empty list, so an empty memo gives an empty
        // string.
        return w->memoLines().isEmpty() ? QString() : w->memoLines().last();
    }
    bool closeBoxShown() const { return w->windowFlags().testFlag(Qt::WindowCloseButtonHint); }

    // Declared first because the controller and the bootloader are built on it; members are
    // destroyed in reverse order, so the bus outlives both.
    hid::SimBus bus;
    std::unique_ptr<hid::HidController> controller;
    testing_fakes::FakeDialogs dialogs;
    sim::Bootloader boot{bus};
    QTemporaryDir dir;
    int files = 0;
    int changes = 0;
    std::unique_ptr<TForm3> w;
};

TEST_F(UpdateWindow, LayoutAndStartState)
{
    EXPECT_EQ(w->windowTitle(), "Firmware update");
    EXPECT_EQ(w->size(), QSize(506, 258));
    const std::pair<const char*, QRect> geometry[] = {
        {"StatusBar_LedBootMode", {9, 9, 20, 20}}, {"Label_BootMode", {36, 11, 82, 17}},
        {"Btn_OpenFile", {9, 48, 97, 41}},         {"Btn_StartUpdate", {8, 104, 97, 41}},
        {"Btn_Close", {8, 176, 97, 41}},           {"MemoProg", {120, 8, 377, 209}},
        {"ProgressBar", {8, 230, 494, 25}},        {"ListBox1", {368, 0, 41, 25}},
    };
    for (const auto& [name, rect] : geometry) {
        // Looks the widgets up by object name, so a renamed widget fails here even if the member
        // variable still exists.
        QWidget* c = w->findChild<QWidget*>(name);
        ASSERT_TRUE(c) << name;
        EXPECT_EQ(c->geometry(), rect) << name;
    }
    EXPECT_TRUE(w->ListBox1->isHidden());
    EXPECT_TRUE(w->MemoProg->isReadOnly());
    EXPECT_EQ(w->MemoProg->font().family(), "Verdana");
    EXPECT_EQ(w->MemoProg->font().pixelSize(), 12);
    EXPECT_EQ(w->Label_BootMode->text(), "Boot mode OFF");
    EXPECT_FALSE(w->StatusBar_LedBootMode->isLit());
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    // 100 is only the value before any image is loaded; a loaded image replaces it with its block
    // count.
    EXPECT_EQ(w->ProgressBar->maximum(), 100);
    EXPECT_EQ(w->memoColour(), TForm3::kBlack);
    EXPECT_EQ(w->memoLines(), QStringList({"To enter device boot mode please make next steps:",
                                           "1) Turn off deviec (unplug from power)",
                                           "2) Push ESC and ENTER buttons",
                                           "3) Holding the buttons and turn on device",
                                           "Device should show info \"FIRMWARE UPDATE\" "}));
    EXPECT_EQ(w->state().image.ImageLoaded, 0);
}

TEST_F(UpdateWindow, BootModeFollowsTheBootloader)
{
    hid::SimDeviceDesc meter{"TQ-KVAR", 0x04D8, 0x0001, true, 65, 65};
    // A device without a product name is listed by its IDs instead, as four hexadecimal digits
    // padded with zeros: 0x00CD becomes 00CD.
    hid::SimDeviceDesc nameless{"", 0x12AB, 0x00CD, true, 65, 65};
    bus.plug(meter, nullptr);
    bus.plug(nameless, nullptr);
    // The hidden list holds one entry per device found, which makes its count a handy sign that a
    // rescan has finished.
    ASSERT_TRUE(waitFor([&] { return w->ListBox1->count() == 2; }));
    EXPECT_EQ(w->ListBox1->item(0)->text(), "TQ-KVAR");
    EXPECT_EQ(w->ListBox1->item(1)->text(), "Device VID=12AB PID=00CD");
    EXPECT_EQ(w->state().BootloaderPresent, 0);

    plugBootloader();
    EXPECT_EQ(w->Label_BootMode->text(), "Boot mode ON");
    EXPECT_TRUE(w->StatusBar_LedBootMode->isLit());
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled()) << "no image yet";

    openFile(image(2048));
    EXPECT_TRUE(w->Btn_StartUpdate->isEnabled());

    unplugBootloader();
    EXPECT_EQ(w->Label_BootMode->text(), "Boot mode OFF");
    EXPECT_FALSE(w->StatusBar_LedBootMode->isLit());
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    EXPECT_EQ(w->state().BootloaderDevice, nullptr);

    // The image was opened before the unplug and is not opened again, so this shows that losing
    // the bootloader leaves it loaded.
    plugBootloader();
    EXPECT_TRUE(w->Btn_StartUpdate->isEnabled()) << "the loaded image arms it again";
    unplugBootloader();

    // A bootloader that cannot be written to is no bootloader.
    hid::SimDeviceDesc readOnly = sim::Bootloader::standardDesc();
    readOnly.readWrite = false;
    boot.plug(readOnly);
    // Presence stays 0 here and gives nothing to wait for, so the wait is on the list: meter,
    // nameless device and the read-only bootloader make 3.
    ASSERT_TRUE(waitFor([&] { return w->ListBox1->count() == 3; }));
    EXPECT_EQ(w->state().BootloaderPresent, 0);
    EXPECT_EQ(w->Label_BootMode->text(), "Boot mode OFF");
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    // The memo says why and what to do, once.
    const QString path = QStringLiteral("sim:%1").arg(boot.handle());
#ifndef Q_OS_WIN
    // Linux's hint: the node and the udev rule (Windows has neither).
    EXPECT_TRUE(lastLine().contains(QStringLiteral("without access to ") + path))
        << lastLine().toStdString();
    EXPECT_TRUE(lastLine().contains(QStringLiteral("udev rule")));
#else
    EXPECT_TRUE(lastLine().contains(QStringLiteral("without access"))) << lastLine().toStdString();
#endif
    EXPECT_EQ(w->memoColour(), TForm3::kErrorColour);
    // The keyboard forces one more rescan with the unusable bootloader still plugged. An unchanged
    // line count shows that the hint is not repeated on each scan.
    const int lines = int(w->memoLines().size());
    bus.plug({"Keyboard", 0x1111, 0x2222, true, 9, 9}, nullptr);
    ASSERT_TRUE(waitFor([&] { return w->ListBox1->count() == 4; }));
    EXPECT_EQ(w->memoLines().size(), lines);
}

TEST_F(UpdateWindow, OpenFileArmsOnlyAGoodImage)
{
    plugBootloader();
    openFile(image(4096));
    EXPECT_EQ(dialogs.fileCalls.back().filter, "Binary file (*.bin)");
    EXPECT_EQ(lastLine(), "Press start button.");
    // The bar counts blocks of 32 bytes: 4096 / 32 = 128.
    EXPECT_EQ(w->ProgressBar->maximum(), 128);
    EXPECT_TRUE(w->Btn_StartUpdate->isEnabled());

    struct Case {
        const char* what;
        QByteArray bytes;
        QString last;
    };
    QByteArray wrongId = image(4096);
    wrongId[0] = 0;
    // Each case breaks one property only. "TQ-RX5" has the same length as the right name, so just
    // its last character differs, and 1048577 is 1024 * 1024 + 1, one byte over 1 MiB.
    const Case refused[] = {
        {"wrong first byte", wrongId, "Wrong file"},
        {"wrong name", image(4096, "TQ-RX5"), "Wrong file"},
        {"too big", image(1048577), "Firmware file size too big"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // A good image is loaded before each bad one. Otherwise the button would be off already
        // and the test could not tell whether the refusal disarmed it.
        openFile(image(2048));
        ASSERT_TRUE(w->Btn_StartUpdate->isEnabled());
        openFile(c.bytes);
        EXPECT_EQ(lastLine(), c.last);
        EXPECT_EQ(w->memoColour(), TForm3::kErrorColour);
        EXPECT_EQ(w->state().image.ImageLoaded, 0);
        EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    }

    // Cancelling clears the loaded flag, and with it the button.
    openFile(image(2048));
    const int lines = w->memoLines().size();
    // No answer is queued this time, so the dialog counts as cancelled. The memo and its colour
    // stay as the good image left them.
    w->Btn_OpenFile->click();
    EXPECT_EQ(w->memoLines().size(), lines);
    EXPECT_EQ(w->memoColour(), TForm3::kBlack);
    EXPECT_EQ(w->state().image.ImageLoaded, 0);
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
}

TEST_F(UpdateWindow, ImageLoadedWithoutBootloaderIsArmedWhenItAppears)
{
    openFile(image(2048));
    EXPECT_EQ(
        w->memoLines().mid(w->memoLines().size() - 4),
        QStringList({QString(17, '-'), "Info: Device isn't in boot mode. ",
                     "Please switch device to boot mode to start update. ", QString(17, '-')}));
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    plugBootloader();
    EXPECT_TRUE(w->Btn_StartUpdate->isEnabled());
}

TEST_F(UpdateWindow, WholeTransferCompletes)
{
    plugBootloader();
    const QByteArray file = image(5000);
    openFile(file);
    // 5000 bytes need 157 blocks of 32, but the window sends 192, which is 6144 bytes. The 1144
    // bytes after the file's end are checked as 0xFF padding further down.
    ASSERT_EQ(w->state().image.BlockCount, 192u);
    w->show();

    w->Btn_StartUpdate->click();
    // These checks run before control returns to the event loop, so no acknowledgement has been
    // handled yet and the memo still says "Please wait...".
    ASSERT_TRUE(w->transferRunning());
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    EXPECT_FALSE(w->Btn_OpenFile->isEnabled());
    EXPECT_FALSE(w->Btn_Close->isEnabled());
    EXPECT_FALSE(closeBoxShown());
    EXPECT_EQ(w->memoColour(), TForm3::kWaitingColour);
    EXPECT_EQ(w->memoLines(), QStringList({core::warningLine(), "Please wait..."}));
    EXPECT_TRUE(w->memoLines().first().contains(QChar(0x2019)));
    ASSERT_TRUE(waitFor([&] { return !w->transferRunning(); }));

    EXPECT_EQ(w->memoLines(), QStringList({core::warningLine(), "Write: 5KB   (Progress: 100%)",
                                           "Update completed", "Please turn off and turn on device",
                                           " ", "It is recommended to restore factory settings."}));
    EXPECT_EQ(w->memoColour(), TForm3::kBlack);
    EXPECT_TRUE(w->Btn_OpenFile->isEnabled());
    EXPECT_TRUE(w->Btn_Close->isEnabled());
    // The image is still loaded and the bootloader still plugged, yet a finished transfer does not
    // re-arm the button.
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    EXPECT_EQ(w->ProgressBar->value(), w->ProgressBar->maximum()) << "every block is in";
    EXPECT_EQ(w->ProgressBar->maximum(), 192);
    EXPECT_TRUE(closeBoxShown());
    EXPECT_TRUE(w->isVisible()) << "changing the close box must not end the modal showing";

    // Blocks 0 to 191, each sent once and in order; a repeated or skipped block would make the
    // lists differ.
    std::vector<uint16_t> expected(192);
    std::iota(expected.begin(), expected.end(), uint16_t(0));
    EXPECT_EQ(boot.blocksWritten(), expected);
    EXPECT_EQ(boot.endCommands(), 1u);
    EXPECT_EQ(boot.checksumErrors(), 0u);
    const auto flash = boot.image();
    // QByteArray holds char, which may be signed: 0xD1 would then compare as -47 against 209. The
    // cast makes both sides unsigned.
    EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin(),
                           [](char a, uint8_t b) { return uint8_t(a) == b; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 5000, flash.begin() + 192 * 32,
                            [](uint8_t b) { return b == 0xFF; }));

    w->Btn_Close->click();
    EXPECT_FALSE(w->isVisible());
}

// Devices coming and going during a transfer leave the bootloader's object
// and reader alone: no acknowledgement is lost and the transfer completes.
TEST_F(UpdateWindow, OtherDevicesComingAndGoingDuringATransfer)
{
    plugBootloader();
    openFile(image(8192));
    ASSERT_EQ(w->state().image.BlockCount, 256u);
    // Kept only to compare addresses at the end: a rescan that rebuilt the device object would
    // leave a different pointer in the state.
    hid::HidDevice* bootloader = w->state().BootloaderDevice;
    // Also serves as the step marker: -1 before the keyboard is plugged, its handle while it is on
    // the bus, 0 once it has gone again.
    int keyboard = -1;
    // Runs inside the bootloader's handler, as a box would, until the
    // window's rescan has run.
    auto whileRescanning = [&](const std::function<void()>& change, int entries) {
        change();
        // This wait runs the event loop inside the valueChanged handler, so the rescan, and
        // possibly more acknowledgements, are handled while the outer call is still on the stack.
        waitFor([&] { return w->ListBox1->count() == entries; }, 10000);
    };
    QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w.get(), [&](int value) {
        if (value == 40 && keyboard < 0)
            whileRescanning(
                [&] {
                    // The handle is stored before the nested wait begins, so the check for a
                    // negative value already fails if the handler is entered again.
                    keyboard = bus.plug({"Keyboard", 0x1111, 0x2222, true, 9, 9}, nullptr);
                },
                2);
        if (value == 120 && keyboard > 0) {
            // Two extra change notices with no change behind them, one through the bus and one
            // straight from the controller, on top of the one the unplug causes.
            bus.notifyChange();
            emit controller->deviceChange();
            whileRescanning([&] { bus.unplug(keyboard); }, 1);
            keyboard = 0;
        }
    });
    ASSERT_TRUE(runTransfer());
    EXPECT_EQ(keyboard, 0);
    EXPECT_EQ(lastLine(), "It is recommended to restore factory settings.");
    EXPECT_EQ(w->state().BootloaderDevice, bootloader);
    std::vector<uint16_t> expected(256);
    std::iota(expected.begin(), expected.end(), uint16_t(0));
    EXPECT_EQ(boot.blocksWritten(), expected);
    EXPECT_EQ(boot.checksumErrors(), 0u);
}

TEST_F(UpdateWindow, FailureStatusesEndTheTransfer)
{
    plugBootloader();
    openFile(image(2048));
    // One image serves the whole loop, since a failed transfer leaves it loaded. Status 7 is the
    // one without a failure line of its own.
    for (const uint8_t status : {0, 1, 2, 3, 4, 7}) {
        SCOPED_TRACE(int(status));
        boot.setFailAtEnd(status);
        plugBootloader(); // a fresh bootloader re-arms Start update
        ASSERT_TRUE(runTransfer());
        // With status 7 the last progress line stays in place, and only the error colour shows the
        // failure. Its figures fit block 63 of 0 to 63: 63 * 32 = 2016 bytes, which is 1KB in
        // whole kilobytes.
        const QString expected = status == 7 ? QStringLiteral("Write: 1KB   (Progress: 99%)")
                                             : core::failureLine(status);
        EXPECT_EQ(lastLine(), expected);
        EXPECT_EQ(w->memoColour(), TForm3::kErrorColour);
        EXPECT_TRUE(w->Btn_OpenFile->isEnabled());
        EXPECT_TRUE(w->Btn_Close->isEnabled());
        EXPECT_EQ(w->ProgressBar->value(), 0);
        EXPECT_TRUE(closeBoxShown());
        // Without this the plug at the top of the next round would not bring a fresh bootloader,
        // and Start update would stay off.
        unplugBootloader();
    }
}

TEST_F(UpdateWindow, TheBootloaderChoosesTheNextBlock)
{
    plugBootloader();
    openFile(image(2048));
    // The window sends the block after the acknowledged one: block 0 is answered with 1, so 2
    // follows. Block 62 is answered with 63, the next would be 64, and the transfer ends with 32
    // blocks written.
    boot.setAckOffset(1); // acknowledges n as n + 1: every other block is skipped
    ASSERT_TRUE(runTransfer());
    std::vector<uint16_t> even;
    for (uint16_t n = 0; n < 64; n += 2)
        even.push_back(n);
    EXPECT_EQ(boot.blocksWritten(), even);
    EXPECT_EQ(lastLine(), "It is recommended to restore factory settings.");

    unplugBootloader();
    boot.setAckOffset(0);
    // One past 65535 wraps to 0 in a 16-bit block number, so block 0 is asked for again after each
    // acknowledgement.
    boot.setFixedAck(65535);
    boot.setStopAfterBlocks(3);
    plugBootloader();
    // This transfer never finishes, so runTransfer() would only time out. Three blocks are
    // answered and the fourth is written but not answered, which gives four entries; the earlier
    // 32 are gone since the new plug.
    w->Btn_StartUpdate->click();
    ASSERT_TRUE(waitFor([&] { return boot.blocksWritten().size() == 4; }));
    EXPECT_EQ(boot.blocksWritten(), (std::vector<uint16_t>{0, 0, 0, 0}));
}

TEST_F(UpdateWindow, BootloaderLostMidTransfer)
{
    plugBootloader();
    openFile(image(2048));
    boot.setStopAfterBlocks(32); // answers blocks 0-31, then falls silent
    w->show();
    w->Btn_StartUpdate->click();
    // Blocks 0 to 31 are answered, and block 32 is the 33rd written and the one left waiting. The
    // progress value is that block's number, 32, out of 64.
    ASSERT_TRUE(waitFor([&] { return boot.blocksWritten().size() == 33; }));
    EXPECT_EQ(w->memoLines(), QStringList({core::warningLine(), "Write: 1KB   (Progress: 51%)"}));
    EXPECT_EQ(w->ProgressBar->value(), 32);

    // Waiting: no way to close the window by accident.
    w->close();
    w->reject();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->transferRunning());

    // Another device coming along rescans but neither ends nor re-arms the transfer.
    bus.plug({"Keyboard", 0x1111, 0x2222, true, 9, 9}, nullptr);
    ASSERT_TRUE(waitFor([&] { return w->ListBox1->count() == 2; }));
    EXPECT_TRUE(w->transferRunning());
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());

    boot.unplug();
    ASSERT_TRUE(waitFor([&] { return !w->transferRunning(); }));
    EXPECT_EQ(lastLine(), "Bootloader disconnected");
    EXPECT_EQ(w->memoColour(), TForm3::kErrorColour);
    EXPECT_EQ(w->state().BootloaderPresent, 0);
    EXPECT_EQ(w->state().BootloaderDevice, nullptr);
    EXPECT_TRUE(w->Btn_Close->isEnabled());
    EXPECT_TRUE(w->Btn_OpenFile->isEnabled());
    EXPECT_FALSE(w->Btn_StartUpdate->isEnabled());
    // Counts what was sent to the bootloader after it had gone; the window must stop sending once
    // the device is lost.
    EXPECT_EQ(boot.reportsWhileUnplugged(), 0u);

    // Nothing goes anywhere now, and the window closes.
    EXPECT_FALSE(w->SendBootloaderReport(core::WriteEnd, nullptr, 0));
    w->Btn_Close->click();
    EXPECT_FALSE(w->isVisible());
}

TEST_F(UpdateWindow, NoTransferStartsWhenTheFirstBlockCannotGo)
{
    struct Case {
        const char* what;
        int outputLength;
        bool capsFail;
    };
    const Case cases[] = {
        {"report too short for a block", 37, false},
        {"report longer than the buffer", 300, false},
        {"capabilities unreadable", 65, true},
    };
    // Opened before any bootloader is there; each bootloader plugged in the loop is armed by this
    // same image.
    openFile(image(2048));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hid::SimDeviceDesc d = sim::Bootloader::standardDesc();
        d.outputReportLength = c.outputLength;
        boot.plug(d);
        // The handle exists only after the plug, and the setting has to be in place before the
        // wait below lets the window's rescan run.
        bus.setCapsFails(boot.handle(), c.capsFail);
        ASSERT_TRUE(waitFor([&] { return w->state().BootloaderPresent == 1; }));
        // Taken after the rescan, so the comparison covers only what the click itself sends.
        const std::size_t before = boot.reportsReceived();
        w->Btn_StartUpdate->click();
        EXPECT_FALSE(w->transferRunning());
        EXPECT_EQ(boot.reportsReceived(), before);
        EXPECT_EQ(lastLine(), "Bootloader write error");
        EXPECT_TRUE(w->Btn_Close->isEnabled());
        unplugBootloader();
    }
}

TEST_F(UpdateWindow, StrayReportsChangeNothing)
{
    plugBootloader();
    openFile(image(2048));
    // The reports below go straight into the window's handler and bypass the bus, which lets them
    // come at moments when the bootloader would send none.
    hid::HidDevice& dev = *w->state().BootloaderDevice;
    const int lines = w->memoLines().size();
    const uint8_t accepted[] = {core::BlockAccepted, 0, 5};
    const uint8_t completed[] = {core::UpdateCompleted};
    const uint8_t failed[] = {core::UpdateFailed, 1};
    // No transfer runs: no block of the buffer goes out, no result is claimed.
    w->BootloaderData(dev, 1, accepted, 3);
    w->BootloaderData(dev, 1, completed, 1);
    w->BootloaderData(dev, 1, failed, 2);
    EXPECT_EQ(boot.reportsReceived(), 0u);
    EXPECT_EQ(w->memoLines().size(), lines);

    // During a transfer the report ID does not matter.
    boot.setStopAfterBlocks(0);
    w->Btn_StartUpdate->click();
    ASSERT_TRUE(w->transferRunning());
    // Earlier calls used report ID 1; this one uses 2 and still counts. Status 1 is what gives
    // "Check sum error".
    w->BootloaderData(dev, 2, failed, 2);
    EXPECT_FALSE(w->transferRunning());
    EXPECT_EQ(lastLine(), "Check sum error");
}

} // namespace
