#pragma once

#include "core/analysis/layout_guess.h"
#include "core/analysis/recording.h"
#include "core/analysis/recording_compare.h"
#include "core/analysis/recording_reader.h"
#include "core/files/measurement_file.h"
#include "core/history/chart_source.h"
#include "ui/review/column_boxes.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace ui
{
class ChartView;
class CyclePanel;
class Dialogs;
class FileLoad;
class ReviewLanes;
class StatsTable;
class VisiblePower;

// A second recording laid over the first in a review window: loaded in the
// background like the first, drawn lighter and dashed in the chart and in
// every lane, aligned at the two starts or by clock, with its statistics and
// power for the same span under the first's. A file that does not load or
// cannot share the first's time axis leaves the window as it was, and says why.
class ReviewCompare : public QWidget
{
    Q_OBJECT
  public:
    // What of the review window it draws into and loads with.
    struct Parts {
        ChartView* chart;
        ReviewLanes* lanes;
        StatsTable* stats;
        CyclePanel* cycles;
        FileLoad* load; // the window's, idle once the first recording is shown
    };
    ReviewCompare(Dialogs& dialogs, const Parts& parts, QWidget* parent = nullptr);
    ~ReviewCompare() override;

    // The recording compared with; null removes a comparison. It must outlive its use here.
    void setFirst(const core::Recording* recording, const core::MeasurementColumns& columns,
                  char decimalSep, const QString& path);
    // Loads `path` for comparison (what "Compare with..." does once a file is chosen).
    void open(const QString& path);
    void remove();
    void setAlignment(core::Alignment alignment);

    // The compared recording once loaded, else null.
    const core::Recording* second() const { return second_.get(); }
    // The compared file's path while one is compared, else empty.
    QString secondPath() const { return second_ ? secondPath_ : QString(); }
    // Added to the second's times to draw it on the first's axis.
    double offset() const { return offset_; }
    bool loading() const { return guess_ || loadingSecond_; }
    // The second's values at the drawn time `t`, for the readout; empty outside its span.
    QString readoutAt(double t) const;
    // Statistics and power of the second for the drawn span [t0, t1].
    void showSpan(double t0, double t1);

  signals:
    // A comparison was added, changed alignment or was removed: the first's statistics are due.
    void comparisonChanged();
    // A load ended: compared, refused, failed or cancelled.
    void loadFinished();

  private:
    void chooseFile();
    void poll();
    void startLoad(const core::LayoutGuess& guess);
    void load(const core::MeasurementColumns& columns, char decimalSep);
    void reread();
    void finishLoad(core::LoadResult result);
    void applyAlignment();
    void showNotes();
    void fail(const QString& text);

    Dialogs& dialogs_;
    Parts parts_;
    const core::Recording* first_ = nullptr;
    core::MeasurementColumns firstColumns_;
    char firstSep_ = 0;
    QString firstName_;

    QString path_; // of the file loading or compared
    std::unique_ptr<core::GuessJob> guess_;
    bool loadingSecond_ = false; // the window's load is reading the compared file
    core::MeasurementColumns loadingColumns_;
    // The columns the compared file's first line names, and their order.
    std::optional<core::MeasurementColumns> secondHeader_;
    core::ColumnOrder secondOrder_;
    char loadingSep_ = 0;
    QString guessNote_;
    bool guessAmbiguous_ = false;
    QTimer poll_;

    std::unique_ptr<core::Recording> second_;
    core::MeasurementColumns secondColumns_;
    char secondSep_ = 0;
    QString secondName_;
    QString secondPath_;
    QString secondNote_;           // how its columns were taken
    bool secondAmbiguous_ = false; // its lines read with other columns too
    core::CompareFit fit_;
    core::Alignment alignment_ = core::Alignment::Starts;
    double offset_ = 0;
    std::unique_ptr<core::ShiftedSource> shifted_;
    double spanLo_ = 0, spanHi_ = 0;

    QPushButton* open_ = nullptr;
    QWidget* compared_ = nullptr; // legend, alignment and remove, while comparing
    QLabel* firstLegend_ = nullptr;
    QLabel* secondLegend_ = nullptr;
    QComboBox* align_ = nullptr;
    // The compared file's columns, offered when its lines read with others too.
    QWidget* columnsRow_ = nullptr;
    ColumnBoxes columnBoxes_{};
    QLabel* note_ = nullptr;
    VisiblePower* power_ = nullptr;
};

} // namespace ui
