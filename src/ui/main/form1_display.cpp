// Measurement page and its 50 ms refresh from the latest measurement.
#include "ui/main/form1.h"

#include "core/files/measurement_file.h"
#include "core/meter/display_text.h"
#include "core/meter/format.h"
#include "ui/main/link_health_indicator.h"
#include "ui/main/publish_indicator.h"
#include "ui/widgets/gradient_header.h"
#include "ui/widgets/led.h"
#include "ui/widgets/placed_controls.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

namespace
{

// Builds the measurement page from fixed-position widgets and keeps it current. Incoming reports
// and painting are decoupled: a decoded report is stored in LiveMeasurement and handed on for
// acquisition and charting, while the display timer later formats whatever is stored there, so
// several reports between two ticks show only as the last one. The tick also updates the file
// state, save lamp, link health and stale marking, and blanks the page when no meter is connected.
// The page must be built before the first tick or stale change, because its widgets are used there
// without null checks.
const QColor kReadingText(255, 165, 0);
const QColor kStaleText(150, 150, 150);

QFont arialBold(int pixels)
{
    QFont f = ui::pixelFont(QStringLiteral("Arial"), pixels);
    f.setBold(true);
    return f;
}

// The Window colour shows only because auto-fill is switched on; a QLabel otherwise lets its
// parent show through. The number colour starts as kReadingText and is later swapped by
// showReadingsStale, which changes the WindowText role alone, so the blue background stays.
QLabel* valueDisplay(QWidget* parent, const char* name, int x, int y, int w, int h, int pixels)
{
    auto* l = new QLabel(QStringLiteral("00.0"), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, y, w, h);
    l->setFont(arialBold(pixels));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(9, 59, 144));
    p.setColor(QPalette::WindowText, kReadingText);
    l->setPalette(p);
    return l;
}

QFrame* blockPanel(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(x, y, w, h);
    f->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return f;
}

// Returns only the lamp; the caption is left to its Qt parent, which deletes both. The caption
// starts at x + 26, which leaves 6 pixels after the 20 pixel lamp.
ui::Led* lamp(QWidget* parent, const char* name, const QString& caption, int x, int y)
{
    auto* led = new ui::Led(parent);
    led->setObjectName(QString::fromLatin1(name));
    led->setGeometry(x, y, 20, 20);
    auto* l = new QLabel(caption, parent);
    l->move(x + 26, y + 3);
    return led;
}

} // namespace

