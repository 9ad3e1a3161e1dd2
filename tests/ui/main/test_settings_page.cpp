/*
 * Tests the main window's settings page by playing the meter on a simulated HID bus: a test hands
 * report bytes straight to the form and reads back the messages the form wrote to the bus. Reports
 * fill the edits and lists, a group's save button turns them back into one message, and a one-byte
 * confirmation then updates the status line. The second half covers settings files, where saving
 * and comparing first request the meter's settings, so meterAnswers() has to supply the reply
 * before a file or a verdict appears. Number texts depend on the default locale, so tests that
 * check them set it before building the form.
 */
#include "core/meter/codec.h"
#include "core/meter/protocol.h"
#include "hid/sim_bus.h"
#include "ui/main/form1.h"
#include "ui/main/settings_compare.h"
#include "ui/widgets/gradient_header.h"

#include "support/fakes.h"
#include "support/settings_messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace
{

using testing_fakes::FakeDialogs;
using testing_support::adcMessage;
using testing_support::Bytes;
using testing_support::encMessage;
using testing_support::pk1Message;
using testing_support::pk2Message;
using testing_support::trigMessage;

// The base colour of an edit whose text was refused. The tests compare it with the edit's palette
// to see which field stopped a save and whether a corrected one was cleared.
const QColor kErrorColour(253, 124, 102);

// Sets the process-wide default locale for one test and puts the former one back, so number
// formats do not leak into later tests. Declare it before the Rig: the form is then built under
// this locale and destroyed before the old one returns.
class LocaleScope
{
  public:
    // A default-constructed QLocale is a copy of the current default. The member initialiser runs
    // before the body, so the old locale is saved before it is replaced.
    explicit LocaleScope(const QLocale& l) : saved_(QLocale()) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

  private:
    QLocale saved_;
};

// The meter side of the simulated bus: keeps every message written to it.
struct Recorder : hid::SimEndpoint {
    // In order of arrival and still at full report length, padding included. Tests clear it before
    // an action, so that the size counts what that action sent.
    std::vector<Bytes> messages;
    void onOutputReport(const uint8_t* report, std::size_t length) override
    {
        // With the ID dropped, byte 0 of a stored message is its command code, and the offsets
        // agree with those of the messages built by the codec.
        messages.emplace_back(report + 1, report + length); // without the report ID
    }
};

// A main window connected to a recording meter on a simulated bus.
struct Rig {
    // The order of the members matters: they are destroyed from last to first, so the form goes
    // while the dialogs, the meter, the bus and the controller it was given, directly or through
    // one another, still exist.
    FakeDialogs dialogs;
    Recorder meter;
    hid::SimBus bus;
    std::unique_ptr<hid::HidController> hid;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;

    // The device is plugged in before the controller and the form are made, so it is already on
    // the bus when the form looks for it. The form holds plain pointers to the members of the rig,
    // which keeps their ownership.
    Rig()
    {
        hid::SimDeviceDesc d;
        d.product = QStringLiteral("TQ-KVAR");
        d.vendorId = 0x04D8;
        d.productId = 0xF1A0;
        bus.plug(d, &meter);
        hid = hid::createSimController(bus);
        ui::AppContext ctx;
        ctx.mainHid = hid.get();
        ctx.dialogs = &dialogs;
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        form = std::make_unique<TForm1>(ctx);
        // Called by hand, so the form takes up the device here and now and no event loop has to
        // run. deliver() relies on the active device this leaves behind.
        form->JvHidDeviceController1DeviceChange();
        // Whatever was sent while connecting is dropped, so a test counts messages from zero.
        meter.messages.clear();
    }

    // Hands the message to the form's own read handler, in the same call: the page has reacted by
    // the time this returns, and a test can check it on the next line. A failed assertion here
    // leaves only this helper, not the test that called it.
    void deliver(const uint8_t* msg, std::size_t size)
    {
        ASSERT_NE(form->ActiveDevice, nullptr);
        form->ShowRead(*form->ActiveDevice, 1, msg, uint16_t(size));
    }
    // Takes the length from the array's type, so an encoded report is passed on whole. Tests of a
    // shortened report use the pointer overload with a smaller size.
    template <std::size_t N> void deliver(const std::array<uint8_t, N>& msg)
    {
        deliver(msg.data(), msg.size());
    }
    // A confirmation is a message of one byte, the code of the command it confirms.
    void confirm(uint8_t code) { deliver(&code, 1); }

    // The last message sent, cut to its own length (the rest is report padding).
    Bytes last(std::size_t length) const
    {
        // With nothing sent the result is empty, so a comparison with an expected message fails
        // instead of reading from an empty list.
        if (meter.messages.empty())
            return {};
        const Bytes& m = meter.messages.back();
        // A length beyond the message is cut to the message's size, so the copy cannot run past
        // its end.
        return Bytes(m.begin(), m.begin() + std::ptrdiff_t(std::min(length, m.size())));
    }
};

// Values a report may carry, picked so that their texts show how they were rounded. The list codes
// lie within their lists, so a test that needs a bad one changes a copy. With 2 torque decimals
// and 0 position decimals, the two kinds of number are easy to tell apart on the page.
core::DeviceSettings sampleSettings()
{
    core::DeviceSettings s;
    s.AdcOffset = 1.5f;
    // Exactly halfway at two decimals, and exact as a float, so it shows that a half is rounded
    // up: 2.13, not 2.12.
    s.AdcCoef = 2.125f;
    s.AdcCalibOffset = 0.0125f;
    s.AdcDecimalPoint = 2;
    s.TorqueUnit = 1;
    s.EncOffset = -3.0f;
    s.EncCoef = 0.36f;
    s.EncDecimalPoint = 0;
    s.TriggerStart = 1234.5678f;
    // Rounds to zero at four decimals and must then be shown as 0.0000, without a minus sign.
    s.TriggerStop = -0.00004f;
    // Below the least value a user may type, yet a report may bring it and the page shows it as it
    // is.
    s.CountsPerRevol = -5;
    s.PosAutoReset = 1;
    s.EncInputMode = 1;
    s.TriggerPeriod = 14;
    s.TriggerSource = 4;
    s.Pk1Source = 1;
    s.Pk2Source = 0;
    // Pk1On and Pk2On hold the same number on purpose. Source 1 shows it with the torque decimals,
    // 12.40, and source 0 with the position decimals, 12.
    s.Pk1On = 12.4f;
    s.Pk2On = 12.4f;
    s.Pk1Off = -1.0f;
    s.Pk2Off = 7.6f;
    s.ModbusAddress = 247;
    s.ModbusBaud = 3;
    s.TriggerSaveToSD = 2;
    s.DefaultDisplay = 5;
    s.SpeedUnit = 1;
    s.PositionUnit = 2;
    return s;
}

// Looks the controls up by object name, as other tests and the form's callers of findChild do, and
// checks the state of a page that no report has filled yet.
TEST(SettingsPage, EveryNamedControlExistsInsideThePage)
{
    Rig r;
    const char* names[] = {"Edit_AdcCalibOffset",
                           "Btn_AdcCalibZero",
                           "AdcActualMeasure",
                           "Edit_AdcCoef",
                           "ComboBox_AdcUnits",
                           "ComboBox_AdcDecp",
                           "Edit_AdcOffset",
                           "Label_AdcUnitName",
                           "Btn_AdcOffsetZero",
                           "ComboBox_AdcFilterLength",
                           "Btn_AdcSet",
                           "Cb_EncInputMode",
                           "Edit_CountsPerRevol",
                           "CheckBox_PosAutoReset",
                           "EncActualMeasure",
                           "Btn_EncSetZero",
                           "Edit_EncOffset",
                           "Edit_EncCoef",
                           "ComboBox_SpeedUnit",
                           "ComboBox_EncDecp",
                           "ComboBox_PosUnit",
                           "Btn_EncSet",
                           "ComboBox_TriggerSrc",
                           "ComboBox_TriggerPeriod",
                           "Edit_TriggerStart",
                           "Edit_TriggerStop",
                           "CheckBox_TriggerSaveToSD",
                           "Btn_TriggerSet",
                           "ComboBox_Pk1Source",
                           "Edit_Pk1On",
                           "Edit_Pk1Off",
                           "Btn_PK1Set",
                           "ComboBox_Pk2Source",
                           "Edit_Pk2On",
                           "Edit_Pk2Off",
                           "Btn_PK2Set",
                           "ComboBox_DefDisplay",
                           "ComboBox_ModbusAddr",
                           "ComboBox_ModbusBaud",
                           "Btn_GlobalSet",
                           "Bt_ReadFromDevice",
                           "Bt_SetDefault"};
    QWidget* page = r.form->TabSheet_InSettings;
    // The area of the page the controls have to fit in, in page coordinates. A control that sticks
    // out by one pixel on either side fails the check.
    const QRect area(0, 0, 649, 510);
    for (const char* name : names) {
        auto* w = page->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        // A control may sit inside a group box, where its own position is relative to that box.
        // mapTo() converts it to the page's coordinates; it needs the page to be an ancestor,
        // which the search below the page guarantees.
        const QRect onPage(w->mapTo(page, QPoint(0, 0)), w->size());
        EXPECT_TRUE(area.contains(onPage)) << name;
        // Read-only edits are left out, since the starting text of 0 is a rule for the fields a
        // user types into.
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->isReadOnly()) {
            EXPECT_EQ(e->text(), QStringLiteral("0")) << name;
        }
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            EXPECT_EQ(c->currentIndex(), 0) << name;
            EXPECT_FALSE(c->isEditable()) << name;
        }
    }
    // The list holds the addresses 1 to 247, so an address is its index plus one: index 246 reads
    // 247.
    EXPECT_EQ(r.form->ComboBox_ModbusAddr->count(), 247);
    EXPECT_EQ(r.form->ComboBox_ModbusAddr->itemText(246), QStringLiteral("247"));
    EXPECT_EQ(r.form->ComboBox_AdcFilterLength->itemText(18), QStringLiteral("5000 ms"));
    EXPECT_EQ(r.form->ComboBox_SpeedUnit->itemText(2), QStringLiteral(" /hour"));
    EXPECT_EQ(r.form->Label_AdcUnitName->text(), QStringLiteral("[Nm]"));
}

