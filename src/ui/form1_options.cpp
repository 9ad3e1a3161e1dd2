// Options file. (Stub.)
#include "ui/form1.h"

void TForm1::loadOptions() {}
bool TForm1::saveOptions(QString*) { return true; }
