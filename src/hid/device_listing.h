#pragma once

#include "hid/hid.h"

#include <QStringList>

#include <vector>

namespace hid
{

// One line per HID device the controller sees, for a user checking why the
// meter does not connect: product string, VID:PID, path, whether it opens for
// reading and writing, output report length, whether reports are numbered.
QStringList describeDevices(HidController& controller);

// Where the meter is looked for: the computer's HID devices, or the
// simulated bus of demo mode, whose meter the Simulator window plugs in.
enum class Bus { System, Simulated };

// The meter as the windows name it, with the product string it is found by.
QString meterTitle();

// No meter connected: a line for the status line saying what to do first,
// and what to check, a heading and then one thing a line. `bootMode`: the
// meter's bootloader is listed instead (it waits for a firmware update).
QString noMeterBrief(Bus bus, bool bootMode);
bool bootloaderListed(const std::vector<DeviceInfo>& listed);
QStringList noMeterChecks(Bus bus = Bus::System, bool bootMode = false);

// A meter listed at `path` that does not open for reading and writing: a
// short text for the status line and the full one for its tooltip and the
// device listing.
QString noAccessBrief(const QString& path);
QString noAccessHint(const QString& path);

// --list-devices: describeDevices, then how to mend a meter listed without
// access, or what to check when no meter is listed.
QStringList deviceReport(HidController& controller);

} // namespace hid