// Follows one settings report through the page: the numbers into edits, the codes into lists and
// boxes, the firmware version into the connection line. The filter length is not part of this
// report, which is why the form answers with a request for it.
TEST(SettingsPage, ReportFillsPageAndRequestsFilterLength)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    const core::DeviceSettings s = sampleSettings();
    // The version travels as a whole number of hundredths: 105 is shown as 1.05.
    r.deliver(core::encodeSettingsReport(s, 105));

    TForm1& f = *r.form;
    EXPECT_EQ(f.EditConnection->text(), QStringLiteral("Connected to TQ-RX4 ver.: 1.05"));
    EXPECT_FLOAT_EQ(f.FirmwareVersion, 1.05f);
    EXPECT_EQ(f.DeviceSettings.TriggerStart, s.TriggerStart);
    // The expected texts follow each field's own format. The trigger start is first cut to six
    // significant digits, so 1234.5678 becomes 1234.57 and is shown as 1234.5700. The offset of
    // the calibration has three decimals where the torque has two, which turns 0.0125 into 0.013.
    const struct {
        QLineEdit* edit;
        const char* text;
    } edits[] = {
        {f.Edit_AdcOffset, "1.50"},
        {f.Edit_AdcCoef, "2.13"},
        {f.Edit_AdcCalibOffset, "0.013"},
        {f.Edit_EncOffset, "-3.0000"},
        {f.Edit_EncCoef, "0.360000"},
        {f.Edit_TriggerStart, "1234.5700"},
        {f.Edit_TriggerStop, "0.0000"},
        {f.Edit_Pk1On, "12.40"}, // torque decimals
        {f.Edit_Pk1Off, "-1.00"},
        {f.Edit_Pk2On, "12"}, // position decimals
        {f.Edit_Pk2Off, "8"},
        {f.Edit_CountsPerRevol, "-5"},
    };
    for (const auto& e : edits)
        EXPECT_EQ(e.edit->text(), QString::fromLatin1(e.text))
            << e.edit->objectName().toStdString();
    // Codes map straight to list indexes except for the Modbus address, which starts at 1: address
    // 247 is index 246.
    const struct {
        QComboBox* list;
        int index;
    } lists[] = {
        {f.ComboBox_AdcDecp, 2},      {f.ComboBox_AdcUnits, 1},   {f.ComboBox_EncDecp, 0},
        {f.Cb_EncInputMode, 1},       {f.ComboBox_TriggerSrc, 4}, {f.ComboBox_TriggerPeriod, 14},
        {f.ComboBox_Pk1Source, 1},    {f.ComboBox_Pk2Source, 0},  {f.ComboBox_DefDisplay, 5},
        {f.ComboBox_ModbusAddr, 246}, {f.ComboBox_ModbusBaud, 3}, {f.ComboBox_SpeedUnit, 1},
        {f.ComboBox_PosUnit, 2},
    };
    for (const auto& l : lists)
        EXPECT_EQ(l.list->currentIndex(), l.index) << l.list->objectName().toStdString();
    EXPECT_TRUE(f.CheckBox_TriggerSaveToSD->isChecked());
    EXPECT_TRUE(f.CheckBox_PosAutoReset->isChecked());
    // Setting the unit from a report does not rename the unit captions.
    EXPECT_EQ(f.Label_AdcUnitName->text(), QStringLiteral("[Nm]"));
    ASSERT_NE(f.SpeedPanel_Name, nullptr);
    // The blank belongs to the text of the list item and is carried into the caption untrimmed.
    EXPECT_EQ(f.SpeedPanel_Name->text(), QStringLiteral("Speed [ /min]"));
    ASSERT_NE(f.PositionPanel_Name, nullptr);
    EXPECT_EQ(f.PositionPanel_Name->text(), QStringLiteral("Position [deg]"));
    EXPECT_EQ(r.meter.messages.size(), 1u);
    EXPECT_EQ(r.last(1), Bytes{core::FilterLengthRequest});

    r.deliver(core::encodeSettingsReport(s, 105));
    EXPECT_EQ(r.meter.messages.size(), 2u) << "one filter length request per report";

    const auto report = core::encodeSettingsReport(s, 105);
    // One byte less than a whole report. It must be dropped before anything is taken from it, and
    // so it brings no filter length request either.
    r.deliver(report.data(), report.size() - 1);
    EXPECT_EQ(r.meter.messages.size(), 2u) << "a short report is ignored";
}

// Two reactions to a code without a list item are checked: most of the lists here go blank, while
// the two unit lists keep their selection. A good report comes first, so that a kept selection
// differs from the starting index 0.
TEST(SettingsPage, ValuesBeyondTheListsLeaveThemBlankOrUnchanged)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    core::DeviceSettings s = sampleSettings();
    r.deliver(core::encodeSettingsReport(s, 105));
    // Address 0 gives index 0 - 1 = -1, which is also the index of a list with nothing selected.
    s.ModbusAddress = 0;
    s.ModbusBaud = 9;
    s.DefaultDisplay = 6;
    s.EncInputMode = 3;
    s.SpeedUnit = 10; // codes 8-15 too are no unit of the list
    s.PositionUnit = 3;
    r.deliver(core::encodeSettingsReport(s, 0xFF));

    TForm1& f = *r.form;
    EXPECT_EQ(f.EditConnection->text(), QStringLiteral("Connected to TQ-RX4 ver.: 2.55"));
    for (QComboBox* c :
         {f.ComboBox_ModbusAddr, f.ComboBox_ModbusBaud, f.ComboBox_DefDisplay, f.Cb_EncInputMode})
        EXPECT_EQ(c->currentIndex(), -1) << c->objectName().toStdString();
    EXPECT_EQ(f.ComboBox_SpeedUnit->currentIndex(), 1) << "unit nibble 10 keeps the selection";
    EXPECT_EQ(f.ComboBox_PosUnit->currentIndex(), 2);
    // The code is stored as the meter sent it, although no list item stands for it. The caption
    // has no unit to name and shows empty brackets.
    EXPECT_EQ(f.DeviceSettings.SpeedUnit, 10);
    ASSERT_NE(f.SpeedPanel_Name, nullptr);
    EXPECT_EQ(f.SpeedPanel_Name->text(), QStringLiteral("Speed []"));

    r.meter.messages.clear();
    f.Btn_GlobalSetClick();
    // What a save makes of blank lists: the address is the index plus one, -1 + 1 = 0, and the
    // other two send -1 as a byte, 255.
    EXPECT_EQ(r.last(4), (Bytes{134, 0, 255, 255}));
}

