// Data acquisition page: the per-report recording decision and the measurement file.
#include "ui/main/form1.h"

#include "core/files/acquisition.h"
#include "core/files/measurement_file.h"
#include "core/files/options_file.h"
#include "core/meter/format.h"
#include "ui/main/link_health_indicator.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/gradient_header.h"
#include "ui/widgets/led.h"

#include <QDateTime>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>

namespace
{

QCheckBox* columnBox(QWidget* parent, const char* name, const QString& caption, int x, int y,
                     bool checked)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    c->move(x, y);
    c->setChecked(checked);
    return c;
}

ui::Led* acqLamp(QWidget* parent, const char* name, const QString& caption, int x, int y)
{
    auto* led = new ui::Led(parent);
    led->setObjectName(QString::fromLatin1(name));
    led->setGeometry(x, y, 20, 20);
    led->setToolTip(QStringLiteral("Info o zapisie"));
    auto* l = new QLabel(caption, parent);
    l->move(x + 26, y + 3);
    return led;
}

} // namespace

void TForm1::buildAcquisitionPage(QWidget* page)
{
    auto* header = new ui::GradientHeader(QStringLiteral("Data acquisition"), page);
    header->setGeometry(4, 4, 633, 30);

    Checkbox_PCAcquistion = new QCheckBox(QStringLiteral("Active"), page);
    Checkbox_PCAcquistion->setObjectName(QStringLiteral("Checkbox_PCAcquistion"));
    Checkbox_PCAcquistion->move(16, 46);

    auto* period = new QGroupBox(QStringLiteral("Acquisition period"), page);
    period->setGeometry(8, 74, 320, 86);
    RadioButton1 = new QRadioButton(QStringLiteral("Controlled by device trigger"), period);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->move(12, 22);
    RadioButton_TrigPC = new QRadioButton(QStringLiteral("Controlled by PC:"), period);
    RadioButton_TrigPC->setObjectName(QStringLiteral("RadioButton_TrigPC"));
    RadioButton_TrigPC->move(12, 52);
    RadioButton_TrigPC->setChecked(true);
    ComboBox_AcquistionTime = new QComboBox(period);
    ComboBox_AcquistionTime->setObjectName(QStringLiteral("ComboBox_AcquistionTime"));
    ComboBox_AcquistionTime->setGeometry(150, 50, 120, 22);
    ComboBox_AcquistionTime->addItems({QStringLiteral("100 / sec"), QStringLiteral("50 / sec"),
                                       QStringLiteral("10 / sec"), QStringLiteral("1 / sec"),
                                       QStringLiteral("10 / min"), QStringLiteral("1 / min")});
    ComboBox_AcquistionTime->setCurrentIndex(1);
    ComboBox_AcquistionTime->setToolTip(QStringLiteral("Frequency of acquisution data"));

    auto* columns = new QGroupBox(QStringLiteral("Save to file:"), page);
    columns->setGeometry(8, 168, 320, 104);
    Checkbox_SaveDate =
        columnBox(columns, "Checkbox_SaveDate", QStringLiteral("Date"), 12, 22, true);
    Checkbox_SaveTime =
        columnBox(columns, "Checkbox_SaveTime", QStringLiteral("Time"), 12, 48, true);
    Checkbox_SaveDataCnt =
        columnBox(columns, "Checkbox_SaveDataCnt", QStringLiteral("No."), 12, 74, true);
    Cb_SaveDataSummary =
        columnBox(columns, "Cb_SaveDataSummary", QStringLiteral("Torque"), 150, 22, false);
    Cb_SaveDataSens1 =
        columnBox(columns, "Cb_SaveDataSens1", QStringLiteral("Position"), 150, 48, true);
    Cb_SaveDataSens2 =
        columnBox(columns, "Cb_SaveDataSens2", QStringLiteral("Speed"), 150, 74, false);

    Edit_FileName = new QLineEdit(page);
    Edit_FileName->setObjectName(QStringLiteral("Edit_FileName"));
    Edit_FileName->setGeometry(8, 282, 480, 24);
    Edit_FileName->setReadOnly(true);
    Button_SaveFilePath = new QPushButton(QStringLiteral("Savefile path"), page);
    Button_SaveFilePath->setObjectName(QStringLiteral("Button_SaveFilePath"));
    Button_SaveFilePath->setGeometry(496, 280, 110, 28);

    LED_acq_active = acqLamp(page, "LED_acq_active", QStringLiteral("Active"), 12, 320);
    LED_data_save = acqLamp(page, "LED_data_save", QStringLiteral("Trigger"), 110, 320);

    Label_RecordingGaps = new QLabel(page);
    Label_RecordingGaps->setObjectName(QStringLiteral("Label_RecordingGaps"));
    Label_RecordingGaps->setGeometry(12, 348, 620, 20);

    connect(Checkbox_PCAcquistion, &QCheckBox::clicked, this, &TForm1::Checkbox_PCAcquistionClick);
    connect(Button_SaveFilePath, &QPushButton::clicked, this, &TForm1::Button_SaveFilePathClick);

    // The measuring path takes every change of the page, whoever makes it
    // (the user, the options file, a test), before the next report.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             Checkbox_PCAcquistion, RadioButton1, RadioButton_TrigPC, Checkbox_SaveDate,
             Checkbox_SaveTime, Checkbox_SaveDataCnt, Cb_SaveDataSummary, Cb_SaveDataSens1,
             Cb_SaveDataSens2})
        connect(b, &QAbstractButton::toggled, this, &TForm1::pushAcquisition);
    connect(ComboBox_AcquistionTime, &QComboBox::currentIndexChanged, this,
            &TForm1::pushAcquisition);
    connect(Edit_FileName, &QLineEdit::textChanged, this, &TForm1::pushAcquisition);
    pushAcquisition();

    // Beside the status bar's acquisition lamp: a device confirmation, which
    // rewrites Label_status, cannot hide it.
    if (Panel7) {
        fileFault_ = new QLabel(Panel7);
        fileFault_->setObjectName(QStringLiteral("Label_FileFault"));
        fileFault_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fileFault_->setStyleSheet(QStringLiteral("color: rgb(200, 30, 0); font-weight: bold;"));
        fileFault_->hide();
    }
}

