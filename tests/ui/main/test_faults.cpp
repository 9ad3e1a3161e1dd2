#include "core/meter/display_text.h"
#include "core/meter/protocol.h"
#include "hid/reader_thread.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "sim/scenario.h"
#include "ui/main/form1.h"
#include "ui/main/link_health_indicator.h"

#include "support/fakes.h"
#include "support/meter_window.h"
#include "support/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{

using testing_support::waitFor;

// One line of the measurement file with all six columns:
// date;time;ms;No.;torque;position;speed;
struct Line {
    int number = 0;
    double torque = 0;
    QDateTime stamp; // the line's date and time
};

// Reads the whole measurement file; every line must end in CR LF and hold
// all six columns.
std::vector<Line> readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    const QByteArray all = f.readAll();
    std::vector<Line> out;
    if (all.isEmpty())
        return out;
    EXPECT_TRUE(all.endsWith("\r\n"));
    const QList<QByteArray> raw = all.left(all.size() - 2).split('\n');
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QByteArray& l = raw[i];
        if (!l.endsWith('\r') && i + 1 < raw.size()) {
            ADD_FAILURE() << "line " << i + 1 << " lacks CR: " << l.toStdString();
            continue;
        }
        const QList<QByteArray> fields = l.endsWith('\r') ? l.chopped(1).split(';') : l.split(';');
        if (fields.size() != 8 || !fields.last().isEmpty()) {
            ADD_FAILURE() << "line " << i + 1 << ": " << l.toStdString();
            continue;
        }
        bool numberOk = false, torqueOk = false;
        Line line;
        line.number = fields[3].toInt(&numberOk);
        line.torque = fields[4].toDouble(&torqueOk);
        line.stamp = QDateTime(QDate::fromString(QString::fromLatin1(fields[0]), "d-M-yyyy"),
                               QTime::fromString(QString::fromLatin1(fields[1]), "H:mm:ss")
                                   .addMSecs(fields[2].toInt()));
        EXPECT_TRUE(numberOk && torqueOk) << l.toStdString();
        out.push_back(line);
    }
    return out;
}

