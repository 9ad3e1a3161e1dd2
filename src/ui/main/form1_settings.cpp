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

// An index beyond the list leaves it without selection, as the device may
// report values this program has no item for.
void selectIndex(QComboBox* c, int index)
{
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

// Writes the text and remembers it together with the full float. The edit may show fewer digits
// than the value has: 1.23456 at three decimals loses its tail on screen, while the map keeps it.
// EditChecker::number compares the edit with this text to tell whether the user typed anything, so
// both must be stored as a pair.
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

} // namespace

// Decodes into DeviceSettings, copies it to the controls and then asks for the filter length,
// which comes in a report of its own. A settings read is therefore complete only after
// onFilterLengthReport, and the backup file waits for that.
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

    // Source 0 is position and any other value torque, so the thresholds take the decimals of the
    // quantity they belong to. With Pk1Source 1, AdcDecimalPoint 3 and EncDecimalPoint 1 they show
    // three decimals.
    const int pk1Decimals = s.Pk1Source != 0 ? s.AdcDecimalPoint : s.EncDecimalPoint;
    selectIndex(ComboBox_Pk1Source, s.Pk1Source);
    show(Edit_Pk1On, s.Pk1On, 8, pk1Decimals);
    show(Edit_Pk1Off, s.Pk1Off, 8, pk1Decimals);
    const int pk2Decimals = s.Pk2Source != 0 ? s.AdcDecimalPoint : s.EncDecimalPoint;
    selectIndex(ComboBox_Pk2Source, s.Pk2Source);
    show(Edit_Pk2On, s.Pk2On, 8, pk2Decimals);
    show(Edit_Pk2Off, s.Pk2Off, 8, pk2Decimals);

    selectIndex(ComboBox_DefDisplay, s.DefaultDisplay);
    // The list starts at address 1, so address 1 is index 0 and 247 is index 246. Address 0
    // becomes -1 and leaves the list without selection.
    selectIndex(ComboBox_ModbusAddr, int(s.ModbusAddress) - 1);
    selectIndex(ComboBox_ModbusBaud, s.ModbusBaud);

    // Unlike selectIndex, a unit of 3 or more keeps the list's present choice instead of clearing
    // it; the bound matches the three items of the list.
    if (s.SpeedUnit < 3)
        ComboBox_SpeedUnit->setCurrentIndex(s.SpeedUnit);
    if (SpeedPanel_Name)
        SpeedPanel_Name->setText(core::speedHeader(s.SpeedUnit));
    if (s.PositionUnit < 3)
        ComboBox_PosUnit->setCurrentIndex(s.PositionUnit);
    if (PositionPanel_Name)
        PositionPanel_Name->setText(core::positionHeader(ComboBox_PosUnit->currentText()));

    // Not entered in shownValues_: a whole number loses nothing as text, and Btn_EncSetClick
    // compares the edit with DeviceSettings directly.
    Edit_CountsPerRevol->setText(QString::number(s.CountsPerRevol));
    CheckBox_PosAutoReset->setChecked(s.PosAutoReset != 0);
    // From here on the backup and the file comparison are allowed, and Btn_EncSetClick takes
    // CountsPerRevol as the meter's own value.
    SettingsReceived = true;
    // An open comparison window gets the new values at once. The last argument is false because
    // the filter length of this read has still to come; onFilterLengthReport passes true.
    for (ui::SettingsCompare* view : findChildren<ui::SettingsCompare*>())
        view->showMeter(DeviceSettings, FirmwareVersion, IsConnected != 0, false);

    publishMeter();

    const uint8_t request = core::FilterLengthRequest;
    SendData(&request, 1);
    emit meterSettingsArrived(FirmwareVersion, meterConnectedAtMs_);
}

// Second half of a settings read. A report that does not decode returns early, so it neither
// changes DeviceSettings nor counts as a read, and a waiting backup goes on waiting.
void TForm1::onFilterLengthReport(const uint8_t* data, std::size_t size)
{
    int32_t samples = 0;
    if (!core::decodeFilterLengthReport(data, size, samples))
        return;
    DeviceSettings.AdcFilterLength = samples;
    ComboBox_AdcFilterLength->setCurrentIndex(core::filterIndexFromSamples(samples));
    // Counted before writePendingBackup below, which compares this number with the one
    // Bt_SaveSettingsFileClick asked for; the other way round, the backup would miss the read it
    // waited for.
    ++settingsReads_;
    for (ui::SettingsCompare* view : findChildren<ui::SettingsCompare*>())
        view->showMeter(DeviceSettings, FirmwareVersion, IsConnected != 0, true);
    writePendingBackup();
}

