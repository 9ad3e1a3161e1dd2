// Device settings page: its groups and controls, named as the handlers know them.
#include "ui/main/form1.h"
#include "ui/widgets/colours.h"

#include "core/meter/protocol.h"
#include "ui/widgets/gradient_header.h"
#include "ui/widgets/placed_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStringList>

namespace
{

const QColor kSkyBlue(166, 202, 240);

// Header bars of the groups: the blue gradient of the settings page.
const QColor kHeaderFrom(120, 170, 230);
const QColor kHeaderTo(24, 72, 160);

constexpr int kRow = 24;       // row pitch inside a group
constexpr int kCtlHeight = 21; // edits and lists

// Makes a framed box with a header bar and returns the frame, in which the caller places the
// controls by the frame's own coordinates. The page owns the frame and the frame its children, by
// Qt's parent rule, so nothing here is deleted by hand.
QFrame* group(QWidget* page, const char* name, const QString& caption, const QString& hint, int x,
              int y, int w, int h)
{
    auto* f = new QFrame(page);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(x, y, w, h);
    f->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* header = new ui::GradientHeader(caption, f, kHeaderFrom, kHeaderTo, Qt::white, 11);
    // The bar covers y 2 to 20 and leaves the frame's edge visible; rowY(0) in buildSettingsPage
    // starts below it at 24.
    header->setGeometry(2, 2, w - 4, 18);
    if (!hint.isEmpty())
        header->setToolTip(hint);
    return f;
}

// A width of 0 or less leaves the label as wide as its text. The label is returned because the
// unit beside Offset is placed by its real width.
QLabel* label(QWidget* parent, const QString& text, int x, int y, int w = -1)
{
    auto* l = new QLabel(text, parent);
    // Must come before width() is read below: a new label has no size fitted to its text yet.
    l->adjustSize();
    l->setGeometry(x, y, w > 0 ? w : l->width(), kCtlHeight);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// The starting 0 is not in shownValues_, so until a settings report fills a number edit, a Save
// takes it as typed and tests its range.
QLineEdit* edit(QWidget* parent, const char* name, int x, int y, int w)
{
    auto* e = new QLineEdit(QStringLiteral("0"), parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(x, y, w, kCtlHeight);
    return e;
}

// Starts as a plain edit and is then closed to the user: without focus, the Tab key passes it by.
// Only the Base colour of the palette is changed, so the text keeps its usual colour.
QLineEdit* actualMeasure(QWidget* parent, const char* name, int x, int y, int w)
{
    QLineEdit* e = edit(parent, name, x, y, w);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, kSkyBlue);
    e->setPalette(p);
    return e;
}

// The order of the items carries meaning: the handlers in form1_settings.cpp set and pass on the
// index, not the text, so an item moved or inserted changes what the meter is told. An empty list
// starts without selection, any other on its first item.
QComboBox* list(QWidget* parent, const char* name, const QStringList& items, int x, int y, int w)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(false);
    c->addItems(items);
    c->setCurrentIndex(items.isEmpty() ? -1 : 0);
    c->setGeometry(x, y, w, kCtlHeight);
    return c;
}

QCheckBox* check(QWidget* parent, const char* name, const QString& caption, int x, int y, int w)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(x, y, w, kCtlHeight);
    return c;
}

// Index and number of decimals are the same here, so currentIndex() can be passed on directly as
// the decimals, as Btn_AdcSetClick does.
QStringList decimalItems()
{
    return {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
            QStringLiteral("4")};
}

} // namespace

