// The main window's publishing: the lines it records (or every report) reach
// the collector through a real mosquitto, and the status bar says how the
// publishing stands.
#include "core/files/measurement_file.h"
#include "core/meter/protocol.h"
#include "core/publish/collector.h"
#include "core/publish/publisher.h"
#include "hid/null_device.h"
#include "support/fakes.h"
#include "support/mosquitto_broker.h"
#include "support/wait.h"
#include "ui/main/form1.h"
#include "ui/main/link_health_indicator.h"
#include "ui/main/publish_indicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using testing_support::MosquittoBroker;
using testing_support::waitPolling;

namespace
{

// Runs TForm1 against a real broker, with a publisher on one side and a collector on the other.
// Tests feed reports straight into the form, wait until the collector has counted the expected
// lines, then compare its file byte for byte with lines built by line(). That comparison relies on
// the fixed clock, the two decimals and the column choice made in SetUp. The form's display timer
// is stopped, so the status bar is brought up to date by calling DisplayTimerTimer().
class PublishWindow : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A skip here leaves every pointer null; TearDown still runs and copes, since resetting an
        // empty unique_ptr does nothing.
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps installs it)";
        // The default locale is process-wide, so TearDown puts the system one back for the tests
        // that follow.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QDir().mkpath(dir.filePath(QStringLiteral("broker")));
        broker = std::make_unique<MosquittoBroker>(dir.filePath(QStringLiteral("broker")),
                                                   MosquittoBroker::Options{});
        ASSERT_TRUE(broker->start());
        core::BrokerLogin login;
        // The address is parsed once and shared by collector and publisher, so a restarted broker
        // has to come back under the same one.
        login.address = *core::parseBrokerAddress(broker->url());
        core::Collector::Config cc;
        cc.login = login;
        cc.prefix = QStringLiteral("lab");
        cc.folder = dir.filePath(QStringLiteral("lab"));
        cc.clientId = QStringLiteral("window-test-collector");
        cc.flushMs = 100;
        collector = std::make_unique<core::Collector>(cc);
        ASSERT_TRUE(collector->start(nullptr));
        ASSERT_TRUE(waitPolling([&] { return collector->connected(); }));
        core::Publisher::Config pc;
        pc.login = login;
        pc.prefix = QStringLiteral("lab");
        pc.bench = QStringLiteral("window");
        pc.spoolPath = dir.filePath(QStringLiteral("spool/window.spool"));
        pc.firstRetryMs = 50;
        pc.lastRetryMs = 200;
        pc.keepUntilCollected = true;
        publisher = std::make_unique<core::Publisher>(pc);
        ASSERT_TRUE(publisher->start(nullptr));

        context.dialogs = &dialogs;
        context.configPath = dir.filePath(QStringLiteral("config.ini"));
        // The time stands still: every line carries 5-3-2024, 14:07:09 and 45 ms, and collected()
        // looks for the file of that same date.
        context.clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)); };
        form = std::make_unique<TForm1>(context);
        form->DisplayTimer->stop();
        // No meter is bound; the connected state and the decimal points are set by hand, and
        // reports() stands in for the device.
        form->IsConnected = 255;
        form->DeviceSettings.AdcDecimalPoint = 2;
        form->DeviceSettings.EncDecimalPoint = 1;
        form->session().setDecimalPoints(2, 1);
        form->ComboBox_AcquistionTime->setCurrentIndex(0);
        // Date, time and torque: no "No." in the file.
        for (QCheckBox* c :
             {form->Checkbox_SaveDataCnt, form->Cb_SaveDataSens1, form->Cb_SaveDataSens2})
            c->setChecked(false);
        for (QCheckBox* c :
             {form->Checkbox_SaveDate, form->Checkbox_SaveTime, form->Cb_SaveDataSummary})
            c->setChecked(true);
        form->Edit_FileName->setText(dir.filePath(QStringLiteral("bench.csv")));
    }
    void TearDown() override
    {
        // The form goes first because it was handed a bare pointer to the publisher, which must
        // outlive it.
        form.reset();
        publisher.reset();
        collector.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Torque restarts at 0 on each call and rises by 0.5 per report, so reports(30) ends at 14.50.
    // ShowRead is called directly, with no reader thread between.
    void reports(int n)
    {
        core::LiveMeasurement m;
        for (int i = 0; i < n; ++i) {
            m.Torque = float(i) * 0.5f;
            const auto bytes = core::encodeMeasurement(m);
            form->ShowRead(device, 1, bytes.data(), uint16_t(bytes.size()));
        }
    }
    // Gives 0 while the collector has no entry for this bench, so it can be polled before the
    // first line arrives.
    qint64 collectedLines()
    {
        for (const auto& c : collector->counts())
            if (c.bench == QLatin1String("window"))
                return c.lines;
        return 0;
    }
    QByteArray collected()
    {
        // Stopping comes before reading and ends the collecting, so call this only after the last
        // wait on collectedLines(). A file that can't be opened gives empty bytes, which fails the
        // comparison.
        collector->stop();
        QFile f(core::Collector::fileName(dir.filePath(QStringLiteral("lab")),
                                          QStringLiteral("window"), QDate(2024, 3, 5)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The number and the torque step are separate because numbering runs on across bursts:
    // line(31, 0) ends in "31;0.00;" and CR LF.
    static QByteArray line(int no, int i)
    {
        return "5-3-2024;14:07:09;45;" + QByteArray::number(no) + ';' +
               QByteArray::number(double(i) * 0.5, 'f', 2) + ";\r\n";
    }

    QTemporaryDir dir;
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<core::Collector> collector;
    std::unique_ptr<core::Publisher> publisher;
    testing_fakes::FakeDialogs dialogs;
    ui::AppContext context;
    std::unique_ptr<TForm1> form;
    hid::NullDevice device;
};

} // namespace

// Recorded lines go out as the file has them, with their "No." added; the
// status bar says the publishing is connected, then spooling while the
// broker is away.
TEST_F(PublishWindow, RecordedLinesGoOutWithTheirNumber)
{
    form->setPublisher(publisher.get(), false);
    ASSERT_TRUE(form->StatusBar_Publish);
    EXPECT_LE(form->StatusBar_Publish->geometry().right(),
              form->StatusBar_LinkHealth->geometry().left());
    EXPECT_LE(form->Label_status->geometry().right(), form->StatusBar_Publish->geometry().left());
    reports(5); // not active: nothing recorded, nothing published
    form->Checkbox_PCAcquistion->click();
    reports(30);
    // Waiting for all 30 lines first puts the outage cleanly between the two bursts.
    ASSERT_TRUE(waitPolling([&] { return collectedLines() == 30; }));
    form->DisplayTimerTimer();
    EXPECT_EQ(form->StatusBar_Publish->text(), QStringLiteral("MQTT: connected"));

    broker->kill();
    reports(10);
    // The publisher notices the lost broker in its own time, so the status is polled before the
    // bar is checked.
    ASSERT_TRUE(
        waitPolling([&] { return publisher->status().link == core::Publisher::Link::Away; }));
    form->DisplayTimerTimer();
    EXPECT_TRUE(form->StatusBar_Publish->text().startsWith(QStringLiteral("MQTT: spooling ")))
        << form->StatusBar_Publish->text().toStdString();
    ASSERT_TRUE(broker->start());
    // The total of 40 is reached only if the ten lines recorded during the outage arrive too.
    ASSERT_TRUE(waitPolling([&] { return collectedLines() == 40; }));

    QByteArray expected;
    for (int no = 1; no <= 40; ++no)
        expected += line(no, no <= 30 ? no - 1 : no - 31); // each burst of reports starts at 0
    // An exact match also rules out lines doubled or reordered by the reconnection.
    EXPECT_EQ(collected(), expected);
    form->Checkbox_PCAcquistion->click(); // the file closes
    QFile file(form->Edit_FileName->text());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One line break per recorded line: the file has no heading, and the five reports before
    // recording left nothing.
    EXPECT_EQ(file.readAll().count('\n'), 40);
}

// Every report when the user chose so, numbered from 1, recording or not.
TEST_F(PublishWindow, EveryReportWhenChosen)
{
    form->setPublisher(publisher.get(), true);
    // The recording box is never clicked here, so these lines can come only from the every-report
    // choice.
    reports(25);
    ASSERT_TRUE(waitPolling([&] { return collectedLines() == 25; }));
    QByteArray expected;
    for (int i = 0; i < 25; ++i)
        expected += line(i + 1, i);
    EXPECT_EQ(collected(), expected);
    // Publishing alone must not create the recording file.
    EXPECT_FALSE(QFile::exists(form->Edit_FileName->text()));
}
