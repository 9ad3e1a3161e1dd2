#pragma once

#include "hid/hid.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct hid_device_info;

// What both windows' device lists share: the entries of one enumeration and
// carrying device objects over from one rescan to the next, so a device that
// stays plugged keeps its object, its reader and the reports in flight.
namespace hid
{

// The library's enumeration as our list: one entry per device path, the first
// the library gives. hidapi on hidraw repeats a path once for every top-level
// collection that has a usage, and only one object can be claimed per path.
std::vector<DeviceInfo> listOncePerPath(const hid_device_info* list);

// The text a device list shows for a device: its product string, or
// "Device VID=%04X PID=%04X" for a device without one.
QString entryText(const DeviceInfo& info);

struct Listed {
    DeviceInfo info;
    int index = 0; // in the controller's latest enumeration, for checkOutByIndex
};
std::vector<Listed> enumerateAll(HidController& controller);

// Claimed, opened for reading and writing, and not found gone by its reader.
bool usable(const HidDevice* device);

// Objects for a new enumeration `listed`, one per entry: the previous object
// of a device whose path is listed again and which is still usable, else
// null. Every other previous object is released (after `releasing` was told),
// before anything new is claimed, so its path is free to be claimed afresh.
std::vector<std::unique_ptr<HidDevice>> carryOver(std::vector<std::unique_ptr<HidDevice>>& previous,
                                                  const std::vector<Listed>& listed,
                                                  const std::function<void(HidDevice&)>& releasing);

} // namespace hid
