// Device settings page: the settings and filter length reports, the six
// group writes, the device confirmations and the one-byte commands.
#include "ui/main/form1.h"
#include "ui/widgets/colours.h"

#include "core/files/file_open.h"
#include "core/files/file_replace.h"
#include "core/log/log.h"
#include "core/meter/display_text.h"
#include "core/meter/format.h"
#include "core/meter/protocol.h"
#include "core/meter/settings_edit.h"
#include "core/meter/settings_file.h"
#include "ui/main/settings_compare.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/gradient_header.h"
#include "ui/widgets/placed_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace
{

const QColor kSkyBlue(166, 202, 240);

// Header bars of the groups: the blue gradient of the settings page.
const QColor kHeaderFrom(120, 170, 230);
const QColor kHeaderTo(24, 72, 160);

constexpr int kRow = 24;       // row pitch inside a group
constexpr int kCtlHeight = 21; // edits and lists

QFrame* group(QWidget* page, const char* name, const QString& caption, const QString& hint, int x,
              int y, int w, int h)
{
    auto* f = new QFrame(page);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(x, y, w, h);
    f->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* header = new ui::GradientHeader(caption, f, kHeaderFrom, kHeaderTo, Qt::white, 11);
    header->setGeometry(2, 2, w - 4, 18);
    if (!hint.isEmpty())
        header->setToolTip(hint);
    return f;
}

QLabel* label(QWidget* parent, const QString& text, int x, int y, int w = -1)
{
    auto* l = new QLabel(text, parent);
    l->adjustSize();
    l->setGeometry(x, y, w > 0 ? w : l->width(), kCtlHeight);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, int x, int y, int w)
{
    auto* e = new QLineEdit(QStringLiteral("0"), parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(x, y, w, kCtlHeight);
    return e;
}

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

// An index beyond the list leaves it without selection, as the device may
// report values this program has no item for.
void selectIndex(QComboBox* c, int index)
{
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

void showValue(TForm1::ShownValues& shown, QLineEdit* e, float v, int precision, int decimals,
               QChar dec)
{
    const QString text = core::formatFixed(double(v), precision, decimals, dec);
    e->setText(text);
    shown[e] = core::ShownFloat{text, v};
}

std::optional<core::ShownFloat> shownValue(const TForm1::ShownValues& shown, const QLineEdit* e)
{
    const auto it = shown.find(e);
    if (it == shown.end())
        return std::nullopt;
    return it->second;
}

QStringList decimalItems()
{
    return {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
            QStringLiteral("4")};
}

} // namespace

void TForm1::buildSettingsPage(QWidget* page)
{
    auto* title = new ui::GradientHeader(QStringLiteral("Device settings"), page);
    title->setObjectName(QStringLiteral("SettingsPanel_Name"));
    title->setGeometry(4, 2, 636, 22);

    const int labelX = 8, ctlX = 132, ctlW = 84, sideX = 222, sideW = 86;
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
    ComboBox_AdcUnits = list(adc, "ComboBox_AdcUnits",
                             {QStringLiteral("Nm"), QStringLiteral("Ncm")}, ctlX, rowY(3), ctlW);
    label(adc, QStringLiteral("Decimal point:"), labelX, rowY(4));
    ComboBox_AdcDecp = list(adc, "ComboBox_AdcDecp", decimalItems(), ctlX, rowY(4), ctlW);
    QLabel* offset = label(adc, QStringLiteral("Offset"), labelX, rowY(5));
    Label_AdcUnitName =
        label(adc, QStringLiteral("[Nm]"), offset->x() + offset->width() + 4, rowY(5), 60);
    Label_AdcUnitName->setObjectName(QStringLiteral("Label_AdcUnitName"));
    Edit_AdcOffset = edit(adc, "Edit_AdcOffset", ctlX, rowY(5), ctlW);
    Btn_AdcOffsetZero = ui::placedButton(adc, "Btn_AdcOffsetZero", QStringLiteral("Tara"), sideX,
                                         rowY(5) - 1, sideW, 23);
    label(adc, QStringLiteral("Filter length:"), labelX, rowY(6));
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
    ComboBox_SpeedUnit =
        list(enc, "ComboBox_SpeedUnit",
             {QStringLiteral(" /sec"), QStringLiteral(" /min"), QStringLiteral(" /hour")}, ctlX,
             rowY(5), ctlW);
    label(enc, QStringLiteral("Decimal point:"), labelX, rowY(6));
    ComboBox_EncDecp = list(enc, "ComboBox_EncDecp", decimalItems(), ctlX, rowY(6), ctlW);
    label(enc, QStringLiteral("Position unit:"), labelX, rowY(7));
    ComboBox_PosUnit =
        list(enc, "ComboBox_PosUnit",
             {QStringLiteral("counts"), QStringLiteral("revol"), QStringLiteral("deg")}, ctlX,
             rowY(7), ctlW);
    ComboBox_PosUnit->setToolTip(QStringLiteral("Only for position display on main panel"));
    Btn_EncSet =
        ui::placedButton(enc, "Btn_EncSet", QStringLiteral("Save"), sideX, rowY(7) - 2, sideW, 26);

    // Bottom row: narrow groups with each caption above its control.
    const int by = 256, bh = 204;
    auto stackY = [](int slot) { return 22 + slot * 38; }; // caption; control 14 px below

    QFrame* trig = group(page, "GroupBox_Trigger", QStringLiteral("Measurement trigger"), QString(),
                         4, by, 162, bh);
    label(trig, QStringLiteral("Trigger source:"), 8, stackY(0) - 3);
    ComboBox_TriggerSrc = list(trig, "ComboBox_TriggerSrc",
                               {QStringLiteral("Continuous"), QStringLiteral("IN1 on/ IN2 off"),
                                QStringLiteral("IN1 high level"), QStringLiteral("Torque"),
                                QStringLiteral("Position")},
                               8, stackY(0) + 14, 146);
    label(trig, QStringLiteral("Period"), 8, stackY(1) - 3);
    ComboBox_TriggerPeriod =
        list(trig, "ComboBox_TriggerPeriod",
             {QStringLiteral("10 ms"), QStringLiteral("50 ms"), QStringLiteral("100 ms"),
              QStringLiteral("200 ms"), QStringLiteral("500 ms"), QStringLiteral("1 s"),
              QStringLiteral("2 s"), QStringLiteral("5 s"), QStringLiteral("10 s"),
              QStringLiteral("30 s"), QStringLiteral("1 min"), QStringLiteral("5 min"),
              QStringLiteral("15 min"), QStringLiteral("30 min"), QStringLiteral("1 h")},
             8, stackY(1) + 14, 146);
    label(trig, QStringLiteral("Trig. start level"), 8, stackY(2) + 2);
    Edit_TriggerStart = edit(trig, "Edit_TriggerStart", 98, stackY(2) + 2, 56);
    label(trig, QStringLiteral("Trig. stop level"), 8, stackY(2) + 26);
    Edit_TriggerStop = edit(trig, "Edit_TriggerStop", 98, stackY(2) + 26, 56);
    CheckBox_TriggerSaveToSD = check(trig, "CheckBox_TriggerSaveToSD",
                                     QStringLiteral("Save to SD card"), 8, stackY(2) + 50, 146);
    Btn_TriggerSet =
        ui::placedButton(trig, "Btn_TriggerSet", QStringLiteral("Save"), 74, bh - 30, 80, 25);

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
    for (const PkGroup& g : pks) {
        QFrame* f =
            group(page, g.frameName, QString::fromLatin1(g.caption), QString(), g.x, by, 136, bh);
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
    label(global, QStringLiteral("Default display after power on"), 8, stackY(0) - 3, 176);
    ComboBox_DefDisplay =
        list(global, "ComboBox_DefDisplay",
             {QStringLiteral("Torque"), QStringLiteral("Position"),
              QStringLiteral("Torque / position"), QStringLiteral("Data qcquisition"),
              QStringLiteral("Date / time"), QStringLiteral("Inputs / outputs")},
             8, stackY(0) + 14, 174);
    label(global, QStringLiteral("Modbus address"), 8, stackY(1) - 3);
    QStringList addresses;
    for (int a = 1; a <= 247; ++a)
        addresses << QString::number(a);
    ComboBox_ModbusAddr = list(global, "ComboBox_ModbusAddr", addresses, 8, stackY(1) + 14, 174);
    label(global, QStringLiteral("Modbus baudrate"), 8, stackY(2) - 3);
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
    QPushButton* saveFile = ui::placedButton(
        page, "Bt_SaveSettingsFile", QStringLiteral("Save to file\u2026"), 296, 466, 140, 28);
    saveFile->setToolTip(QStringLiteral("Save the settings last read from the meter to a file"));
    QPushButton* compareFile =
        ui::placedButton(page, "Bt_CompareSettingsFile", QStringLiteral("Compare with file\u2026"),
                         442, 466, 160, 28);
    compareFile->setToolTip(
        QStringLiteral("Compare the meter's settings with a file and write the file's values"));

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
    connect(Btn_AdcCalibZero, &QPushButton::clicked, this, &TForm1::Btn_AdcCalibZeroClick);
    connect(Btn_EncSetZero, &QPushButton::clicked, this, &TForm1::Btn_EncSetZeroClick);
    connect(Btn_AdcOffsetZero, &QPushButton::clicked, this, &TForm1::Btn_AdcOffsetZeroClick);
    // activated: only the user's choice renames the units, never a report.
    connect(ComboBox_AdcUnits, &QComboBox::activated, this, &TForm1::ComboBox_AdcUnitsChange);
    connect(ComboBox_AdcFilterLength, &QComboBox::activated, this,
            &TForm1::ComboBox_AdcUnitsChange);
}

void TForm1::onSettingsReport(const uint8_t* data, std::size_t size)
{
    // A short report would leave half the page stale; it is ignored whole.
    if (!core::decodeSettingsReport(data, size, DeviceSettings, FirmwareVersion))
        return;
    const QChar dec = core::decimalSeparatorOf(QLocale());
    const core::DeviceSettings& s = DeviceSettings;

    if (EditConnection)
        EditConnection->setText(QStringLiteral("Connected to TQ-RX4 ver.: ") +
                                core::formatFixed(double(FirmwareVersion), 3, 2, dec));

    auto show = [this, dec](QLineEdit* e, float v, int precision, int decimals) {
        showValue(shownValues_, e, v, precision, decimals, dec);
    };
    show(Edit_AdcOffset, s.AdcOffset, 8, s.AdcDecimalPoint);
    show(Edit_AdcCoef, s.AdcCoef, 8, s.AdcDecimalPoint);
    show(Edit_AdcCalibOffset, s.AdcCalibOffset, 8, 3);
    selectIndex(ComboBox_AdcDecp, s.AdcDecimalPoint);
    selectIndex(ComboBox_AdcUnits, s.TorqueUnit);
    show(Edit_EncOffset, s.EncOffset, 8, 4);
    show(Edit_EncCoef, s.EncCoef, 8, 6);
    selectIndex(ComboBox_EncDecp, s.EncDecimalPoint);
    selectIndex(Cb_EncInputMode, s.EncInputMode);
    selectIndex(ComboBox_TriggerSrc, s.TriggerSource);
    show(Edit_TriggerStart, s.TriggerStart, 6, 4);
    show(Edit_TriggerStop, s.TriggerStop, 6, 4);
    selectIndex(ComboBox_TriggerPeriod, s.TriggerPeriod);
    CheckBox_TriggerSaveToSD->setChecked(s.TriggerSaveToSD != 0);

    const int pk1Decimals = s.Pk1Source != 0 ? s.AdcDecimalPoint : s.EncDecimalPoint;
    selectIndex(ComboBox_Pk1Source, s.Pk1Source);
    show(Edit_Pk1On, s.Pk1On, 8, pk1Decimals);
    show(Edit_Pk1Off, s.Pk1Off, 8, pk1Decimals);
    const int pk2Decimals = s.Pk2Source != 0 ? s.AdcDecimalPoint : s.EncDecimalPoint;
    selectIndex(ComboBox_Pk2Source, s.Pk2Source);
    show(Edit_Pk2On, s.Pk2On, 8, pk2Decimals);
    show(Edit_Pk2Off, s.Pk2Off, 8, pk2Decimals);

    selectIndex(ComboBox_DefDisplay, s.DefaultDisplay);
    selectIndex(ComboBox_ModbusAddr, int(s.ModbusAddress) - 1);
    selectIndex(ComboBox_ModbusBaud, s.ModbusBaud);

    if (s.SpeedUnit < 3)
        ComboBox_SpeedUnit->setCurrentIndex(s.SpeedUnit);
    if (SpeedPanel_Name)
        SpeedPanel_Name->setText(core::speedHeader(s.SpeedUnit));
    if (s.PositionUnit < 3)
        ComboBox_PosUnit->setCurrentIndex(s.PositionUnit);
    if (PositionPanel_Name)
        PositionPanel_Name->setText(core::positionHeader(ComboBox_PosUnit->currentText()));

    Edit_CountsPerRevol->setText(QString::number(s.CountsPerRevol));
    CheckBox_PosAutoReset->setChecked(s.PosAutoReset != 0);
    SettingsReceived = true;
    for (ui::SettingsCompare* view : findChildren<ui::SettingsCompare*>())
        view->showMeter(DeviceSettings, FirmwareVersion, IsConnected != 0, false);

    publishMeter();

    const uint8_t request = core::FilterLengthRequest;
    SendData(&request, 1);
    emit meterSettingsArrived(FirmwareVersion, meterConnectedAtMs_);
}

void TForm1::onFilterLengthReport(const uint8_t* data, std::size_t size)
{
    int32_t samples = 0;
    if (!core::decodeFilterLengthReport(data, size, samples))
        return;
    DeviceSettings.AdcFilterLength = samples;
    ComboBox_AdcFilterLength->setCurrentIndex(core::filterIndexFromSamples(samples));
    ++settingsReads_;
    for (ui::SettingsCompare* view : findChildren<ui::SettingsCompare*>())
        view->showMeter(DeviceSettings, FirmwareVersion, IsConnected != 0, true);
    writePendingBackup();
}

void TForm1::onConfirmation(uint8_t code)
{
    qCInfo(core::lcMeter, "The meter confirmed code %u", unsigned(code));
    struct Confirmation {
        uint8_t code;
        const char* status;
        const char* box; // null: status line only
    };
    static const Confirmation table[] = {
        {core::AdcConfig, "0-10V input config saved", "0-10V input set"},
        {core::EncoderConfig, "Encoder config saved", "Encoder config set"},
        {core::TriggerConfig, "Trigger config saved", "Trigger config set"},
        {core::Pk1Config, "Pk1  config saved", "Pk1  config set"},
        {core::Pk2Config, "Pk2 config saved", "Pk2 config set"},
        {core::GlobalConfig, "Global config saved", "Global config set"},
        {core::AdcCalibrateZero, "Torque input calibrated", "Torque input calibrated"},
        {core::CounterReset, "Counter reset", nullptr},
    };
    for (const Confirmation& c : table) {
        if (c.code != code)
            continue;
        if (Label_status)
            Label_status->setText(QString::fromLatin1(c.status));
        // Taken only once the box is closed: the page may have changed meanwhile.
        std::function<void()> closed;
        if (code == core::EncoderConfig)
            closed = [this] {
                DeviceSettings.SpeedUnit = uint8_t(ComboBox_SpeedUnit->currentIndex());
            };
        // The box does not wait inside the report handler: the meter's
        // reports go on arriving while it is open.
        if (c.box)
            confirmations_->show(this, ui::Dialogs::Icon::Information,
                                 QStringLiteral("Confirmation"), QString::fromLatin1(c.box),
                                 std::move(closed));
        else if (closed)
            closed();
        return;
    }
}

namespace
{

// Steps of checking one number edit; false after the warning was shown.
struct EditChecker {
    TForm1* form;
    ui::Dialogs& dialogs;
    TForm1::ShownValues& shown;
    QChar dec = core::decimalSeparatorOf(QLocale());
    QChar group = core::groupSeparatorOf(QLocale());

    // `why`, when given, is a second line under the box's text.
    void reject(QLineEdit* e, const QString& why = QString())
    {
        QPalette p = e->palette();
        p.setColor(QPalette::Base, ui::kErrorColour);
        e->setPalette(p);
        QString text = QStringLiteral("Wrong parameter");
        if (!why.isEmpty())
            text += QLatin1Char('\n') + why;
        dialogs.message(form, ui::Dialogs::Icon::Warning, QStringLiteral("Warning"), text);
    }

    bool number(QLineEdit* e, core::SettingsField field, int precision, int decimals, float& out)
    {
        e->setPalette(QPalette());
        // An untouched edit carries the meter's own value, not its rounded text.
        const std::optional<core::ShownFloat> was = shownValue(shown, e);
        const auto v = core::settingsEditValue(e->text(), was, dec, group);
        if (!v) {
            reject(e);
            return false;
        }
        // Only what was typed is held to the range: a value the meter gave
        // goes back as it is, changing nothing there.
        const bool typed = !was || e->text() != was->text;
        const QString problem =
            typed ? core::settingsRangeProblem(field, double(*v), QLocale()) : QString();
        if (!problem.isEmpty()) {
            reject(e, problem);
            return false;
        }
        out = *v;
        showValue(shown, e, out, precision, decimals, dec);
        return true;
    }

    // `meter`: the meter's own value, when it sent one.
    bool whole(QLineEdit* e, core::SettingsField field, std::optional<int32_t> meter, int32_t& out)
    {
        e->setPalette(QPalette());
        const auto v = core::parseWholeNumber(e->text());
        if (!v) {
            reject(e);
            return false;
        }
        const bool typed = !meter || e->text() != QString::number(*meter);
        const QString problem =
            typed ? core::settingsRangeProblem(field, double(*v), QLocale()) : QString();
        if (!problem.isEmpty()) {
            reject(e, problem);
            return false;
        }
        out = *v;
        return true;
    }
};

} // namespace

void TForm1::Btn_AdcSetClick()
{
    EditChecker check{this, dialogs(), shownValues_};
    core::AdcConfigValues v;
    const int decimals = ComboBox_AdcDecp->currentIndex();
    if (!check.number(Edit_AdcOffset, core::SettingsField::TorqueOffset, 8, decimals, v.offset) ||
        !check.number(Edit_AdcCoef, core::SettingsField::TorqueCoef, 8, decimals, v.coef) ||
        !check.number(Edit_AdcCalibOffset, core::SettingsField::InputOffset, 8, 3, v.calibOffset))
        return;
    DeviceSettings.AdcDecimalPoint = uint8_t(decimals);
    v.decimalIndex = decimals;
    v.unitIndex = ComboBox_AdcUnits->currentIndex();
    v.filterIndex = ComboBox_AdcFilterLength->currentIndex();
    const auto msg = core::buildAdcConfig(v);
    std::memcpy(CommandByte, msg.data(), msg.size());
    SendData(CommandByte, unsigned(msg.size()));
}

void TForm1::Btn_EncSetClick()
{
    EditChecker check{this, dialogs(), shownValues_};
    core::EncoderConfigValues v;
    const std::optional<int32_t> meterCounts =
        SettingsReceived ? std::optional<int32_t>(DeviceSettings.CountsPerRevol) : std::nullopt;
    if (!check.number(Edit_EncOffset, core::SettingsField::EncoderOffset, 8, 4, v.offset) ||
        !check.number(Edit_EncCoef, core::SettingsField::EncoderCoef, 8, 6, v.coef) ||
        !check.whole(Edit_CountsPerRevol, core::SettingsField::CountsPerRevol, meterCounts,
                     v.countsPerRevol))
        return;
    v.decimalIndex = ComboBox_EncDecp->currentIndex();
    v.speedUnitIndex = ComboBox_SpeedUnit->currentIndex();
    v.autoReset = CheckBox_PosAutoReset->isChecked();
    v.posUnitIndex = ComboBox_PosUnit->currentIndex();
    v.inputModeIndex = Cb_EncInputMode->currentIndex();
    DeviceSettings.EncDecimalPoint = uint8_t(v.decimalIndex);
    const auto msg = core::buildEncoderConfig(v);
    std::memcpy(CommandByte, msg.data(), msg.size());
    SendData(CommandByte, unsigned(msg.size()));
}

void TForm1::Btn_TriggerSetClick()
{
    EditChecker check{this, dialogs(), shownValues_};
    core::TriggerConfigValues v;
    if (!check.number(Edit_TriggerStart, core::SettingsField::TriggerStart, 8, 4, v.start) ||
        !check.number(Edit_TriggerStop, core::SettingsField::TriggerStop, 8, 4, v.stop))
        return;
    v.periodIndex = ComboBox_TriggerPeriod->currentIndex();
    v.sourceIndex = ComboBox_TriggerSrc->currentIndex();
    v.saveToSd = CheckBox_TriggerSaveToSD->isChecked();
    const auto msg = core::buildTriggerConfig(v);
    std::memcpy(CommandByte, msg.data(), msg.size());
    SendData(CommandByte, unsigned(msg.size()));
}

void TForm1::Btn_PK1SetClick()
{
    // Decimals follow the source the device last reported, not the list.
    const int decimals = DeviceSettings.Pk1Source != 0 ? DeviceSettings.AdcDecimalPoint
                                                       : DeviceSettings.EncDecimalPoint;
    EditChecker check{this, dialogs(), shownValues_};
    core::PkConfigValues v;
    v.sourceIndex = ComboBox_Pk1Source->currentIndex();
    if (!check.number(Edit_Pk1On, core::SettingsField::PkOn, 8, decimals, v.on) ||
        !check.number(Edit_Pk1Off, core::SettingsField::PkOff, 8, decimals, v.off))
        return;
    const auto msg = core::buildPkConfig(core::Pk1Config, v);
    std::memcpy(CommandByte, msg.data(), msg.size());
    SendData(CommandByte, unsigned(msg.size()));
}

void TForm1::Btn_PK2SetClick()
{
    const int decimals = DeviceSettings.Pk2Source != 0 ? DeviceSettings.AdcDecimalPoint
                                                       : DeviceSettings.EncDecimalPoint;
    EditChecker check{this, dialogs(), shownValues_};
    core::PkConfigValues v;
    v.sourceIndex = ComboBox_Pk2Source->currentIndex();
    if (!check.number(Edit_Pk2On, core::SettingsField::PkOn, 8, decimals, v.on) ||
        !check.number(Edit_Pk2Off, core::SettingsField::PkOff, 8, decimals, v.off))
        return;
    const auto msg = core::buildPkConfig(core::Pk2Config, v);
    std::memcpy(CommandByte, msg.data(), msg.size());
    SendData(CommandByte, unsigned(msg.size()));
}

void TForm1::Btn_GlobalSetClick()
{
    core::GlobalConfigValues v;
    v.modbusAddrIndex = ComboBox_ModbusAddr->currentIndex();
    v.baudIndex = ComboBox_ModbusBaud->currentIndex();
    v.defaultDisplayIndex = ComboBox_DefDisplay->currentIndex();
    const auto msg = core::buildGlobalConfig(v);
    std::memcpy(CommandByte, msg.data(), msg.size());
    SendData(CommandByte, unsigned(msg.size()));
}

namespace
{

void sendCommand(TForm1& form, uint8_t code)
{
    form.CommandByte[0] = code;
    form.SendData(form.CommandByte, 1);
}

} // namespace

void TForm1::Bt_ReadFromDeviceClick()
{
    sendCommand(*this, core::SettingsRequest);
}
void TForm1::Btn_AdcCalibZeroClick()
{
    sendCommand(*this, core::AdcCalibrateZero);
}
void TForm1::Button_ResetCntClick()
{
    sendCommand(*this, core::CounterReset);
}
void TForm1::Btn_EncSetZeroClick()
{
    sendCommand(*this, core::CounterReset);
}
void TForm1::Button_ResetMinMaxClick()
{
    sendCommand(*this, core::ResetMinMax);
}
void TForm1::Button_TorqueSetZeroClick()
{
    sendCommand(*this, core::Tare);
}
void TForm1::Btn_AdcOffsetZeroClick()
{
    sendCommand(*this, core::Tare);
}

void TForm1::Bt_SetDefaultClick()
{
    if (!dialogs().message(this, ui::Dialogs::Icon::Question, QStringLiteral("Settings"),
                           QStringLiteral("Restore factory settings?"), true))
        return;
    sendCommand(*this, core::FactoryReset);
    // The meter does not answer the reset; reading its settings again (it
    // takes the request after the reset) puts the factory values on the
    // page, so no later Save writes the old ones back.
    sendCommand(*this, core::SettingsRequest);
}

void TForm1::ComboBox_AdcUnitsChange()
{
    // With no unit selected the brackets stay empty rather than naming a wrong unit.
    Label_AdcUnitName->setText(QLatin1Char('[') + ComboBox_AdcUnits->currentText() +
                               QLatin1Char(']'));
    if (TorquePanel_Name)
        TorquePanel_Name->setText(QStringLiteral("Torque ") + Label_AdcUnitName->text());
}

namespace
{

const QString kSettingsFileFilter = QStringLiteral("Settings file (*.ini);;All files (*)");
constexpr qint64 kMaxSettingsFileSize = 64 * 1024;

} // namespace

void TForm1::Bt_SaveSettingsFileClick()
{
    if (!SettingsReceived || IsConnected == 0) {
        dialogs().message(this, ui::Dialogs::Icon::Warning, QStringLiteral("Device settings"),
                          SettingsReceived
                              ? QStringLiteral("No meter connected: its settings cannot be read.")
                              : QStringLiteral("No settings have been read from the meter yet."));
        return;
    }
    backupNeedsRead_ = settingsReads_ + 1;
    CommandByte[0] = core::SettingsRequest;
    SendData(CommandByte, 1);
    pendingBackup_ = ui::saveFileNameAskingToReplace(
        dialogs(), this, kSettingsFileFilter, ui::addingSuffixIfNone(QStringLiteral(".ini")));
    if (pendingBackup_.isEmpty())
        return;
    if (Label_status)
        Label_status->setText(QStringLiteral("Reading the meter's settings for the backup..."));
    writePendingBackup();
}

void TForm1::writePendingBackup()
{
    if (pendingBackup_.isEmpty() || settingsReads_ < backupNeedsRead_)
        return;
    const QString path = std::exchange(pendingBackup_, QString());
    const QDateTime now = context_.clock ? context_.clock() : QDateTime::currentDateTime();
    const QByteArray text = core::settingsFileText(DeviceSettings, FirmwareVersion, now);
    // Not QSaveFile: on a full disk it can commit a cut file and report success.
    QString error;
    if (!core::replaceFile(path, text, &error)) {
        dialogs().message(this, ui::Dialogs::Icon::Error, QStringLiteral("Device settings"),
                          QStringLiteral("Cannot write the settings file\n%1\n%2")
                              .arg(QDir::toNativeSeparators(path), error));
        return;
    }
    if (Label_status)
        Label_status->setText(QStringLiteral("Settings saved to ") + QFileInfo(path).fileName());
}

void TForm1::Bt_CompareSettingsFileClick()
{
    auto refuse = [this](const QString& why) {
        dialogs().message(this, ui::Dialogs::Icon::Warning, QStringLiteral("Device settings"),
                          why + QStringLiteral("\nNothing was sent to the meter."));
    };
    if (!SettingsReceived) {
        refuse(QStringLiteral("No settings have been read from the meter yet."));
        return;
    }
    const QString path = dialogs().openFileName(this, kSettingsFileFilter);
    if (path.isEmpty())
        return;
    // Only a regular file: opening a pipe with no writer would hold up the whole window.
    QFile f;
    QString openError;
    if (!core::openRegularFile(f, path, &openError)) {
        refuse(QStringLiteral("Cannot read the settings file %1: %2")
                   .arg(QDir::toNativeSeparators(path), openError));
        return;
    }
    const QByteArray text = f.read(kMaxSettingsFileSize + 1);
    if (text.size() > kMaxSettingsFileSize) {
        refuse(
            QStringLiteral("%1 is too big to be a settings file.").arg(QFileInfo(path).fileName()));
        return;
    }
    const core::SettingsFileParse parsed = core::parseSettingsFile(text);
    if (!parsed.ok) {
        refuse(QStringLiteral("The settings file %1 cannot be used: %2.")
                   .arg(QFileInfo(path).fileName(), parsed.error));
        return;
    }
    for (ui::SettingsCompare* old : findChildren<ui::SettingsCompare*>())
        old->close();
    ui::SettingsCompare::Link link;
    // The same messages and send path as the Save buttons.
    link.send = [this](const std::vector<uint8_t>& message) {
        std::memcpy(CommandByte, message.data(), std::min(message.size(), sizeof CommandByte));
        SendData(CommandByte, unsigned(std::min(message.size(), sizeof CommandByte)));
    };
    link.readBack = [this] {
        CommandByte[0] = core::SettingsRequest;
        SendData(CommandByte, 1);
    };
    auto* view = new ui::SettingsCompare(this, path, parsed.data, std::move(link));
    view->showMeter(DeviceSettings, FirmwareVersion, IsConnected != 0);
    view->readMeter();
    view->show();
}
