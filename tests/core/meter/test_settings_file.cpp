/*
 * Checks the settings backup file from saving to writing back: DeviceSettings becomes text, the
 * text is parsed again, the result is compared with the meter's settings, and the differences
 * become write messages. Values must survive bit for bit, since a rounded float would show up as a
 * difference and cause a needless write. Three layers of refusal are kept apart: the parser
 * rejects malformed text, settingsWrites lists what differs, and unwritableValue objects to
 * changed values that must not be sent. The last two are separate calls, so a list of writes alone
 * does not mean the values are acceptable.
 */
#include "core/meter/settings_file.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

using core::SettingsGroup;

// Picks values that are hard to carry as text: negative zero, the largest float, a subnormal and
// the lowest int32. Several tests search for the printed form of these values, so changing one
// here also means changing their search strings.
core::DeviceSettings meterSettings()
{
    core::DeviceSettings s;
    s.AdcOffset = -0.0012345f;
    s.AdcCoef = 1.23456f;
    s.AdcCalibOffset = 0.0012345f;
    s.AdcDecimalPoint = 1;
    s.TorqueUnit = 1;
    s.AdcFilterLength = 10;
    s.EncOffset = 3.1e-7f;
    s.EncCoef = 0.36f;
    s.EncDecimalPoint = 4;
    s.TriggerStart = 1234567.8f;
    s.TriggerStop = -0.0f;
    // Written as a subtraction because 2147483648 does not fit in an int, so negating it would not
    // be an int expression.
    s.CountsPerRevol = -2147483647 - 1;
    s.PosAutoReset = 1;
    s.EncInputMode = 1;
    s.TriggerPeriod = 14;
    s.TriggerSource = 4;
    s.Pk1Source = 1;
    s.Pk2Source = 0;
    s.Pk1On = 12.4f;
    s.Pk2On = 3.4028235e38f;
    s.Pk1Off = 1e-45f; // the smallest subnormal
    s.Pk2Off = 7.6f;
    s.ModbusAddress = 247;
    s.ModbusBaud = 3;
    s.TriggerSaveToSD = 1;
    s.DefaultDisplay = 5;
    s.SpeedUnit = 2;
    s.PositionUnit = 2;
    return s;
}

// Comparing with == would call -0.0 and 0.0 equal and a NaN different from itself; the raw bytes
// settle both cases.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, 4) == 0;
}

// The offset is in seconds, so 3600 appears as +01:00 in the file. A fixed offset keeps the text
// independent of the machine's time zone.
const QDateTime kWhen(QDate(2026, 12, 17), QTime(5, 30), QTimeZone(3600));

