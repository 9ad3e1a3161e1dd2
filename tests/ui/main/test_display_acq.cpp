/*
 * Drives the main window's live display and its recording into a file, with no meter and no
 * waiting. Encoded reports go straight into ShowRead, which feeds the recording, while display
 * ticks are called by hand and refresh labels and lamps and bring on the flushes. The context
 * clock stands still, so the recorded lines can be compared byte for byte. Tests then look at the
 * controls, the fake dialogs and the file on disk. Options are read when a window is built, so a
 * test that changes the config file or its path builds a new window afterwards.
 */
#include "core/files/measurement_file.h"
#include "core/meter/display_text.h"
#include "core/meter/protocol.h"
#include "hid/null_device.h"
#include "ui/main/form1.h"
#include "ui/main/link_health_indicator.h"
#include "ui/widgets/gradient_header.h"
#include "ui/widgets/led.h"

#include "support/fakes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{

// An unreadable or absent file gives the text "<missing>", so a comparison can tell it from an
// empty file.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The context outlives any one window, which lets a test destroy the form and build another over
// the same options file, as a restart would.
class DisplayAcqTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The display groups digits by locale, so "1,234.500" is only a fixed expectation with the
        // locale pinned before the window is built.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        context.dialogs = &dialogs;
        context.configPath = dir.filePath("config.ini");
        // The same moment on each call: 5 March 2024, 14:07:09 and 45 ms, the values that line()
        // expects in the first three fields.
        context.clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)); };
        form = makeForm();
    }
    void TearDown() override
    {
        form.reset();
        QLocale::setDefault(QLocale::system());
    }

    std::unique_ptr<TForm1> makeForm()
    {
        auto f = std::make_unique<TForm1>(context);
        f->DisplayTimer->stop(); // ticks are driven by the tests
        return f;
    }

    // The buffer is always encoded in full; a smaller size only changes the length told to
    // ShowRead, which is how a truncated report is imitated.
    void report(const core::LiveMeasurement& m, std::size_t size = core::kMeasurementReportLength)
    {
        const auto bytes = core::encodeMeasurement(m);
        form->ShowRead(device, 1, bytes.data(), uint16_t(size));
    }

    // Runs the timer's handler directly. The tests use 51 ticks as enough to reach a flush
    // request.
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            form->DisplayTimerTimer();
    }

    // Active switched on by the user, at "100 / sec", all columns, into `file`.
    void startRecording(const QString& file)
    {
        form->IsConnected = 255;
        // The decimal points are set for the window and for the session: two places for torque,
        // one for position. They decide the digits that line() expects.
        form->DeviceSettings.AdcDecimalPoint = 2;
        form->DeviceSettings.EncDecimalPoint = 1;
        form->session().setDecimalPoints(2, 1);
        form->ComboBox_AcquistionTime->setCurrentIndex(0);
        for (QCheckBox* c :
             {form->Checkbox_SaveDate, form->Checkbox_SaveTime, form->Checkbox_SaveDataCnt,
              form->Cb_SaveDataSummary, form->Cb_SaveDataSens1, form->Cb_SaveDataSens2})
            c->setChecked(true);
        form->Edit_FileName->setText(file);
        // A click rather than setChecked, because the click handler is part of what starts a
        // recording. On a box already checked the click would switch it off, which the next line
        // catches.
        form->Checkbox_PCAcquistion->click();
        ASSERT_TRUE(form->Checkbox_PCAcquistion->isChecked());
    }

    // The values have more digits than the file keeps, so rounding shows: 12.3456 becomes 12.35,
    // 1500.04 becomes 1500.0 and -3.21 becomes -3.2.
    static core::LiveMeasurement sample()
    {
        core::LiveMeasurement m;
        m.Torque = 12.3456f;
        m.Position = 1500.04f;
        m.Speed = -3.21f;
        return m;
    }

    // The exact row for sample() with all six columns on. Only the record number varies, since
    // clock and values are fixed.
    static QByteArray line(int number)
    {
        return "5-3-2024;14:07:09;45;" + QByteArray::number(number) + ";12.35;1500.0;-3.2;\r\n";
    }
    // Both ends are included: lines(1, 3) is three rows, and a start above the end gives nothing.
    static QByteArray lines(int from, int to)
    {
        QByteArray out;
        for (int i = from; i <= to; ++i)
            out += line(i);
        return out;
    }

    // The lamp in the alert colour with the reason beside it.
    bool faultShown() const
    {
        auto* label = form->findChild<QLabel*>("Label_FileFault");
        // isVisibleTo asks whether the label would show if the form did. Plain isVisible would be
        // false in the tests that do not show the window.
        const bool shown = label && label->isVisibleTo(form.get()) && !label->text().isEmpty();
        // Each call also checks that lamp and label agree, so a mismatch fails the test whichever
        // value is returned.
        EXPECT_EQ(form->StatusBar_LedAcquistionON->isAlert(), shown);
        return shown;
    }
    qint64 room = -1; // bytes the test disk takes per file, -1 for all

    QTemporaryDir dir;
    testing_fakes::FakeDialogs dialogs;
    ui::AppContext context;
    hid::NullDevice device;
    // Last member, so it is destroyed before the dialogs, context and device it was given. A test
    // may reset it early; the reset in TearDown then does nothing.
    std::unique_ptr<TForm1> form;
};

