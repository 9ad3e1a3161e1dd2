/*
 * Checks the byte layout of the meter's messages by decoding hand-placed bytes, by comparing built
 * messages with literal byte lists, and by passing messages through both directions. Reports go
 * from byte buffers into DeviceSettings or LiveMeasurement, while settings writes start as list
 * indexes and flags, become messages, and are applied to a DeviceSettings as the meter would do
 * it. Offsets and ids are spelled out as numbers, so a layout error made alike in an encoder and
 * its decoder still fails here. The tests share no state; each starts from its own buffer or
 * default-constructed structs.
 */
#include "core/meter/codec.h"
#include "core/meter/protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace
{

// Taking ints lets literals such as 0xFB and uint8_t array elements stand in one brace list
// without narrowing; each value is then cut to its low 8 bits.
std::vector<uint8_t> bytesOf(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

// Arrays of different N are different types and cannot be compared with ==. As vectors they can,
// and a wrong message length becomes a test failure instead of a compile error.
template <std::size_t N> std::vector<uint8_t> toVector(const std::array<uint8_t, N>& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

// A settings report with distinct values in every field.
std::array<uint8_t, core::kSettingsReportLength> sampleSettingsReport()
{
    // The braces zero the buffer, so an offset that is not filled below reads as 0 and not as
    // leftover stack bytes.
    std::array<uint8_t, core::kSettingsReportLength> m{};
    m[0] = core::SettingsReport;
    // The firmware version travels as hundredths in one byte: 105 stands for 1.05.
    m[1] = 105;
    // Multi-byte fields sit at unaligned offsets such as 2, 25 and 33, so they are written
    // bytewise through the Le helpers and not through a float or int pointer.
    core::WriteFloat32Le(&m[2], 1.5f);
    core::WriteFloat32Le(&m[6], 2.25f);
    core::WriteFloat32Le(&m[10], -0.125f);
    m[14] = 3;
    m[15] = 1;
    core::WriteFloat32Le(&m[16], 4.5f);
    core::WriteFloat32Le(&m[20], 0.001f);
    m[24] = 2;
    core::WriteFloat32Le(&m[25], 1234.5678f);
    core::WriteFloat32Le(&m[29], -7.0f);
    core::WriteInt32Le(&m[33], -4096);
    // Two fields share this byte: bit 0 is the auto reset flag and bits 4-5 are the input mode.
    // 0x31 is 0011 0001 in binary, which gives flag 1 and mode 3.
    m[37] = 0x31;
    m[38] = 14;
    m[39] = 4;
    m[40] = 1;
    m[41] = 0;
    // The thresholds are grouped by kind and not by output: both On values come first (PK1, PK2),
    // then both Off values. The values 10, 20, 11, 21 expose a swap.
    core::WriteFloat32Le(&m[42], 10.0f);
    core::WriteFloat32Le(&m[46], 20.0f);
    core::WriteFloat32Le(&m[50], 11.0f);
    core::WriteFloat32Le(&m[54], 21.0f);
    m[58] = 247;
    m[59] = 3;
    m[60] = 9;
    m[61] = 5;
    // The low nibble is the speed unit and the high nibble the position unit, so 0x21 gives speed
    // 1 and position 2.
    m[62] = 0x21;
    return m;
}

TEST(SettingsReport, DecodesEveryField)
{
    const auto m = sampleSettingsReport();
    core::DeviceSettings s;
    // A marker that the decoder must leave alone, since this report has no filter length in it.
    s.AdcFilterLength = 77;
    float version = 0;
    ASSERT_TRUE(core::decodeSettingsReport(m.data(), m.size(), s, version));
    EXPECT_FLOAT_EQ(version, 1.05f);
    // Exact comparison is right for the copied floats, because their four bytes pass through
    // unchanged. The version above is computed from a byte, so it gets a tolerance.
    EXPECT_EQ(s.AdcOffset, 1.5f);
    EXPECT_EQ(s.AdcCoef, 2.25f);
    EXPECT_EQ(s.AdcCalibOffset, -0.125f);
    EXPECT_EQ(s.AdcDecimalPoint, 3);
    EXPECT_EQ(s.TorqueUnit, 1);
    EXPECT_EQ(s.AdcFilterLength, 77) << "set only by the filter length report";
    EXPECT_EQ(s.EncOffset, 4.5f);
    EXPECT_EQ(s.EncCoef, 0.001f);
    EXPECT_EQ(s.EncDecimalPoint, 2);
    EXPECT_EQ(s.TriggerStart, 1234.5678f);
    EXPECT_EQ(s.TriggerStop, -7.0f);
    EXPECT_EQ(s.CountsPerRevol, -4096);
    EXPECT_EQ(s.PosAutoReset, 1);
    EXPECT_EQ(s.EncInputMode, 3);
    EXPECT_EQ(s.TriggerPeriod, 14);
    EXPECT_EQ(s.TriggerSource, 4);
    EXPECT_EQ(s.Pk1Source, 1);
    EXPECT_EQ(s.Pk2Source, 0);
    EXPECT_EQ(s.Pk1On, 10.0f);
    EXPECT_EQ(s.Pk2On, 20.0f);
    EXPECT_EQ(s.Pk1Off, 11.0f);
    EXPECT_EQ(s.Pk2Off, 21.0f);
    EXPECT_EQ(s.ModbusAddress, 247);
    EXPECT_EQ(s.ModbusBaud, 3);
    EXPECT_EQ(s.TriggerSaveToSD, 9);
    EXPECT_EQ(s.DefaultDisplay, 5);
    EXPECT_EQ(s.SpeedUnit, 1);
    EXPECT_EQ(s.PositionUnit, 2);
}

TEST(SettingsReport, PackedBytesAndUnsignedVersion)
{
    // Each row replaces only the two packed bytes and the version byte. Versions from 0x80 up
    // catch a signed read: 0xFF must give 2.55, where a signed char would give -0.01.
    const struct {
        uint8_t byte37, byte62, version;
        uint8_t autoReset, inputMode, speedUnit, posUnit;
        float expectedVersion;
    } cases[] = {
        {0x31, 0x21, 105, 1, 3, 1, 2, 1.05f},
        {0xCE, 0x05, 127, 0, 0, 5, 0, 1.27f}, // bits 1-3 and 6-7 carry nothing
        {0x10, 0xF0, 0xFF, 0, 1, 0, 15, 2.55f},
        {0x01, 0x00, 0x80, 1, 0, 0, 0, 1.28f},
        {0x01, 0x00, 205, 1, 0, 0, 0, 2.05f},
        {0x00, 0x3A, 100, 0, 0, 10, 3, 1.0f}, // units 8-15 stay out of the lists
        {0x00, 0x0F, 100, 0, 0, 15, 0, 1.0f},
    };
    for (const auto& c : cases) {
        // A fresh sample for each row keeps one row's bytes from reaching the next.
        auto m = sampleSettingsReport();
        m[37] = c.byte37;
        m[62] = c.byte62;
        m[1] = c.version;
        core::DeviceSettings s;
        float version = 0;
        ASSERT_TRUE(core::decodeSettingsReport(m.data(), m.size(), s, version));
        // The int cast makes a failure print the byte as a number; a uint8_t would be streamed as
        // a character.
        EXPECT_EQ(s.PosAutoReset, c.autoReset) << int(c.byte37);
        EXPECT_EQ(s.EncInputMode, c.inputMode) << int(c.byte37);
        EXPECT_EQ(s.SpeedUnit, c.speedUnit) << int(c.byte62);
        EXPECT_EQ(s.PositionUnit, c.posUnit) << int(c.byte62);
        EXPECT_FLOAT_EQ(version, c.expectedVersion) << int(c.version);
    }
}

TEST(SettingsReport, EncodeDecodeRoundTrip)
{
    const auto m = sampleSettingsReport();
    core::DeviceSettings s;
    float version = 0;
    ASSERT_TRUE(core::decodeSettingsReport(m.data(), m.size(), s, version));
    // The version is passed in again as the raw byte 105 because DeviceSettings does not hold it.
    // Byte equality works only because the sample leaves the unused bits of byte 37 at zero; the
    // encoder has no field from which to restore them.
    EXPECT_EQ(toVector(core::encodeSettingsReport(s, 105)), toVector(m));
}

TEST(Decoders, ShortInputIsRejectedAndChangesNothing)
{
    const auto settings = sampleSettingsReport();
    core::DeviceSettings s;
    // Values unlike the sample's (2.25 and 1.05) show whether a refused decode wrote anything
    // before it gave up.
    s.AdcCoef = 42;
    float version = 9;
    EXPECT_FALSE(core::decodeSettingsReport(settings.data(), settings.size() - 1, s, version));
    EXPECT_EQ(s.AdcCoef, 42);
    EXPECT_EQ(version, 9);
    // The length alone would be enough here, so the refusal has to come from the null check.
    EXPECT_FALSE(core::decodeSettingsReport(nullptr, 63, s, version));

    const auto filter = core::encodeFilterLengthReport(100);
    int32_t samples = -1;
    EXPECT_FALSE(core::decodeFilterLengthReport(filter.data(), 4, samples));
    EXPECT_EQ(samples, -1);
    EXPECT_TRUE(core::decodeFilterLengthReport(filter.data(), filter.size(), samples));
    EXPECT_EQ(samples, 100);

    core::LiveMeasurement live;
    live.Torque = 3;
    const auto meas = core::encodeMeasurement(core::LiveMeasurement{});
    // The last interpreted field is the float at bytes 41-44, so 45 bytes are the minimum and 44
    // cut it by one.
    EXPECT_FALSE(core::decodeMeasurement(meas.data(), 44, live));
    EXPECT_EQ(live.Torque, 3);
}

TEST(Measurement, DecodesKnownBytesIgnoringUninterpretedOnes)
{
    // Junk instead of zeros proves that the decoder does not depend on the bytes it skips, and the
    // full 63 bytes show that input longer than the 45 needed is accepted.
    std::vector<uint8_t> m(63, 0xA5); // bytes 1-7 and 45-62 hold junk
    m[0] = core::MeasurementReport;
    m[8] = 1;
    core::WriteFloat32Le(&m[9], 1.5f);
    core::WriteFloat32Le(&m[13], -2.0f);
    core::WriteFloat32Le(&m[17], -3.0f);
    core::WriteFloat32Le(&m[21], 4.0f);
    core::WriteFloat32Le(&m[25], 5.0f);
    // Two little-endian int32 values: 00 20 00 00 is 0x2000 = 8192, and four FF bytes are -1,
    // which fails if the raw counts are read as unsigned into a wider type.
    const uint8_t raw[] = {0x00, 0x20, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(raw), std::end(raw), m.begin() + 29);
    m[37] = 1;
    m[38] = 0;
    // The 2 below at byte 39 has to come back as 2, so state bytes are passed on as they are and
    // not reduced to 0 or 1.
    m[39] = 2;
    m[40] = 0;
    // 0x42C80000, the bits of 100.0f, written out by hand so that this field does not rely on
    // WriteFloat32Le.
    const uint8_t hundred[] = {0x00, 0x00, 0xC8, 0x42};
    std::copy(std::begin(hundred), std::end(hundred), m.begin() + 41);

    core::LiveMeasurement l;
    ASSERT_TRUE(core::decodeMeasurement(m.data(), m.size(), l));
    EXPECT_EQ(l.TriggerActive, 1);
    EXPECT_EQ(l.Torque, 1.5f);
    EXPECT_EQ(l.Position, -2.0f);
    EXPECT_EQ(l.TorqueMin, -3.0f);
    EXPECT_EQ(l.TorqueMax, 4.0f);
    EXPECT_EQ(l.Speed, 5.0f);
    EXPECT_EQ(l.AdcRaw, 8192);
    EXPECT_EQ(l.AdcRawZero, -1);
    EXPECT_EQ(l.Out1Active, 1);
    EXPECT_EQ(l.Out2Active, 0);
    EXPECT_EQ(l.In1Active, 2);
    EXPECT_EQ(l.In2Active, 0);
    EXPECT_EQ(l.DisplayTorque, 100.0f);

    core::LiveMeasurement back;
    const auto encoded = core::encodeMeasurement(l);
    ASSERT_TRUE(core::decodeMeasurement(encoded.data(), encoded.size(), back));
    EXPECT_EQ(toVector(core::encodeMeasurement(back)), toVector(encoded));
    // The comparison starts at byte 8 because bytes 1-7 of the input are junk that LiveMeasurement
    // does not hold. It ends at 45, which also fixes the encoded length at 45 bytes.
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin() + 8, encoded.end()),
              std::vector<uint8_t>(m.begin() + 8, m.begin() + 45));
}

TEST(FilterTable, BothDirections)
{
    // The position in this array is the list index, for example index 3 for 10 samples and index
    // 18 for 500. Reordering it changes the meaning of every index already in use.
    const int32_t samples[] = {0,   2,   5,   10,  20,  25,  50,  75,  100, 125,
                               150, 175, 200, 250, 300, 350, 400, 450, 500};
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(core::filterSamplesFromIndex(i), samples[i]) << i;
        EXPECT_EQ(core::filterIndexFromSamples(samples[i]), i) << samples[i];
    }
    // A sample count outside the table falls back to index 0, the same answer as for a real 0, so
    // callers cannot tell the two apart by the result.
    for (int32_t unknown : {3, 1000, -1, 501, INT32_MIN})
        EXPECT_EQ(core::filterIndexFromSamples(unknown), 0) << unknown;
    // One below and one past the table, plus 255, must be caught by the range check before the
    // lookup.
    for (int index : {-1, 19, 255})
        EXPECT_EQ(core::filterSamplesFromIndex(index), 0) << index;
}

