#include "core/update/update_transfer.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "ui/main/form1.h"
#include "ui/update/form3.h"

#include "support/fakes.h"
#include "support/firmware_image.h"
#include "support/two_windows.h"
#include "support/wait.h"

#include <QFile>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using testing_support::waitFor;

// The program's two windows over one simulated bus with the simulated meter
// and bootloader wired as in demo mode.
class VerifiedUpdate : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        boot.setOnInstalled([this](uint8_t v) { meter.setFirmware(v); });
        meter.plug();
        testing_support::createBothWindows(*mainHid, *updateHid, dialogs,
                                           dir.filePath(QStringLiteral("config.ini")), form1,
                                           form3);
        ASSERT_TRUE(waitFor([this] { return form1->FirmwareVersion > 1.0f; }));
    }
    void TearDown() override
    {
        form3.reset();
        form1.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Boot mode, an image of version 2.05, a completed transfer.
    void update()
    {
        meter.unplug();
        boot.plug();
        ASSERT_TRUE(waitFor([this] { return form3->state().BootloaderPresent == 1; }));
        QFile f(dir.filePath(QStringLiteral("fw.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(testing_support::firmwareImage(2048, 2.05f));
        f.close();
        dialogs.openAnswers.push_back(f.fileName());
        form3->Btn_OpenFile->click();
        form3->Btn_StartUpdate->click();
        ASSERT_TRUE(form3->transferRunning());
        ASSERT_TRUE(waitFor([this] { return !form3->transferRunning(); }));
        ASSERT_EQ(form3->memoLines().mid(form3->memoLines().size() - 4), core::completedLines());
        completedLines = form3->memoLines().size();
    }
    // "Read from device" on the main window; true once the settings are in.
    bool readSettings()
    {
        int reads = 0;
        const auto counter = QObject::connect(form1.get(), &TForm1::meterSettingsArrived,
                                              [&reads](float) { ++reads; });
        form1->Bt_ReadFromDevice->click();
        const bool read = waitFor([&] { return reads == 1; });
        QObject::disconnect(counter);
        return read;
    }
    // Leaves boot mode: the meter starts again.
    void meterBack()
    {
        boot.unplug();
        meter.plug();
    }

    hid::SimBus bus;
    std::unique_ptr<hid::HidController> mainHid = hid::createSimController(bus);
    std::unique_ptr<hid::HidController> updateHid = hid::createSimController(bus);
    sim::Meter meter{bus};
    sim::Bootloader boot{bus};
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm3> form3;
    int completedLines = 0;
};

TEST_F(VerifiedUpdate, TheMeterBackAfterTheUpdateIsCheckedAgainstTheImage)
{
    const struct {
        bool keepOld;
        const char* line;
        QColor colour;
    } cases[] = {
        {false, "Update verified: firmware 2.05", TForm3::kBlack},
        {true, "The meter reports firmware 1.05, the image was 2.05", TForm3::kErrorColour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        meter.setFirmware(105);
        boot.setKeepOldFirmware(c.keepOld);
        update();
        EXPECT_TRUE(form3->waitingForMeter());
        EXPECT_TRUE(form3->Btn_Close->isEnabled()) << "the wait holds nothing up";
        meterBack();
        ASSERT_TRUE(waitFor([&] { return form3->memoLines().size() == completedLines + 1; }));
        EXPECT_EQ(form3->memoLines().last(), c.line);
        EXPECT_EQ(form3->memoColour(), c.colour);
        EXPECT_FALSE(form3->waitingForMeter());

        // A later settings read is no second verdict.
        ASSERT_TRUE(readSettings());
        EXPECT_EQ(form3->memoLines().size(), completedLines + 1);
    }
}

// A second meter takes over the main window while the first is in boot
// mode; its settings, read after the update, are no verdict on the update.
TEST_F(VerifiedUpdate, AnotherMetersSettingsAreNoVerdict)
{
    sim::Meter other{bus};
    other.setFirmware(105);
    other.plug();
    ASSERT_TRUE(waitFor([this] { return form1->ListBox1->count() == 2; }));
    update();
    ASSERT_TRUE(form3->waitingForMeter());
    ASSERT_TRUE(readSettings());
    EXPECT_EQ(form3->memoLines().size(), completedLines);
    EXPECT_TRUE(form3->waitingForMeter());
    other.unplug();
}

TEST_F(VerifiedUpdate, CloseBeforeTheMeterIsBackEndsNothing)
{
    update();
    form3->show();
    ASSERT_TRUE(form3->Btn_Close->isEnabled());
    form3->Btn_Close->click();
    EXPECT_FALSE(form3->isVisible());
    EXPECT_EQ(form3->memoLines().size(), completedLines);

    // The answer is waiting in the memo when the window is opened again.
    meterBack();
    ASSERT_TRUE(waitFor([&] { return form3->memoLines().size() == completedLines + 1; }));
    EXPECT_EQ(form3->memoLines().last(), "Update verified: firmware 2.05");

    // A new update forgets the one before it.
    update();
    EXPECT_TRUE(form3->waitingForMeter());
    form3->Btn_StartUpdate->setEnabled(true);
    form3->Btn_StartUpdate->click();
    EXPECT_TRUE(form3->transferRunning());
    EXPECT_FALSE(form3->waitingForMeter());
    ASSERT_TRUE(waitFor([this] { return !form3->transferRunning(); }));
}

} // namespace
