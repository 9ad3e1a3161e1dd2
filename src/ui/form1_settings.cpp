// Settings page, the settings and filter reports, the six writes and the
// one-byte commands. (Stub until the settings area lands.)
#include "ui/form1.h"

void TForm1::buildSettingsPage(QWidget*) {}
void TForm1::onSettingsReport(const uint8_t*, std::size_t) {}
void TForm1::onFilterLengthReport(const uint8_t*, std::size_t) {}
void TForm1::onConfirmation(uint8_t) {}
void TForm1::Btn_AdcSetClick() {}
void TForm1::Btn_EncSetClick() {}
void TForm1::Btn_TriggerSetClick() {}
void TForm1::Btn_PK1SetClick() {}
void TForm1::Btn_PK2SetClick() {}
void TForm1::Btn_GlobalSetClick() {}
void TForm1::Bt_ReadFromDeviceClick() {}
void TForm1::Btn_AdcCalibZeroClick() {}
void TForm1::Button_ResetCntClick() {}
void TForm1::Btn_EncSetZeroClick() {}
void TForm1::Button_ResetMinMaxClick() {}
void TForm1::Bt_SetDefaultClick() {}
void TForm1::Button_TorqueSetZeroClick() {}
void TForm1::Btn_AdcOffsetZeroClick() {}
void TForm1::ComboBox_AdcUnitsChange() {}
