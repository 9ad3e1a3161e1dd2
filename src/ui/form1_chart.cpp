// Chart page. (Stub.)
#include "ui/form1.h"

// Gives the chart page's methods empty bodies, so building the page adds nothing to it and its
// handlers do nothing.
void TForm1::buildChartPage(QWidget*) {}
void TForm1::ChartThread() {}
void TForm1::Btn_ChartStartClick() {}
void TForm1::Btn_ChartPauseClick() {}
void TForm1::Btn_ChartResetClick() {}
void TForm1::BtnCharSaveClick() {}
void TForm1::Btn_CharPrintSettingClick() {}
void TForm1::Btn_SaveBmpChartClick() {}
void TForm1::ComboB_ChartSamplingChange() {}
void TForm1::Cb_ChartTimeWindowChange() {}