// Looks the code up in the table and shows the result; a code without a row is logged and nothing
// else. A new command needs a row here before the user sees its confirmation.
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
                // Btn_EncSetClick stores the decimals when it sends but leaves the speed unit to
                // this point, after the meter has confirmed.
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

    // Clears an old error mark, parses the text, tests the range if the text was changed, and then
    // shows the accepted value in its standard form. On false `out` is untouched, and the caller
    // has to return without sending.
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
        // Records the accepted float with its new text. If 1.23456 was typed and three decimals
        // are shown, a second click on Save finds the text unchanged and sends 1.23456 again, not
        // the shorter number on screen.
        showValue(shown, e, out, precision, decimals, dec);
        return true;
    }

    // `meter`: the meter's own value, when it sent one.
    bool whole(QLineEdit* e, core::SettingsField field, std::optional<int32_t> meter, int32_t& out)
    {
        // Same steps as number(), but without a remembered float: the text of a whole number is
        // exact, so parsing it gives back the meter's value.
        e->setPalette(QPalette());
        const auto v = core::parseWholeNumber(e->text());
        if (!v) {
            reject(e);
            return false;
        }
        // With a meter value of 1024, the text 1024 skips the range test, while 01024 counts as
        // typed. Without a meter value the number is held to the range in any case.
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

// Checks the three edits, then sends them with the list choices as one message. The unit and the
// filter length travel along even if only a number was changed, so the lists should show the
// meter's values before a Save.
void TForm1::Btn_AdcSetClick()
{
    EditChecker check{this, dialogs(), shownValues_};
    core::AdcConfigValues v;
    // Taken from the list and not from DeviceSettings: the accepted numbers are shown again with
    // the decimals now being saved.
    const int decimals = ComboBox_AdcDecp->currentIndex();
    // The first bad edit ends the chain, so one click shows one warning at most, and
    // DeviceSettings is still unchanged then.
    if (!check.number(Edit_AdcOffset, core::SettingsField::TorqueOffset, 8, decimals, v.offset) ||
        !check.number(Edit_AdcCoef, core::SettingsField::TorqueCoef, 8, decimals, v.coef) ||
        !check.number(Edit_AdcCalibOffset, core::SettingsField::InputOffset, 8, 3, v.calibOffset))
        return;
    DeviceSettings.AdcDecimalPoint = uint8_t(decimals);
    // The session takes both decimal points together, so the encoder's present one is passed along
    // unchanged. This happens on sending, without waiting for the confirmation.
    session_->setDecimalPoints(DeviceSettings.AdcDecimalPoint, DeviceSettings.EncDecimalPoint);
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
    // Before the first settings report DeviceSettings holds no count from the meter, so no value
    // is given and the edit counts as typed.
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
    session_->setDecimalPoints(DeviceSettings.AdcDecimalPoint, DeviceSettings.EncDecimalPoint);
    const auto msg = core::buildEncoderConfig(v);
    std::memcpy(CommandByte, msg.data(), msg.size());
    SendData(CommandByte, unsigned(msg.size()));
}

// The start and stop levels have four decimals whatever the trigger source. Nothing is written to
// DeviceSettings here: the new values get there with the next settings report.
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
    // The new source goes out with the thresholds, but DeviceSettings.Pk1Source is not changed
    // here; until the next settings report the edits keep the decimals of the old source.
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

// There are no edits to check here, as the three values come from lists. List positions are handed
// over, not the shown text: address 1 is index 0.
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

// Sends a command that consists of its code alone. Bytes left in CommandByte from an earlier
// message do not matter, since the length is 1.
void sendCommand(TForm1& form, uint8_t code)
{
    form.CommandByte[0] = code;
    form.SendData(form.CommandByte, 1);
}

} // namespace

// Starts the two-part read: the answer reaches onSettingsReport, which asks for the filter length
// itself.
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

// Renames the unit beside the offset and in the torque panel's heading. Nothing is sent: the meter
// learns of the new unit when Btn_AdcSetClick saves the group.
void TForm1::ComboBox_AdcUnitsChange()
{
    // With no unit selected the brackets stay empty rather than naming a wrong unit.
    Label_AdcUnitName->setText(QLatin1Char('[') + ComboBox_AdcUnits->currentText() +
                               QLatin1Char(']'));
    // Reads the label set just above, so the order matters: with Ncm chosen the label is [Ncm] and
    // the heading Torque [Ncm].
    if (TorquePanel_Name)
        TorquePanel_Name->setText(QStringLiteral("Torque ") + Label_AdcUnitName->text());
}