// A filter length in samples is matched exactly against the list's lengths. One that is not there,
// such as 3 or 1000, selects the first item, while the settings keep the number the meter sent.
TEST(SettingsPage, FilterLengthReportSelectsItem)
{
    Rig r;
    const struct {
        int32_t samples;
        int index;
    } cases[] = {{100, 8}, {2, 1}, {500, 18}, {3, 0}, {1000, 0}, {0, 0}};
    for (const auto& c : cases) {
        // Starts from an index that no case expects, so that a result of 0 comes from the report
        // and not from the state before it.
        r.form->ComboBox_AdcFilterLength->setCurrentIndex(5);
        r.deliver(core::encodeFilterLengthReport(c.samples));
        EXPECT_EQ(r.form->ComboBox_AdcFilterLength->currentIndex(), c.index) << c.samples;
        EXPECT_EQ(r.form->DeviceSettings.AdcFilterLength, c.samples);
    }
}

// Each group's save reads its own edits and lists, sends one message and rewrites the edits in
// their normal format. The expected bytes come from the same codec, fed with the typed numbers, so
// this checks which control lands in which field.
TEST(SettingsPage, SavesReadTheirGroupsIntoMessages)
{
    LocaleScope locale(QLocale(QLocale::German));
    Rig r;
    TForm1& f = *r.form;

    f.Edit_AdcOffset->setText(QStringLiteral("-2"));
    // Under a German locale a point is taken as the decimal sign just as the comma is. After the
    // save the text is rewritten with the locale's own sign, as 1,50.
    f.Edit_AdcCoef->setText(QStringLiteral("1.5"));
    f.Edit_AdcCalibOffset->setText(QStringLiteral("0,25"));
    f.ComboBox_AdcDecp->setCurrentIndex(2);
    f.ComboBox_AdcUnits->setCurrentIndex(1);
    f.ComboBox_AdcFilterLength->setCurrentIndex(18);
    f.Btn_AdcSet->click();
    EXPECT_EQ(f.Edit_AdcCoef->text(), QStringLiteral("1,50"));
    EXPECT_EQ(f.Edit_AdcOffset->text(), QStringLiteral("-2,00"));
    EXPECT_EQ(f.Edit_AdcCalibOffset->text(), QStringLiteral("0,250"));
    EXPECT_EQ(f.DeviceSettings.AdcDecimalPoint, 2);
    core::AdcConfigValues adc{-2.0f, 1.5f, 0.25f, 2, 1, 18};
    const auto adcMsg = core::buildAdcConfig(adc);
    // Cut to the message's own 63 bytes, because the stored message is followed by the padding of
    // the report.
    EXPECT_EQ(r.last(63), Bytes(adcMsg.begin(), adcMsg.end()));
    // The list index is translated before it is sent: item 18 goes out as 500 samples, a 32-bit
    // number at byte 15. The copy that last() returns lives until the whole expression is done, so
    // the pointer into it is still good.
    EXPECT_EQ(core::ReadInt32Le(&r.last(63)[15]), 500);

    f.Edit_EncOffset->setText(QStringLiteral("0.5"));
    f.Edit_EncCoef->setText(QStringLiteral("3"));
    f.Edit_CountsPerRevol->setText(QStringLiteral("4096"));
    f.ComboBox_EncDecp->setCurrentIndex(3);
    f.ComboBox_SpeedUnit->setCurrentIndex(2);
    f.CheckBox_PosAutoReset->setChecked(true);
    f.ComboBox_PosUnit->setCurrentIndex(1);
    f.Cb_EncInputMode->setCurrentIndex(1);
    f.Btn_EncSet->click();
    EXPECT_EQ(f.Edit_EncOffset->text(), QStringLiteral("0,5000"));
    EXPECT_EQ(f.Edit_EncCoef->text(), QStringLiteral("3,000000"));
    EXPECT_EQ(f.Edit_CountsPerRevol->text(), QStringLiteral("4096"));
    EXPECT_EQ(f.DeviceSettings.EncDecimalPoint, 3);
    // Unlike the decimals above, this is not taken at the click. The meter may not have accepted
    // the message yet, and the captions would name a unit it does not use.
    EXPECT_EQ(f.DeviceSettings.SpeedUnit, 0) << "the speed unit waits for the confirmation";
    const auto encMsg = core::buildEncoderConfig({0.5f, 3.0f, 4096, 3, 2, true, 1, 1});
    EXPECT_EQ(r.last(18), Bytes(encMsg.begin(), encMsg.end()));

    f.Edit_TriggerStart->setText(QStringLiteral("10"));
    f.Edit_TriggerStop->setText(QStringLiteral("-1,5"));
    f.ComboBox_TriggerPeriod->setCurrentIndex(7);
    f.ComboBox_TriggerSrc->setCurrentIndex(3);
    f.CheckBox_TriggerSaveToSD->setChecked(true);
    f.Btn_TriggerSet->click();
    const auto trigMsg = core::buildTriggerConfig({10.0f, -1.5f, 7, 3, true});
    EXPECT_EQ(r.last(13), Bytes(trigMsg.begin(), trigMsg.end()));

    f.ComboBox_ModbusAddr->setCurrentIndex(0);
    f.ComboBox_ModbusBaud->setCurrentIndex(2);
    f.ComboBox_DefDisplay->setCurrentIndex(4);
    f.Btn_GlobalSet->click();
    // The command code, then address index 0 sent as address 1, and the other two indexes as they
    // are.
    EXPECT_EQ(r.last(4), (Bytes{134, 1, 2, 4}));
}

// Values with more digits than their edits show: a save of an untouched edit
// must not round the meter's value to the shown text.
core::DeviceSettings finelyTunedSettings()
{
    // Each number has more digits than its format keeps. With 1 torque decimal the coefficient
    // 1.23456 shows as 1.2, and with 0 position decimals Pk2On, 0.4, rounds to 0; sending the
    // shown text would change the meter.
    core::DeviceSettings s = sampleSettings();
    s.AdcOffset = -0.04f;
    s.AdcCoef = 1.23456f;
    s.AdcCalibOffset = 0.0012345f;
    s.AdcDecimalPoint = 1;
    s.EncOffset = 0.00012345f;
    s.EncCoef = 1.23456789f;
    s.EncDecimalPoint = 0;
    s.TriggerStart = 1234567.8f;
    s.TriggerStop = -0.00012345f;
    s.Pk1Source = 1; // torque decimals: 1
    s.Pk1On = 12.3456f;
    s.Pk1Off = -0.04f;
    s.Pk2Source = 0; // position decimals: 0
    s.Pk2On = 0.4f;
    s.Pk2Off = 1234.5678f;
    return s;
}