// Coordinates are relative to each widget's parent, so moving a panel moves its contents along.
// The panels stack with 4 pixel gaps: Panel1 ends at 4 + 190 = 194 and Panel4 starts at 198, ends
// at 358, and Panel2 starts at 362. Changing one height means shifting the panels below it.
void TForm1::buildMeasurementPage(QWidget* page)
{
    const QColor positionFrom(133, 245, 120), positionTo(48, 158, 11);

    Panel1 = blockPanel(page, "Panel1", 4, 4, 641, 190);
    TorquePanel_Name = new ui::GradientHeader(QStringLiteral("Torque [Nm]"), Panel1);
    TorquePanel_Name->setObjectName(QStringLiteral("TorquePanel_Name"));
    TorquePanel_Name->setGeometry(2, 2, 637, 30);
    Display_Torque = valueDisplay(Panel1, "Display_Torque", 8, 43, 417, 86, 67);
    auto* maxLabel = new QLabel(QStringLiteral("Max:"), Panel1);
    maxLabel->setFont(arialBold(16));
    maxLabel->setGeometry(432, 40, 46, 41);
    Display_TorqueMax = valueDisplay(Panel1, "Display_TorqueMax", 480, 40, 153, 41, 37);
    auto* minLabel = new QLabel(QStringLiteral("Min:"), Panel1);
    minLabel->setFont(arialBold(16));
    minLabel->setGeometry(432, 88, 46, 41);
    Display_TorqueMin = valueDisplay(Panel1, "Display_TorqueMin", 480, 88, 153, 41, 37);
    ProgressBar_Torque = new QProgressBar(Panel1);
    ProgressBar_Torque->setObjectName(QStringLiteral("ProgressBar_Torque"));
    ProgressBar_Torque->setGeometry(8, 140, 417, 20);
    // QProgressBar ignores a value outside its range, so the torqueBar number set on each
    // connected tick has to lie within 0 to 1000 to move the bar.
    ProgressBar_Torque->setRange(0, 1000);
    ProgressBar_Torque->setValue(0);
    ProgressBar_Torque->setTextVisible(false);
    Button_TorqueSetZero =
        ui::placedButton(Panel1, "Button_TorqueSetZero", QStringLiteral("Tara"), 432, 140, 72, 30);
    Button_ResetMinMax = ui::placedButton(Panel1, "Button_ResetMinMax",
                                          QStringLiteral("Reset Min/Max"), 510, 140, 123, 30);
    Button_ResetMinMax->setToolTip(QStringLiteral("Reseting min/max values"));

    Panel4 = blockPanel(page, "Panel4", 4, 198, 641, 160);
    PositionPanel_Name =
        new ui::GradientHeader(QStringLiteral("Position"), Panel4, positionFrom, positionTo);
    PositionPanel_Name->setObjectName(QStringLiteral("PositionPanel_Name"));
    PositionPanel_Name->setGeometry(2, 2, 354, 30);
    SpeedPanel_Name =
        new ui::GradientHeader(QStringLiteral("Speed "), Panel4, positionFrom, positionTo);
    SpeedPanel_Name->setObjectName(QStringLiteral("SpeedPanel_Name"));
    // The two headers share the panel's width without a gap: the position header runs from 2 to
    // 356, and this one from 356 to 639, 2 pixels short of the panel's 641.
    SpeedPanel_Name->setGeometry(356, 2, 283, 30);
    Display_Position = valueDisplay(Panel4, "Display_Position", 8, 35, 345, 78, 60);
    Display_Speed = valueDisplay(Panel4, "Display_Speed", 360, 35, 273, 78, 60);
    Button_ResetCnt = ui::placedButton(Panel4, "Button_ResetCnt", QStringLiteral("Reset counter"),
                                       8, 121, 110, 30);
    Button_ResetCnt->setToolTip(QStringLiteral("Reseting counter value"));

    Panel2 = blockPanel(page, "Panel2", 4, 362, 641, 90);
    auto* inputs = new QGroupBox(QStringLiteral("Inputs"), Panel2);
    inputs->setGeometry(8, 6, 200, 76);
    Led_IN1 = lamp(inputs, "Led_IN1", QStringLiteral("IN1"), 16, 26);
    Led_IN2 = lamp(inputs, "Led_IN2", QStringLiteral("IN2"), 106, 26);
    auto* outputs = new QGroupBox(QStringLiteral("Outputs"), Panel2);
    outputs->setGeometry(220, 6, 200, 76);
    Led_OUT1 = lamp(outputs, "Led_OUT1", QStringLiteral("OUT1"), 16, 26);
    Led_OUT2 = lamp(outputs, "Led_OUT2", QStringLiteral("OUT2"), 106, 26);
    // Stays hidden on the page, yet it must exist before the first device rescan, which clears it
    // and adds an entry for each listed device.
    ListBox1 = new QListWidget(Panel2);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(432, 6, 200, 76);
    ListBox1->hide();

    Label_StaleReadings = new QLabel(Panel1);
    Label_StaleReadings->setObjectName(QStringLiteral("Label_StaleReadings"));
    // Fits the strip under the torque bar, which ends at 160: the note covers 164 to 185 inside
    // the 190 pixel panel, so showing it hides no reading.
    Label_StaleReadings->setGeometry(8, 164, 417, 21);
    Label_StaleReadings->setFont(arialBold(13));
    Label_StaleReadings->setAlignment(Qt::AlignCenter);
    Label_StaleReadings->setAutoFillBackground(true);
    QPalette notePalette = Label_StaleReadings->palette();
    notePalette.setColor(QPalette::Window, ui::kErrorColour);
    notePalette.setColor(QPalette::WindowText, Qt::black);
    Label_StaleReadings->setPalette(notePalette);
    Label_StaleReadings->hide();

    connect(Button_TorqueSetZero, &QPushButton::clicked, this, &TForm1::Button_TorqueSetZeroClick);
    connect(Button_ResetMinMax, &QPushButton::clicked, this, &TForm1::Button_ResetMinMaxClick);
    connect(Button_ResetCnt, &QPushButton::clicked, this, &TForm1::Button_ResetCntClick);
}

void TForm1::onMeasurementReport(const core::ReportOutcome& outcome)
{
    // A short report was dropped whole rather than mixed with the previous one.
    if (!outcome.decoded)
        return;
    // Stored before the two calls so that they already run with the new reading in place. No label
    // is touched here; the next DisplayTimerTimer shows it.
    LiveMeasurement = outcome.live;
    AcquistionData(outcome);
    ChartThread();
}

