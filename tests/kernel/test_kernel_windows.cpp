// The windows on the kernel's HID stack: the same flows as on the simulated
// bus, through hidapi, hidraw and udev, checked by what the meter received.

#include "kernel_bed.h"

#include "core/meter/protocol.h"
#include "core/update/update_transfer.h"
#include "hid/hid.h"
#include "sim/meter.h"
#include "ui/main/form1.h"
#include "ui/main/settings_compare.h"
#include "ui/update/form3.h"

#include "support/fakes.h"
#include "support/firmware_image.h"
#include "support/settings_messages.h"
#include "support/two_windows.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{

using kernel_bed::kSlowMs;
using kernel_bed::reportHex;
using kernel_bed::VirtualMeter;
using testing_support::waitFor;

const QString kMeter = QStringLiteral("TQ-KVAR");

QString differing(const ui::SettingsCompare& view)
{
    QStringList fields;
    for (const auto& row : view.rows())
        if (row.differs)
            fields << row.field + QLatin1Char(' ') + row.meter + QStringLiteral(" / ") + row.file;
    return fields.join(QStringLiteral(", "));
}

// The program's windows on the system's HID controllers, as a user starts it.
class KernelWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        KERNEL_BED_REQUIRED();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        meter = std::make_unique<VirtualMeter>();
        // These flows need no measurements. Under emulation the stream of 100
        // a second can outrun a busy process, and hidraw drops what arrives
        // at a full queue: the answers these cases wait for.
        meter->command("stall");
        ASSERT_FALSE(meter->waitForNode(kMeter).isEmpty());
        mainHid = hid::createSystemController();
        updateHid = hid::createSystemController();
        testing_support::createBothWindows(*mainHid, *updateHid, dialogs,
                                           dir.filePath(QStringLiteral("config.ini")), form1,
                                           form3);
        ASSERT_TRUE(waitFor([this] { return form1->FirmwareVersion > 1.0f; }, kSlowMs))
            << form1->EditConnection->text().toStdString()
            << "; received: " << meter->received().join(QLatin1Char('\n')).left(2000).toStdString();
        ASSERT_TRUE(waitFor(
            [this] {
                return form1->DeviceSettings.AdcFilterLength == sim::Meter::kFactoryFilterSamples;
            },
            kSlowMs))
            << "received: " << meter->received().join(QLatin1Char('\n')).left(2000).toStdString();
    }
    void TearDown() override
    {
        form3.reset();
        form1.reset();
        updateHid.reset();
        mainHid.reset();
        meter.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Runs `action` and waits for the `count` output reports it makes the
    // meter receive; returns what arrived since the action started.
    QStringList sent(const std::function<void()>& action, int count)
    {
        const int from = int(meter->received().size());
        action();
        waitFor([&] { return meter->received().size() >= from + count; }, kSlowMs);
        return meter->received().mid(from);
    }

    QTemporaryDir dir;
    testing_fakes::FakeDialogs dialogs;
    std::unique_ptr<VirtualMeter> meter;
    std::unique_ptr<hid::HidController> mainHid;
    std::unique_ptr<hid::HidController> updateHid;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm3> form3;
};

TEST_F(KernelWindow, SettingsReadAndEverySaveReachTheMeter)
{
    const core::DeviceSettings factory = sim::Meter::factorySettings();
    EXPECT_EQ(core::encodeSettingsReport(form1->DeviceSettings, 105),
              core::encodeSettingsReport(factory, 105))
        << "the page holds the meter's settings";
    EXPECT_EQ(form1->EditConnection->text(), QStringLiteral("Connected to TQ-RX4 ver.: 1.05"));

    // Read settings: one request, and the answer arrives again.
    int reads = 0;
    QObject::connect(form1.get(), &TForm1::meterSettingsArrived, [&reads](float) { ++reads; });
    EXPECT_EQ(
        sent([this] { form1->Bt_ReadFromDevice->click(); }, 2),
        (QStringList{reportHex({core::SettingsRequest}), reportHex({core::FilterLengthRequest})}));
    ASSERT_TRUE(waitFor([&] { return reads == 1; }, kSlowMs));

    // Each untouched Save writes the meter's own values, byte for byte as
    // on the simulated bus, and the meter confirms it.
    using namespace testing_support;
    const struct {
        QPushButton* TForm1::*save;
        Bytes (*message)(const core::DeviceSettings&);
    } saves[] = {
        {&TForm1::Btn_AdcSet, adcMessage},      {&TForm1::Btn_EncSet, encMessage},
        {&TForm1::Btn_TriggerSet, trigMessage}, {&TForm1::Btn_PK1Set, pk1Message},
        {&TForm1::Btn_PK2Set, pk2Message},      {&TForm1::Btn_GlobalSet, globalMessage},
    };
    for (const auto& s : saves) {
        const Bytes want = s.message(factory);
        SCOPED_TRACE(int(want[0]));
        const std::size_t boxes = dialogs.messages.size();
        EXPECT_EQ(sent([&] { (form1.get()->*s.save)->click(); }, 1), QStringList{reportHex(want)});
        ASSERT_TRUE(waitFor([&] { return dialogs.messages.size() == boxes + 1; }, kSlowMs));
        EXPECT_EQ(dialogs.messages.back().caption, QStringLiteral("Confirmation"));
    }
}