// An edit the user has not touched stands for the stored value, not for its text. Each case loads
// a report, types into at most one field, saves, and expects the report's values back bit for bit
// with only the typed one replaced.
TEST(SettingsPage, UntouchedEditsWriteTheMetersOwnValues)
{
    LocaleScope locale(QLocale(QLocale::German));
    const core::DeviceSettings tuned = finelyTunedSettings();
    core::DeviceSettings coarse = tuned; // 0 decimals: the coefficient shows as "0"
    coarse.AdcDecimalPoint = 0;
    coarse.AdcCoef = 0.4f;

    // Members of the form are named by pointers to members because each case builds a form of its
    // own, after this table. The edit, the typed text, the settings field and its value belong
    // together: all are given or none.
    const struct {
        const char* name;
        const core::DeviceSettings* settings;
        QPushButton* TForm1::*save;
        Bytes (*message)(const core::DeviceSettings&);
        QLineEdit* TForm1::*edited; // null: nothing typed
        const char* typed;
        float core::DeviceSettings::*field; // where the typed number lands
        float typedValue;
    } cases[] = {
        {"adc 1 decimal", &tuned, &TForm1::Btn_AdcSet, adcMessage, nullptr, "", nullptr, 0},
        {"adc 0 decimals", &coarse, &TForm1::Btn_AdcSet, adcMessage, nullptr, "", nullptr, 0},
        {"adc coef typed", &tuned, &TForm1::Btn_AdcSet, adcMessage, &TForm1::Edit_AdcCoef, "1,25",
         &core::DeviceSettings::AdcCoef, 1.25f},
        {"adc zero offset typed", &coarse, &TForm1::Btn_AdcSet, adcMessage,
         &TForm1::Edit_AdcCalibOffset, "0.0125", &core::DeviceSettings::AdcCalibOffset, 0.0125f},
        {"encoder", &tuned, &TForm1::Btn_EncSet, encMessage, nullptr, "", nullptr, 0},
        {"encoder offset typed", &tuned, &TForm1::Btn_EncSet, encMessage, &TForm1::Edit_EncOffset,
         "-7", &core::DeviceSettings::EncOffset, -7.0f},
        {"trigger", &tuned, &TForm1::Btn_TriggerSet, trigMessage, nullptr, "", nullptr, 0},
        {"trigger start typed", &tuned, &TForm1::Btn_TriggerSet, trigMessage,
         &TForm1::Edit_TriggerStart, "2000000,5", &core::DeviceSettings::TriggerStart, 2000000.5f},
        {"pk1", &tuned, &TForm1::Btn_PK1Set, pk1Message, nullptr, "", nullptr, 0},
        {"pk2", &tuned, &TForm1::Btn_PK2Set, pk2Message, nullptr, "", nullptr, 0},
        {"pk2 off typed", &tuned, &TForm1::Btn_PK2Set, pk2Message, &TForm1::Edit_Pk2Off, "1234",
         &core::DeviceSettings::Pk2Off, 1234.0f},
        {"global", &tuned, &TForm1::Btn_GlobalSet, testing_support::globalMessage, nullptr, "",
         nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        TForm1& f = *r.form;
        r.deliver(core::encodeSettingsReport(*c.settings, 105));
        core::DeviceSettings expected = *c.settings;
        // Only the typed field changes in the expected settings. A neighbour that was rounded to
        // its text on the way would show up as a difference in the message.
        if (c.edited) {
            (f.*c.edited)->setText(QString::fromLatin1(c.typed));
            expected.*c.field = c.typedValue;
        }
        std::vector<QString> shown;
        // findChildren() lists the edits in the same order before and after the save, as none is
        // added or removed between, so the texts can be compared by position.
        for (QLineEdit* e : f.TabSheet_InSettings->findChildren<QLineEdit*>())
            shown.push_back(e->text());
        r.meter.messages.clear();
        (f.*c.save)->click();
        ASSERT_EQ(r.meter.messages.size(), 1u);
        // Comparing whole messages also covers the fields that have no text of their own, such as
        // list codes.
        const Bytes want = c.message(expected);
        EXPECT_EQ(r.last(want.size()), want);
        // The trigger levels are shown with more digits after a save than after a report.
        if (!c.edited && c.save != &TForm1::Btn_TriggerSet) {
            std::size_t i = 0;
            for (QLineEdit* e : f.TabSheet_InSettings->findChildren<QLineEdit*>())
                EXPECT_EQ(e->text(), shown[i++]) << "the edits show what they showed";
        }
    }

    Rig r;
    TForm1& f = *r.form;
    r.deliver(core::encodeSettingsReport(tuned, 105));
    // A report shows the trigger levels with six significant digits, so a large one turns into an
    // exponent. Reading this text back would give 1234570 and lose the last digits.
    EXPECT_EQ(f.Edit_TriggerStart->text(), QStringLiteral("1,23457E6"));
    f.Btn_TriggerSet->click();
    // The float nearest to 1234567.8 is 1234567.75, so this text is not the binary value printed
    // to four decimals.
    EXPECT_EQ(f.Edit_TriggerStart->text(), QStringLiteral("1234567,8000"));

    // A decimals change re-renders the coefficient; it still stands for the meter's value.
    r.deliver(core::encodeSettingsReport(tuned, 105));
    EXPECT_EQ(f.Edit_AdcCoef->text(), QStringLiteral("1,2"));
    f.ComboBox_AdcDecp->setCurrentIndex(3);
    f.Btn_AdcSet->click();
    EXPECT_EQ(f.Edit_AdcCoef->text(), QStringLiteral("1,235"));
    // The second save is the real check. The first one has rewritten the edit as 1,235 at three
    // decimals, and that new text must still stand for 1.23456 and not be taken for something
    // typed.
    f.Btn_AdcSet->click();
    core::DeviceSettings expected = tuned;
    expected.AdcDecimalPoint = 3;
    EXPECT_EQ(r.last(63), adcMessage(expected));
}

// A threshold is shown with the decimals of the source the meter was last known to use, not of the
// one just picked in the list. The message, in contrast, carries the picked source and the number
// as typed.
TEST(SettingsPage, PkDecimalsFollowTheStoredSourceNotTheList)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    core::DeviceSettings s = sampleSettings();
    s.Pk1Source = 0;
    s.Pk2Source = 1;
    s.EncDecimalPoint = 0;
    s.AdcDecimalPoint = 2;
    r.deliver(core::encodeSettingsReport(s, 105));
    TForm1& f = *r.form;

    f.ComboBox_Pk1Source->setCurrentIndex(1);
    f.Edit_Pk1On->setText(QStringLiteral("12.34"));
    f.Edit_Pk1Off->setText(QStringLiteral("1"));
    f.Btn_PK1Set->click();
    // The stored source 0 gives the position's 0 decimals, so 12.34 is shown as 12. The message
    // checked next still holds 12.34.
    EXPECT_EQ(f.Edit_Pk1On->text(), QStringLiteral("12"));
    const auto pk1 = core::buildPkConfig(core::Pk1Config, {1, 12.34f, 1.0f});
    EXPECT_EQ(r.last(10), Bytes(pk1.begin(), pk1.end()));
    EXPECT_EQ(f.DeviceSettings.Pk1Source, 0);

    f.ComboBox_Pk2Source->setCurrentIndex(0);
    f.Edit_Pk2On->setText(QStringLiteral("12.345"));
    f.Edit_Pk2Off->setText(QStringLiteral("0"));
    f.Btn_PK2Set->click();
    // The other way round: the stored source 1 gives the torque's 2 decimals although the list now
    // says 0.
    EXPECT_EQ(f.Edit_Pk2On->text(), QStringLiteral("12.35"));
    EXPECT_EQ(r.last(2), (Bytes{133, 0}));
}

// The edits of a group are checked in order and the first bad one ends the save: it is coloured,
// one warning is shown and no message goes out. Edits before it have been rewritten already, those
// after it are not looked at.
TEST(SettingsPage, RejectedEditStopsTheSaveWithNothingSent)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;

    // One comma alone is read as a decimal sign even in a locale that writes a point, so this is
    // 2.5 and the field passes.
    f.Edit_TriggerStart->setText(QStringLiteral("2,5"));
    f.Edit_TriggerStop->setText(QString());
    f.Btn_TriggerSet->click();
    EXPECT_TRUE(r.meter.messages.empty());
    EXPECT_EQ(f.Edit_TriggerStart->text(), QStringLiteral("2.5000"))
        << "checked before the bad one";
    EXPECT_EQ(f.Edit_TriggerStop->palette().color(QPalette::Base), kErrorColour);
    EXPECT_NE(f.Edit_TriggerStart->palette().color(QPalette::Base), kErrorColour);
    ASSERT_EQ(r.dialogs.messages.size(), 1u);
    EXPECT_EQ(r.dialogs.messages[0].caption, QStringLiteral("Warning"));
    EXPECT_EQ(r.dialogs.messages[0].text, QStringLiteral("Wrong parameter"));
    EXPECT_EQ(r.dialogs.messages[0].icon, ui::Dialogs::Icon::Warning);

    f.Edit_TriggerStop->setText(QStringLiteral("3"));
    f.Btn_TriggerSet->click();
    EXPECT_EQ(r.meter.messages.size(), 1u);
    EXPECT_NE(f.Edit_TriggerStop->palette().color(QPalette::Base), kErrorColour);

    // The first bad edit stops the group: later edits keep the text as typed.
    r.meter.messages.clear();
    f.ComboBox_AdcDecp->setCurrentIndex(4);
    // A comma and a point together are refused, although this locale would group the thousands
    // that way.
    f.Edit_AdcOffset->setText(QStringLiteral("1,234.5"));
    f.Edit_AdcCoef->setText(QStringLiteral("7.1"));
    f.Btn_AdcSet->click();
    EXPECT_EQ(f.Edit_AdcCoef->text(), QStringLiteral("7.1"));
    // No report has been delivered to this rig, so the decimals still have their starting value of
    // 0; the 4 picked in the list must not get through.
    EXPECT_EQ(f.DeviceSettings.AdcDecimalPoint, 0) << "not taken from a rejected save";

    // Not a whole number, one more than a 32-bit signed integer holds, empty, below the least
    // count of 1, zero, and last a good one. The good one has to stay last: the messages are not
    // cleared in the loop, so a row after it would look accepted.
    const struct {
        const char* text;
        bool accepted;
    } counts[] = {{"12.0", false}, {"2147483648", false}, {"", false},
                  {"-5", false},   {"0", false},          {"4096", true}};
    // The other fields of the group get valid numbers, so the count alone decides whether the save
    // goes through.
    f.Edit_EncOffset->setText(QStringLiteral("0"));
    f.Edit_EncCoef->setText(QStringLiteral("1"));
    for (const auto& c : counts) {
        f.Edit_CountsPerRevol->setText(QString::fromLatin1(c.text));
        f.Btn_EncSet->click();
        EXPECT_EQ(!r.meter.messages.empty(), c.accepted) << c.text;
        EXPECT_EQ(f.Edit_CountsPerRevol->palette().color(QPalette::Base) == kErrorColour,
                  !c.accepted)
            << c.text;
    }
    // The count follows the code and two 4-byte floats: 1 + 4 + 4 = byte 9.
    EXPECT_EQ(core::ReadInt32Le(&r.last(18)[9]), 4096);
}

