// Device discovery, SendData and ShowRead. (Stub until the link area lands.)
#include "ui/form1.h"

void TForm1::JvHidDeviceController1DeviceChange() {}
bool TForm1::JvHidDeviceController1Enumerate(const hid::DeviceInfo&, int) { return true; }
void TForm1::SendData(const uint8_t*, unsigned) {}
void TForm1::ShowRead(hid::HidDevice&, uint8_t, const uint8_t*, uint16_t) {}