TEST_F(DisplayAcqTest, PagesHoldTheirNamedControls)
{
    const struct {
        const char* name;
        const char* text;
    } buttons[] = {
        {"Button_TorqueSetZero", "Tara"},
        {"Button_ResetMinMax", "Reset Min/Max"},
        {"Button_ResetCnt", "Reset counter"},
        {"Button_SaveFilePath", "Savefile path"},
    };
    for (const auto& b : buttons) {
        auto* w = form->findChild<QPushButton*>(b.name);
        ASSERT_NE(w, nullptr) << b.name;
        EXPECT_EQ(w->text(), b.text);
    }
    for (const char* name : {"Display_Torque", "Display_TorqueMax", "Display_TorqueMin",
                             "Display_Position", "Display_Speed"}) {
        auto* l = form->findChild<QLabel*>(name);
        ASSERT_NE(l, nullptr) << name;
        EXPECT_EQ(l->text(), "00.0");
        EXPECT_TRUE(l->alignment() & Qt::AlignRight);
    }
    EXPECT_EQ(form->Display_Torque->geometry(), QRect(8, 43, 417, 86));
    EXPECT_EQ(form->Display_Torque->font().pixelSize(), 67);
    EXPECT_EQ(form->ProgressBar_Torque->maximum(), 1000);
    // isHidden is true only for a widget hidden itself, so the check means something although the
    // window is not shown.
    EXPECT_TRUE(form->findChild<QListWidget*>("ListBox1")->isHidden());

    QStringList periods;
    for (int i = 0; i < form->ComboBox_AcquistionTime->count(); ++i)
        periods << form->ComboBox_AcquistionTime->itemText(i);
    // The order counts, not just the texts: other tests pick a period by index, 0 for "100 / sec"
    // and 5 for "1 / min".
    EXPECT_EQ(periods,
              QStringList({"100 / sec", "50 / sec", "10 / sec", "1 / sec", "10 / min", "1 / min"}));
    EXPECT_TRUE(form->RadioButton_TrigPC->isChecked());
    EXPECT_TRUE(form->Edit_FileName->isReadOnly());
}