TEST_F(KernelWindow, SettingsBackupIsWrittenBack)
{
    const core::DeviceSettings factory = sim::Meter::factorySettings();
    auto* save = form1->findChild<QPushButton*>(QStringLiteral("Bt_SaveSettingsFile"));
    auto* compare = form1->findChild<QPushButton*>(QStringLiteral("Bt_CompareSettingsFile"));
    ASSERT_TRUE(save && compare);
    const QString backup = dir.filePath(QStringLiteral("meter.ini"));
    dialogs.saveAnswers = {backup};
    save->click(); // written once the meter has answered
    ASSERT_TRUE(waitFor([&] { return QFile::exists(backup); }, kSlowMs));

    // The meter changed since: another coefficient.
    form1->Edit_AdcCoef->setText(QStringLiteral("2.5"));
    sent([this] { form1->Btn_AdcSet->click(); }, 1);
    sent([this] { form1->Bt_ReadFromDevice->click(); }, 2);
    ASSERT_TRUE(waitFor([&] { return form1->DeviceSettings.AdcCoef == 2.5f; }, kSlowMs));

    dialogs.openAnswers = {backup};
    compare->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* view = form1->findChild<ui::SettingsCompare*>();
    ASSERT_NE(view, nullptr);
    auto* write = view->findChild<QPushButton*>(QStringLiteral("Btn_WriteToMeter"));
    ASSERT_NE(write, nullptr);
    // The comparison reads the meter first; Write waits for its answer.
    ASSERT_TRUE(waitFor([&] { return write->isEnabled(); }, kSlowMs));
    EXPECT_EQ(form1->IsConnected, 255) << form1->EditConnection->text().toStdString();
    // The differing group with the backup's values, then the read-back.
    EXPECT_EQ(
        sent([write] { write->click(); }, 3),
        (QStringList{reportHex(testing_support::adcMessage(factory)),
                     reportHex({core::SettingsRequest}), reportHex({core::FilterLengthRequest})}));
    auto* status = view->findChild<QLabel*>(QStringLiteral("Label_CompareStatus"));
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(
        waitFor([&] { return status->text().contains(QStringLiteral("read back")); }, kSlowMs))
        << status->text().toStdString() << differing(*view).toStdString();
    EXPECT_EQ(form1->DeviceSettings.AdcCoef, factory.AdcCoef);
    view->close();
}

