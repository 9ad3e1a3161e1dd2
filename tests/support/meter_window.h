#pragma once

#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/main/form1.h"

#include "support/fakes.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace testing_support
{

// A main window over a simulated bus with the simulated meter on it: opened
// by start(), recording by startRecording() as the user switches it on.
class MeterWindow : public ::testing::Test
{
  protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override
    {
        form.reset();
        meter.stop();
        meter.unplug();
        QLocale::setDefault(QLocale::system());
    }

    ui::AppContext context(const QString& configPath)
    {
        ui::AppContext ctx;
        ctx.mainHid = controller.get();
        ctx.dialogs = &dialogs;
        ctx.configPath = configPath;
        return ctx;
    }

    // Opens the window and waits for its first rescan to finish.
    void start()
    {
        form = std::make_unique<TForm1>(context(dir.filePath(QStringLiteral("config.ini"))));
        // Connected after the window's own handler, so it counts finished rescans.
        QObject::connect(controller.get(), &hid::HidController::deviceChange,
                         [this] { ++rescans; });
        ASSERT_TRUE(waitFor([this] { return rescans == 1; }));
        ASSERT_EQ(form->IsConnected, 255);
    }
    void rescanAfter(const std::function<void()>& change)
    {
        const int before = rescans;
        change();
        ASSERT_TRUE(waitFor([&] { return rescans > before; }));
    }

    // "Active" switched on as the user does, at "100 / sec", all columns.
    void startRecording(const QString& file)
    {
        form->RadioButton_TrigPC->setChecked(true);
        form->ComboBox_AcquistionTime->setCurrentIndex(0);
        ASSERT_EQ(form->ComboBox_AcquistionTime->currentText(), QStringLiteral("100 / sec"));
        for (QCheckBox* c :
             {form->Checkbox_SaveDate, form->Checkbox_SaveTime, form->Checkbox_SaveDataCnt,
              form->Cb_SaveDataSummary, form->Cb_SaveDataSens1, form->Cb_SaveDataSens2})
            c->setChecked(true);
        form->Edit_FileName->setText(file);
        form->Checkbox_PCAcquistion->setChecked(true);
        form->Checkbox_PCAcquistionClick();
    }
    // Switching off closes the file.
    void stopRecording()
    {
        form->Checkbox_PCAcquistion->setChecked(false);
        form->Checkbox_PCAcquistionClick();
        EXPECT_FALSE(form->FileIsOpen);
    }
    bool recordedAtLeast(int n, int deadlineMs = 10000)
    {
        return waitFor([&] { return form->session().recordNumber() >= n; }, deadlineMs);
    }

    hid::SimBus bus;
    sim::Meter meter{bus};
    std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    int rescans = 0;
};

} // namespace testing_support