void expectNumberedOneToN(const std::vector<Line>& lines, int n)
{
    ASSERT_EQ(int(lines.size()), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(lines[std::size_t(i)].number, i + 1) << "line " << i + 1;
}

// A main window over a simulated bus with the simulated meter on it.
class Fault : public testing_support::MeterWindow
{
};

TEST_F(Fault, UnplugWhileRecordingKeepsEveryLineAndNumberingGoesOnAfterReplug)
{
    meter.plug();
    meter.start();
    start();
    const QString file = dir.filePath(QStringLiteral("m.csv"));
    startRecording(file);
    ASSERT_TRUE(recordedAtLeast(100));

    rescanAfter([&] { meter.unplug(); });
    EXPECT_EQ(form->IsConnected, 0);
    EXPECT_EQ(form->ActiveDevice, nullptr);
    EXPECT_EQ(form->EditConnection->text(), QStringLiteral("Disconnected"));
    QSignalSpy ticks(form->DisplayTimer, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(2000));
    EXPECT_EQ(form->Display_Torque->text(), QString::fromLatin1(core::kTorqueDashes));
    EXPECT_EQ(form->Display_TorqueMin->text(), QString::fromLatin1(core::kTorqueLimitDashes));
    EXPECT_EQ(form->Display_TorqueMax->text(), QString::fromLatin1(core::kTorqueLimitDashes));
    EXPECT_EQ(form->Display_Position->text(), QString::fromLatin1(core::kPositionDashes));
    EXPECT_EQ(form->Display_Speed->text(), QString::fromLatin1(core::kSpeedDashes));

    const int recorded = form->session().recordNumber();
    stopRecording();
    expectNumberedOneToN(readLines(file), recorded);

    rescanAfter([&] { meter.plug(); });
    ASSERT_EQ(form->IsConnected, 255);
    startRecording(file);
    ASSERT_TRUE(recordedAtLeast(recorded + 20));
    stopRecording();
    expectNumberedOneToN(readLines(file), form->session().recordNumber());
}

TEST_F(Fault, OptionsFileThatCannotBeReadOrWritten)
{
    struct Case {
        const char* name;
        // Prepares the temporary folder and returns the options path.
        std::function<QString(const QDir&)> setUp;
        bool closeFails;
    };
    const Case cases[] = {
        {"binary garbage",
         [](const QDir& d) {
             QByteArray garbage;
             for (int round = 0; round < 4; ++round)
                 for (int b = 0; b < 256; ++b)
                     garbage += char(255 - (b * 7 + round) % 256);
             const QString path = d.filePath(QStringLiteral("config.ini"));
             QFile f(path);
             EXPECT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(garbage);
             return path;
         },
         false},
        {"a folder",
         [](const QDir& d) {
             EXPECT_TRUE(d.mkdir(QStringLiteral("config.ini")));
             return d.filePath(QStringLiteral("config.ini"));
         },
         true},
        {"missing folder",
         [](const QDir& d) { return d.filePath(QStringLiteral("not/yet/config.ini")); }, false},
        {"inside a regular file",
         [](const QDir& d) {
             QFile f(d.filePath(QStringLiteral("file.txt")));
             EXPECT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("text\n");
             return d.filePath(QStringLiteral("file.txt/config.ini"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString path = c.setUp(QDir(caseDir.path()));
        dialogs.clear();
        form = std::make_unique<TForm1>(context(path));

        EXPECT_FALSE(form->Checkbox_PCAcquistion->isChecked());
        EXPECT_EQ(form->ComboBox_AcquistionTime->currentText(), QStringLiteral("100 / sec"));
        EXPECT_EQ(form->Edit_FileName->text(), QStringLiteral("pomiary.csv"));
        EXPECT_EQ(form->ComboB_ChartSampling->currentText(), QStringLiteral("20/sec"));
        EXPECT_EQ(form->Cb_ChartTimeWindow->currentText(), QStringLiteral("10 sec"));

        form->ComboBox_AcquistionTime->setCurrentIndex(3);
        form->show();
        EXPECT_TRUE(form->close());
        EXPECT_FALSE(form->isVisible());
        if (c.closeFails) {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].icon, ui::Dialogs::Icon::Error);
            EXPECT_TRUE(dialogs.messages[0].text.contains(QDir::toNativeSeparators(path)))
                << dialogs.messages[0].text.toStdString();
        } else {
            // The options written over the fault are read back at the next start.
            EXPECT_TRUE(dialogs.messages.empty());
            form = std::make_unique<TForm1>(context(path));
            EXPECT_EQ(form->ComboBox_AcquistionTime->currentText(), QStringLiteral("1 / sec"));
        }
        form.reset();
    }
}

// The meter replays reports whose torque counts up by one, so the file shows
// exactly which reports were recorded and in what order.
sim::Scenario countingTorque(int reports)
{
    sim::Scenario s;
    for (int i = 1; i <= reports; ++i) {
        core::LiveMeasurement m;
        m.Torque = float(i);
        m.DisplayTorque = float(i);
        const auto bytes = core::encodeMeasurement(m);
        s.reports.emplace_back(bytes.begin(), bytes.end());
    }
    return s;
}

// The real confirmation box left open for nine seconds during a recording:
// the window goes on taking the meter's reports, every one is recorded in
// order, and the link health has missed none.
TEST_F(Fault, ConfirmationBoxLeftOpenHoldsNothingUp)
{
    meter.setScenario(countingTorque(5000));
    meter.plug();
    meter.start();
    ui::AppContext ctx = context(dir.filePath(QStringLiteral("config.ini")));
    ctx.dialogs = nullptr; // the real boxes
    form = std::make_unique<TForm1>(ctx);
    ASSERT_TRUE(waitFor([&] { return form->IsConnected == 255 && form->FirmwareVersion != 0.0f; }));
    const QString file = dir.filePath(QStringLiteral("box.csv"));
    startRecording(file);
    ASSERT_TRUE(recordedAtLeast(20));

    form->Btn_AdcSet->click();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr;
    }));
    EXPECT_EQ(box->text(), QStringLiteral("0-10V input set"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirmation"));
    EXPECT_EQ(form->Label_status->text(), QStringLiteral("0-10V input config saved"));
    const int recordedAtOpen = form->session().recordNumber();
    // Nine seconds of the meter's reports while the box stays open.
    EXPECT_TRUE(recordedAtLeast(recordedAtOpen + 900, 60000));
    ASSERT_EQ(QApplication::activeModalWidget(), box) << "the box is still open";
    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(recordedAtLeast(form->session().recordNumber() + 20));
    stopRecording();
    meter.stop();

    const std::vector<Line> lines = readLines(file);
    expectNumberedOneToN(lines, form->session().recordNumber());
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].torque - lines[i - 1].torque, 1.0) << "line " << i + 1;
    EXPECT_EQ(form->StatusBar_LinkHealth->health().missed(0, true), 0);
    EXPECT_EQ(form->StatusBar_LinkHealth->health().longestGap().has_value(), false);
}