TEST_F(DisplayAcqTest, DisconnectedShowsDashesAndDarkLamps)
{
    form->IsConnected = 255;
    core::LiveMeasurement m;
    // The inputs and outputs are switched on first, so that dark lamps later prove a change rather
    // than a starting state.
    m.In1Active = m.In2Active = m.Out1Active = m.Out2Active = 1;
    report(m);
    ticks(1);
    // Nothing is being recorded that would light these two, so they are lit by hand.
    form->LED_acq_active->setLit(true);
    form->StatusBar_LedAcquistionON->setLit(true);

    form->IsConnected = 0;
    ticks(1);
    EXPECT_EQ(form->Display_Torque->text(), core::kTorqueDashes);
    EXPECT_EQ(form->Display_TorqueMin->text(), core::kTorqueLimitDashes);
    EXPECT_EQ(form->Display_TorqueMax->text(), core::kTorqueLimitDashes);
    EXPECT_EQ(form->Display_Position->text(), core::kPositionDashes);
    EXPECT_EQ(form->Display_Speed->text(), core::kSpeedDashes);
    EXPECT_EQ(form->ProgressBar_Torque->value(), 0);
    for (ui::Led* led : {form->Led_IN1, form->Led_IN2, form->Led_OUT1, form->Led_OUT2,
                         form->LED_acq_active, form->StatusBar_LedAcquistionON})
        EXPECT_FALSE(led->isLit()) << led->objectName().toStdString();
    // These fields may be null, and the check is then left out.
    if (form->AdcActualMeasure && form->EncActualMeasure) {
        EXPECT_EQ(form->AdcActualMeasure->text(), core::kTorqueDashes);
        EXPECT_EQ(form->EncActualMeasure->text(), core::kPositionDashes);
    }
}

TEST_F(DisplayAcqTest, ConnectedShowsTheLatestReport)
{
    form->IsConnected = 255;
    form->DeviceSettings.AdcDecimalPoint = 3;
    form->DeviceSettings.SpeedUnit = 0;
    core::LiveMeasurement m;
    m.DisplayTorque = 1234.5f;
    m.Position = 32345680.0f;
    // A raw value of 8192 has to put the bar at 500, half of its maximum of 1000.
    m.AdcRaw = 8192;
    // A 7 instead of 1 shows that the lamp does not depend on the value being exactly 1.
    m.In1Active = 7;
    report(m);
    ticks(1);
    EXPECT_EQ(form->Display_Torque->text(), "1,234.500");
    EXPECT_EQ(form->Display_Position->text(), " - RANGE- ");
    EXPECT_EQ(form->ProgressBar_Torque->value(), 500);
    EXPECT_TRUE(form->Led_IN1->isLit());
    EXPECT_FALSE(form->Led_IN2->isLit());
    EXPECT_EQ(form->SpeedPanel_Name->text(), "Speed [ /sec]");
    if (form->ComboBox_PosUnit) {
        EXPECT_EQ(form->PositionPanel_Name->text(),
                  "Position [" + form->ComboBox_PosUnit->currentText() + "]");
    }
    if (form->EncActualMeasure) {
        EXPECT_EQ(form->EncActualMeasure->text(), " - RANGE- ");
    }

    // A short report is dropped whole.
    core::LiveMeasurement other = m;
    other.DisplayTorque = 5.0f;
    // Only 40 bytes are announced. Had any of the report been taken, the torque would now read
    // 5.000.
    report(other, 40);
    ticks(1);
    EXPECT_EQ(form->Display_Torque->text(), "1,234.500");
}

