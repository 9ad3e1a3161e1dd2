#pragma once

#include "core/meter/protocol.h"

#include <cstdint>
#include <vector>

// The message each settings group's Save sends for the meter's settings, as
// the meter must receive it: shared by the window tests on the simulated bus
// and on the kernel's.
namespace testing_support
{

using Bytes = std::vector<uint8_t>;

template <typename Array> Bytes bytesOf(const Array& a)
{
    return Bytes(a.begin(), a.end());
}

inline Bytes adcMessage(const core::DeviceSettings& s)
{
    return bytesOf(
        core::buildAdcConfig({s.AdcOffset, s.AdcCoef, s.AdcCalibOffset, s.AdcDecimalPoint,
                              s.TorqueUnit, core::filterIndexFromSamples(s.AdcFilterLength)}));
}
inline Bytes encMessage(const core::DeviceSettings& s)
{
    return bytesOf(core::buildEncoderConfig({s.EncOffset, s.EncCoef, s.CountsPerRevol,
                                             s.EncDecimalPoint, s.SpeedUnit, s.PosAutoReset != 0,
                                             s.PositionUnit, s.EncInputMode}));
}
inline Bytes trigMessage(const core::DeviceSettings& s)
{
    return bytesOf(core::buildTriggerConfig(
        {s.TriggerStart, s.TriggerStop, s.TriggerPeriod, s.TriggerSource, s.TriggerSaveToSD != 0}));
}
inline Bytes pk1Message(const core::DeviceSettings& s)
{
    return bytesOf(core::buildPkConfig(core::Pk1Config, {s.Pk1Source, s.Pk1On, s.Pk1Off}));
}
inline Bytes pk2Message(const core::DeviceSettings& s)
{
    return bytesOf(core::buildPkConfig(core::Pk2Config, {s.Pk2Source, s.Pk2On, s.Pk2Off}));
}
inline Bytes globalMessage(const core::DeviceSettings& s)
{
    // The address list starts at address 1.
    return bytesOf(core::buildGlobalConfig({s.ModbusAddress - 1, s.ModbusBaud, s.DefaultDisplay}));
}

} // namespace testing_support
