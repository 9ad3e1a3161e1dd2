#pragma once

#include "core/analysis/layout_guess.h"
#include "core/analysis/recording_reader.h"
#include "core/files/measurement_file.h"
#include "ui/review/column_boxes.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QGroupBox;

namespace ui
{
class ChartView;
class CyclePanel;
class Dialogs;
class FileLoad;
class ReviewCompare;
class ReviewLanes;
class StatsTable;
class XyView;

// A measurement file opened for review in a window of its own: the columns
// found in its first lines are shown for the user to confirm, then the file
// loads on worker threads (progress, cancel) and is drawn one lane per
// channel or on the live chart's shared axis, with statistics of the visible
// range, export of that range and of the picture.
class ReviewWindow : public QWidget
{
    Q_OBJECT
  public:
    // `known`: the columns the program records with, offered when the file's lines fit them.
    ReviewWindow(const QString& path, Dialogs& dialogs, QWidget* parent = nullptr,
                 const std::optional<core::MeasurementColumns>& known = std::nullopt);
    ~ReviewWindow() override;

    QString path() const { return path_; }
    // Set once the file has loaded; null before and after a failed load.
    const core::Recording* recording() const { return recording_.get(); }
    ChartView* chart() const { return chart_; }
    // Units, power and cycles of the loaded file.
    CyclePanel* cyclePanel() const { return cycles_; }
    // One lane per channel: the view shown unless the shared axis is chosen.
    ReviewLanes* lanes() const { return lanes_; }
    // The second recording laid over the loaded one.
    ReviewCompare* compare() const { return compare_; }
    // The XY view of the loaded file (what the "XY view..." button opens).
    XyView* openXyView();
    // The load with the columns ticked (what the Load button does).
    void startLoad();
    // Index range of the points in the visible time range.
    std::pair<std::size_t, std::size_t> visibleRange() const;

  signals:
    // The file's first lines were judged (columns shown or a message).
    void inspected();
    // The load ended: loaded, failed or cancelled.
    void loadFinished();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void poll();
    void showGuess(const core::LayoutGuess& guess);
    void columnsChanged();
    void finishLoad(core::LoadResult result);
    void showRecording();
    void updateStatistics();
    void updateReadout(QPoint pos);
    // Why an export may not write `target`: a file this window reads.
    QString whyNotExportTo(const QString& target) const;
    QString askExportTarget(const QString& filter,
                            const std::function<QString(const QString&)>& complete);
    // The same for the CSV exports (range and cycles).
    QString askCsvTarget();
    void exportRange();
    void exportCycles();
    void zoomToPoints(std::size_t begin, std::size_t end);
    void saveImage();
    void showMessage(const QString& text, bool error);
    core::MeasurementColumns tickedColumns() const;
    // The order of the ticked columns in the file's lines.
    core::ColumnOrder tickedOrder() const;
    QString timeText(double t) const;

    QString path_;
    Dialogs& dialogs_;
    QTimer poll_;
    std::unique_ptr<core::GuessJob> guess_;
    QStringList previewLines_;
    std::unique_ptr<core::Recording> recording_;
    core::MeasurementColumns loadedColumns_;
    char decimalSep_ = 0; // as the first lines show it
    // The columns the file's first line names, and their order, if it names them.
    std::optional<core::MeasurementColumns> headerColumns_;
    core::ColumnOrder headerOrder_;

    QLabel* message_ = nullptr;
    QGroupBox* columnsBox_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    ColumnBoxes columnBoxes_{};
    QLabel* columnsNote_ = nullptr;
    QPushButton* load_ = nullptr;
    FileLoad* loading_ = nullptr;
    QWidget* viewer_ = nullptr;
    ChartView* chart_ = nullptr;
    QLabel* info_ = nullptr;
    QLabel* readout_ = nullptr;
    std::optional<QPoint> pointer_; // over the plot, for the readout after a zoom or pan
    QLabel* rangeLabel_ = nullptr;
    StatsTable* stats_ = nullptr;
    CyclePanel* cycles_ = nullptr;
    ReviewLanes* lanes_ = nullptr;
    XyView* xy_ = nullptr;
    ReviewCompare* compare_ = nullptr;
    QTimer statsTimer_;
};

// The file dialog's filter for measurement files.
QString measurementFilesFilter();

// Opens a review window for `path` (deleted when closed) and shows it.
ReviewWindow* openReviewWindow(const QString& path, Dialogs& dialogs, QWidget* parent = nullptr,
                               const std::optional<core::MeasurementColumns>& known = std::nullopt);

} // namespace ui
