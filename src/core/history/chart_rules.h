#pragma once

#include <QString>

#include <cstdint>

namespace core
{

// Reports (10 ms each) per chart point for an item of the sampling list;
// 0 for an index outside the list.
uint32_t chartDividerForIndex(int index);

// Width in seconds of an item of the time window list ("1 h" is 3200 s);
// 0, no window, for an index outside the list.
uint32_t chartWindowForIndex(int index);

// The name a chart image is saved under: the chosen name, with ".bmp"
// appended unless the extension of its last path element is exactly ".bmp".
QString chartImageFileName(const QString& chosen);

// A time axis label: up to five decimals, no trailing zeros.
QString chartTimeLabel(double seconds, QChar decimalPoint = QLatin1Char('.'));

} // namespace core