TEST(SettingsFile, SavedFileReadsBackEveryFieldExactly)
{
    const core::DeviceSettings s = meterSettings();
    const QByteArray text = core::settingsFileText(s, 1.05f, kWhen);
    EXPECT_TRUE(text.contains("FormatVersion=1\r\n"));
    EXPECT_TRUE(text.contains("FirmwareVersion=1.05\r\n"));
    EXPECT_TRUE(text.contains("Saved=2026-12-17T05:30:00+01:00\r\n"));
    // The shortest decimal comes first, and its exact bits follow as a comment.
    EXPECT_TRUE(text.contains("AdcCoef=1.23456 ; 0x3F9E0610\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("AdcFilterLength=10 ; 100 ms\r\n"));
    EXPECT_TRUE(text.contains("TorqueUnit=1 ; Ncm\r\n"));

    const core::SettingsFileParse p = core::parseSettingsFile(text);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_FLOAT_EQ(p.data.firmwareVersion, 1.05f);
    EXPECT_EQ(p.data.saved, QStringLiteral("2026-12-17T05:30:00+01:00"));
    const core::DeviceSettings& r = p.data.settings;
    for (const auto& [a, b] : {std::pair{s.AdcOffset, r.AdcOffset},
                               {s.AdcCoef, r.AdcCoef},
                               {s.AdcCalibOffset, r.AdcCalibOffset},
                               {s.EncOffset, r.EncOffset},
                               {s.EncCoef, r.EncCoef},
                               {s.TriggerStart, r.TriggerStart},
                               {s.TriggerStop, r.TriggerStop},
                               {s.Pk1On, r.Pk1On},
                               {s.Pk2On, r.Pk2On},
                               {s.Pk1Off, r.Pk1Off},
                               {s.Pk2Off, r.Pk2Off}})
        EXPECT_TRUE(sameBits(a, b)) << a << " read back as " << b;
    // Covers the integer fields in one comparison. The filter length is not part of that report,
    // so it gets its own check below.
    EXPECT_EQ(core::encodeSettingsReport(s, 0), core::encodeSettingsReport(r, 0));
    EXPECT_EQ(r.AdcFilterLength, 10);
    for (const core::SettingsDiffRow& row : core::compareSettings(s, r, QLatin1Char('.')))
        EXPECT_FALSE(row.differs) << row.field.toStdString();
    EXPECT_TRUE(core::settingsWrites(s, r).empty());

    // Values a float's decimal text cannot carry travel as bits.
    core::DeviceSettings odd = s;
    // The minus sign sets the sign bit of the NaN, which has to survive as well.
    odd.AdcCoef = -std::numeric_limits<float>::quiet_NaN();
    odd.EncCoef = -std::numeric_limits<float>::infinity();
    const auto back = core::parseSettingsFile(core::settingsFileText(odd, 1.05f, kWhen));
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    EXPECT_TRUE(sameBits(back.data.settings.AdcCoef, odd.AdcCoef));
    EXPECT_TRUE(sameBits(back.data.settings.EncCoef, odd.EncCoef));
}

TEST(SettingsFile, DifferencesAreMarkedAndWrittenWithTheFilesExactValues)
{
    const core::DeviceSettings meter = meterSettings();
    core::DeviceSettings file = meter;
    // The step is about 1.2e-7, so with six digits both values would read 1.23456. The rows
    // therefore need enough digits to tell them apart: 1,23456 against 1,2345601.
    file.AdcCoef = std::nextafter(meter.AdcCoef, 2.0f); // one unit in the last place
    file.ModbusAddress = 17;

    const auto rows = core::compareSettings(meter, file, QLatin1Char(','));
    int marked = 0;
    for (const auto& row : rows) {
        // Rows come back for equal fields too, so the changed ones have to be picked out by their
        // flag.
        if (!row.differs)
            continue;
        ++marked;
        if (row.field == QLatin1String("AdcCoef")) {
            EXPECT_EQ(row.meter, QStringLiteral("1,23456"));
            EXPECT_EQ(row.file, QStringLiteral("1,2345601"));
        } else {
            EXPECT_EQ(row.field, QStringLiteral("ModbusAddress"));
            EXPECT_EQ(row.file, QStringLiteral("17"));
        }
    }
    EXPECT_EQ(marked, 2);

    // Two changed fields give two messages, one for each group touched. A message carries its
    // whole group, so unchanged neighbours are sent again with the file's values.
    const auto writes = core::settingsWrites(meter, file);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].group, SettingsGroup::Adc);
    // The builder wants a list index, so the 10 samples are turned into index 3 here and back into
    // 10 inside the message.
    const auto adc = core::buildAdcConfig({file.AdcOffset, file.AdcCoef, file.AdcCalibOffset, 1, 1,
                                           core::filterIndexFromSamples(10)});
    EXPECT_EQ(writes[0].message, std::vector<uint8_t>(adc.begin(), adc.end()));
    EXPECT_EQ(writes[1].group, SettingsGroup::Global);
    // The address goes out as 17, just as the file has it; the plus one of the page's list must
    // not be added again.
    EXPECT_EQ(writes[1].message, (std::vector<uint8_t>{134, 17, 3, 5}));

    // A flag the meter reports as 2 is "on", as the page shows it.
    core::DeviceSettings flagged = meter;
    flagged.TriggerSaveToSD = 2;
    EXPECT_TRUE(core::settingsWrites(flagged, meter).empty());
}