TEST_F(KernelWindow, FirmwareUpdateThroughTheKernelBootloader)
{
    meter->command("boot");
    ASSERT_TRUE(waitFor([this] { return form3->state().BootloaderPresent == 1; }, kSlowMs));
    // Each window hears of the change on its own: the main window may come second.
    EXPECT_TRUE(waitFor([this] { return form1->IsConnected == 0; }, kSlowMs));

    QFile image(dir.filePath(QStringLiteral("fw.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(testing_support::firmwareImage(4096, 2.05f)); // 128 blocks
    image.close();
    dialogs.openAnswers.push_back(image.fileName());
    form3->Btn_OpenFile->click();
    const int before = int(meter->received().size());
    form3->Btn_StartUpdate->click();
    ASSERT_TRUE(form3->transferRunning());

    // A bare change event (as a package install's "udevadm trigger") in the
    // middle of the transfer. The GUI thread is held while udev sends it, so
    // the transfer is certainly still running when the event is read.
    ASSERT_TRUE(waitFor([this] { return form3->ProgressBar->value() >= 10; }, kSlowMs));
    kernel_bed::run(QStringLiteral("udevadm"),
                    {QStringLiteral("trigger"), QStringLiteral("--action=change"),
                     QStringLiteral("--subsystem-match=hidraw")});
    kernel_bed::settle();
    ASSERT_TRUE(form3->transferRunning());

    ASSERT_TRUE(waitFor([this] { return !form3->transferRunning(); }, kSlowMs));
    const QStringList memo = form3->memoLines();
    ASSERT_EQ(memo.mid(memo.size() - 4), core::completedLines()) << memo.join('\n').toStdString();
    // Every block once, then the end command: the change disturbed nothing.
    EXPECT_EQ(meter->received().size() - before, 128 + 1);

    // Turned off and on: the meter with the new firmware.
    meter->command("run");
    ASSERT_TRUE(waitFor(
        [this] { return form3->memoLines().last().startsWith(QStringLiteral("Update verified")); },
        kSlowMs))
        << form3->memoLines().join('\n').toStdString();
    EXPECT_EQ(form3->memoLines().last(), QStringLiteral("Update verified: firmware 2.05"));
}

// The window's thread held up while it records the meter on hidraw at 100
// reports a second. The kernel keeps a short queue of reports: a reader that
// waited for the window would lose them. Every report is in the file once,
// in order, with the values the meter sent.
TEST(KernelWindowHeld, HeldUpWindowLosesNoReport)
{
    KERNEL_BED_REQUIRED();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir dir;
    VirtualMeter meter{{QStringLiteral("--scenario"), kernel_bed::numberedScenario(dir)}};
    ASSERT_FALSE(meter.waitForNode(kMeter).isEmpty());
    const std::unique_ptr<hid::HidController> hid = hid::createSystemController();
    testing_fakes::FakeDialogs dialogs;
    ui::AppContext context;
    context.mainHid = hid.get();
    context.dialogs = &dialogs;
    context.configPath = dir.filePath(QStringLiteral("config.ini"));
    auto form = std::make_unique<TForm1>(context);
    ASSERT_TRUE(waitFor([&] { return form->FirmwareVersion > 1.0f; }, kSlowMs))
        << form->EditConnection->text().toStdString();
    // The columns of readRecording(): No., torque, position.
    form->RadioButton_TrigPC->setChecked(true);
    form->ComboBox_AcquistionTime->setCurrentIndex(0);
    for (QCheckBox* c : {form->Checkbox_SaveDate, form->Checkbox_SaveTime, form->Cb_SaveDataSens2})
        c->setChecked(false);
    for (QCheckBox* c :
         {form->Checkbox_SaveDataCnt, form->Cb_SaveDataSummary, form->Cb_SaveDataSens1})
        c->setChecked(true);
    const auto recorded = [&] { return form->session().recordNumber(); };
    for (const int heldMs : {2000, 10000}) {
        SCOPED_TRACE(heldMs);
        const QString file = dir.filePath(QStringLiteral("held%1.csv").arg(heldMs));
        form->Edit_FileName->setText(file);
        form->Checkbox_PCAcquistion->setChecked(true);
        form->Checkbox_PCAcquistionClick();
        const int before = recorded();
        ASSERT_TRUE(waitFor([&] { return recorded() >= before + 50; }, kSlowMs));
        QThread::msleep(unsigned(heldMs)); // the window's thread, busy
        const int after = recorded();
        ASSERT_TRUE(waitFor([&] { return recorded() >= after + 50; }, kSlowMs));
        form->Checkbox_PCAcquistion->setChecked(false);
        form->Checkbox_PCAcquistionClick();

        const std::vector<kernel_bed::Line> lines = kernel_bed::readRecording(file);
        ASSERT_FALSE(lines.empty());
        EXPECT_GE(lines.size(), std::size_t(heldMs / 10 / 2)) << "100 reports a second";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].number, lines.front().number + long(i)) << "line " << i + 1;
            ASSERT_EQ(lines[i].torque, QString::number(lines[i].position * 0.25, 'f', 2))
                << "line " << i + 1 << ": the values the meter sent";
        }
        const std::vector<std::size_t> at = kernel_bed::breaks(lines);
        EXPECT_TRUE(at.empty()) << "a report lost or repeated before line "
                                << (at.empty() ? 0 : at.front() + 1);
    }
    form.reset();
    QLocale::setDefault(QLocale::system());
}

// Run by KernelAccess.MeterWithoutAccessThenGrantedWithoutRestart as an
// unprivileged user: the window finds the meter without access, says so,
// and connects once access is granted, with no restart.
TEST(KernelAccessWindow, DISABLED_ConnectsOnceAccessIsGranted)
{
    const QString shared = qEnvironmentVariable("TQRX4_ACCESS_DIR");
    const QString node = qEnvironmentVariable("TQRX4_ACCESS_NODE");
    ASSERT_FALSE(shared.isEmpty() || node.isEmpty());
    testing_fakes::FakeDialogs dialogs;
    const std::unique_ptr<hid::HidController> hid = hid::createSystemController();
    ui::AppContext ctx;
    ctx.mainHid = hid.get();
    ctx.dialogs = &dialogs;
    ctx.configPath = shared + QStringLiteral("/config.ini");
    TForm1 form(ctx);
    ASSERT_TRUE(waitFor(
        [&] {
            return form.EditConnection->text() == QStringLiteral("TQ-KVAR found without access");
        },
        kSlowMs))
        << form.EditConnection->text().toStdString();
    EXPECT_TRUE(form.Label_status->text().contains(node))
        << form.Label_status->text().toStdString();
    EXPECT_EQ(form.IsConnected, 0);
    QFile seen(shared + QStringLiteral("/no-access-seen"));
    ASSERT_TRUE(seen.open(QIODevice::WriteOnly));
    seen.close();

    ASSERT_TRUE(waitFor([&] { return form.FirmwareVersion > 1.0f; }, kSlowMs))
        << form.EditConnection->text().toStdString();
    EXPECT_EQ(form.IsConnected, 255);
    EXPECT_FALSE(form.Label_status->text().contains(node)) << "the hint is gone";
}

} // namespace