TEST_F(DisplayAcqTest, RecordsEveryReportFlushesOnRequestAndClosesAfterTheNextLine)
{
    const QString file = dir.filePath("m.csv");
    startRecording(file);
    EXPECT_FALSE(form->Button_SaveFilePath->isEnabled());
    for (int i = 0; i < 3; ++i)
        report(sample());
    EXPECT_EQ(form->session().recordNumber(), 3);
    EXPECT_TRUE(form->LED_data_save->isLit());
    EXPECT_TRUE(form->LED_acq_active->isLit());
    EXPECT_TRUE(form->StatusBar_LedAcquistionON->isLit());
    EXPECT_TRUE(form->FileIsOpen);

    // The flush request pushes the lines out without closing.
    ticks(51);
    EXPECT_EQ(form->session().flushRequest(), 1);
    EXPECT_TRUE(form->FileIsOpen);
    EXPECT_EQ(contents(file), line(1) + line(2) + line(3));
    EXPECT_TRUE(form->LED_data_save->isLit()); // fast periods keep it lit

    report(sample());
    EXPECT_FALSE(form->FileIsOpen);
    EXPECT_EQ(form->session().flushRequest(), 0);
    EXPECT_EQ(contents(file), line(1) + line(2) + line(3) + line(4));

    // Switching off closes at once; numbering goes on after switching on again.
    report(sample());
    form->Checkbox_PCAcquistion->click();
    EXPECT_FALSE(form->FileIsOpen);
    EXPECT_TRUE(form->Button_SaveFilePath->isEnabled());
    EXPECT_TRUE(contents(file).endsWith(line(5)));
    // With Active off this report is neither counted nor numbered, which is why the next recorded
    // one is 6 and not 7.
    report(sample());
    EXPECT_EQ(form->session().acquisitionCount(), 0u);
    EXPECT_FALSE(form->LED_acq_active->isLit());
    form->Checkbox_PCAcquistion->click();
    report(sample());
    EXPECT_EQ(form->session().recordNumber(), 6);
    form.reset(); // normal end closes with the buffered line
    EXPECT_TRUE(contents(file).endsWith(line(5) + line(6)));
}

// Another recording (another window, or tqrx4-pc --record) holds the file:
// this window does not record into it, whether the user switches Active on
// or it was on from the options file, and says so naming the file. The
// other recording's lines stay as they are.
TEST_F(DisplayAcqTest, FileAnotherRecordingHoldsIsRefused)
{
    const QString file = dir.filePath("m.csv");
    // A second writer on the same path. Its close() between lines does not give the file up;
    // closeOrGiveUp() further down does.
    core::MeasurementFile other;
    ASSERT_TRUE(other.append(file, "other 1;\r\n") && other.close()); // closed between lines
    // The second round leans on the first, which leaves the file name in the edit field and Active
    // switched off by the refusal.
    for (const bool byClick : {true, false}) {
        SCOPED_TRACE(byClick ? "switched on by the user" : "on from the options file");
        dialogs.clear();
        if (byClick) {
            form->Checkbox_PCAcquistion->setChecked(false);
            form->Edit_FileName->setText(file);
            form->Checkbox_PCAcquistion->click();
        } else {
            // setChecked passes by the click handler, so here the refusal has to come from the
            // recording itself when a report arrives.
            form->Checkbox_PCAcquistion->setChecked(true);
            form->IsConnected = 255;
            form->ComboBox_AcquistionTime->setCurrentIndex(0);
        }
        // Reports, a flush tick and one more report give the window several chances to write or to
        // complain again. The file must stay untouched and the box must appear once.
        for (int i = 0; i < 3; ++i)
            report(sample());
        ticks(51);
        report(sample());
        EXPECT_FALSE(form->Checkbox_PCAcquistion->isChecked());
        EXPECT_TRUE(form->Button_SaveFilePath->isEnabled());
        EXPECT_FALSE(form->LED_data_save->isLit());
        EXPECT_FALSE(faultShown());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text,
                  QStringLiteral("Cannot record into %1: another recording is writing into "
                                 "it.\nActive is switched off; choose another file with "
                                 "\"Savefile path\".")
                      .arg(QDir::toNativeSeparators(file)));
        EXPECT_EQ(contents(file), "other 1;\r\n");
    }
    // The refusals must not have disturbed the holder: it can still add its own line.
    ASSERT_TRUE(other.append(file, "other 2;\r\n") && other.close());
    EXPECT_EQ(contents(file), "other 1;\r\nother 2;\r\n");

    // Once the other has ended, the window records into the file.
    other.closeOrGiveUp();
    dialogs.clear();
    startRecording(file);
    report(sample());
    form->Checkbox_PCAcquistion->click();
    // The number is taken from the session, so the check does not rest on how far earlier reports
    // moved the count.
    EXPECT_EQ(contents(file), "other 1;\r\nother 2;\r\n" + line(form->session().recordNumber()));
    EXPECT_TRUE(dialogs.messages.empty());
}

