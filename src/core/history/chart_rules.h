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

// Whether a silence of the meter between two reports (their arrival times,
// in ms) is a gap the live chart must not draw a line across. Far above the
// jitter of the reports' arrival, far below what a user would notice as a
// stall.
constexpr int64_t kChartSilenceMs = 250;
inline bool chartSilenceBreaksLine(int64_t previousMs, int64_t arrivalMs)
{
    return arrivalMs - previousMs > kChartSilenceMs;
}

// A chart image is a bitmap unless the user asks for a PNG.
enum class ChartImageType { Bmp, Png };
struct ChartImageFile {
    QString path;
    ChartImageType type;
};
// The file a chart image is saved into, from the chosen name and the type
// chosen in the dialog. A name whose last path element ends in ".png" (any
// case) is a PNG as it is; one ending in exactly ".bmp" a bitmap; any other
// gets the chosen type's extension appended (so "chart.BMP" becomes
// "chart.BMP.bmp").
ChartImageFile chartImageFile(const QString& chosen, ChartImageType chosenType);

// A time axis label: up to five decimals, no trailing zeros.
QString chartTimeLabel(double seconds, QChar decimalPoint = QLatin1Char('.'));

} // namespace core