// A number the meter cannot use or the display cannot show whole is refused
// as an unreadable one is, the box saying which field and what it may hold.
// What the meter itself sent, left untouched, still goes back as it is.
TEST(SettingsPage, TypedValueBeyondItsRangeIsRefusedWithTheRange)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    const struct {
        QLineEdit* edit;
        QPushButton* save;
        const char* typed;
        const char* why;
    } cases[] = {
        {f.Edit_AdcCoef, f.Btn_AdcSet, "1000000000",
         "Torque coefficient must be from -1,000,000 to 1,000,000."},
        {f.Edit_CountsPerRevol, f.Btn_EncSet, "0",
         "Counts per revolution must be from 1 to 32,345,678."},
        {f.Edit_TriggerStop, f.Btn_TriggerSet, "-40000000",
         "Trig. stop level must be from -32,345,678 to 32,345,678."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Both records are cleared for each row, so the single warning and the missing message
        // belong to this row's save.
        r.meter.messages.clear();
        r.dialogs.clear();
        c.edit->setText(QString::fromLatin1(c.typed));
        c.save->click();
        EXPECT_TRUE(r.meter.messages.empty());
        // The refused text stays as typed for the user to correct; it is not reformatted or
        // replaced by the old value.
        EXPECT_EQ(c.edit->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(c.edit->palette().color(QPalette::Base), kErrorColour);
        ASSERT_EQ(r.dialogs.messages.size(), 1u);
        EXPECT_EQ(r.dialogs.messages[0].caption, QStringLiteral("Warning"));
        EXPECT_EQ(r.dialogs.messages[0].text,
                  QStringLiteral("Wrong parameter\n") + QString::fromLatin1(c.why));
    }

    // The meter's own values beyond the ranges, untouched: written back.
    core::DeviceSettings meter = sampleSettings();
    meter.CountsPerRevol = 0;
    meter.AdcCoef = 1e9f;
    // The report also overwrites the refused texts the loop left in the edits. From here on they
    // stand for the meter's values, which are exempt from the range check while nobody types into
    // them: 1e9 was refused above as typed text and goes out now.
    r.deliver(core::encodeSettingsReport(meter, 105));
    r.meter.messages.clear();
    f.Btn_AdcSet->click();
    f.Btn_EncSet->click();
    ASSERT_EQ(r.meter.messages.size(), 2u);
    // Byte 5 is where the coefficient starts, after the code and the 4 bytes of the offset.
    EXPECT_EQ(core::ReadFloat32Le(&r.meter.messages[0][5]), 1e9f);
    EXPECT_EQ(core::ReadInt32Le(&r.meter.messages[1][9]), 0);
}

// Builds the form without a controller, so there is no device to send to. The save still checks
// and reformats the edits and takes the chosen decimals, and the missing device brings up no box.
TEST(SettingsPage, SaveWithoutDeviceStillTakesTheDecimals)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    FakeDialogs dialogs;
    QTemporaryDir dir;
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 f(ctx);
    f.ComboBox_AdcDecp->setCurrentIndex(3);
    f.Edit_AdcCoef->setText(QStringLiteral("2"));
    f.Btn_AdcSet->click();
    EXPECT_EQ(f.DeviceSettings.AdcDecimalPoint, 3);
    EXPECT_EQ(f.Edit_AdcCoef->text(), QStringLiteral("2.000"));
    EXPECT_TRUE(dialogs.messages.empty());
}

// A confirmation carries the code of the message it answers: 134 is both the first byte of a
// global save and its confirmation. It sets the status line and in most cases opens a notice.
TEST(SettingsPage, ConfirmationsShowStatusAndBoxes)
{
    Rig r;
    // The texts must match to the letter, the two blanks in the Pk1 texts included.
    const struct {
        uint8_t code;
        const char* status;
        const char* box; // null: none
    } cases[] = {
        {129, "0-10V input config saved", "0-10V input set"},
        {130, "Encoder config saved", "Encoder config set"},
        {131, "Trigger config saved", "Trigger config set"},
        {132, "Pk1  config saved", "Pk1  config set"},
        {133, "Pk2 config saved", "Pk2 config set"},
        {134, "Global config saved", "Global config set"},
        {135, "Torque input calibrated", "Torque input calibrated"},
        {136, "Counter reset", nullptr},
    };
    for (const auto& c : cases) {
        r.dialogs.clear();
        r.confirm(c.code);
        EXPECT_EQ(r.form->Label_status->text(), QString::fromLatin1(c.status)) << int(c.code);
        if (!c.box) {
            EXPECT_TRUE(r.dialogs.messages.empty()) << int(c.code);
            continue;
        }
        ASSERT_EQ(r.dialogs.messages.size(), 1u) << int(c.code);
        EXPECT_EQ(r.dialogs.messages[0].text, QString::fromLatin1(c.box));
        EXPECT_EQ(r.dialogs.messages[0].caption, QStringLiteral("Confirmation"));
        EXPECT_EQ(r.dialogs.messages[0].icon, ui::Dialogs::Icon::Information);
        EXPECT_FALSE(r.dialogs.messages[0].okCancel);
    }
    // Handling a confirmation sends nothing by itself; in particular it does not read the settings
    // back.
    EXPECT_TRUE(r.meter.messages.empty());
}

// The unit is read from the list when the notice has been closed, not when the confirmation
// arrives. A change made while the box is open therefore counts: the list goes from 1 to 2 and 2
// is stored.
TEST(SettingsPage, EncoderConfirmationTakesSpeedUnitAfterTheBox)
{
    Rig r;
    TForm1& f = *r.form;
    f.ComboBox_SpeedUnit->setCurrentIndex(1);
    // The user changes the list while the box is open.
    r.dialogs.onMessage = [&](const FakeDialogs::Message&) {
        f.ComboBox_SpeedUnit->setCurrentIndex(2);
        EXPECT_EQ(f.DeviceSettings.SpeedUnit, 0);
    };
    r.confirm(core::EncoderConfig);
    EXPECT_EQ(f.DeviceSettings.SpeedUnit, 2);
    // The hook has to go before the next confirmation. That one opens a box too, and the hook
    // would move the list again and check for a unit of 0 that is no longer there.
    r.dialogs.onMessage = nullptr;

    f.ComboBox_SpeedUnit->setCurrentIndex(0);
    r.confirm(core::TriggerConfig);
    EXPECT_EQ(f.DeviceSettings.SpeedUnit, 2) << "other confirmations change nothing";
}