// A gap in the recording (the meter unplugged, silent or stalled) shows on
// the page: the Active lamp in the alert colour while no line comes, then
// how long the recording went without lines and when, with the reports
// missed, for the whole recording: the status bar starts again at 0 when
// the meter is back, the page does not.
TEST_F(DisplayAcqTest, GapsInTheRecordingShowOnThePage)
{
    // Milliseconds for the link health only. The context clock still stands at 14:07:09.
    int64_t now = 100000;
    form->StatusBar_LinkHealth->setClock([&] { return now; });
    auto* label = form->findChild<QLabel*>("Label_RecordingGaps");
    ASSERT_TRUE(label);
    ticks(1);
    EXPECT_TRUE(label->text().isEmpty()) << "nothing before a recording";
    form->StatusBar_LinkHealth->connected();
    startRecording(dir.filePath("m.csv"));
    // Each report moves time on by 10 ms, matching 100 reports a second, and a single tick at the
    // end refreshes the page.
    const auto reports = [&](int n) {
        for (int i = 0; i < n; ++i) {
            now += 10;
            report(sample());
        }
        ticks(1);
    };
    reports(200);
    EXPECT_EQ(label->text(), "This recording: no gap without lines");
    EXPECT_FALSE(form->LED_acq_active->isAlert());

    // Unplugged: the lamp turns once a second has gone without a report.
    form->IsConnected = 0;
    // Half a second of silence is below the limit of one second. The next step brings it to 500 +
    // 2500 = 3000 ms, the 3.0 s in the text.
    now += 500;
    ticks(1);
    EXPECT_FALSE(form->LED_acq_active->isAlert());
    now += 2500;
    ticks(1);
    EXPECT_TRUE(form->LED_acq_active->isAlert());
    EXPECT_TRUE(label->text().startsWith("This recording: 1 gap without lines, 3.0 s in all"))
        << label->text().toStdString();

    // Back: a new connection for the status bar, the same recording here.
    form->IsConnected = 255;
    form->StatusBar_LinkHealth->connected();
    reports(600);
    EXPECT_FALSE(form->LED_acq_active->isAlert());
    // The status bar counts from the new connection, so it has missed nothing, while the recording
    // below still reports its loss.
    EXPECT_EQ(form->StatusBar_LinkHealth->health().missed(now, false), 0);
    // The 200 reports before the gap took 2 s, so it begins at 14:07:09 + 2 s = 14:07:11. At 10 ms
    // a report, 3000 ms of silence is 300 reports missed.
    const QString said =
        "1 gap without lines, 3.0 s in all: at 14:07:11 for 3.0 s; 300 reports missed";
    EXPECT_EQ(label->toolTip(), "This recording: " + said);
    // The label may be cut short with an ellipsis (U+2026). Without that character its text must
    // be the beginning of the full account, which the tool tip holds.
    EXPECT_TRUE(("This recording: " + said).startsWith(label->text().remove(QChar(0x2026))));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(200, 30, 0));

    // Active off: the account is kept, and stops.
    form->Checkbox_PCAcquistion->click();
    // Five more seconds without reports must not lengthen the gap, as the recording is over.
    now += 5000;
    ticks(1);
    EXPECT_EQ(label->toolTip(), "The last recording: " + said);
    EXPECT_FALSE(form->LED_acq_active->isAlert());
    // On again: a new recording, a new account.
    form->Checkbox_PCAcquistion->click();
    reports(10);
    EXPECT_EQ(label->text(), "This recording: no gap without lines");
    EXPECT_NE(label->palette().color(QPalette::WindowText), QColor(200, 30, 0));
}

TEST_F(DisplayAcqTest, DeviceTriggerModeFollowsTheTriggerByte)
{
    startRecording(dir.filePath("t.csv"));
    // At one line a minute, the four reports could not yield two records by the period alone, so
    // the records must come from the trigger.
    form->ComboBox_AcquistionTime->setCurrentIndex(5);
    form->RadioButton1->click();
    core::LiveMeasurement m = sample();
    // The values 1 and 9 each record one line, giving 2. Both follow a 0, so the test does not
    // settle what a trigger that stays active would do.
    for (uint8_t trigger : {0, 1, 0, 9}) {
        m.TriggerActive = trigger;
        report(m);
    }
    EXPECT_EQ(form->session().recordNumber(), 2);
}

