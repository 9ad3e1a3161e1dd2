#pragma once

#include "hid/hid.h"

// A device that takes every write and never reports: the sender argument
// when reports are fed to a handler directly (benchmarks, fuzzing, tests).
namespace hid
{

class NullDevice : public HidDevice
{
  public:
    NullDevice() : HidDevice(DeviceInfo{}) {}
    ~NullDevice() override { stopReader(); }
    bool isReadWrite() const override { return true; }
    int outputReportLength() override { return 65; }
    bool writeReport(const uint8_t*, std::size_t) override { return true; }

  protected:
    int readReport(uint8_t*, std::size_t, int) override { return 0; }
};

} // namespace hid
