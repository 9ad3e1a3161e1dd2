// Data acquisition page: the per-report recording decision and the measurement file.
#include "ui/form1.h"

#include "core/acquisition.h"
#include "core/measurement_file.h"
#include "core/options_file.h"
#include "ui/dialogs.h"
#include "ui/gradient_header.h"
#include "ui/led.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>

namespace
{

// Records measurement values to a file and builds the page that controls this. AcquistionData asks
// core::acquisitionStep whether a line is due; if so it advances RecordNumber, has MakeData put
// the text in DataLine and has WriteToFile append it to DataFile. WriteToFile leaves its result in
// lineWritten_ for the lamp and passes it to reportFileResult, which shows a failure in the status
// line. The page must be built first, as these steps read its controls directly.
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
    // Both buttons have the group box as parent, which makes them exclude each other.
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
    // The position in this list, not the text, goes to core::acquisitionStep as periodIndex, so
    // reordering the entries would change the rate a choice stands for. Index 1, the start value,
    // is 50 per second.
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
    // The path is picked through Button_SaveFilePathClick, which also sees to the extension, so
    // typing here is turned off.
    Edit_FileName->setReadOnly(true);
    Button_SaveFilePath = new QPushButton(QStringLiteral("Savefile path"), page);
    Button_SaveFilePath->setObjectName(QStringLiteral("Button_SaveFilePath"));
    Button_SaveFilePath->setGeometry(496, 280, 110, 28);

    LED_acq_active = acqLamp(page, "LED_acq_active", QStringLiteral("Active"), 12, 320);
    LED_data_save = acqLamp(page, "LED_data_save", QStringLiteral("Trigger"), 110, 320);

    // clicked comes from the user and not from setChecked, so setting the box in code does not run
    // the handler.
    connect(Checkbox_PCAcquistion, &QCheckBox::clicked, this, &TForm1::Checkbox_PCAcquistionClick);
    connect(Button_SaveFilePath, &QPushButton::clicked, this, &TForm1::Button_SaveFilePathClick);

    DataFile = std::make_shared<core::MeasurementFile>();
}

void TForm1::AcquistionData()
{
    core::AcquisitionInput in;
    in.active = Checkbox_PCAcquistion->isChecked();
    in.pcMode = RadioButton_TrigPC->isChecked();
    in.periodIndex = ComboBox_AcquistionTime->currentIndex();
    in.triggerActive = LiveMeasurement.TriggerActive;
    if (core::acquisitionStep(in, AcqReportCount)) {
        // Advanced before MakeData, which prints it. A number is used up even when the file
        // refuses the line, since it is not taken back.
        RecordNumber = core::nextRecordNumber(RecordNumber);
        MakeData();
        WriteToFile(Edit_FileName->text(), DataLine);
        // The lamp says a line was recorded; a line the file refused is not one.
        if (lineWritten_)
            LED_data_save->setLit(true);
    }
    LED_acq_active->setLit(in.active);
    if (StatusBar_LedAcquistionON)
        StatusBar_LedAcquistionON->setLit(in.active);
}

void TForm1::Checkbox_PCAcquistionClick()
{
    const bool active = Checkbox_PCAcquistion->isChecked();
    // Switching off closes the file at once and drops a pending flush request, which this close
    // has already served.
    if (!active && FileIsOpen) {
        reportFileResult(DataFile->close(), DataFile->fileName());
        FileIsOpen = false;
        FlushRequest = 0;
    }
    // The path button is locked while acquisition is active, so the user cannot pick another file
    // in the middle of a recording.
    Button_SaveFilePath->setEnabled(!active);
}

void TForm1::MakeData()
{
    core::MeasurementColumns c;
    c.date = Checkbox_SaveDate->isChecked();
    c.time = Checkbox_SaveTime->isChecked();
    c.number = Checkbox_SaveDataCnt->isChecked();
    c.torque = Cb_SaveDataSummary->isChecked();
    c.position = Cb_SaveDataSens1->isChecked();
    c.speed = Cb_SaveDataSens2->isChecked();
    QDate date;
    QTime time;
    // A clock from the context takes precedence; otherwise one static clock serves the calls. Date
    // and time come from one reading: two readings around midnight could pair the old date with
    // the new time.
    if (context_.clock) {
        const QDateTime now = context_.clock();
        date = now.date();
        time = now.time();
    } else {
        static core::LocalClock clock; // GUI thread only
        clock.now(date, time);
    }
    // The line builder takes a single character, so the first one of the locale's separator is
    // passed, or a point if it is empty.
    const QString sep = QLocale().decimalPoint();
    // resize(0) keeps the buffer: no allocation per line.
    DataLine.resize(0);
    core::appendMeasurementLine(DataLine, c, date, time, RecordNumber, LiveMeasurement.Torque,
                                LiveMeasurement.Position, LiveMeasurement.Speed,
                                DeviceSettings.AdcDecimalPoint, DeviceSettings.EncDecimalPoint,
                                sep.isEmpty() ? QChar(u'.') : sep.front());
}

void TForm1::WriteToFile(const QString& fileName, const QString& line)
{
    // Cleared before the early return, so AcquistionData cannot take the previous line's success
    // for this one's.
    lineWritten_ = false;
    if (!Checkbox_PCAcquistion->isChecked())
        return;
    bool ok = DataFile->append(fileName, line);
    if (DataFile->isOpen() && FlushRequest) {
        // close() stands first so that it runs even when the append failed; the other way round,
        // && would skip it.
        ok = DataFile->close() && ok;
        FlushRequest = 0;
    }
    FileIsOpen = DataFile->isOpen();
    lineWritten_ = ok;
    reportFileResult(ok, fileName);
}

void TForm1::reportFileResult(bool ok, const QString& fileName)
{
    if (ok) {
        // A success ends the spell, so the next failure is shown again: fail, fail, success, fail
        // gives two messages.
        fileErrorShown_ = false;
        return;
    }
    // Once per failure spell: the status line is not rewritten 100 times a second.
    if (fileErrorShown_ || !Label_status)
        return;
    Label_status->setText(QStringLiteral("Cannot write measurement file: ") + fileName);
    // Set after the text is shown, so a failure met while Label_status is null can still be
    // reported later.
    fileErrorShown_ = true;
}

void TForm1::Button_SaveFilePathClick()
{
    const QString chosen = dialogs().saveFileName(this, QStringLiteral("CSV (*.csv);;TXT (*.txt)"));
    // An empty name means the user cancelled: the shown path and the stored option stay as they
    // were.
    if (chosen.isEmpty())
        return;
    Edit_FileName->setText(core::withCsvExtension(chosen));
    // Kept at once, even if the program does not end normally; a failure is ignored.
    core::IniFile(ConfigPath)
        .writeString(QStringLiteral("Options"), QStringLiteral("FileName"), Edit_FileName->text());
}
