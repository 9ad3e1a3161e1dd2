// Data acquisition page and the measurement file. (Stub.)
#include "ui/form1.h"

void TForm1::buildAcquisitionPage(QWidget*) {}
void TForm1::AcquistionData() {}
void TForm1::Checkbox_PCAcquistionClick() {}
void TForm1::MakeData() {}
void TForm1::WriteToFile(const QString&, const QString&) {}
void TForm1::Button_SaveFilePathClick() {}
