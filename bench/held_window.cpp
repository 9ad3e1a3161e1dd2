// The main window records the simulated meter at 100 lines a second while its
// thread is held up for N ms (a long load, a box that hangs); prints the
// lines lost (by the meter's own count, carried in the torque) and the
// largest gap between the lines' time stamps, inside the held time and
// overall.
//   held_window [HELD_MS ...]   default: 2000 10000
#include "core/meter/protocol.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "sim/scenario.h"
#include "ui/main/form1.h"
#include "ui/widgets/app_context.h"
#include "ui/widgets/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// Handles this thread's events for at least ms milliseconds, so queued work such as timers gets
// its turn. The short sleep after each round keeps an idle wait from taking a whole core.
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

struct Stamped {
    int torque = 0;
    QDateTime at;
};

// Takes fields 0, 1, 2 and 4 of each line as date, time, milliseconds and torque, which holds only
// with the columns main() switches on. A file that can't be opened gives an empty result, which
// main() reports as no line recorded.
std::vector<Stamped> readFile(const QString& path)
{
    std::vector<Stamped> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QList<QByteArray> fields = raw.trimmed().split(';');
        // The piece after the last line break has a single empty field and is dropped here.
        if (fields.size() < 5)
            continue;
        Stamped s;
        s.torque = int(fields[4].toDouble());
        // Whole seconds and milliseconds are separate columns: 6:00:01 with 250 becomes
        // 6:00:01.250.
        s.at = QDateTime(QDate::fromString(QString::fromLatin1(fields[0]), "d-M-yyyy"),
                         QTime::fromString(QString::fromLatin1(fields[1]), "H:mm:ss")
                             .addMSecs(fields[2].toInt()));
        out.push_back(s);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform when constructed; a platform set
    // by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> heldMs;
    for (int i = 1; i < argc; ++i)
        heldMs.push_back(std::atoi(argv[i]));
    if (heldMs.empty())
        heldMs = {2000, 10000};

    hid::SimBus bus;
    sim::Meter meter{bus};
    // The torque counts the reports the meter sent.
    sim::Scenario counting;
    // A float holds whole numbers exactly up to 16,777,216, so each count up to 200,000 stays
    // distinct.
    for (int i = 1; i <= 200000; ++i) {
        core::LiveMeasurement m;
        m.Torque = float(i);
        m.DisplayTorque = float(i);
        const auto bytes = core::encodeMeasurement(m);
        counting.reports.emplace_back(bytes.begin(), bytes.end());
    }
    meter.setScenario(counting);
    meter.plug();
    meter.start();
    std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);

    QTemporaryDir dir;
    ui::AppContext context;
    context.dialogs = &ui::silentDialogs();
    context.configPath = dir.filePath("config.ini");
    context.mainHid = controller.get();
    auto form = std::make_unique<TForm1>(context);
    runFor(1000);
    if (form->IsConnected == 0) {
        std::fprintf(stderr, "held_window: the simulated meter did not connect\n");
        return 1;
    }
    form->RadioButton_TrigPC->setChecked(true);
    form->ComboBox_AcquistionTime->setCurrentIndex(0);
    for (QCheckBox* c :
         {form->Checkbox_SaveDate, form->Checkbox_SaveTime, form->Checkbox_SaveDataCnt,
          form->Cb_SaveDataSummary, form->Cb_SaveDataSens1, form->Cb_SaveDataSens2})
        c->setChecked(true);

    for (const int held : heldMs) {
        const QString file = dir.filePath(QStringLiteral("held%1.csv").arg(held));
        form->Edit_FileName->setText(file);
        form->Checkbox_PCAcquistion->setChecked(true);
        // setChecked() does not emit clicked(), so the handler is called directly, here and when
        // recording ends.
        form->Checkbox_PCAcquistionClick();
        runFor(1000);
        // Wall clock time, not an elapsed timer, because it is compared with the stamps in the
        // file.
        const QDateTime from = QDateTime::currentDateTime();
        QThread::msleep(unsigned(held)); // the window's thread, held up
        const QDateTime to = QDateTime::currentDateTime();
        // Gives the window time to work through what piled up during the hold before recording is
        // switched off.
        runFor(1000);
        form->Checkbox_PCAcquistion->setChecked(false);
        form->Checkbox_PCAcquistionClick();

        const std::vector<Stamped> lines = readFile(file);
        if (lines.empty()) {
            std::fprintf(stderr, "held_window: no line recorded\n");
            return 1;
        }
        // Both ends count: torques from 101 to 1300 mean 1200 sent, so 1190 lines in the file are
        // 10 lost. Reports before the first line or after the last are not seen.
        const int sent = lines.back().torque - lines.front().torque + 1;
        qint64 gapHeld = 0, gapAll = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const qint64 gap = lines[i - 1].at.msecsTo(lines[i].at);
            gapAll = std::max(gapAll, gap);
            // A gap counts as held if it overlaps the held time at all. With a hold from 1.000 s
            // to 3.000 s, lines at 0.990 s and 3.010 s give a gap of 2020 ms.
            if (lines[i].at >= from && lines[i - 1].at <= to)
                gapHeld = std::max(gapHeld, gap);
        }
        std::printf("window held %d ms at 100 lines/s: %d lines lost of %d sent, largest time "
                    "stamp gap %lld ms while held, %lld ms overall\n",
                    held, sent - int(lines.size()), sent, static_cast<long long>(gapHeld),
                    static_cast<long long>(gapAll));
    }
    // The form goes first, while the controller and the context it was given still exist.
    form.reset();
    meter.stop();
    meter.unplug();
    return 0;
}
