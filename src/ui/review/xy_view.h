#pragma once

#include "core/analysis/channel_units.h"
#include "core/analysis/cycles.h"
#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"

#include <QTimer>
#include <QWidget>

#include <memory>

#include <vector>

class QCheckBox;
class QComboBox;
class QCPColorMapData;
class QCustomPlot;
class QLabel;

namespace ui
{
class Dialogs;

// One channel against another (torque over position: the curve of a
// tightening; torque over speed: a motor's characteristic) for the visible
// range or the whole file, drawn as a density so millions of points stay
// readable; or the found cycles overlaid, aligned at their start. Own zoom
// (wheel, drag) and cursor readout; saved as PNG.
class XyView : public QWidget
{
    Q_OBJECT
  public:
    XyView(Dialogs& dialogs, QWidget* parent = nullptr);

    // The recording must outlive its use here; null forgets it.
    void setRecording(const core::Recording* recording, const core::MeasurementColumns& columns,
                      const core::ChannelUnits& units);
    void setVisibleRange(std::size_t begin, std::size_t end);
    void setCycles(const std::vector<core::Cycle>& cycles);
    void setChannels(int x, int y);
    QCustomPlot* plot() const { return plot_; }
    // Points counted into the density last drawn.
    std::size_t densityPoints() const { return densityPoints_; }
    // Times the points were binned (a redraw of the same density reuses them).
    int binnings() const { return binnings_; }
    void refreshNow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A density as drawn, kept so a redraw of the same points (units,
    // overlay or channels switched back) does not bin them again.
    struct Density {
        int x, y;
        double factor;
        std::size_t begin, end;
        double x0, x1, y0, y1;
        std::size_t points;
        std::unique_ptr<QCPColorMapData> cells; // log-scaled counts
        double top;                             // the largest of them
    };
    const Density* density(int x, int y, double factor, std::size_t begin, std::size_t end);
    void drawDensity(int x, int y, double factor);
    void drawCycles(int x, int y, double factor);
    void saveImage();

    Dialogs& dialogs_;
    const core::Recording* recording_ = nullptr;
    core::MeasurementColumns columns_;
    core::ChannelUnits units_;
    std::size_t begin_ = 0, end_ = 0;
    std::vector<core::Cycle> cycles_;
    std::size_t densityPoints_ = 0;
    int binnings_ = 0;
    std::vector<Density> densities_; // the newest last
    QTimer rangeFrame_;              // coalesces redraws for a changing visible range
    QComboBox* x_ = nullptr;
    QComboBox* y_ = nullptr;
    QCheckBox* whole_ = nullptr;
    QCheckBox* overlay_ = nullptr;
    QLabel* readout_ = nullptr;
    QCustomPlot* plot_ = nullptr;
};

} // namespace ui