TEST(SettingsWrites, MessageBytes)
{
    core::AdcConfigValues adc;
    adc.offset = 1.0f;
    adc.coef = -2.0f;
    adc.calibOffset = 0.5f;
    adc.decimalIndex = 2;
    adc.unitIndex = 1;
    // The message carries the sample count and not the index: entry 18 is 500 = 0x1F4, hence F4 01
    // 00 00 at the end of the expected bytes.
    adc.filterIndex = 18;
    std::vector<uint8_t> adcExpected =
        bytesOf({129, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F, 2, 1,
                 0xF4, 0x01, 0x00, 0x00});
    // The ADC message has 19 meaningful bytes and is padded with zeros to 63; the other writes
    // below are compared at their bare length.
    adcExpected.resize(63, 0);
    EXPECT_EQ(toVector(core::buildAdcConfig(adc)), adcExpected);

    core::EncoderConfigValues enc;
    enc.offset = 1.0f;
    enc.coef = 0.5f;
    // In two's complement, little-endian, -5 is FB FF FF FF.
    enc.countsPerRevol = -5;
    enc.decimalIndex = 4;
    enc.speedUnitIndex = 1;
    enc.autoReset = true;
    enc.posUnitIndex = 2;
    enc.inputModeIndex = 1;
    EXPECT_EQ(toVector(core::buildEncoderConfig(enc)),
              bytesOf({130, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0xFB, 0xFF, 0xFF, 0xFF,
                       4, 1, 1, 2, 1}));

    core::TriggerConfigValues trig;
    trig.start = 1.0f;
    trig.stop = -1.0f;
    trig.periodIndex = 14;
    trig.sourceIndex = 3;
    trig.saveToSd = true;
    // Byte 11, between the source and the save flag, is a constant 0, so the flag is at byte 12.
    EXPECT_EQ(toVector(core::buildTriggerConfig(trig)),
              bytesOf({131, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF, 14, 3, 0, 1}));

    core::PkConfigValues pk;
    pk.sourceIndex = 1;
    pk.on = 1.0f;
    pk.off = 0.5f;
    EXPECT_EQ(toVector(core::buildPkConfig(core::Pk2Config, pk)),
              bytesOf({133, 1, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F}));

    core::GlobalConfigValues global;
    // The address list starts at 1, so index 246 is sent as address 247. The other two indexes go
    // out unchanged.
    global.modbusAddrIndex = 246;
    global.baudIndex = 3;
    global.defaultDisplayIndex = 5;
    EXPECT_EQ(toVector(core::buildGlobalConfig(global)), bytesOf({134, 247, 3, 5}));
}

