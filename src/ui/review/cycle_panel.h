#pragma once

#include "core/analysis/cycle_report.h"
#include "core/analysis/cycles.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;

namespace ui
{
class CycleTableModel;
class VisiblePower;
class Dialogs;

// The analysis part of a review window: the units of the channels (the file
// carries none), derived power over the visible range, cycle detection by
// start and stop level with a minimum duration, limits per column and the
// cycle table, exported as the command line's report. Detection runs on the
// GUI thread in slices, so reports of a live window go on being handled.
class CyclePanel : public QWidget
{
    Q_OBJECT
  public:
    explicit CyclePanel(Dialogs& dialogs, QWidget* parent = nullptr);
    ~CyclePanel() override;

    // The units are kept in this options file when the user changes them;
    // they start from `start`, else from the units last chosen there. Empty:
    // defaults, not kept. Values the file names wrongly are shown beside the
    // units and written to standard error.
    void setOptionsPath(const QString& path,
                        const std::optional<core::ChannelUnits>& start = std::nullopt);
    // The recording must outlive its use here; null forgets it (and the cycles).
    void setRecording(const core::Recording* recording, const core::MeasurementColumns& columns,
                      QChar decimalSep);
    // Power over the points [begin, end) of the recording, shown beside the statistics.
    void showVisibleRange(std::size_t begin, std::size_t end);
    // Shows `widget` under the power of the visible range (a compared file's).
    void addBesidePower(QWidget* widget);

    core::ChannelUnits units() const;
    // Shows `units` without keeping them in the options file (not the user's choice).
    void setUnits(const core::ChannelUnits& units);
    // What the controls say; false with `error` when a level does not read as a number.
    bool readSetup(core::AnalysisSetup& setup, QString* error) const;
    // Finds the cycles with the controls' rule (what the Find button does).
    void findCycles();
    bool running() const { return analysis_ != nullptr; }
    const CycleTableModel& model() const { return *model_; }
    // The report of the last analysis, as the command line writes it.
    QString report() const;

  signals:
    // The user picked a cycle: its points [begin, end).
    void cycleChosen(std::size_t begin, std::size_t end);
    // "Export cycles..." was clicked: the window writes report() where the user says.
    void exportRequested();
    void unitsChanged();
    void analysisFinished();

  private:
    void unitsEdited();
    void applyUnits();
    void limitsEdited();
    void step();
    void updateTitles();
    void updateCounts();

    Dialogs& dialogs_;
    QString optionsPath_;
    const core::Recording* recording_ = nullptr;
    core::MeasurementColumns columns_;
    QChar decimalSep_ = QLatin1Char('.');
    std::unique_ptr<core::CycleAnalysis> analysis_;
    core::AnalysisSetup running_;
    core::PowerSummary filePower_;
    QTimer slices_;
    std::size_t visibleBegin_ = 0, visibleEnd_ = 0;

    QComboBox* torqueUnit_ = nullptr;
    QComboBox* positionUnit_ = nullptr;
    QComboBox* speedUnit_ = nullptr;
    QSpinBox* countsPerRevol_ = nullptr;
    QComboBox* powerUnit_ = nullptr;
    QLabel* unitsNote_ = nullptr;
    VisiblePower* power_ = nullptr;
    QComboBox* channel_ = nullptr;
    QLineEdit* startLevel_ = nullptr;
    QLineEdit* stopLevel_ = nullptr;
    QLineEdit* minDuration_ = nullptr;
    QLabel* minDurationUnit_ = nullptr;
    QPushButton* find_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* counts_ = nullptr;
    QTableWidget* limits_ = nullptr;
    QTableView* table_ = nullptr;
    CycleTableModel* model_ = nullptr;
};

} // namespace ui
