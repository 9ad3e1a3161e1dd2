// HID report descriptors of any content: they come from the device.
#include "hid/report_descriptor.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto layout = hid::parseReportDescriptor(data, size);
    if (!layout)
        return 0;
    // An accepted descriptor sizes its reports within what a HID report can be.
    const int length = hid::outputReportLength(*layout);
    if (length < 0 || length > 65535 + 1)
        __builtin_trap();
    for (const auto* bits : {&layout->inputBits, &layout->outputBits, &layout->featureBits})
        for (const auto& [id, b] : *bits)
            if (b > 65535ull * 8 || (id != 0 && !layout->usesReportIds))
                __builtin_trap();
    return 0;
}
