// Measurement page and its 50 ms refresh. (Stub until the display area lands.)
#include "ui/form1.h"

void TForm1::buildMeasurementPage(QWidget*) {}
void TForm1::onMeasurementReport(const uint8_t*, std::size_t) {}
void TForm1::DisplayTimerTimer() {}
