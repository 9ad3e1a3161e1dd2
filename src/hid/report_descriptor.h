#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

// The part of a HID report descriptor needed to size reports: how many bits
// each report carries, by kind and report ID.
namespace hid
{

struct ReportLayout {
    bool usesReportIds = false;
    // Bits per report ID; ID 0 collects the items of a descriptor without
    // report IDs (and any placed before the first Report ID item).
    std::map<uint8_t, uint64_t> inputBits;
    std::map<uint8_t, uint64_t> outputBits;
    std::map<uint8_t, uint64_t> featureBits;
};

// Null when the descriptor is malformed: a truncated item, Pop without Push,
// report ID 0 or above 255, or a report longer than a HID report can be.
std::optional<ReportLayout> parseReportDescriptor(const uint8_t* data, std::size_t size);

// Output report length in bytes with the report ID byte counted (also for a
// descriptor without IDs, where that byte is a 0 the driver strips), as the
// Windows HID capabilities give it: the report with ID `reportId` when there
// is one, else the longest output report. 0 when there is no output report.
int outputReportLength(const ReportLayout& layout, uint8_t reportId = 1);

// The sysfs report descriptor file of a hidraw node ("/dev/hidraw3"); empty
// when `devicePath` is not a hidraw node.
QString hidrawDescriptorPath(const QString& devicePath);

} // namespace hid