TEST(SettingsFile, RefusedFilesNameTheField)
{
    const QByteArray good = core::settingsFileText(meterSettings(), 1.05f, kWhen);
    // Works on a copy of the good text and checks that the search text is present. Otherwise a
    // changed file format would leave the text unedited and the case would test nothing.
    auto edited = [&](const char* from, const char* to) {
        QByteArray t = good;
        EXPECT_TRUE(t.contains(from)) << from;
        return t.replace(from, to);
    };
    // Each row breaks one thing and gives text that the error must contain. Examples: 1e39 exceeds
    // the largest float (about 3.4e38), 0x3F9E061 has seven hex digits instead of eight,
    // 2147483648 is one past int32, and 3 is not in the filter table. A repeated key is refused
    // instead of letting one of the values win.
    const struct {
        QByteArray text;
        const char* field;
    } cases[] = {
        {edited("FormatVersion=1", "FormatVersion=2"), "FormatVersion=2"},
        {edited("FormatVersion=1", "Format=1"), "FormatVersion is missing"},
        {QByteArray("just some text"), "FormatVersion is missing"},
        {edited("AdcCoef=1.23456", "; AdcCoef=1.23456"), "AdcCoef is missing"},
        {edited("AdcCoef=1.23456", "AdcCoef="), "AdcCoef"},
        {edited("AdcCoef=1.23456", "AdcCoef=1,23456"), "AdcCoef"},
        {edited("AdcCoef=1.23456", "AdcCoef=1e39"), "AdcCoef"},
        {edited("AdcCoef=1.23456", "AdcCoef=0x3F9E061"), "AdcCoef"},
        {edited("ModbusAddress=247", "ModbusAddress=0"), "ModbusAddress"},
        {edited("ModbusAddress=247", "ModbusAddress=248"), "ModbusAddress"},
        {edited("AdcDecimalPoint=1", "AdcDecimalPoint=5"), "AdcDecimalPoint"},
        {edited("SpeedUnit=2", "SpeedUnit=3"), "SpeedUnit"},
        {edited("AdcFilterLength=10", "AdcFilterLength=3"), "AdcFilterLength"},
        {edited("CountsPerRevol=-2147483648", "CountsPerRevol=2147483648"), "CountsPerRevol"},
        {edited("PosAutoReset=1", "PosAutoReset=2"), "PosAutoReset"},
        {edited("[OutputPK2]", "[OutputPK3]"), "Pk2Source is missing in [OutputPK2]"},
        {edited("TriggerPeriod=14", "TriggerPeriod=14\r\nTriggerPeriod=1"), "TriggerPeriod"},
    };
    for (const auto& c : cases) {
        const core::SettingsFileParse p = core::parseSettingsFile(c.text);
        EXPECT_FALSE(p.ok) << c.field;
        EXPECT_TRUE(p.error.contains(QLatin1String(c.field))) << p.error.toStdString();
    }

    // Hand-edited but sound: other case, blanks, LF line ends, bits instead of decimals.
    QByteArray loose = edited("AdcCoef=1.23456 ; 0x3F9E0610", "  adccoef = 0x3F9E0610 ");
    loose.replace("\r\n", "\n");
    const auto p = core::parseSettingsFile(loose);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.data.settings.AdcCoef, 1.23456f);
}

