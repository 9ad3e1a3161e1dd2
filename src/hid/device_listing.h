#pragma once

#include "hid/hid.h"

#include <QStringList>

namespace hid {

// One line per HID device the controller sees, for a user checking why the
// meter does not connect: product string, VID:PID, path, whether it opens for
// reading and writing, output report length, whether reports are numbered.
QStringList describeDevices(HidController& controller);

// What to check when no meter is found: a heading, then one thing a line.
QStringList noMeterChecks();

// A meter listed at `path` that does not open for reading and writing: a
// short text for the status line and the full one for its tooltip and the
// device listing.
QString noAccessBrief(const QString& path);
QString noAccessHint(const QString& path);

// --list-devices: describeDevices, then how to mend a meter listed without
// access, or what to check when no meter is listed.
QStringList deviceReport(HidController& controller);

} // namespace hid
