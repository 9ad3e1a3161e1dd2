#pragma once

#include "core/analysis/recording.h"

#include <QTableWidget>

namespace ui
{

// A statistic as the review shows it: 7 significant digits, "–" for none.
QString statNumber(double v);

// Statistics of the visible range per channel: minimum, maximum, mean, RMS,
// peak-to-peak and points. With a second recording compared, each channel
// has a row per file, the second's under the first's, titled with the file
// names.
class StatsTable : public QTableWidget
{
    Q_OBJECT
  public:
    static constexpr int kSeries = core::Recording::kSeriesCount;

    explicit StatsTable(QWidget* parent = nullptr);

    // Rows for a second file; an empty `secondName` goes back to one row per channel.
    void setCompared(const QString& firstName, const QString& secondName);
    bool compared() const { return rowCount() > kSeries; }
    int rowOf(int series, int file) const { return compared() ? 2 * series + file : series; }
    // Figures of `file` (0: the first, 1: the compared one); `present`: the
    // file has the column.
    void setFigures(int series, int file, const core::SeriesStats& st, bool present);
    // In place of figures: why there are none.
    void setAbsent(int series, int file, const QString& why);

  private:
    void fitHeight();
};

} // namespace ui
