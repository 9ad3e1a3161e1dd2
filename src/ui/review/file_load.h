#pragma once

#include "core/analysis/channel_units.h"
#include "core/analysis/recording_reader.h"
#include "core/files/measurement_file.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QVBoxLayout;

namespace ui
{

class ReviewLanes;

// A measurement file loading on threads of its own, shown as a progress bar
// with a Cancel button while it runs, and, where asked, an outline of the
// lines read so far above it.
class FileLoad : public QWidget
{
    Q_OBJECT
  public:
    using Done = std::function<void(core::LoadResult)>;

    explicit FileLoad(QWidget* parent = nullptr);
    ~FileLoad() override;

    // Loads `path` with `columns`; `done` runs on this thread once the load
    // ended: loaded, failed or cancelled. With `outlineUnits`, the lines read
    // so far are drawn meanwhile, in lanes titled with those units, across
    // the time the whole file is likely to span.
    void start(const QString& path, const core::MeasurementColumns& columns, Done done,
               const std::optional<core::ChannelUnits>& outlineUnits = std::nullopt,
               const core::ColumnOrder& order = {});
    bool running() const { return loader_ != nullptr; }
    // Forgets a running load: its `done` does not run.
    void abandon();

    // The outline of a load that draws one, once lines are read; else null.
    const core::Recording* outline() const { return outline_.get(); }
    // How long a load runs before its outline is drawn (a short one draws none).
    void setOutlineAfter(int ms) { outlineAfterMs_ = ms; }

  signals:
    // An outline frame was drawn: outline() holds the lines read so far.
    void outlineDrawn();

  private:
    void poll();
    void drawOutline();

    std::unique_ptr<core::RecordingLoader> loader_;
    QString path_; // for the log
    core::MeasurementColumns columns_;
    std::optional<core::ChannelUnits> outlineUnits_;
    std::unique_ptr<core::Recording> outline_; // a point at each end of each stretch
    ReviewLanes* outlineLanes_ = nullptr;      // while it shows
    QVBoxLayout* outer_ = nullptr;
    QElapsedTimer started_;
    qint64 lastOutlineMs_ = -1;
    int outlineAfterMs_;
    Done done_;
    QTimer poll_;
    QProgressBar* progress_ = nullptr;
};

} // namespace ui
