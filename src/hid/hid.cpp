// (Stub until the HID layer lands.)
#include "hid/hid.h"