// A box open on the screen does not hold the report handler: the next
// confirmation is taken at once (its status line shown), its box follows
// when the first is closed, and the speed unit is taken when its own box is.
TEST(SettingsPage, ConfirmationBoxesOpenOneAfterAnotherWithoutHoldingTheReports)
{
    Rig r;
    TForm1& f = *r.form;
    r.dialogs.keepNoticesOpen = true;
    f.ComboBox_SpeedUnit->setCurrentIndex(1);
    r.confirm(core::AdcConfig);
    r.confirm(core::EncoderConfig);
    // A confirmation without a notice: it replaces the status line at once, even though two boxes
    // are still waiting to be closed.
    r.confirm(core::CounterReset);
    EXPECT_EQ(f.Label_status->text(), QStringLiteral("Counter reset"));
    ASSERT_EQ(r.dialogs.texts(), QStringList{"0-10V input set"});
    EXPECT_EQ(f.DeviceSettings.SpeedUnit, 0);

    r.dialogs.closeNotice();
    EXPECT_EQ(r.dialogs.texts(), (QStringList{"0-10V input set", "Encoder config set"}));
    // Changed while the encoder's own box is the open one, so this is the last moment at which the
    // list can still decide the unit.
    f.ComboBox_SpeedUnit->setCurrentIndex(2);
    EXPECT_EQ(f.DeviceSettings.SpeedUnit, 0) << "its box is still open";
    r.dialogs.closeNotice();
    EXPECT_EQ(f.DeviceSettings.SpeedUnit, 2);
    EXPECT_TRUE(r.dialogs.openNotices.empty());
    EXPECT_EQ(r.dialogs.messages.size(), 2u);
}

// Each of these buttons sends a bare command code without reading any edit. Two pairs share a
// code: the counter and the torque zero can be reached from buttons in two places.
TEST(SettingsPage, OneByteCommands)
{
    Rig r;
    TForm1& f = *r.form;
    const struct {
        QPushButton* button;
        uint8_t code;
    } cases[] = {
        {f.Bt_ReadFromDevice, core::SettingsRequest}, {f.Btn_AdcCalibZero, core::AdcCalibrateZero},
        {f.Btn_EncSetZero, core::CounterReset},       {f.Btn_AdcOffsetZero, core::Tare},
        {f.Button_ResetCnt, core::CounterReset},      {f.Button_ResetMinMax, core::ResetMinMax},
        {f.Button_TorqueSetZero, core::Tare},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.button, nullptr);
        r.meter.messages.clear();
        c.button->click();
        ASSERT_EQ(r.meter.messages.size(), 1u) << c.button->objectName().toStdString();
        EXPECT_EQ(r.meter.messages[0][0], c.code);
        EXPECT_EQ(r.meter.messages[0][1], 0) << "one byte, then padding";
    }

    r.meter.messages.clear();
    // The first answer, false, is the user pressing Cancel in the question.
    r.dialogs.messageAnswers = {false, true};
    f.Bt_SetDefault->click();
    EXPECT_TRUE(r.meter.messages.empty()) << "Cancel sends nothing";
    ASSERT_EQ(r.dialogs.messages.size(), 1u);
    EXPECT_EQ(r.dialogs.messages[0].text, QStringLiteral("Restore factory settings?"));
    EXPECT_EQ(r.dialogs.messages[0].caption, QStringLiteral("Settings"));
    EXPECT_EQ(r.dialogs.messages[0].icon, ui::Dialogs::Icon::Question);
    EXPECT_TRUE(r.dialogs.messages[0].okCancel);
}

// The page must not keep the values the reset replaced: a later Save of any
// group would write them back. Once the user agrees, the meter is reset and
// then asked once for its settings, whose report fills the page.
TEST(SettingsPage, FactorySettingsAreReadBackOntoThePage)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    r.deliver(core::encodeSettingsReport(sampleSettings(), 105));
    r.meter.messages.clear();
    f.Bt_SetDefault->click();
    std::vector<uint8_t> codes;
    for (const Bytes& m : r.meter.messages)
        codes.push_back(m[0]);
    // The order is the point: asked before the reset, the meter would report the very values the
    // reset is about to replace.
    EXPECT_EQ(codes, (std::vector<uint8_t>{core::FactoryReset, core::SettingsRequest}));

    // Differs from the sample settings in both fields checked below, 2.13 and -5 before, so an
    // edit left unfilled would be noticed.
    core::DeviceSettings factory;
    factory.AdcCoef = 1.0f;
    factory.ModbusAddress = 1;
    r.deliver(core::encodeSettingsReport(factory, 105));
    EXPECT_EQ(f.Edit_AdcCoef->text(), QStringLiteral("1"));
    EXPECT_EQ(f.Edit_CountsPerRevol->text(), QStringLiteral("0"));
}

// The unit captions change when the user picks a unit, and not when a report moves the list. The
// torque panel's caption follows the same rule as the label on the page.
TEST(SettingsPage, UnitCaptionsFollowOnlyTheUsersChoice)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    f.ComboBox_AdcUnits->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // test emits it to play that choice.
    emit f.ComboBox_AdcUnits->activated(1);
    EXPECT_EQ(f.Label_AdcUnitName->text(), QStringLiteral("[Ncm]"));
    ASSERT_NE(f.TorquePanel_Name, nullptr);
    EXPECT_EQ(f.TorquePanel_Name->text(), QStringLiteral("Torque [Ncm]"));

    f.ComboBox_AdcFilterLength->setCurrentIndex(3);
    // The same signal from another list of the group must leave the unit captions alone.
    emit f.ComboBox_AdcFilterLength->activated(3);
    EXPECT_EQ(f.Label_AdcUnitName->text(), QStringLiteral("[Ncm]"));

    core::DeviceSettings s = sampleSettings();
    s.TorqueUnit = 0;
    r.deliver(core::encodeSettingsReport(s, 105));
    EXPECT_EQ(f.ComboBox_AdcUnits->currentIndex(), 0);
    EXPECT_EQ(f.Label_AdcUnitName->text(), QStringLiteral("[Ncm]"));
    ASSERT_NE(f.TorquePanel_Name, nullptr);
    EXPECT_EQ(f.TorquePanel_Name->text(), QStringLiteral("Torque [Ncm]"));
    // That one message is the filter length request the report set off; picking a unit added none.
    EXPECT_EQ(r.meter.messages.size(), 1u) << "the unit reaches the device only with a save";
}

// The meter side of a settings file round: the meter applies what it gets
// and answers a settings request with its settings and filter length.
void meterAnswers(Rig& r, core::DeviceSettings& meter)
{
    // Applied in the order sent, so a request that follows a write is answered with the written
    // values. The loop has to be over before anything is delivered, since a report makes the form
    // send and the list would grow under it.
    for (const Bytes& m : r.meter.messages) {
        int32_t samples = meter.AdcFilterLength;
        core::applySettingsWrite(m.data(), m.size(), meter, samples);
    }
    // Worked out before the list is cleared. Only a request that was sent last counts, as no write
    // can then follow the answer.
    const bool asked =
        !r.meter.messages.empty() && r.meter.messages.back()[0] == core::SettingsRequest;
    r.meter.messages.clear();
    if (asked) {
        r.deliver(core::encodeSettingsReport(meter, 105));
        // The filter length comes second because it completes a read: the page takes settings
        // report and filter length, in this order, as one answer.
        r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
        r.meter.messages.clear(); // the filter length request it answered
    }
}

// The settings page's "Save to file" and "Compare with file" buttons.
std::pair<QPushButton*, QPushButton*> settingsFileButtons(TForm1& f)
{
    return {
        f.TabSheet_InSettings->findChild<QPushButton*>(QStringLiteral("Bt_SaveSettingsFile")),
        f.TabSheet_InSettings->findChild<QPushButton*>(QStringLiteral("Bt_CompareSettingsFile"))};
}

