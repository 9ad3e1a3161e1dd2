#pragma once

#include <cstdint>

// The per-report decision of data acquisition: whether the report that just
// arrived becomes a line of the measurement file.
namespace core
{

// Reports per recorded line for a PC period index ("100 / sec" .. "1 / min").
// A list without a valid selection records every report, like the fastest
// period, so that no measurement is missed.
uint32_t recordDivider(int periodIndex);

struct AcquisitionInput {
    bool active = false; // "Active" checked
    bool pcMode = true;  // period counted on the PC, else the device trigger
    int periodIndex = 0; // item of the period list, -1 for none
    uint8_t triggerActive = 0;
};

// Counts the report in `reportCount` and returns true when a line is due; a
// due line zeroes the count. While not active the count is zeroed.
bool acquisitionStep(const AcquisitionInput& in, uint32_t& reportCount);

// The number of the next line; wraps instead of overflowing after 2^31 lines.
inline int32_t nextRecordNumber(int32_t recordNumber)
{
    return int32_t(uint32_t(recordNumber) + 1u);
}

} // namespace core