void TForm1::pushAcquisition()
{
    core::AcquisitionSetup setup;
    setup.active = Checkbox_PCAcquistion->isChecked() && !closing_;
    setup.pcMode = RadioButton_TrigPC->isChecked();
    setup.periodIndex = ComboBox_AcquistionTime->currentIndex();
    setup.columns = recordedColumns();
    setup.fileName = Edit_FileName->text();
    session_->setDecimalSeparator(core::decimalSeparatorOf(QLocale()));
    session_->setAcquisition(setup);
}

void TForm1::AcquistionData(const core::ReportOutcome& outcome)
{
    // Every report of the recording counts, whether it made a line or not.
    const int64_t arrival = StatusBar_LinkHealth->arrivalTime();
    followRecording(outcome.active, arrival);
    recordingGaps_.report(arrival);
    if (outcome.lineDue) {
        if (outcome.refused) {
            // Once: the start may have been refused already, by the claim.
            if (Checkbox_PCAcquistion->isChecked())
                refuseBusyFile();
        } else {
            FileIsOpen = session_->fileState().open;
            showFileState();
        }
        // The lamp says a line was recorded; a line the file refused is not one.
        if (outcome.lineWritten)
            LED_data_save->setLit(true);
    }
    LED_acq_active->setLit(outcome.active);
    if (StatusBar_LedAcquistionON)
        StatusBar_LedAcquistionON->setLit(outcome.active);
}

void TForm1::Checkbox_PCAcquistionClick()
{
    const bool active = Checkbox_PCAcquistion->isChecked();
    if (!active)
        finishMeasurementFile();
    else if (!session_->claimFile(Edit_FileName->text())) {
        refuseBusyFile();
        return;
    }
    Button_SaveFilePath->setEnabled(!active);
    showRecordingGaps();
}

