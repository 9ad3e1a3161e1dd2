#pragma once

#include "core/analysis/cycle_report.h"

#include <QAbstractTableModel>

#include <vector>

namespace ui
{

// The cycle table of a recording: one row per cycle, columns as the report
// writes them, numbers with the user's decimal separator; failed rows red,
// open ones grey.
class CycleTableModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    explicit CycleTableModel(QObject* parent = nullptr);

    // The recording must outlive the model or the next call.
    void setCycles(const core::Recording* recording, const core::AnalysisSetup& setup,
                   std::vector<core::Cycle> cycles);
    // New limits or units change verdicts and titles, not the cycles.
    void setSetup(const core::AnalysisSetup& setup);
    const std::vector<core::Cycle>& cycles() const { return cycles_; }
    const core::AnalysisSetup& setup() const { return setup_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    const core::Recording* recording_ = nullptr;
    core::AnalysisSetup setup_;
    std::vector<core::Cycle> cycles_;
    std::vector<core::CycleResult> results_;
    // The row last asked for: a view asks for its cells one by one.
    mutable int cachedRow_ = -1;
    mutable QStringList cachedFields_;
};

} // namespace ui
