/*
 * Fixed rules for the chart: list positions to dividers and windows, a chosen name to an image
 * file and type, seconds to an axis label. The functions share no state and can be called in any
 * order.
 */
#include "core/history/chart_rules.h"

#include <algorithm>
#include <cmath>

namespace core
{

uint32_t chartDividerForIndex(int index)
{
    static const uint32_t dividers[] = {1, 2, 5, 10, 100, 600, 6000};
    // 0 marks an index outside 0 to 6, so test the result before dividing by it.
    return index >= 0 && index < 7 ? dividers[index] : 0;
}

uint32_t chartWindowForIndex(int index)
{
    static const uint32_t windows[] = {1, 10, 60, 300, 600, 1800, 3200};
    return index >= 0 && index < 7 ? windows[index] : 0;
}

ChartImageFile chartImageFile(const QString& chosen, ChartImageType chosenType)
{
    const int slash =
        std::max(chosen.lastIndexOf(QLatin1Char('/')), chosen.lastIndexOf(QLatin1Char('\\')));
    const int dot = chosen.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name is no extension: "run.1/chart" has none.
    const QString extension = dot > slash ? chosen.mid(dot) : QString();
    if (extension.compare(QLatin1String(".png"), Qt::CaseInsensitive) == 0)
        return {chosen, ChartImageType::Png};
    if (extension == QLatin1String(".bmp"))
        return {chosen, ChartImageType::Bmp};
    // Other endings stay in the name: "run.v2" becomes "run.v2.png".
    if (chosenType == ChartImageType::Png)
        return {chosen + QLatin1String(".png"), ChartImageType::Png};
    return {chosen + QLatin1String(".bmp"), ChartImageType::Bmp};
}

QString chartTimeLabel(double seconds, QChar decimalPoint)
{
    // Rounding first keeps a tick at -0.000001 from showing as "-0".
    double rounded = std::round(seconds * 1e5) / 1e5;
    // Negative zero equals 0 too, and this assignment drops its sign.
    if (rounded == 0)
        rounded = 0;
    QString text = QString::number(rounded, 'f', 5);
    // The five decimals guarantee a point that stops the trimming, so 100 keeps its own zeros.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

} // namespace core