// The account of a recording's gaps starts with its first report, as the
// recording's first line does (a meter still being found is no gap), and
// ends when Active goes off, whichever way it changed.
void TForm1::followRecording(bool active, int64_t nowMs)
{
    if (active && !recordingGaps_.running()) {
        QDate date;
        QTime time;
        lineClock(date, time);
        recordingGaps_.start(nowMs, QDateTime(date, time));
    } else if (!active && recordingGaps_.running()) {
        recordingGaps_.end(nowMs);
    }
}

// The page says how long the recording went without lines and when, from
// its start; the lamp turns to the alert colour while no line comes.
void TForm1::showRecordingGaps()
{
    if (!Label_RecordingGaps)
        return;
    const int64_t now = StatusBar_LinkHealth->now();
    if (!Checkbox_PCAcquistion->isChecked() || closing_)
        followRecording(false, now);
    const bool running = recordingGaps_.running();
    if (LED_acq_active)
        LED_acq_active->setAlert(running && recordingGaps_.inGap(now) &&
                                 !StatusBar_LinkHealth->reportsHeld());
    if (!recordingGaps_.started())
        return;
    // In the file fault's colour while the recording has anything to tell.
    const bool gaps = recordingGaps_.count(now) > 0 || recordingGaps_.missed(now) > 0;
    if (gaps != Label_RecordingGaps->font().bold()) {
        QPalette p = Label_RecordingGaps->palette();
        p.setColor(QPalette::WindowText,
                   gaps ? QColor(200, 30, 0) : QPalette().color(QPalette::WindowText));
        Label_RecordingGaps->setPalette(p);
        QFont f = Label_RecordingGaps->font();
        f.setBold(gaps);
        Label_RecordingGaps->setFont(f);
    }
    // The latest gap on the page, the latest ones in the tooltip.
    const QLocale locale;
    const QString prefix =
        running ? QStringLiteral("This recording: ") : QStringLiteral("The last recording: ");
    const QString text = Label_RecordingGaps->fontMetrics().elidedText(
        prefix + recordingGaps_.summary(now, locale, 1), Qt::ElideRight,
        Label_RecordingGaps->width());
    if (text != Label_RecordingGaps->text())
        Label_RecordingGaps->setText(text);
    const QString tip = prefix + recordingGaps_.summary(now, locale);
    if (tip != Label_RecordingGaps->toolTip())
        Label_RecordingGaps->setToolTip(tip);
}

// Another program (or another window) records into the chosen file: this one
// does not, rather than interleave its lines with the other's.
void TForm1::refuseBusyFile()
{
    const core::MeterSession::FileState state = session_->fileState();
    const QString file = QDir::toNativeSeparators(state.fileName);
    const QString why = state.error;
    Checkbox_PCAcquistion->setChecked(false);
    Button_SaveFilePath->setEnabled(true);
    // The line it refused was never the file's: nothing of it to tell.
    session_->discardRefused();
    session_->finishFile();
    FileIsOpen = false;
    showFileState();
    // Not a box that waits: this may run inside the report handler.
    confirmations_->show(this, ui::Dialogs::Icon::Error, QStringLiteral("TQRX4-PC"),
                         QStringLiteral("Cannot record into %1: %2.\nActive is switched off; "
                                        "choose another file with \"Savefile path\".")
                             .arg(file, why));
}

core::MeasurementColumns TForm1::recordedColumns() const
{
    core::MeasurementColumns c;
    c.date = Checkbox_SaveDate->isChecked();
    c.time = Checkbox_SaveTime->isChecked();
    c.number = Checkbox_SaveDataCnt->isChecked();
    c.torque = Cb_SaveDataSummary->isChecked();
    c.position = Cb_SaveDataSens1->isChecked();
    c.speed = Cb_SaveDataSens2->isChecked();
    return c;
}

void TForm1::lineClock(QDate& date, QTime& time) const
{
    if (context_.clock) {
        const QDateTime now = context_.clock();
        date = now.date();
        time = now.time();
    } else {
        static core::LocalClock clock; // GUI thread only
        clock.now(date, time);
    }
}