TEST_F(DisplayAcqTest, RecordLampOffAfterThreeTicksOnlyAtSlowPeriods)
{
    // The period is the index in the combo box: 0 and 1 are "100 / sec" and "50 / sec", where the
    // lamp stays lit. From "10 / sec" on it goes out at the third tick.
    const struct {
        int period;
        bool litAfterThreeTicks;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {5, false}};
    startRecording(dir.filePath("led.csv"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        form->ComboBox_AcquistionTime->setCurrentIndex(c.period);
        form->session().setAcquisitionCount(100000); // the next report is due at any period
        report(sample());
        ASSERT_TRUE(form->LED_data_save->isLit());
        ticks(2);
        EXPECT_TRUE(form->LED_data_save->isLit());
        ticks(1);
        EXPECT_EQ(form->LED_data_save->isLit(), c.litAfterThreeTicks);
        // Lamp and tick count are put back by hand, because a fast period leaves the lamp lit and
        // the next row must start counting from 0.
        form->LED_data_save->setLit(false);
        form->SaveLedTicks = 0;
    }
}

TEST_F(DisplayAcqTest, UnwritableFileIsShownUntilItWorksAndKeepsEveryLine)
{
    // The folder "later" does not exist yet, so the file cannot be opened and the lines have to be
    // held in memory.
    const QString file = dir.filePath("later/m.csv");
    startRecording(file);
    report(sample());
    EXPECT_FALSE(form->LED_data_save->isLit());
    EXPECT_FALSE(form->FileIsOpen);
    EXPECT_TRUE(faultShown());
    report(sample());

    ASSERT_TRUE(QDir(dir.path()).mkdir("later"));
    ticks(51); // held lines go out at the flush tick, with no new line
    EXPECT_FALSE(faultShown());
    report(sample());
    EXPECT_TRUE(form->LED_data_save->isLit());
    form->Checkbox_PCAcquistion->click();
    // The two held lines come first and the new one after them, with no number lost or repeated.
    EXPECT_EQ(contents(file), line(1) + line(2) + line(3));
    EXPECT_TRUE(dialogs.messages.empty());
}

// A disk that fills up under the file, and what the user sees of it.
TEST_F(DisplayAcqTest, FullDiskTable)
{
    const QString a = dir.filePath("a.csv");
    const QString b = dir.filePath("b.csv");
    struct Case {
        const char* name;
        std::function<void()> then; // after lines 1..6, 4..6 of them held
        QByteArray inA;
        QString told; // the box's text, empty for none
    };
    const auto freeSpace = [&] { room = -1; };
    const Case cases[] = {
        {"full then freed",
         [&] {
             freeSpace();
             ticks(51);
             EXPECT_FALSE(faultShown());
             report(sample());
             form->Checkbox_PCAcquistion->click();
         },
         lines(1, 7), ""},
        {"full until exit",
         [&] {
             form->show();
             form->close();
         },
         lines(1, 3), "3 recorded lines were not written to " + QDir::toNativeSeparators(a)},
        {"full until exit, reports while its box is open",
         [&] {
             // The hook runs while the box is up, as reports do when they arrive behind an open
             // dialog. The box must still speak of 3 lines, and the two late reports must leave
             // nothing pending.
             dialogs.onMessage = [this](const auto&) {
                 report(sample());
                 report(sample());
             };
             form->show();
             form->close();
             dialogs.onMessage = nullptr;
             // Nothing left for the end to give up without a word.
             EXPECT_EQ(form->session().measurementFileForTests().pendingLines(), 0);
             EXPECT_TRUE(form->session().measurementFileForTests().losses().empty());
         },
         lines(1, 3), "3 recorded lines were not written to " + QDir::toNativeSeparators(a)},
        {"full then another file",
         [&] {
             dialogs.saveAnswers = {b};
             // Called directly because starting the recording by a click has disabled the button,
             // and clicking a disabled button does nothing.
             form->Button_SaveFilePathClick(); // enabled when Active came from the options file
             EXPECT_FALSE(faultShown());
             freeSpace();
             report(sample());
             form->Checkbox_PCAcquistion->click();
             EXPECT_EQ(contents(b), line(7)); // nothing of a.csv in it
         },
         lines(1, 3), "3 recorded lines were not written to " + QDir::toNativeSeparators(a)},
        {"full then Active unchecked",
         [&] {
             form->Checkbox_PCAcquistion->click();
             EXPECT_FALSE(faultShown());
         },
         lines(1, 3), "3 recorded lines were not written to " + QDir::toNativeSeparators(a)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(a);
        QFile::remove(b);
        // The old window goes before the options file is removed, and the new one is built after
        // that, so it starts with Active off as startRecording needs.
        form.reset();
        QFile::remove(context.configPath); // a close saved Active checked
        form = makeForm();
        // A row with a one-digit number is 43 bytes, so the room is 3 * 43 + 10 = 139 bytes.
        room = lines(1, 3).size() + 10; // three lines and part of a fourth
        form->session().measurementFileForTests().setWriteFunction(
            [this](QFile& f, const char* data, qint64 n) {
                // With 129 bytes in the file, 10 are left: a write of the 43-byte fourth row takes
                // 10 and returns a short count. Once the room is used up the result is -1, an
                // error.
                const qint64 left = room < 0 ? n : room - f.size();
                return left <= 0 ? qint64(-1) : f.write(data, std::min(n, left));
            });
        dialogs.clear();
        startRecording(a);
        for (int i = 0; i < 6; ++i) {
            // Flushing after each report sends the rows to the disk one by one, so the shortage
            // hits at row 4 and not in a larger block.
            report(sample());
            ticks(51);
        }
        // The 10 bytes of row 4 that did fit must not remain, or the file would end in a broken
        // line.
        EXPECT_EQ(contents(a), lines(1, 3));
        EXPECT_TRUE(faultShown());

        // A device confirmation rewrites the status line, not the indicator.
        const uint8_t confirmation[] = {core::AdcConfig};
        form->ShowRead(device, 1, confirmation, 1);
        EXPECT_EQ(form->Label_status->text(), "0-10V input config saved");
        EXPECT_TRUE(faultShown());
        // From here on only messages caused by the case's own action are counted.
        dialogs.clear();

        c.then();
        EXPECT_EQ(contents(a), c.inA);
        if (c.told.isEmpty()) {
            EXPECT_TRUE(dialogs.messages.empty());
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_TRUE(dialogs.messages[0].text.startsWith(c.told))
                << dialogs.messages[0].text.toStdString();
        }
        form.reset();
    }
}

// No options file exists in the temporary folder at this point, so these are the built-in values.
TEST_F(DisplayAcqTest, FirstStartShowsTheDefaults)
{
    EXPECT_FALSE(form->Checkbox_PCAcquistion->isChecked());
    EXPECT_EQ(form->ComboBox_AcquistionTime->currentIndex(), 0);
    EXPECT_EQ(form->Edit_FileName->text(), "pomiary.csv");
    EXPECT_TRUE(form->Checkbox_SaveDate->isChecked());
    EXPECT_TRUE(form->Checkbox_SaveTime->isChecked());
    EXPECT_TRUE(form->Checkbox_SaveDataCnt->isChecked());
    EXPECT_FALSE(form->Cb_SaveDataSummary->isChecked());
    EXPECT_TRUE(form->Cb_SaveDataSens1->isChecked());
    EXPECT_FALSE(form->Cb_SaveDataSens2->isChecked());
    if (form->Cb_ChartTimeWindow && form->ComboB_ChartSampling) {
        EXPECT_EQ(form->Cb_ChartTimeWindow->currentIndex(), 1);
        EXPECT_EQ(form->ComboB_ChartSampling->currentIndex(), 2);
    }
    EXPECT_EQ(form->ConfigPath, context.configPath);
}

TEST_F(DisplayAcqTest, OptionsSurviveARestart)
{
    // Set without a click, so the option is on but the click handler has not run.
    form->Checkbox_PCAcquistion->setChecked(true);
    form->ComboBox_AcquistionTime->setCurrentIndex(4);
    form->Checkbox_SaveDate->setChecked(false);
    form->Cb_SaveDataSens2->setChecked(true);
    ASSERT_TRUE(form->saveOptions(nullptr));
    // The file name is not among the options saved here; it gets stored when the user chooses a
    // file.
    EXPECT_FALSE(contents(context.configPath).contains("FileName"));

    // The new window is built before the assignment destroys the old one, so what it reads must
    // already be on disk from the explicit save.
    form = makeForm();
    EXPECT_TRUE(form->Checkbox_PCAcquistion->isChecked());
    // Restored without the click handler: the file can still be chosen.
    EXPECT_TRUE(form->Button_SaveFilePath->isEnabled());
    EXPECT_EQ(form->ComboBox_AcquistionTime->currentIndex(), 4);
    EXPECT_FALSE(form->Checkbox_SaveDate->isChecked());
    EXPECT_TRUE(form->Cb_SaveDataSens2->isChecked());
}

TEST_F(DisplayAcqTest, StoredValuesThatDoNotFit)
{
    QFile f(context.configPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // What each value turns into: 2 counts as checked, 9 lies past the last index 5 and leaves no
    // selection, an empty name stays empty instead of becoming the default, "abc" falls back to
    // checked, and 0x3 is read as 3.
    f.write("[Options]\r\nCheckbox_PCAcquistion=2\r\nDataAcquistionSpeed=9\r\nFileName=\r\n"
            "SaveDate=abc\r\nSampling=0x3\r\n");
    // Closed before the window is built, so that the buffered text has reached the file it reads.
    f.close();
    form = makeForm();
    EXPECT_TRUE(form->Checkbox_PCAcquistion->isChecked());
    EXPECT_EQ(form->ComboBox_AcquistionTime->currentIndex(), -1);
    EXPECT_EQ(form->Edit_FileName->text(), "");
    EXPECT_TRUE(form->Checkbox_SaveDate->isChecked());
    if (form->ComboB_ChartSampling && form->ComboB_ChartSampling->count() > 3) {
        EXPECT_EQ(form->ComboB_ChartSampling->currentIndex(), 3);
    }
}

TEST_F(DisplayAcqTest, ChosenFileNameIsStoredAtOnce)
{
    // Two answers for two clicks: a path, then an empty string that stands for Cancel.
    dialogs.saveAnswers = {dir.filePath("data.txt"), QString()};
    form->Button_SaveFilePath->click();
    // The .csv is added after the name the user gave; the .txt is not replaced.
    const QString expected = dir.filePath("data.txt.csv");
    EXPECT_EQ(form->Edit_FileName->text(), expected);
    ASSERT_EQ(dialogs.fileCalls.size(), 1u);
    EXPECT_EQ(dialogs.fileCalls[0].filter, "CSV (*.csv);;TXT (*.txt)");
    // No saveOptions call comes before this, so the choice itself must have written the name.
    EXPECT_TRUE(contents(context.configPath).contains(("FileName=" + expected).toUtf8()));

    form->Button_SaveFilePath->click(); // cancelled
    EXPECT_EQ(form->Edit_FileName->text(), expected);
}

TEST_F(DisplayAcqTest, OptionsWriteFailureNamesTheFile)
{
    // /dev/null is not a folder, so no file can be created below it, whatever rights the test runs
    // with. The path is set before makeForm because the window gets the context when it is built.
    context.configPath = "/dev/null/config.ini";
    form = makeForm();
    QString error;
    EXPECT_FALSE(form->saveOptions(&error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators("/dev/null/config.ini")))
        << error.toStdString();
}

} // namespace