// An index of -1 means that nothing is selected. Plain list bytes then become 255, while the two
// values that are translated first, filter and address, both end up as 0.
TEST(SettingsWrites, ListsWithoutSelection)
{
    core::AdcConfigValues adc;
    adc.decimalIndex = adc.unitIndex = adc.filterIndex = -1;
    const auto a = core::buildAdcConfig(adc);
    EXPECT_EQ(a[13], 255);
    EXPECT_EQ(a[14], 255);
    // Index -1 is outside the filter table, so the lookup gives 0 samples and not 255.
    EXPECT_EQ(core::ReadInt32Le(&a[15]), 0);

    core::EncoderConfigValues enc;
    enc.decimalIndex = enc.speedUnitIndex = enc.posUnitIndex = enc.inputModeIndex = -1;
    const auto e = core::buildEncoderConfig(enc);
    // The 0 in the middle is the auto reset flag, which is a bool and has no unselected state.
    EXPECT_EQ(bytesOf({e[13], e[14], e[15], e[16], e[17]}), bytesOf({255, 255, 0, 255, 255}));

    core::TriggerConfigValues trig;
    trig.periodIndex = trig.sourceIndex = -1;
    const auto t = core::buildTriggerConfig(trig);
    EXPECT_EQ(bytesOf({t[9], t[10], t[11], t[12]}), bytesOf({255, 255, 0, 0}));

    core::PkConfigValues pk;
    pk.sourceIndex = -1;
    EXPECT_EQ(core::buildPkConfig(core::Pk1Config, pk)[1], 255);

    core::GlobalConfigValues global;
    global.modbusAddrIndex = global.baudIndex = global.defaultDisplayIndex = -1;
    // The address is index plus one, so -1 gives 0, and index 0 below gives 1.
    EXPECT_EQ(toVector(core::buildGlobalConfig(global)), bytesOf({134, 0, 255, 255}));
    global.modbusAddrIndex = 0;
    EXPECT_EQ(core::buildGlobalConfig(global)[1], 1);
}

