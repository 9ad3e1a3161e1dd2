/*
 * Shows a row of figures for each channel, or a pair of rows per channel while two recordings are
 * compared. setCompared rebuilds the rows and puts an item in every cell; setFigures and setAbsent
 * write into those items without creating them, so the layout has to be set before the figures, as
 * the constructor does once. A row holds either six figures or one text spanned across the
 * columns, and setFigures undoes that span.
 */
#include "ui/review/stats_table.h"

#include "ui/widgets/chart_view.h"

#include <QHeaderView>
#include <QLocale>

#include <cmath>

namespace ui
{
namespace
{

constexpr int kColumns = 6;

} // namespace

QString statNumber(double v)
{
    return std::isnan(v) ? QStringLiteral("–") : QLocale().toString(v, 'g', 7);
}

StatsTable::StatsTable(QWidget* parent) : QTableWidget(0, kColumns, parent)
{
    setHorizontalHeaderLabels({QStringLiteral("Minimum"), QStringLiteral("Maximum"),
                               QStringLiteral("Mean"), QStringLiteral("RMS"),
                               QStringLiteral("Peak-to-peak"), QStringLiteral("Points")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCompared(QString(), QString());
}

void StatsTable::setCompared(const QString& firstName, const QString& secondName)
{
    const bool two = !secondName.isEmpty();
    // Spans belong to row numbers, so one left by setAbsent would cover another channel's figures
    // once the row count changes.
    clearSpans();
    setRowCount(two ? 2 * kSeries : kSeries);
    QStringList titles;
    for (int s = 0; s < kSeries; ++s) {
        if (!two) {
            titles << ChartView::seriesTitle(s);
            continue;
        }
        // Titles follow the order rowOf computes, 2 * series + file: series 1 of the second file
        // is row 3.
        titles << QStringLiteral("%1 · %2").arg(ChartView::seriesTitle(s), firstName)
               << QStringLiteral("%1 · %2").arg(ChartView::seriesTitle(s), secondName);
    }
    setVerticalHeaderLabels(titles);
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The compared file's figures read as the second of a pair.
            if (two && r % 2 == 1)
                item->setForeground(QColor(90, 90, 90));
            setItem(r, c, item);
        }
    fitHeight();
}

void StatsTable::setFigures(int series, int file, const core::SeriesStats& st, bool present)
{
    const int row = rowOf(series, file);
    // Qt warns about a 1 by 1 span on a cell that has none, hence the test.
    if (columnSpan(row, 0) > 1)
        setSpan(row, 0, 1, 1);
    // Figures over dropped detail would look complete and be wrong.
    const bool show = present && st.count > 0 && st.complete;
    const double values[5] = {st.min, st.max, st.mean, st.rms, st.peakToPeak};
    for (int c = 0; c < 5; ++c) {
        // setAbsent centres the first cell, so the alignment is put back here.
        item(row, c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item(row, c)->setText(show ? statNumber(values[c]) : QStringLiteral("–"));
    }
    // An empty but complete range reads 0 points here, beside five dashes.
    item(row, 5)->setText(present && st.complete ? QLocale().toString(qulonglong(st.count))
                                                 : QStringLiteral("–"));
}

void StatsTable::setAbsent(int series, int file, const QString& why)
{
    const int row = rowOf(series, file);
    // The other cells keep their old texts under the span until setFigures rewrites all six.
    setSpan(row, 0, 1, kColumns);
    item(row, 0)->setTextAlignment(Qt::AlignCenter);
    item(row, 0)->setText(why);
}

void StatsTable::fitHeight()
{
    // The table has no vertical scroll bar, so its height must hold header, rows and the frame
    // above and below; the rows are resized first because their sizes are summed.
    resizeRowsToContents();
    int rows = 0;
    for (int r = 0; r < rowCount(); ++r)
        rows += verticalHeader()->sectionSize(r);
    setFixedHeight(horizontalHeader()->sizeHint().height() + rows + 2 * frameWidth());
}

} // namespace ui

#include "moc_stats_table.cpp"