// A whole round with one file: save the meter's settings, compare them, alter the file, write the
// difference and read it back. The local settings object plays the meter's memory, and
// meterAnswers() keeps it up to date with what the page sends.
TEST(SettingsFileOnPage, SaveCompareChangeWriteAndReadBack)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    auto [save, compare] = settingsFileButtons(f);
    ASSERT_TRUE(save && compare);
    EXPECT_EQ(save->text(), QStringLiteral("Save to file\u2026"));
    const QString path = r.dir.filePath(QStringLiteral("meter-a.ini"));

    // Nothing read yet: nothing to save.
    r.dialogs.saveAnswers = {path};
    save->click();
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_EQ(r.dialogs.messages.size(), 1u);
    r.dialogs.clear();
    r.dialogs.saveAnswers.clear();

    core::DeviceSettings meter = finelyTunedSettings();
    // Given in samples of 10 ms each, which is why the file notes 500 ms beside the 50.
    meter.AdcFilterLength = 50;
    r.deliver(core::encodeSettingsReport(meter, 105));
    r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
    r.meter.messages.clear();

    // A folder that does not exist: the failure is told, no file appears.
    const QString nowhere = r.dir.filePath(QStringLiteral("missing/meter-a.ini"));
    r.dialogs.saveAnswers = {nowhere};
    save->click();
    // Saving asks the meter first, so the attempt to write the file, and with it the error, comes
    // only when the answer is in.
    meterAnswers(r, meter);
    ASSERT_EQ(r.dialogs.messages.size(), 1u);
    EXPECT_EQ(r.dialogs.messages[0].icon, ui::Dialogs::Icon::Error);
    EXPECT_TRUE(
        r.dialogs.messages[0].text.contains(QStringLiteral("Cannot write the settings file")));
    EXPECT_FALSE(QFile::exists(nowhere));
    r.dialogs.clear();

    r.dialogs.saveAnswers = {r.dir.filePath(QStringLiteral("meter-a"))}; // the extension is added
    save->click();
    meterAnswers(r, meter);
    EXPECT_TRUE(r.dialogs.messages.empty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    EXPECT_TRUE(text.contains("AdcFilterLength=50 ; 500 ms"));

    auto openView = [&] {
        r.dialogs.openAnswers = {path};
        compare->click();
        // A closed comparison goes away through a deferred delete, which no event loop carries out
        // here. Doing it by hand makes sure the search below finds the new window and not the old
        // one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        meterAnswers(r, meter); // the comparison reads the meter first
        // The window belongs to the form, so the pointer is good until the window is closed and
        // its deletion is carried out.
        return f.findChild<ui::SettingsCompare*>();
    };
    auto differing = [](const ui::SettingsCompare& v) {
        QStringList d;
        for (const auto& row : v.rows())
            if (row.differs)
                d << row.field;
        return d;
    };
    ui::SettingsCompare* view = openView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(differing(*view), QStringList());
    auto* write = view->findChild<QPushButton*>(QStringLiteral("Btn_WriteToMeter"));
    ASSERT_NE(write, nullptr);
    EXPECT_FALSE(write->isEnabled()) << "nothing to write";
    view->close();

    // The file of another meter: one coefficient a unit in the last place higher.
    const float fileCoef = std::nextafter(meter.AdcCoef, 2.0f);
    // The blank after the number is part of the match, so the replacement cannot hit the start of
    // a longer number.
    text.replace("AdcCoef=1.23456 ", "AdcCoef=1.2345601 ");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    view = openView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(differing(*view), QStringList{QStringLiteral("AdcCoef")});
    write = view->findChild<QPushButton*>(QStringLiteral("Btn_WriteToMeter"));
    ASSERT_TRUE(write->isEnabled());
    write->click();
    ASSERT_EQ(r.meter.messages.size(), 2u) << "the differing group, then the request";
    core::DeviceSettings expected = meter;
    expected.AdcCoef = fileCoef;
    // The message holds the whole group, not the one field: the differing coefficient from the
    // file together with the values on which meter and file agree.
    EXPECT_EQ(Bytes(r.meter.messages[0].begin(), r.meter.messages[0].begin() + 63),
              adcMessage(expected));
    EXPECT_EQ(r.meter.messages[1][0], core::SettingsRequest);

    // The meter takes over the write and then answers the request that came with it. The open
    // window compares again with that answer, which is what turns the difference into a match.
    meterAnswers(r, meter);
    EXPECT_EQ(meter.AdcCoef, fileCoef);
    EXPECT_EQ(differing(*view), QStringList()) << "read back: now equal";
    auto* status = view->findChild<QLabel*>(QStringLiteral("Label_CompareStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().contains(QStringLiteral("read back")))
        << status->text().toStdString();
    EXPECT_FALSE(write->isEnabled());
    view->close();
}

// A read is complete when a settings report and then a filter length arrive after the request for
// it. A filter length left over from an earlier read must not complete it, or the window would
// judge by settings older than its question.
TEST(SettingsFileOnPage, OnlyTheReadItselfGivesTheVerdict)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    auto [save, compare] = settingsFileButtons(f);
    ASSERT_TRUE(save && compare);
    core::DeviceSettings meter = finelyTunedSettings();
    meter.AdcFilterLength = 50;
    r.deliver(core::encodeSettingsReport(meter, 105));
    r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
    const QString path = r.dir.filePath(QStringLiteral("backup.ini"));
    r.dialogs.saveAnswers = {path};
    r.meter.messages.clear();
    save->click();
    meterAnswers(r, meter);
    ASSERT_TRUE(QFile::exists(path));

    // The meter was changed since; an earlier read of it is half in: its
    // settings report, not yet its filter length.
    meter.AdcCoef = 2.5f;
    // The first half of the earlier read. The filter length request it causes is dropped below, so
    // that the later answer comes only from the comparison's own request.
    r.deliver(core::encodeSettingsReport(meter, 105));
    r.meter.messages.clear();
    r.dialogs.openAnswers = {path};
    compare->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* view = f.findChild<ui::SettingsCompare*>();
    ASSERT_NE(view, nullptr);
    auto* status = view->findChild<QLabel*>(QStringLiteral("Label_CompareStatus"));
    auto* write = view->findChild<QPushButton*>(QStringLiteral("Btn_WriteToMeter"));
    ASSERT_TRUE(status && write);

    // That read's filter length arrives after the comparison asked: it
    // completes nothing.
    r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
    EXPECT_EQ(status->text(), QStringLiteral("Reading the meter's settings..."));
    EXPECT_FALSE(write->isEnabled());
    // Now both halves come after the request, and the verdict is in: the file has 1.23456 where
    // the meter has 2.5.
    meterAnswers(r, meter);
    ASSERT_TRUE(write->isEnabled()) << status->text().toStdString();

    // The same around the write: a read half in before it is no read-back.
    r.deliver(core::encodeSettingsReport(meter, 105));
    r.meter.messages.clear();
    write->click();
    // Arrives after the write but belongs to the read before it, so the status stays at what was
    // sent and does not claim a read-back.
    r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Sent 1 group(s)")))
        << status->text().toStdString();
    meterAnswers(r, meter);
    EXPECT_EQ(status->text(),
              QStringLiteral("Written and read back: the meter now holds the file's settings."));
    view->close();
}

// A settings file of `meter` with `from` replaced by `to`, in the rig's folder.
QString storeSettingsFile(Rig& r, const core::DeviceSettings& meter, const char* name,
                          const char* from, const char* to)
{
    QByteArray text = core::settingsFileText(meter, 1.05f, QDateTime::currentDateTime());
    // Without a match the file would stay as the meter's own, and the calling test would pass or
    // fail for the wrong reason.
    EXPECT_TRUE(text.contains(from)) << from;
    text.replace(from, to);
    const QString path = r.dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    // The file object is closed as the function returns, which flushes the text, so the caller can
    // hand the path to the page right away.
    return path;
}

// A read whose answer is lost on its way (the request, the settings report
// or the filter length report that completes it) must not leave the window
// waiting for good: once its time is up it says what did not come, and a
// new read gives the verdict.
TEST(SettingsFileOnPage, ReadWithoutAnAnswerEndsWithAMessageAndCanBeRepeated)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        const char* lost;
        bool settingsCame;
        const char* says;
    } cases[] = {
        {"the settings report", false, "The meter did not send its settings within 3 s"},
        {"the filter length report", true, "The meter did not send its filter length within 3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost);
        Rig r;
        TForm1& f = *r.form;
        core::DeviceSettings meter = finelyTunedSettings();
        // Meter 0 against 4096 in the file is the one difference the verdict at the end counts.
        meter.CountsPerRevol = 0;
        r.deliver(core::encodeSettingsReport(meter, 105));
        r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
        const QString path =
            storeSettingsFile(r, meter, "other.ini", "CountsPerRevol=0", "CountsPerRevol=4096");
        r.meter.messages.clear();
        r.dialogs.openAnswers = {path};
        settingsFileButtons(f).second->click();
        auto* view = f.findChild<ui::SettingsCompare*>();
        ASSERT_NE(view, nullptr);
        auto* status = view->findChild<QLabel*>(QStringLiteral("Label_CompareStatus"));
        auto* write = view->findChild<QPushButton*>(QStringLiteral("Btn_WriteToMeter"));
        auto* again = view->findChild<QPushButton*>(QStringLiteral("Btn_ReadAgain"));
        auto* timer = view->findChild<QTimer*>(QStringLiteral("Timer_CompareRead"));
        ASSERT_TRUE(status && write && again && timer);
        EXPECT_TRUE(timer->isActive()) << "the read has an end";
        EXPECT_TRUE(again->isHidden());
        // In the second case the first half of the answer does come, so the message has to name
        // the filter length as the part still missing.
        if (c.settingsCame)
            r.deliver(core::encodeSettingsReport(meter, 105));

        // Stands in for the timer running out, so the test does not have to wait the 3 seconds.
        view->readTimedOut();
        EXPECT_TRUE(status->text().startsWith(QString::fromLatin1(c.says)))
            << status->text().toStdString();
        EXPECT_FALSE(write->isEnabled());
        EXPECT_FALSE(again->isHidden());
        // A late answer of the lost read gives no verdict either.
        r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
        EXPECT_FALSE(write->isEnabled());

        // Drops the filter length request of the second case, so the count below holds the new
        // read's request alone.
        r.meter.messages.clear();
        again->click();
        ASSERT_EQ(r.meter.messages.size(), 1u);
        EXPECT_EQ(r.meter.messages[0][0], core::SettingsRequest);
        meterAnswers(r, meter);
        EXPECT_EQ(status->text(), QStringLiteral("1 setting(s) differ, in 1 group(s)."));
        EXPECT_TRUE(write->isEnabled());
        EXPECT_FALSE(timer->isActive());
        EXPECT_TRUE(again->isHidden());
        view->close();
    }
}

