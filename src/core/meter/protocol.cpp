/*
 * Translates between the meter's byte messages and plain records, in both directions and without
 * keeping state. Decoders check the span's length once and then read at fixed offsets; the
 * matching encoders write those same offsets, so a layout change has to be made on both sides. The
 * build functions turn settings page values into write messages, and applySettingsWrite reads the
 * same layouts back into a settings record. The report decoders do not look at the code byte, so
 * the caller must already have picked the decoder by it; only applySettingsWrite selects by code.
 */
#include "core/meter/protocol.h"

#include "core/meter/codec.h"

namespace core
{

namespace
{

// Callers hold the position in this list, while messages carry the sample count. Entry 0 must stay
// 0, because filterIndexFromSamples answers 0 without looking at it, and a value listed twice
// would be found only at its first position.
constexpr int32_t kFilterSamples[] = {0,   2,   5,   10,  20,  25,  50,  75,  100, 125,
                                      150, 175, 200, 250, 300, 350, 400, 450, 500};
constexpr int kFilterItems = int(sizeof(kFilterSamples) / sizeof(kFilterSamples[0]));

// A list index travels as its low byte, so "no selection" (-1) becomes 255.
uint8_t indexByte(int index)
{
    return uint8_t(index & 0xFF);
}

} // namespace

bool decodeMeasurement(const uint8_t* msg, std::size_t size, LiveMeasurement& out)
{
    // This one check covers all reads below: the last field takes bytes 41 to 44, hence 45 bytes.
    if (!msg || size < kMeasurementReportLength)
        return false;
    // Bytes 1 to 7 are passed over here, and encodeMeasurement leaves them zero.
    out.TriggerActive = msg[8];
    out.Torque = ReadFloat32Le(msg + 9);
    out.Position = ReadFloat32Le(msg + 13);
    out.TorqueMin = ReadFloat32Le(msg + 17);
    out.TorqueMax = ReadFloat32Le(msg + 21);
    out.Speed = ReadFloat32Le(msg + 25);
    out.AdcRaw = ReadInt32Le(msg + 29);
    out.AdcRawZero = ReadInt32Le(msg + 33);
    out.Out1Active = msg[37];
    out.Out2Active = msg[38];
    out.In1Active = msg[39];
    out.In2Active = msg[40];
    out.DisplayTorque = ReadFloat32Le(msg + 41);
    return true;
}

std::array<uint8_t, kMeasurementReportLength> encodeMeasurement(const LiveMeasurement& m)
{
    std::array<uint8_t, kMeasurementReportLength> b{};
    b[0] = MeasurementReport;
    b[8] = m.TriggerActive;
    WriteFloat32Le(&b[9], m.Torque);
    WriteFloat32Le(&b[13], m.Position);
    WriteFloat32Le(&b[17], m.TorqueMin);
    WriteFloat32Le(&b[21], m.TorqueMax);
    WriteFloat32Le(&b[25], m.Speed);
    WriteInt32Le(&b[29], m.AdcRaw);
    WriteInt32Le(&b[33], m.AdcRawZero);
    b[37] = m.Out1Active;
    b[38] = m.Out2Active;
    b[39] = m.In1Active;
    b[40] = m.In2Active;
    WriteFloat32Le(&b[41], m.DisplayTorque);
    return b;
}

bool decodeSettingsReport(const uint8_t* msg, std::size_t size, DeviceSettings& out,
                          float& firmwareVersion)
{
    if (!msg || size < kSettingsReportLength)
        return false;
    // Unsigned: versions from 1.28 on must not read as negative numbers.
    firmwareVersion = float(msg[1] * 0.01);
    // Starting from a blank record instead would reset the filter length with each settings
    // report. Working on a copy also means `out` changes in one assignment at the end.
    DeviceSettings s = out; // AdcFilterLength comes from its own report
    s.AdcOffset = ReadFloat32Le(msg + 2);
    s.AdcCoef = ReadFloat32Le(msg + 6);
    s.AdcCalibOffset = ReadFloat32Le(msg + 10);
    s.AdcDecimalPoint = msg[14];
    s.TorqueUnit = msg[15];
    s.EncOffset = ReadFloat32Le(msg + 16);
    s.EncCoef = ReadFloat32Le(msg + 20);
    s.EncDecimalPoint = msg[24];
    s.TriggerStart = ReadFloat32Le(msg + 25);
    s.TriggerStop = ReadFloat32Le(msg + 29);
    s.CountsPerRevol = ReadInt32Le(msg + 33);
    // Byte 37 holds two settings: bit 0 is the auto reset and bits 4 and 5 the input mode. 0x11
    // gives 1 for both; the other bits are dropped.
    s.PosAutoReset = msg[37] & 0x01;
    s.EncInputMode = (msg[37] >> 4) & 0x03;
    s.TriggerPeriod = msg[38];
    s.TriggerSource = msg[39];
    s.Pk1Source = msg[40];
    s.Pk2Source = msg[41];
    s.Pk1On = ReadFloat32Le(msg + 42);
    s.Pk2On = ReadFloat32Le(msg + 46);
    s.Pk1Off = ReadFloat32Le(msg + 50);
    s.Pk2Off = ReadFloat32Le(msg + 54);
    s.ModbusAddress = msg[58];
    s.ModbusBaud = msg[59];
    s.TriggerSaveToSD = msg[60];
    s.DefaultDisplay = msg[61];
    // The low half of byte 62 is the speed unit and the high half the position unit: 0x21 gives
    // speed unit 1 and position unit 2.
    s.SpeedUnit = msg[62] & 0x0F;
    s.PositionUnit = msg[62] >> 4;
    out = s;
    return true;
}

std::array<uint8_t, kSettingsReportLength> encodeSettingsReport(const DeviceSettings& s,
                                                                uint8_t firmwareHundredths)
{
    std::array<uint8_t, kSettingsReportLength> b{};
    b[0] = SettingsReport;
    b[1] = firmwareHundredths;
    WriteFloat32Le(&b[2], s.AdcOffset);
    WriteFloat32Le(&b[6], s.AdcCoef);
    WriteFloat32Le(&b[10], s.AdcCalibOffset);
    b[14] = s.AdcDecimalPoint;
    b[15] = s.TorqueUnit;
    WriteFloat32Le(&b[16], s.EncOffset);
    WriteFloat32Le(&b[20], s.EncCoef);
    b[24] = s.EncDecimalPoint;
    WriteFloat32Le(&b[25], s.TriggerStart);
    WriteFloat32Le(&b[29], s.TriggerStop);
    WriteInt32Le(&b[33], s.CountsPerRevol);
    // Any nonzero auto reset becomes bit 0, and the mask keeps a larger input mode from spilling
    // into bits 6 and 7.
    b[37] = uint8_t((s.PosAutoReset ? 0x01 : 0x00) | ((s.EncInputMode & 0x03) << 4));
    b[38] = s.TriggerPeriod;
    b[39] = s.TriggerSource;
    b[40] = s.Pk1Source;
    b[41] = s.Pk2Source;
    WriteFloat32Le(&b[42], s.Pk1On);
    WriteFloat32Le(&b[46], s.Pk2On);
    WriteFloat32Le(&b[50], s.Pk1Off);
    WriteFloat32Le(&b[54], s.Pk2Off);
    b[58] = s.ModbusAddress;
    b[59] = s.ModbusBaud;
    b[60] = s.TriggerSaveToSD;
    b[61] = s.DefaultDisplay;
    // Both units are cut to four bits so that neither can overwrite the other: speed 1 and
    // position 2 give 0x21.
    b[62] = uint8_t((s.SpeedUnit & 0x0F) | ((s.PositionUnit & 0x0F) << 4));
    return b;
}

bool decodeFilterLengthReport(const uint8_t* msg, std::size_t size, int32_t& samples)
{
    if (!msg || size < kFilterLengthReportLength)
        return false;
    samples = ReadInt32Le(msg + 1);
    return true;
}

std::array<uint8_t, kFilterLengthReportLength> encodeFilterLengthReport(int32_t samples)
{
    std::array<uint8_t, kFilterLengthReportLength> b{};
    b[0] = FilterLengthReport;
    WriteInt32Le(&b[1], samples);
    return b;
}

int filterIndexFromSamples(int32_t samples)
{
    // Starts at 1 because 0 is also the answer for an unlisted count: 125 gives 9, while both 0
    // and 7 give 0. A caller that must tell those two apart has to test for 0 samples itself.
    for (int i = 1; i < kFilterItems; ++i)
        if (kFilterSamples[i] == samples)
            return i;
    return 0;
}

int32_t filterSamplesFromIndex(int index)
{
    if (index < 0 || index >= kFilterItems)
        return 0;
    return kFilterSamples[index];
}

std::array<uint8_t, kAdcConfigLength> buildAdcConfig(const AdcConfigValues& v)
{
    // The array starts zeroed, so bytes 19 to 62, which no field uses, go out as 0.
    std::array<uint8_t, kAdcConfigLength> b{};
    b[0] = AdcConfig;
    WriteFloat32Le(&b[1], v.offset);
    WriteFloat32Le(&b[5], v.coef);
    WriteFloat32Le(&b[9], v.calibOffset);
    b[13] = indexByte(v.decimalIndex);
    b[14] = indexByte(v.unitIndex);
    // The sample count travels, not the list index: index 4 is sent as 20, and no selection as 0.
    WriteInt32Le(&b[15], filterSamplesFromIndex(v.filterIndex));
    return b;
}

std::array<uint8_t, kEncoderConfigLength> buildEncoderConfig(const EncoderConfigValues& v)
{
    std::array<uint8_t, kEncoderConfigLength> b{};
    b[0] = EncoderConfig;
    WriteFloat32Le(&b[1], v.offset);
    WriteFloat32Le(&b[5], v.coef);
    WriteInt32Le(&b[9], v.countsPerRevol);
    b[13] = indexByte(v.decimalIndex);
    b[14] = indexByte(v.speedUnitIndex);
    b[15] = v.autoReset ? 1 : 0;
    b[16] = indexByte(v.posUnitIndex);
    b[17] = indexByte(v.inputModeIndex);
    return b;
}

std::array<uint8_t, kTriggerConfigLength> buildTriggerConfig(const TriggerConfigValues& v)
{
    std::array<uint8_t, kTriggerConfigLength> b{};
    b[0] = TriggerConfig;
    WriteFloat32Le(&b[1], v.start);
    WriteFloat32Le(&b[5], v.stop);
    b[9] = indexByte(v.periodIndex);
    b[10] = indexByte(v.sourceIndex);
    // Byte 11 is not assigned and stays 0; applySettingsWrite passes over it as well.
    b[12] = v.saveToSd ? 1 : 0;
    return b;
}

// Both outputs share this layout, and only the code byte tells them apart, so it is written as
// given without a check.
std::array<uint8_t, kPkConfigLength> buildPkConfig(uint8_t code, const PkConfigValues& v)
{
    std::array<uint8_t, kPkConfigLength> b{};
    b[0] = code;
    b[1] = indexByte(v.sourceIndex);
    WriteFloat32Le(&b[2], v.on);
    WriteFloat32Le(&b[6], v.off);
    return b;
}

std::array<uint8_t, kGlobalConfigLength> buildGlobalConfig(const GlobalConfigValues& v)
{
    std::array<uint8_t, kGlobalConfigLength> b{};
    b[0] = GlobalConfig;
    // The address list starts at address 1; no selection (-1) sends 0.
    b[1] = indexByte(v.modbusAddrIndex + 1);
    b[2] = indexByte(v.baudIndex);
    b[3] = indexByte(v.defaultDisplayIndex);
    return b;
}

bool applySettingsWrite(const uint8_t* msg, std::size_t size, DeviceSettings& s,
                        int32_t& filterSamples)
{
    if (!msg || size < 1)
        return false;
    // Each case checks its own length before its first assignment, so a refused message leaves
    // both the record and `filterSamples` unchanged. A longer span is accepted and its extra bytes
    // are ignored.
    switch (msg[0]) {
    case AdcConfig:
        if (size < kAdcConfigLength)
            return false;
        s.AdcOffset = ReadFloat32Le(msg + 1);
        s.AdcCoef = ReadFloat32Le(msg + 5);
        s.AdcCalibOffset = ReadFloat32Le(msg + 9);
        s.AdcDecimalPoint = msg[13];
        s.TorqueUnit = msg[14];
        // The filter length goes to both places because the settings report does not carry it;
        // encodeFilterLengthReport takes it as a separate number.
        filterSamples = ReadInt32Le(msg + 15);
        s.AdcFilterLength = filterSamples;
        return true;
    case EncoderConfig:
        if (size < kEncoderConfigLength)
            return false;
        s.EncOffset = ReadFloat32Le(msg + 1);
        s.EncCoef = ReadFloat32Le(msg + 5);
        s.CountsPerRevol = ReadInt32Le(msg + 9);
        s.EncDecimalPoint = msg[13];
        s.SpeedUnit = msg[14];
        s.PosAutoReset = msg[15] ? 1 : 0;
        s.PositionUnit = msg[16];
        s.EncInputMode = msg[17];
        return true;
    case TriggerConfig:
        if (size < kTriggerConfigLength)
            return false;
        s.TriggerStart = ReadFloat32Le(msg + 1);
        s.TriggerStop = ReadFloat32Le(msg + 5);
        s.TriggerPeriod = msg[9];
        s.TriggerSource = msg[10];
        s.TriggerSaveToSD = msg[12];
        return true;
    case Pk1Config:
    case Pk2Config: {
        if (size < kPkConfigLength)
            return false;
        // Only the two PK codes reach this point, so whatever is not Pk1Config is Pk2Config.
        const bool pk1 = msg[0] == Pk1Config;
        (pk1 ? s.Pk1Source : s.Pk2Source) = msg[1];
        (pk1 ? s.Pk1On : s.Pk2On) = ReadFloat32Le(msg + 2);
        (pk1 ? s.Pk1Off : s.Pk2Off) = ReadFloat32Le(msg + 6);
        return true;
    }
    case GlobalConfig:
        if (size < kGlobalConfigLength)
            return false;
        // The byte is already the address, not a list index, since buildGlobalConfig has added the
        // 1; nothing is subtracted here.
        s.ModbusAddress = msg[1];
        s.ModbusBaud = msg[2];
        s.DefaultDisplay = msg[3];
        return true;
    default:
        return false;
    }
}

} // namespace core
