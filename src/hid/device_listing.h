#pragma once

#include "hid/hid.h"

#include <QStringList>

namespace hid {

// One line per HID device the controller sees, for a user checking why the
// meter does not connect: product string, VID:PID, path, whether it opens for
// reading and writing, output report length, whether reports are numbered.
QStringList describeDevices(HidController& controller);

} // namespace hid
