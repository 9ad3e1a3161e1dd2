#pragma once

#include "core/session/meter_session.h"
#include "hid/hid.h"

namespace hid
{

// A bound device as the measuring path's way to the meter. The device must
// outlive it: whoever releases the device takes it from the session first.
class DeviceOutput final : public core::MeterOutput
{
  public:
    explicit DeviceOutput(HidDevice& device) : device_(device) {}
    int reportLength() override { return device_.outputReportLength(); }
    bool write(const uint8_t* report, std::size_t length) override
    {
        return device_.writeReport(report, length);
    }

  private:
    HidDevice& device_;
};

} // namespace hid