// The window's thread held up (a long load, a box that hangs, a slow file
// dialog) while recording at 100 lines a second: every report the meter sent
// meanwhile is in the file, in order, and stamped when it came, not when the
// window woke up.
TEST_F(Fault, WindowHeldUpCostsNoMeasurement)
{
    meter.setScenario(countingTorque(50000));
    meter.plug();
    meter.start();
    start();
    ASSERT_TRUE(waitFor([&] { return form->FirmwareVersion != 0.0f; }));
    for (const int heldMs : {2000, 10000}) {
        SCOPED_TRACE(heldMs);
        const QString file = dir.filePath(QStringLiteral("held%1.csv").arg(heldMs));
        startRecording(file);
        ASSERT_TRUE(recordedAtLeast(form->session().recordNumber() + 20));
        const QDateTime from = QDateTime::currentDateTime();
        QThread::msleep(heldMs); // the window's thread, busy
        const QDateTime to = QDateTime::currentDateTime();
        ASSERT_TRUE(recordedAtLeast(form->session().recordNumber() + 20));
        stopRecording();

        const std::vector<Line> lines = readLines(file);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().number, form->session().recordNumber());
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].number, lines[i - 1].number + 1) << "line " << i + 1;
            ASSERT_EQ(lines[i].torque - lines[i - 1].torque, 1.0) << "line " << i + 1;
        }
        // Written while the window was held: stamps spread over the whole
        // time, where a path through the window would stamp them all at its end.
        std::vector<QDateTime> held;
        for (const Line& l : lines)
            if (l.stamp >= from && l.stamp <= to)
                held.push_back(l.stamp);
        ASSERT_FALSE(held.empty());
        EXPECT_GE(held.size(), std::size_t(heldMs / 10 / 2)) << "at 100 lines a second";
        EXPECT_GE(held.front().msecsTo(held.back()), heldMs / 2);
    }
}

// Devices coming and going around a running recording: another meter (not
// in use, its reports never mixed in), a keyboard leaving, a mouse arriving
// and a notice that changes nothing. The meter in use keeps its reader: every
// report recorded, in order, and no second settings report over the user's
// unsaved edit.
TEST_F(Fault, RecordingGoesOnUntouchedWhileOtherDevicesComeAndGo)
{
    sim::Meter other{bus}; // generates its own torque from the start
    other.plug();
    other.start();
    const int keyboard = bus.plug({QStringLiteral("USB Keyboard"), 0x046D, 0xC31C}, nullptr);
    meter.setScenario(countingTorque(5000));
    meter.plug();
    meter.start();
    start();
    EXPECT_TRUE(form->EditConnection->text().endsWith(QStringLiteral(" (2 meters)")));
    ASSERT_TRUE(waitFor([&] { return form->FirmwareVersion != 0.0f; }));
    hid::HidDevice* active = form->ActiveDevice;
    const QString file = dir.filePath(QStringLiteral("hotplug.csv"));
    startRecording(file);
    ASSERT_TRUE(recordedAtLeast(20));
    form->Edit_AdcCoef->setText(QStringLiteral("7.25"));

    rescanAfter([&] { bus.unplug(keyboard); });
    ASSERT_TRUE(recordedAtLeast(form->session().recordNumber() + 10));
    rescanAfter([&] { bus.plug({QStringLiteral("USB Mouse"), 0x046D, 0xC077}, nullptr); });
    bus.notifyChange();
    emit controller->deviceChange();
    ASSERT_TRUE(recordedAtLeast(form->session().recordNumber() + 20));
    rescanAfter([&] { other.unplug(); });
    ASSERT_TRUE(recordedAtLeast(form->session().recordNumber() + 20));
    stopRecording();
    other.stop();

    EXPECT_EQ(form->ActiveDevice, active);
    EXPECT_EQ(form->IsConnected, 255);
    EXPECT_EQ(form->Edit_AdcCoef->text(), QStringLiteral("7.25"));
    EXPECT_TRUE(
        form->EditConnection->text().startsWith(QStringLiteral("Connected to TQ-RX4 ver.: ")));
    EXPECT_FALSE(form->EditConnection->text().contains(QStringLiteral("meters")));
    const std::vector<Line> lines = readLines(file);
    expectNumberedOneToN(lines, form->session().recordNumber());
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].torque - lines[i - 1].torque, 1.0) << "line " << i + 1;
}

} // namespace