// A value no Save of the page would send, from the file's text or its bits:
// the file still reads and compares, but is not written back, and the
// refusal names the field. A meter already holding such a value, with the
// file holding the same, needs no write and no refusal.
TEST(SettingsFile, NonFiniteValuesAreComparedButNotWritten)
{
    const core::DeviceSettings meter = meterSettings();
    const QByteArray good = core::settingsFileText(meter, 1.05f, kWhen);
    // The search texts stop at the blank before the semicolon, so the old bits stay behind as a
    // comment and must not override the edited value. Refusals use one spelling whatever the file
    // used: 0x7FC00000 and nan both give NAN, and 0xFF800000 gives -INF.
    const struct {
        const char* from;
        const char* to;
        const char* refusal;
    } cases[] = {
        {"AdcCoef=1.23456 ", "AdcCoef=nan ", "AdcCoef=NAN"},
        {"AdcCoef=1.23456 ", "AdcCoef=inf ", "AdcCoef=INF"},
        {"AdcCoef=1.23456 ", "AdcCoef=-infinity ", "AdcCoef=-INF"},
        {"AdcCoef=1.23456 ", "AdcCoef=0x7FC00000 ", "AdcCoef=NAN"},
        {"Pk2Off=7.6 ", "Pk2Off=0xFF800000 ", "Pk2Off=-INF"},
        {"TriggerStop=-0 ", "TriggerStop=NaN ", "TriggerStop=NAN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        QByteArray text = good;
        ASSERT_TRUE(text.contains(c.from));
        text.replace(c.from, c.to);
        const core::SettingsFileParse p = core::parseSettingsFile(text);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        // settingsWrites still offers the message, so a caller has to ask unwritableValue before
        // sending.
        EXPECT_FALSE(core::settingsWrites(meter, p.data.settings).empty());
        const QString refusal = core::unwritableValue(meter, p.data.settings);
        EXPECT_TRUE(refusal.startsWith(QLatin1String(c.refusal))) << refusal.toStdString();
        EXPECT_TRUE(refusal.contains(QLatin1String("not a finite number")));

        // The meter holds the same value: nothing to write, nothing refused.
        EXPECT_TRUE(core::settingsWrites(p.data.settings, p.data.settings).empty());
        EXPECT_EQ(core::unwritableValue(p.data.settings, p.data.settings), QString());
        // A backup of such a meter saves and reads back bit for bit.
        const auto again =
            core::parseSettingsFile(core::settingsFileText(p.data.settings, 1.05f, kWhen));
        ASSERT_TRUE(again.ok);
        EXPECT_TRUE(core::settingsWrites(p.data.settings, again.data.settings).empty());
    }
    // A finite file is written as before.
    core::DeviceSettings other = meter;
    other.AdcCoef = 2.0f;
    EXPECT_EQ(core::unwritableValue(meter, other), QString());
}

// A value the file would change beyond what the settings page takes (no
// counts per revolution, a coefficient the display cannot show whole) is
// refused as the page refuses it; one the meter already holds is not.
TEST(SettingsFile, ValuesBeyondThePagesRangeAreNotWritten)
{
    const core::DeviceSettings meter = meterSettings(); // counts and trigger start out of range
    // The lambdas capture nothing, so they convert to plain function pointers. The expected texts
    // stop before the first large limit, so its digit grouping does not matter.
    const struct {
        void (*change)(core::DeviceSettings&);
        const char* refusal; // empty: written
    } cases[] = {
        {[](core::DeviceSettings& s) { s.CountsPerRevol = 0; },
         "CountsPerRevol=0 is out of range: Counts per revolution must be from 1 to "},
        {[](core::DeviceSettings& s) { s.AdcCoef = 1e9f; },
         "AdcCoef=1e+09 is out of range: Torque coefficient must be from "},
        {[](core::DeviceSettings& s) { s.EncCoef = 0.5f; }, ""},
        {[](core::DeviceSettings& s) { s.TriggerStop = 1.0f; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        // The copy keeps the meter's lowest int32 as counts per revolution. The EncCoef row sends
        // that count again in the same encoder message and is still accepted, because only changed
        // fields are judged.
        core::DeviceSettings file = meter;
        c.change(file);
        // Makes sure that something is to be written, so an empty refusal below means accepted and
        // not merely unchanged.
        ASSERT_FALSE(core::settingsWrites(meter, file).empty());
        const QString refusal = core::unwritableValue(meter, file);
        if (*c.refusal) {
            EXPECT_TRUE(refusal.startsWith(QLatin1String(c.refusal))) << refusal.toStdString();
        } else {
            EXPECT_EQ(refusal, QString());
        }
    }
}

} // namespace