// Called on every tick but acts only on a change. For the sequence false, true, true, false, the
// second call writes the note and dims the page, the third does nothing, and the fourth restores
// the colours and hides the note.
void TForm1::showReadingsStale(bool stale)
{
    // Must run before readingsStale_ is updated below, as it relies on the old value to spot the
    // change. The time in the note is therefore fixed when the readings go stale and is not
    // rewritten on later ticks.
    if (stale && !readingsStale_)
        Label_StaleReadings->setText(
            core::staleReadingsNote(QLocale().toString(StatusBar_LinkHealth->lastHeard().time(),
                                                       QStringLiteral("HH:mm:ss")),
                                    StatusBar_LinkHealth->health().reports() > 0));
    if (stale == readingsStale_)
        return;
    readingsStale_ = stale;
    // The last values stay readable, dimmed; so do the bar and the lamps.
    const QColor text = stale ? kStaleText : kReadingText;
    for (QLabel* display :
         {Display_Torque, Display_TorqueMin, Display_TorqueMax, Display_Position, Display_Speed}) {
        QPalette p = display->palette();
        p.setColor(QPalette::WindowText, text);
        display->setPalette(p);
    }
    // These fields can be absent, hence the null check. A line edit draws its text with the Text
    // role, not WindowText, and the normal colour is taken from the default palette rather than
    // from the orange of the displays.
    for (QLineEdit* actual : {AdcActualMeasure, EncActualMeasure}) {
        if (!actual)
            continue;
        QPalette p = actual->palette();
        p.setColor(QPalette::Text, stale ? QColor(Qt::gray) : QPalette().color(QPalette::Text));
        actual->setPalette(p);
    }
    // The element type is spelled out because the list mixes pointer types, from which no common
    // type would be deduced.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ProgressBar_Torque, Led_IN1, Led_IN2, Led_OUT1, Led_OUT2})
        w->setEnabled(!stale);
    Label_StaleReadings->setVisible(stale);
}

void TForm1::DisplayTimerTimer()
{
    // The device code sets IsConnected to 255 or 0, so it is tested against zero, never against 1.
    const bool connected = IsConnected != 0;
    if (connected) {
        const QLocale locale;
        const core::LiveTexts t = core::connectedTexts(
            LiveMeasurement, DeviceSettings.AdcDecimalPoint, DeviceSettings.EncDecimalPoint,
            core::decimalSeparatorOf(locale), core::groupSeparatorOf(locale));
        Display_Torque->setText(t.torque);
        Display_TorqueMin->setText(t.torqueMin);
        Display_TorqueMax->setText(t.torqueMax);
        SpeedPanel_Name->setText(core::speedHeader(DeviceSettings.SpeedUnit));
        // Without the unit list an empty unit is passed. Both headers are set on each connected
        // tick, so a changed unit shows at the next one; while disconnected they keep their last
        // text.
        PositionPanel_Name->setText(
            core::positionHeader(ComboBox_PosUnit ? ComboBox_PosUnit->currentText() : QString()));
        Display_Position->setText(t.position);
        Display_Speed->setText(t.speed);
        ProgressBar_Torque->setValue(t.torqueBar);
        Led_IN1->setLit(LiveMeasurement.In1Active != 0);
        Led_IN2->setLit(LiveMeasurement.In2Active != 0);
        Led_OUT1->setLit(LiveMeasurement.Out1Active != 0);
        Led_OUT2->setLit(LiveMeasurement.Out2Active != 0);
    } else {
        const core::LiveTexts t = core::disconnectedTexts();
        Display_Torque->setText(t.torque);
        Display_TorqueMin->setText(t.torqueMin);
        Display_TorqueMax->setText(t.torqueMax);
        Display_Position->setText(t.position);
        Display_Speed->setText(t.speed);
        ProgressBar_Torque->setValue(0);
        Led_IN1->setLit(false);
        Led_IN2->setLit(false);
        Led_OUT1->setLit(false);
        Led_OUT2->setLit(false);
    }

    // Copied after both branches, so these fields repeat exactly what the page shows, the
    // disconnected texts included.
    if (AdcActualMeasure)
        AdcActualMeasure->setText(Display_Torque->text());
    if (EncActualMeasure)
        EncActualMeasure->setText(Display_Position->text());

    // The session is ticked whether or not a meter is connected. FileIsOpen is refreshed before
    // showFileState runs, so the two do not disagree.
    if (session_->displayTick()) {
        FileIsOpen = session_->fileState().open;
        showFileState();
    }

    // This only ever turns the save lamp off, once saveLedTick says so for the chosen acquisition
    // time; -1 stands for a missing list.
    if (LED_data_save &&
        core::saveLedTick(LED_data_save->isLit(),
                          ComboBox_AcquistionTime ? ComboBox_AcquistionTime->currentIndex() : -1,
                          SaveLedTicks))
        LED_data_save->setLit(false);

    // Refreshed before readingsStale is asked, so the answer follows this tick's update. The
    // connected condition below makes an unplugged meter count as not stale: dimming and note
    // vanish on the same tick that puts up the disconnected texts.
    StatusBar_LinkHealth->refresh(connected);
    showReadingsStale(connected && StatusBar_LinkHealth->readingsStale());
    showRecordingGaps();
    if (publisher_)
        StatusBar_Publish->refresh(*publisher_);

    // The acquisition lamps are only switched off here, when the connection is gone; a connected
    // tick leaves them as they are.
    if (!connected) {
        if (LED_acq_active)
            LED_acq_active->setLit(false);
        if (StatusBar_LedAcquistionON)
            StatusBar_LedAcquistionON->setLit(false);
    }
}