// The file is checked when it is chosen, before the meter is asked: an address of 300, above the
// highest of 247, leaves no request on the bus and opens no window. The box names the field so
// that the user can find it in the file.
TEST(SettingsFileOnPage, RefusedFileSendsNothing)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    const core::DeviceSettings meter = finelyTunedSettings();
    r.deliver(core::encodeSettingsReport(meter, 105));
    const QString path =
        storeSettingsFile(r, meter, "bad.ini", "ModbusAddress=247", "ModbusAddress=300");

    r.meter.messages.clear();
    r.dialogs.openAnswers = {path};
    f.TabSheet_InSettings->findChild<QPushButton*>(QStringLiteral("Bt_CompareSettingsFile"))
        ->click();
    EXPECT_TRUE(r.meter.messages.empty());
    EXPECT_EQ(f.findChild<ui::SettingsCompare*>(), nullptr);
    ASSERT_EQ(r.dialogs.messages.size(), 1u);
    EXPECT_TRUE(r.dialogs.messages[0].text.contains(QStringLiteral("ModbusAddress")))
        << r.dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(r.dialogs.messages[0].text.contains(QStringLiteral("Nothing was sent")));
}

// What was read before may be stale (a group's Save is not read back): the
// comparison and the backup read the meter's settings first, and until they
// are in there is no verdict, no Write and no file.
TEST(SettingsFileOnPage, ComparisonAndBackupReadTheMeterFirst)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    core::DeviceSettings meter = finelyTunedSettings();
    meter.AdcOffset = 20.0f;
    r.deliver(core::encodeSettingsReport(meter, 105));
    r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
    const QString path = r.dir.filePath(QStringLiteral("backup.ini"));
    {
        // The inner scope closes the file, so its text is on the disk before the page opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(core::settingsFileText(meter, 1.05f, QDateTime::currentDateTime()));
    }
    meter.AdcOffset = 21.5f; // saved on the page; nothing read back
    r.meter.messages.clear();

    r.dialogs.openAnswers = {path};
    f.TabSheet_InSettings->findChild<QPushButton*>(QStringLiteral("Bt_CompareSettingsFile"))
        ->click();
    auto* view = f.findChild<ui::SettingsCompare*>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(r.meter.messages.size(), 1u);
    EXPECT_EQ(r.meter.messages[0][0], core::SettingsRequest);
    auto* status = view->findChild<QLabel*>(QStringLiteral("Label_CompareStatus"));
    auto* write = view->findChild<QPushButton*>(QStringLiteral("Btn_WriteToMeter"));
    EXPECT_EQ(status->text(), QStringLiteral("Reading the meter's settings..."));
    EXPECT_FALSE(write->isEnabled());
    // Half an answer: the new offset is known by now, yet there must be no verdict until the
    // filter length is in as well.
    r.deliver(core::encodeSettingsReport(meter, 105));
    EXPECT_FALSE(write->isEnabled()) << "the filter length completes the read";
    r.meter.messages.clear();
    r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
    // The file has 20.0 and the meter answered 21.5. Judged by the report from before the click,
    // the two would have been equal.
    EXPECT_EQ(status->text(), QStringLiteral("1 setting(s) differ, in 1 group(s)."));
    EXPECT_TRUE(write->isEnabled());
    view->close();

    // The backup holds what the meter answers after the click.
    const QString backup = r.dir.filePath(QStringLiteral("now.ini"));
    r.dialogs.saveAnswers = {backup};
    f.TabSheet_InSettings->findChild<QPushButton*>(QStringLiteral("Bt_SaveSettingsFile"))->click();
    ASSERT_EQ(r.meter.messages.size(), 1u);
    EXPECT_EQ(r.meter.messages[0][0], core::SettingsRequest);
    EXPECT_FALSE(QFile::exists(backup)) << "written before the meter answered";
    meterAnswers(r, meter);
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto parsed = core::parseSettingsFile(file.readAll());
    ASSERT_TRUE(parsed.ok);
    // Parsed back from the file to show that it holds the answer to the request, 21.5, and not the
    // 20.0 the page had read earlier.
    EXPECT_EQ(parsed.data.settings.AdcOffset, 21.5f);
}

// A backup holding "nan" compares, but Write sends nothing and names the field.
TEST(SettingsFileOnPage, NonFiniteValueIsNotWrittenToTheMeter)
{
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Rig r;
    TForm1& f = *r.form;
    core::DeviceSettings meter = finelyTunedSettings();
    r.deliver(core::encodeSettingsReport(meter, 105));
    r.deliver(core::encodeFilterLengthReport(meter.AdcFilterLength));
    // The value is given as the bit pattern of a float; 0x7FC00000 is a quiet NaN in IEEE 754. The
    // file format accepts it, so the refusal has to come at the write.
    const QString path =
        storeSettingsFile(r, meter, "nan.ini", "AdcCoef=1.23456 ", "AdcCoef=0x7FC00000 ");

    r.meter.messages.clear();
    r.dialogs.openAnswers = {path};
    f.TabSheet_InSettings->findChild<QPushButton*>(QStringLiteral("Bt_CompareSettingsFile"))
        ->click();
    meterAnswers(r, meter);
    auto* view = f.findChild<ui::SettingsCompare*>();
    ASSERT_NE(view, nullptr);
    auto* write = view->findChild<QPushButton*>(QStringLiteral("Btn_WriteToMeter"));
    // NaN counts as different from the meter's number, so the button is enabled and the check has
    // to happen on the click.
    ASSERT_TRUE(write->isEnabled());
    write->click();
    EXPECT_TRUE(r.meter.messages.empty());
    const QString said = view->findChild<QLabel*>(QStringLiteral("Label_CompareStatus"))->text();
    EXPECT_TRUE(said.contains(QStringLiteral("AdcCoef=NAN is not a finite number")))
        << said.toStdString();
    view->close();
}

// A pipe with no writer is refused at once: opening it would hold up the window.
TEST(SettingsFileOnPage, StreamIsRefusedWithoutWaiting)
{
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs in the Windows file system";
#else
    Rig r;
    TForm1& f = *r.form;
    r.deliver(core::encodeSettingsReport(finelyTunedSettings(), 105));
    const QString fifo = r.dir.filePath(QStringLiteral("settings.ini"));
    // Making the pipe does not block, opening it for reading without a writer would. Its name ends
    // like that of any settings file, so it can be told only by its type.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    r.meter.messages.clear();
    r.dialogs.openAnswers = {fifo};
    f.TabSheet_InSettings->findChild<QPushButton*>(QStringLiteral("Bt_CompareSettingsFile"))
        ->click();
    // The refusal comes before the meter is asked and before a window is made, as with a file of
    // bad content.
    EXPECT_TRUE(r.meter.messages.empty());
    EXPECT_EQ(f.findChild<ui::SettingsCompare*>(), nullptr);
    ASSERT_EQ(r.dialogs.messages.size(), 1u);
    EXPECT_TRUE(r.dialogs.messages[0].text.contains(QStringLiteral("stream")))
        << r.dialogs.messages[0].text.toStdString();
#endif
}

} // namespace