TEST(SettingsWrites, MeterAppliesEachMessage)
{
    // One DeviceSettings collects all five writes in turn, so a message that disturbs another
    // group's fields can show up later.
    core::DeviceSettings s;
    int32_t filter = -1;

    core::AdcConfigValues adc;
    adc.offset = 1.5f;
    adc.coef = 2.5f;
    adc.calibOffset = 0.25f;
    adc.decimalIndex = 3;
    adc.unitIndex = 1;
    adc.filterIndex = 3;
    const auto a = core::buildAdcConfig(adc);
    ASSERT_TRUE(core::applySettingsWrite(a.data(), a.size(), s, filter));
    EXPECT_EQ(s.AdcOffset, 1.5f);
    EXPECT_EQ(s.AdcCoef, 2.5f);
    EXPECT_EQ(s.AdcCalibOffset, 0.25f);
    EXPECT_EQ(s.AdcDecimalPoint, 3);
    EXPECT_EQ(s.TorqueUnit, 1);
    // The filter length comes back through its own argument, already as samples: index 3 was
    // turned into 10 when the message was built.
    EXPECT_EQ(filter, 10);

    core::EncoderConfigValues enc;
    enc.offset = -1.0f;
    enc.coef = 3.0f;
    enc.countsPerRevol = 360;
    enc.decimalIndex = 1;
    enc.speedUnitIndex = 2;
    enc.autoReset = true;
    enc.posUnitIndex = 1;
    enc.inputModeIndex = 1;
    const auto e = core::buildEncoderConfig(enc);
    ASSERT_TRUE(core::applySettingsWrite(e.data(), e.size(), s, filter));
    EXPECT_EQ(s.EncOffset, -1.0f);
    EXPECT_EQ(s.EncCoef, 3.0f);
    EXPECT_EQ(s.CountsPerRevol, 360);
    EXPECT_EQ(s.EncDecimalPoint, 1);
    EXPECT_EQ(s.SpeedUnit, 2);
    EXPECT_EQ(s.PosAutoReset, 1);
    EXPECT_EQ(s.PositionUnit, 1);
    EXPECT_EQ(s.EncInputMode, 1);

    core::TriggerConfigValues trig;
    trig.start = 5.0f;
    trig.stop = 6.0f;
    trig.periodIndex = 7;
    trig.sourceIndex = 2;
    trig.saveToSd = true;
    const auto t = core::buildTriggerConfig(trig);
    ASSERT_TRUE(core::applySettingsWrite(t.data(), t.size(), s, filter));
    EXPECT_EQ(s.TriggerStart, 5.0f);
    EXPECT_EQ(s.TriggerStop, 6.0f);
    EXPECT_EQ(s.TriggerPeriod, 7);
    EXPECT_EQ(s.TriggerSource, 2);
    EXPECT_EQ(s.TriggerSaveToSD, 1);

    core::PkConfigValues pk;
    pk.sourceIndex = 1;
    pk.on = 8.0f;
    pk.off = 9.0f;
    // The message id chooses the output; the PkConfigValues themselves do not say which one they
    // are for.
    const auto p2 = core::buildPkConfig(core::Pk2Config, pk);
    ASSERT_TRUE(core::applySettingsWrite(p2.data(), p2.size(), s, filter));
    EXPECT_EQ(s.Pk2Source, 1);
    EXPECT_EQ(s.Pk2On, 8.0f);
    EXPECT_EQ(s.Pk2Off, 9.0f);
    EXPECT_EQ(s.Pk1On, 0.0f) << "PK2 must not touch PK1";

    core::GlobalConfigValues global;
    global.modbusAddrIndex = 9;
    global.baudIndex = 2;
    global.defaultDisplayIndex = 4;
    const auto g = core::buildGlobalConfig(global);
    ASSERT_TRUE(core::applySettingsWrite(g.data(), g.size(), s, filter));
    EXPECT_EQ(s.ModbusAddress, 10);
    EXPECT_EQ(s.ModbusBaud, 2);
    EXPECT_EQ(s.DefaultDisplay, 4);

    // A copy taken after all writes have landed, so the refused messages are measured against
    // nonzero values.
    const core::DeviceSettings before = s;
    EXPECT_FALSE(core::applySettingsWrite(a.data(), a.size() - 1, s, filter));
    const uint8_t unknown[] = {core::Tare};
    EXPECT_FALSE(core::applySettingsWrite(unknown, 1, s, filter));
    EXPECT_FALSE(core::applySettingsWrite(nullptr, 0, s, filter));
    // Comparing the encoded reports covers every field the report carries in one step. The version
    // argument 1 is arbitrary but must match on both sides.
    EXPECT_EQ(toVector(core::encodeSettingsReport(s, 1)),
              toVector(core::encodeSettingsReport(before, 1)));
}

} // namespace