// Creates the controls, stores them in the form's members and connects them at the end. It has to
// run before a settings report or a button handler, as these use most of the members without a
// null check. Positions are fixed pixels: two wide groups on top, four narrower ones below them
// and a row of buttons at the bottom.
void TForm1::buildSettingsPage(QWidget* page)
{
    auto* title = new ui::GradientHeader(QStringLiteral("Device settings"), page);
    title->setObjectName(QStringLiteral("SettingsPanel_Name"));
    title->setGeometry(4, 2, 636, 22);

    const int labelX = 8, ctlX = 132, ctlW = 84, sideX = 222, sideW = 86;
    // Row 0 is at 24 and row 7 at 192; a control of 21 px there ends at 213, inside the group
    // height of 222.
    auto rowY = [](int row) { return 24 + row * kRow; };

    // 0-10 V input, top left.
    QFrame* adc =
        group(page, "GroupBox_Adc", QStringLiteral("0-10 V input config (torque)"),
              QStringLiteral("0-10V input configuration (torque sensor)"), 4, 28, 316, 222);
    label(adc, QStringLiteral("Offset [V]:"), labelX, rowY(0));
    Edit_AdcCalibOffset = edit(adc, "Edit_AdcCalibOffset", ctlX, rowY(0), ctlW);
    Btn_AdcCalibZero = ui::placedButton(adc, "Btn_AdcCalibZero", QStringLiteral("Set zero"), sideX,
                                        rowY(0) - 1, sideW, 23);
    label(adc, QStringLiteral("Actual measure.:"), labelX, rowY(1));
    AdcActualMeasure = actualMeasure(adc, "AdcActualMeasure", ctlX, rowY(1), sideX + sideW - ctlX);
    label(adc, QStringLiteral("Coefficient:"), labelX, rowY(2));
    Edit_AdcCoef = edit(adc, "Edit_AdcCoef", ctlX, rowY(2), ctlW);
    label(adc, QStringLiteral("Torque unit:"), labelX, rowY(3));
    // Index 0 is Nm and 1 is Ncm, as onSettingsReport selects them by TorqueUnit.
    ComboBox_AdcUnits = list(adc, "ComboBox_AdcUnits",
                             {QStringLiteral("Nm"), QStringLiteral("Ncm")}, ctlX, rowY(3), ctlW);
    label(adc, QStringLiteral("Decimal point:"), labelX, rowY(4));
    ComboBox_AdcDecp = list(adc, "ComboBox_AdcDecp", decimalItems(), ctlX, rowY(4), ctlW);
    QLabel* offset = label(adc, QStringLiteral("Offset"), labelX, rowY(5));
    // Starts with the unit the list starts with. The width is fixed at 60 because label() would
    // otherwise fit it to [Nm], and ComboBox_AdcUnitsChange later puts in longer texts such as
    // [Ncm].
    Label_AdcUnitName =
        label(adc, QStringLiteral("[Nm]"), offset->x() + offset->width() + 4, rowY(5), 60);
    Label_AdcUnitName->setObjectName(QStringLiteral("Label_AdcUnitName"));
    Edit_AdcOffset = edit(adc, "Edit_AdcOffset", ctlX, rowY(5), ctlW);
    Btn_AdcOffsetZero = ui::placedButton(adc, "Btn_AdcOffsetZero", QStringLiteral("Tara"), sideX,
                                         rowY(5) - 1, sideW, 23);
    label(adc, QStringLiteral("Filter length:"), labelX, rowY(6));
    // These entries must stay in step with core::filterIndexFromSamples, which turns the meter's
    // sample count into an index here; OFF is 0 and 100 ms is 3.
    ComboBox_AdcFilterLength =
        list(adc, "ComboBox_AdcFilterLength",
             {QStringLiteral("OFF"), QStringLiteral("20 ms"), QStringLiteral("50 ms"),
              QStringLiteral("100 ms"), QStringLiteral("200 ms"), QStringLiteral("250 ms"),
              QStringLiteral("500 ms"), QStringLiteral("750 ms"), QStringLiteral("1000 ms"),
              QStringLiteral("1250 ms"), QStringLiteral("1500 ms"), QStringLiteral("1750 ms"),
              QStringLiteral("2000 ms"), QStringLiteral("2500 ms"), QStringLiteral("3000 ms"),
              QStringLiteral("3500 ms"), QStringLiteral("4000 ms"), QStringLiteral("4500 ms"),
              QStringLiteral("5000 ms")},
             ctlX, rowY(6), ctlW);
    ComboBox_AdcFilterLength->setToolTip(QStringLiteral(
        "Average filter length. e.g.100ms = 10 samples (sample frequency is 100 Hz) "));
    Btn_AdcSet =
        ui::placedButton(adc, "Btn_AdcSet", QStringLiteral("Save"), sideX, rowY(7) - 2, sideW, 26);

    // Encoder input, top right.
    QFrame* enc = group(page, "GroupBox_Enc", QStringLiteral("Enc. input config (position/speed)"),
                        QStringLiteral("Encoder input configuration "), 324, 28, 316, 222);
    label(enc, QStringLiteral("Input mode"), labelX, rowY(0));
    Cb_EncInputMode =
        list(enc, "Cb_EncInputMode", {QStringLiteral("INPUT A-B"), QStringLiteral("INPUT A")}, ctlX,
             rowY(0), ctlW);
    Cb_EncInputMode->setToolTip(QStringLiteral(
        "Select A-B for sensor Series 3000/4000 . Select A for Sensor series  5000/7000."));
    // Given a width of 132 - 8 = 124, so the long caption stops where the edit begins instead of
    // running under it.
    label(enc, QStringLiteral("Counts per revolution"), labelX, rowY(1), ctlX - labelX);
    Edit_CountsPerRevol = edit(enc, "Edit_CountsPerRevol", ctlX, rowY(1), ctlW);
    CheckBox_PosAutoReset =
        check(enc, "CheckBox_PosAutoReset", QStringLiteral("Auto reset"), sideX, rowY(1), sideW);
    CheckBox_PosAutoReset->setToolTip(
        QStringLiteral("Reset counter after counting the number of pulses set"));
    label(enc, QStringLiteral("Actual measure.:"), labelX, rowY(2));
    EncActualMeasure = actualMeasure(enc, "EncActualMeasure", ctlX, rowY(2), ctlW);
    Btn_EncSetZero = ui::placedButton(enc, "Btn_EncSetZero", QStringLiteral("Set zero"), sideX,
                                      rowY(2) - 1, sideW, 23);
    Btn_EncSetZero->setToolTip(QStringLiteral("Reset encoder counts"));
    label(enc, QStringLiteral("Offset:"), labelX, rowY(3));
    Edit_EncOffset = edit(enc, "Edit_EncOffset", ctlX, rowY(3), ctlW);
    label(enc, QStringLiteral("Coefficient:"), labelX, rowY(4));
    Edit_EncCoef = edit(enc, "Edit_EncCoef", ctlX, rowY(4), ctlW);
    label(enc, QStringLiteral("Speed unit:"), labelX, rowY(5));
    // Three items to match the bound of 3 in onSettingsReport; a further unit needs both places
    // changed.
    ComboBox_SpeedUnit =
        list(enc, "ComboBox_SpeedUnit",
             {QStringLiteral(" /sec"), QStringLiteral(" /min"), QStringLiteral(" /hour")}, ctlX,
             rowY(5), ctlW);
    label(enc, QStringLiteral("Decimal point:"), labelX, rowY(6));
    ComboBox_EncDecp = list(enc, "ComboBox_EncDecp", decimalItems(), ctlX, rowY(6), ctlW);
    label(enc, QStringLiteral("Position unit:"), labelX, rowY(7));
    // The item text is also the source of the position panel's heading, through
    // core::positionHeader, so a new wording is passed on there as well.
    ComboBox_PosUnit =
        list(enc, "ComboBox_PosUnit",
             {QStringLiteral("counts"), QStringLiteral("revol"), QStringLiteral("deg")}, ctlX,
             rowY(7), ctlW);
    ComboBox_PosUnit->setToolTip(QStringLiteral("Only for position display on main panel"));
    Btn_EncSet =
        ui::placedButton(enc, "Btn_EncSet", QStringLiteral("Save"), sideX, rowY(7) - 2, sideW, 26);

    // Bottom row: narrow groups with each caption above its control.
    const int by = 256, bh = 204;
    // Slot 1 is at 60: its caption at 57 and its control at 74, which ends at 95, just where the
    // caption of slot 2 starts.
    auto stackY = [](int slot) { return 22 + slot * 38; }; // caption; control 14 px below

    // The lower row starts at 256, 6 px under the top groups, which end at 28 + 222 = 250. With a
    // height of 204 it ends at 460, above the buttons at 466.
    QFrame* trig = group(page, "GroupBox_Trigger", QStringLiteral("Measurement trigger"), QString(),
                         4, by, 162, bh);
    label(trig, QStringLiteral("Trigger source:"), 8, stackY(0) - 3);
    ComboBox_TriggerSrc = list(trig, "ComboBox_TriggerSrc",
                               {QStringLiteral("Continuous"), QStringLiteral("IN1 on/ IN2 off"),
                                QStringLiteral("IN1 high level"), QStringLiteral("Torque"),
                                QStringLiteral("Position")},
                               8, stackY(0) + 14, 146);
    label(trig, QStringLiteral("Period"), 8, stackY(1) - 3);
    // The position in the list is what buildTriggerConfig gets, so 10 ms is 0 and 1 h is 14.
    ComboBox_TriggerPeriod =
        list(trig, "ComboBox_TriggerPeriod",
             {QStringLiteral("10 ms"), QStringLiteral("50 ms"), QStringLiteral("100 ms"),
              QStringLiteral("200 ms"), QStringLiteral("500 ms"), QStringLiteral("1 s"),
              QStringLiteral("2 s"), QStringLiteral("5 s"), QStringLiteral("10 s"),
              QStringLiteral("30 s"), QStringLiteral("1 min"), QStringLiteral("5 min"),
              QStringLiteral("15 min"), QStringLiteral("30 min"), QStringLiteral("1 h")},
             8, stackY(1) + 14, 146);
    // The third slot holds two edits beside their captions, at y 100 and 124, and the checkbox at
    // 148. The edits end at 98 + 56 = 154, in line with the lists above.
    label(trig, QStringLiteral("Trig. start level"), 8, stackY(2) + 2);
    Edit_TriggerStart = edit(trig, "Edit_TriggerStart", 98, stackY(2) + 2, 56);
    label(trig, QStringLiteral("Trig. stop level"), 8, stackY(2) + 26);
    Edit_TriggerStop = edit(trig, "Edit_TriggerStop", 98, stackY(2) + 26, 56);
    CheckBox_TriggerSaveToSD = check(trig, "CheckBox_TriggerSaveToSD",
                                     QStringLiteral("Save to SD card"), 8, stackY(2) + 50, 146);
    Btn_TriggerSet =
        ui::placedButton(trig, "Btn_TriggerSet", QStringLiteral("Save"), 74, bh - 30, 80, 25);

    // One row per output. The double pointers refer to the form's members, so the loop can store
    // each control it creates where the handlers look for it; the object names stand beside them
    // because they are set on creation.
    struct PkGroup {
        const char* frameName;
        const char* caption;
        int x;
        QComboBox** source;
        const char* sourceName;
        QLineEdit** on;
        const char* onName;
        const char* onLabel;
        QLineEdit** off;
        const char* offName;
        QPushButton** save;
        const char* saveName;
    };
    const PkGroup pks[] = {
        {"GroupBox_Pk1", "Output PK1 config", 170, &ComboBox_Pk1Source, "ComboBox_Pk1Source",
         &Edit_Pk1On, "Edit_Pk1On", "PK On threshold", &Edit_Pk1Off, "Edit_Pk1Off", &Btn_PK1Set,
         "Btn_PK1Set"},
        {"GroupBox_Pk2", "Output PK2 config", 310, &ComboBox_Pk2Source, "ComboBox_Pk2Source",
         &Edit_Pk2On, "Edit_Pk2On", "PK On threshold:", &Edit_Pk2Off, "Edit_Pk2Off", &Btn_PK2Set,
         "Btn_PK2Set"},
    };
    // Groups at 170 and 310, 136 wide, leave 4 px between neighbours: the first ends at 306 and
    // the second at 446, with the global group at 450.
    for (const PkGroup& g : pks) {
        QFrame* f =
            group(page, g.frameName, QString::fromLatin1(g.caption), QString(), g.x, by, 136, bh);
        // In the source list below, Position must stay index 0 and Torque 1: the handlers take the
        // encoder decimals for source 0 and the torque decimals for the rest.
        label(f, QStringLiteral("Source:"), 8, stackY(0) - 3);
        *g.source = list(f, g.sourceName, {QStringLiteral("Position"), QStringLiteral("Torque")}, 8,
                         stackY(0) + 14, 120);
        label(f, QString::fromLatin1(g.onLabel), 8, stackY(1) - 3);
        *g.on = edit(f, g.onName, 8, stackY(1) + 14, 120);
        label(f, QStringLiteral("PK Off threshold:"), 8, stackY(2) - 3);
        *g.off = edit(f, g.offName, 8, stackY(2) + 14, 120);
        *g.save = ui::placedButton(f, g.saveName, QStringLiteral("Save"), 48, bh - 30, 80, 25);
    }

    QFrame* global = group(page, "GroupBox_Global", QStringLiteral("Global settings"), QString(),
                           450, by, 190, bh);
    // The width is set to 176 so that the long caption stays inside the frame of 190.
    label(global, QStringLiteral("Default display after power on"), 8, stackY(0) - 3, 176);
    ComboBox_DefDisplay =
        list(global, "ComboBox_DefDisplay",
             {QStringLiteral("Torque"), QStringLiteral("Position"),
              QStringLiteral("Torque / position"), QStringLiteral("Data qcquisition"),
              QStringLiteral("Date / time"), QStringLiteral("Inputs / outputs")},
             8, stackY(0) + 14, 174);
    label(global, QStringLiteral("Modbus address"), 8, stackY(1) - 3);
    // Modbus gives single devices the addresses 1 to 247. Starting at 1 makes the index one less
    // than the address, which onSettingsReport allows for by subtracting 1.
    QStringList addresses;
    for (int a = 1; a <= 247; ++a)
        addresses << QString::number(a);
    ComboBox_ModbusAddr = list(global, "ComboBox_ModbusAddr", addresses, 8, stackY(1) + 14, 174);
    label(global, QStringLiteral("Modbus baudrate"), 8, stackY(2) - 3);
    // The index 0 to 3 is handed on and selected by the handlers, not the rate itself.
    ComboBox_ModbusBaud = list(global, "ComboBox_ModbusBaud",
                               {QStringLiteral("19200"), QStringLiteral("38400"),
                                QStringLiteral("57600"), QStringLiteral("115200")},
                               8, stackY(2) + 14, 174);
    Btn_GlobalSet =
        ui::placedButton(global, "Btn_GlobalSet", QStringLiteral("Save"), 102, bh - 30, 80, 25);

    Bt_ReadFromDevice = ui::placedButton(page, "Bt_ReadFromDevice", QStringLiteral("Read settings"),
                                         4, 466, 140, 28);
    Bt_ReadFromDevice->setToolTip(QStringLiteral("Reading device settings"));
    Bt_SetDefault = ui::placedButton(page, "Bt_SetDefault", QStringLiteral("Factory settings"), 150,
                                     466, 140, 28);
    Bt_SetDefault->setToolTip(QStringLiteral("Restore factory settings"));
    // This button and the next are kept in local variables, as they are needed only for the
    // tooltip and the connection; the page owns them.
    QPushButton* saveFile = ui::placedButton(
        page, "Bt_SaveSettingsFile", QStringLiteral("Save to file\u2026"), 296, 466, 140, 28);
    saveFile->setToolTip(QStringLiteral("Save the settings last read from the meter to a file"));
    QPushButton* compareFile =
        ui::placedButton(page, "Bt_CompareSettingsFile", QStringLiteral("Compare with file\u2026"),
                         442, 466, 160, 28);
    compareFile->setToolTip(
        QStringLiteral("Compare the meter's settings with a file and write the file's values"));

    // Connected last, when the members point to their buttons; before creation there would be no
    // valid sender. Each group's Save has its own handler, which sends that group alone.
    connect(Btn_AdcSet, &QPushButton::clicked, this, &TForm1::Btn_AdcSetClick);
    connect(Btn_EncSet, &QPushButton::clicked, this, &TForm1::Btn_EncSetClick);
    connect(Btn_TriggerSet, &QPushButton::clicked, this, &TForm1::Btn_TriggerSetClick);
    connect(Btn_PK1Set, &QPushButton::clicked, this, &TForm1::Btn_PK1SetClick);
    connect(Btn_PK2Set, &QPushButton::clicked, this, &TForm1::Btn_PK2SetClick);
    connect(Btn_GlobalSet, &QPushButton::clicked, this, &TForm1::Btn_GlobalSetClick);
    connect(Bt_ReadFromDevice, &QPushButton::clicked, this, &TForm1::Bt_ReadFromDeviceClick);
    connect(Bt_SetDefault, &QPushButton::clicked, this, &TForm1::Bt_SetDefaultClick);
    connect(saveFile, &QPushButton::clicked, this, &TForm1::Bt_SaveSettingsFileClick);
    connect(compareFile, &QPushButton::clicked, this, &TForm1::Bt_CompareSettingsFileClick);
    // The two zero buttons of the torque group differ: this one, beside the input offset, sends
    // AdcCalibrateZero, while Btn_AdcOffsetZero sends Tare.
    connect(Btn_AdcCalibZero, &QPushButton::clicked, this, &TForm1::Btn_AdcCalibZeroClick);
    connect(Btn_EncSetZero, &QPushButton::clicked, this, &TForm1::Btn_EncSetZeroClick);
    connect(Btn_AdcOffsetZero, &QPushButton::clicked, this, &TForm1::Btn_AdcOffsetZeroClick);
    // activated: only the user's choice renames the units, never a report.
    connect(ComboBox_AdcUnits, &QComboBox::activated, this, &TForm1::ComboBox_AdcUnitsChange);
    connect(ComboBox_AdcFilterLength, &QComboBox::activated, this,
            &TForm1::ComboBox_AdcUnitsChange);
}
