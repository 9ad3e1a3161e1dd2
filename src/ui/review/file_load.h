#pragma once

#include "core/files/measurement_file.h"
#include "core/analysis/recording_reader.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QProgressBar;

namespace ui
{

// A measurement file loading on threads of its own, shown as a progress bar
// with a Cancel button while it runs.
class FileLoad : public QWidget
{
    Q_OBJECT
  public:
    using Done = std::function<void(core::LoadResult)>;

    explicit FileLoad(QWidget* parent = nullptr);
    ~FileLoad() override;

    // Loads `path` with `columns`; `done` runs on this thread once the load
    // ended: loaded, failed or cancelled.
    void start(const QString& path, const core::MeasurementColumns& columns, Done done);
    bool running() const { return loader_ != nullptr; }
    // Forgets a running load: its `done` does not run.
    void abandon();

  private:
    void poll();

    std::unique_ptr<core::RecordingLoader> loader_;
    Done done_;
    QTimer poll_;
    QProgressBar* progress_ = nullptr;
};

} // namespace ui