void TForm1::flushMeasurementFile()
{
    session_->flushFile();
    FileIsOpen = session_->fileState().open;
    showFileState();
}

// Closes the file with its lines; what it still refuses is given up and the
// user is told. For every end of recording into a file: Active switched off,
// another file chosen, the program closing.
void TForm1::finishMeasurementFile()
{
    pushAcquisition(); // no line is taken once its file is closed
    session_->finishFile();
    FileIsOpen = false;
    showFileState();
    tellLostLines();
}

void TForm1::showFileState()
{
    const core::MeterSession::FileState state = session_->fileState();
    const bool failing = state.failing;
    if (failing) {
        // Left of the lamp, in the place of its "Data acquisition:" caption:
        // the reason in brief; the whole of it and the file in the tooltip.
        const int right =
            StatusBar_LedAcquistionON ? StatusBar_LedAcquistionON->x() - 4 : Panel7->width() - 4;
        const int left = StatusBar_LinkHealth ? StatusBar_LinkHealth->geometry().right() + 4
                                              : (Label28 ? Label28->x() : right - 90);
        const QString reason = state.error;
        const QString tip = QStringLiteral("Cannot write measurement file: ") +
                            QDir::toNativeSeparators(state.fileName) + u'\n' + reason +
                            QStringLiteral("\nLines are kept and written when it works again.");
        if (!fileFaultShown_ || fileFault_->toolTip() != tip) {
            fileFault_->setGeometry(left, 0, right - left, Panel7->height() - 2);
            // Short enough for the room beside the lamp.
            const QString brief = reason.contains(QLatin1String("space"), Qt::CaseInsensitive)
                                      ? QStringLiteral("Disk full")
                                      : QStringLiteral("Not written");
            fileFault_->setText(
                fileFault_->fontMetrics().elidedText(brief, Qt::ElideRight, right - left));
            fileFault_->setToolTip(tip);
        }
        if (!fileFaultShown_) {
            if (Label28)
                Label28->hide();
            fileFault_->show();
            fileFault_->raise();
            if (StatusBar_LedAcquistionON)
                StatusBar_LedAcquistionON->setAlert(true);
            fileFaultShown_ = true;
        }
    } else if (fileFaultShown_) {
        fileFault_->hide();
        if (Label28)
            Label28->show();
        if (StatusBar_LedAcquistionON)
            StatusBar_LedAcquistionON->setAlert(false);
        fileFaultShown_ = false;
    }
    // Lines given up while recording goes on (the hold overflowed) are told
    // once writing works again; a box from here would hold up the reports.
    if (!failing && state.hasLosses && !lossNoticePending_) {
        lossNoticePending_ = true;
        QTimer::singleShot(0, this, [this] { tellLostLines(); });
    }
}

void TForm1::tellLostLines()
{
    lossNoticePending_ = false;
    const std::vector<core::MeasurementFile::Loss> losses = session_->takeLosses();
    if (losses.empty())
        return;
    QStringList text;
    for (const auto& loss : losses)
        text << QStringLiteral("%1 recorded lines were not written to %2 (%3).")
                    .arg(loss.lines)
                    .arg(QDir::toNativeSeparators(loss.fileName), loss.reason);
    dialogs().message(this, ui::Dialogs::Icon::Error, QStringLiteral("TQRX4-PC"), text.join(u'\n'));
}

void TForm1::Button_SaveFilePathClick()
{
    const QString chosen = dialogs().saveFileName(this, QStringLiteral("CSV (*.csv);;TXT (*.txt)"));
    if (chosen.isEmpty())
        return;
    // The lines recorded so far belong to the file they were recorded for.
    finishMeasurementFile();
    Edit_FileName->setText(core::withCsvExtension(chosen));
    // Kept at once, even if the program does not end normally; a failure is
    // ignored here, as the options are saved again, and said, when the window closes.
    (void)core::IniFile(ConfigPath)
        .writeString(QStringLiteral("Options"), QStringLiteral("FileName"), Edit_FileName->text());
}
