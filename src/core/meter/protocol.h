#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Messages of the meter protocol: codes, the records they fill and the plain
// functions that turn byte spans into records and records into messages.
// Offsets count from the code byte (the byte after the report ID).
namespace core
{

enum Code : uint8_t {
    MeasurementReport = 20,
    FilterLengthRequest = 49,
    FilterLengthReport = 49,
    SettingsRequest = 50,
    SettingsReport = 50,
    AdcConfig = 129,
    EncoderConfig = 130,
    TriggerConfig = 131,
    Pk1Config = 132,
    Pk2Config = 133,
    GlobalConfig = 134,
    AdcCalibrateZero = 135,
    CounterReset = 136,
    ResetMinMax = 137,
    FactoryReset = 138,
    Tare = 139,
};

constexpr std::size_t kMeasurementReportLength = 45;
constexpr std::size_t kSettingsReportLength = 63;
constexpr std::size_t kFilterLengthReportLength = 5;
constexpr std::size_t kMaxMessageLength = 63;

constexpr std::size_t kAdcConfigLength = 63;
constexpr std::size_t kEncoderConfigLength = 18;
constexpr std::size_t kTriggerConfigLength = 13;
constexpr std::size_t kPkConfigLength = 10;
constexpr std::size_t kGlobalConfigLength = 4;

struct LiveMeasurement {
    uint8_t TriggerActive = 0;
    float Torque = 0;
    float Position = 0;
    float TorqueMin = 0;
    float TorqueMax = 0;
    float Speed = 0;
    int32_t AdcRaw = 0;
    int32_t AdcRawZero = 0;
    uint8_t Out1Active = 0;
    uint8_t Out2Active = 0;
    uint8_t In1Active = 0;
    uint8_t In2Active = 0;
    float DisplayTorque = 0;
};

struct DeviceSettings {
    float AdcOffset = 0;
    float AdcCoef = 0;
    float AdcCalibOffset = 0;
    uint8_t AdcDecimalPoint = 0;
    uint8_t TorqueUnit = 0;
    int32_t AdcFilterLength = 0;
    float EncOffset = 0;
    float EncCoef = 0;
    uint8_t EncDecimalPoint = 0;
    float TriggerStart = 0;
    float TriggerStop = 0;
    int32_t CountsPerRevol = 0;
    uint8_t PosAutoReset = 0;
    uint8_t EncInputMode = 0;
    uint8_t TriggerPeriod = 0;
    uint8_t TriggerSource = 0;
    uint8_t Pk1Source = 0;
    uint8_t Pk2Source = 0;
    float Pk1On = 0;
    float Pk2On = 0;
    float Pk1Off = 0;
    float Pk2Off = 0;
    uint8_t ModbusAddress = 0;
    uint8_t ModbusBaud = 0;
    uint8_t TriggerSaveToSD = 0;
    uint8_t DefaultDisplay = 0;
    uint8_t SpeedUnit = 0;
    uint8_t PositionUnit = 0;
};

// Decoders return false (and leave the record untouched) when the span is
// shorter than the layout; nothing past `size` is ever read.
bool decodeMeasurement(const uint8_t* msg, std::size_t size, LiveMeasurement& out);
// Fills `out` and the firmware version (byte 1 as signed hundredths).
bool decodeSettingsReport(const uint8_t* msg, std::size_t size, DeviceSettings& out,
                          float& firmwareVersion);
bool decodeFilterLengthReport(const uint8_t* msg, std::size_t size, int32_t& samples);

// The other direction, for the simulated meter: `firmwareHundredths` goes to byte 1.
std::array<uint8_t, kSettingsReportLength> encodeSettingsReport(const DeviceSettings& s,
                                                                uint8_t firmwareHundredths);
std::array<uint8_t, kFilterLengthReportLength> encodeFilterLengthReport(int32_t samples);
std::array<uint8_t, kMeasurementReportLength> encodeMeasurement(const LiveMeasurement& m);

// Filter length list: item index <-> samples. Unknown sample counts map to 0 ("OFF");
// an index outside 0..18 (a list without selection included) maps to 0 samples.
int filterIndexFromSamples(int32_t samples);
int32_t filterSamplesFromIndex(int index);

// Values of the six settings writes, as read from the settings page. List
// indices are ints (-1 for a list without selection) and travel as their low byte.
struct AdcConfigValues {
    float offset = 0, coef = 0, calibOffset = 0;
    int decimalIndex = 0, unitIndex = 0, filterIndex = 0;
};
struct EncoderConfigValues {
    float offset = 0, coef = 0;
    int32_t countsPerRevol = 0;
    int decimalIndex = 0, speedUnitIndex = 0;
    bool autoReset = false;
    int posUnitIndex = 0, inputModeIndex = 0;
};
struct TriggerConfigValues {
    float start = 0, stop = 0;
    int periodIndex = 0, sourceIndex = 0;
    bool saveToSd = false;
};
struct PkConfigValues {
    int sourceIndex = 0;
    float on = 0, off = 0;
};
struct GlobalConfigValues {
    int modbusAddrIndex = 0, baudIndex = 0, defaultDisplayIndex = 0;
};

std::array<uint8_t, kAdcConfigLength> buildAdcConfig(const AdcConfigValues& v);
std::array<uint8_t, kEncoderConfigLength> buildEncoderConfig(const EncoderConfigValues& v);
std::array<uint8_t, kTriggerConfigLength> buildTriggerConfig(const TriggerConfigValues& v);
// `code` is Pk1Config or Pk2Config.
std::array<uint8_t, kPkConfigLength> buildPkConfig(uint8_t code, const PkConfigValues& v);
std::array<uint8_t, kGlobalConfigLength> buildGlobalConfig(const GlobalConfigValues& v);

// Applies a settings write message to a settings record, as the meter does
// (used by the simulated meter). Returns false for a short or unknown message.
bool applySettingsWrite(const uint8_t* msg, std::size_t size, DeviceSettings& s,
                        int32_t& filterSamples);

} // namespace core
