/*
 * Presents found cycles as table rows and makes the text of a row only when a view asks for it.
 * results_ holds the verdict of each cycle at the same index as cycles_, so painting needs no
 * judging. setCycles() replaces both within a model reset, while setSetup() judges the same cycles
 * again and keeps the rows. Both set cachedRow_ to -1, as the cached text depends on the cycles
 * and the setup.
 */
#include "ui/review/cycle_table_model.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

namespace ui
{

CycleTableModel::CycleTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void CycleTableModel::setCycles(const core::Recording* recording, const core::AnalysisSetup& setup,
                                std::vector<core::Cycle> cycles)
{
    beginResetModel();
    cachedRow_ = -1;
    recording_ = recording;
    cycles_ = std::move(cycles);
    setup_ = setup;
    results_.clear();
    for (const core::Cycle& c : cycles_)
        results_.push_back(core::judgeCycle(c, setup_.limits).result);
    endResetModel();
}

void CycleTableModel::setSetup(const core::AnalysisSetup& setup)
{
    setup_ = setup;
    cachedRow_ = -1;
    for (std::size_t i = 0; i < cycles_.size(); ++i)
        results_[i] = core::judgeCycle(cycles_[i], setup_.limits).result;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    // Without rows the last index would be in row -1, which is not valid.
    if (!cycles_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int CycleTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(cycles_.size());
}

int CycleTableModel::columnCount(const QModelIndex& parent) const
{
    // Two columns stand before the core::kCycleColumnCount columns of values and two after them;
    // data() relies on this when it aligns the values to the right.
    return parent.isValid() ? 0 : core::kCycleColumnCount + 4;
}

QVariant CycleTableModel::data(const QModelIndex& index, int role) const
{
    if (!recording_ || !index.isValid() || std::size_t(index.row()) >= cycles_.size())
        return {};
    const std::size_t row = std::size_t(index.row());
    if (role == Qt::DisplayRole) {
        // Rows are built as shown; a table of thousands shows a few dozen at a time.
        if (cachedRow_ != index.row()) {
            // Cycles are numbered from 1, so row 0 is passed as 1.
            cachedFields_ = core::cycleRow(*recording_, setup_, cycles_[row], row + 1,
                                           QLocale().decimalPoint().at(0));
            cachedRow_ = index.row();
        }
        return cachedFields_.value(index.column());
    }
    if (role == Qt::BackgroundRole) {
        switch (results_[row]) {
        case core::CycleResult::Fail:
            return QBrush(QColor(253, 124, 102));
        case core::CycleResult::Open:
            return QBrush(QColor(225, 225, 225));
        case core::CycleResult::Pass:
            break;
        }
        return {};
    }
    if (role == Qt::TextAlignmentRole)
        return int((index.column() >= 2 && index.column() < 2 + core::kCycleColumnCount
                        ? Qt::AlignRight
                        : Qt::AlignLeft) |
                   Qt::AlignVCenter);
    return {};
}

QVariant CycleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !recording_)
        return {};
    return core::cycleHeader(*recording_, setup_).value(section);
}

} // namespace ui

#include "moc_cycle_table_model.cpp"
