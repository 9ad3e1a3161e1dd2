// Pushes one million measurement reports through the main window's report
// handler while recording every report to a file, and prints the rate.
#include "core/meter/protocol.h"
#include "hid/hid.h"
#include "hid/null_device.h"
#include "ui/main/form1.h"
#include "ui/widgets/app_context.h"
#include "ui/widgets/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

// Calls the form's report handler directly, with no meter or bus behind it, so the speed is
// limited by the code and not by a report rate. Three timed passes share one form and one file:
// recording alone, recording with display refreshes, and recording with fewer columns. Encoding
// each report is inside the timed loops and is part of every figure.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ui::AppContext context;
    context.dialogs = &ui::silentDialogs();
    context.configPath = dir.filePath("config.ini");

    auto form = std::make_unique<TForm1>(context);
    // With the timer stopped, refreshes come from the explicit calls in the second pass, so their
    // number is fixed.
    form->DisplayTimer->stop();
    // No device connects here, so the connection state and decimal points are set by hand. The
    // form's settings and the session get the same 2 and 1.
    form->IsConnected = 255;
    form->DeviceSettings.AdcDecimalPoint = 2;
    form->DeviceSettings.EncDecimalPoint = 1;
    form->session().setDecimalPoints(2, 1);
    form->ComboBox_AcquistionTime->setCurrentIndex(0);
    for (QCheckBox* c :
         {form->Checkbox_SaveDate, form->Checkbox_SaveTime, form->Checkbox_SaveDataCnt,
          form->Cb_SaveDataSummary, form->Cb_SaveDataSens1, form->Cb_SaveDataSens2})
        c->setChecked(true);
    const QString file = dir.filePath("bench.csv");
    form->Edit_FileName->setText(file);
    form->Checkbox_PCAcquistion->setChecked(true);

    hid::NullDevice device;
    core::LiveMeasurement m;
    m.Torque = 12.3456f;
    m.Position = 1500.04f;
    m.Speed = -3.21f;
    m.DisplayTorque = m.Torque;
    const int kReports = 1000000;

    // Every 5th report also sees a display refresh, as 100 reports/s meet 20 ticks/s.
    for (const bool withRefresh : {false, true}) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kReports; ++i) {
            // Changing values vary the texts to be written: report 1234 has torque 2.34 and
            // position 1234. Speed and display torque stay fixed.
            m.Torque = float(i % 1000) * 0.01f;
            m.Position = float(i);
            const auto report = core::encodeMeasurement(m);
            form->ShowRead(device, 1, report.data(), uint16_t(report.size()));
            // True for i = 4, 9, 14 and so on, which makes 200,000 refreshes in the pass.
            if (withRefresh && i % 5 == 4)
                form->DisplayTimerTimer();
        }
        const double ns = double(t.nsecsElapsed());
        std::printf("%s: %d reports, %.0f reports/s, %.0f ns/report\n",
                    withRefresh ? "report path + display refresh every 5th"
                                : "report path (record every report)",
                    kReports, kReports / (ns / 1e9), ns / kReports);
    }
    // The same without the three value columns, to tell the number texts' share.
    form->Cb_SaveDataSummary->setChecked(false);
    // Compare this pass with the first one, as neither refreshes the display. Its reports all
    // repeat the last values set above, torque 9.99 and position 999999.
    form->Cb_SaveDataSens1->setChecked(false);
    form->Cb_SaveDataSens2->setChecked(false);
    {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kReports; ++i) {
            const auto report = core::encodeMeasurement(m);
            form->ShowRead(device, 1, report.data(), uint16_t(report.size()));
        }
        const double ns = double(t.nsecsElapsed());
        std::printf("report path, date/time/No. columns only: %.0f reports/s, %.0f ns/report\n",
                    kReports / (ns / 1e9), ns / kReports);
    }
    form.reset(); // closes the file with its buffered lines
    // The size is read only after the form is gone, or lines still buffered would be missing from
    // it. The line count is worked out from the three passes, not counted in the file.
    std::printf("file: %lld bytes, %d lines expected\n",
                static_cast<long long>(QFileInfo(file).size()), 3 * kReports);
    return 0;
}
