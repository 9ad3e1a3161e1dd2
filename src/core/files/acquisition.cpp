/*
 * Decides, report by report, whether a measurement line is due, keeping the running count in the
 * caller's variable.
 */
#include "core/files/acquisition.h"

namespace core
{

uint32_t recordDivider(int periodIndex)
{
    static const uint32_t dividers[] = {1, 2, 10, 100, 600, 6000};
    if (periodIndex < 0 || periodIndex >= int(sizeof dividers / sizeof dividers[0]))
        return 1;
    return dividers[periodIndex];
}

bool acquisitionStep(const AcquisitionInput& in, uint32_t& reportCount)
{
    if (!in.active) {
        reportCount = 0;
        return false;
    }
    ++reportCount;
    // With periodIndex 2 the tenth report is due; trigger mode ignores the count.
    const bool due =
        in.pcMode ? reportCount >= recordDivider(in.periodIndex) : in.triggerActive != 0;
    if (due)
        reportCount = 0;
    return due;
}

} // namespace core
