#pragma once

#include "hid/hid.h"

#include <QLatin1String>

#include <memory>

namespace testing_support
{

// Claims the first "TQ-KVAR" the controller lists; null when there is none.
inline std::unique_ptr<hid::HidDevice> claimMeter(hid::HidController& controller)
{
    int found = -1;
    controller.enumerate([&](const hid::DeviceInfo& info, int index) {
        if (info.product == QLatin1String("TQ-KVAR"))
            found = index;
        return found < 0;
    });
    return found < 0 ? nullptr : controller.checkOutByIndex(found);
}

} // namespace testing_support
