#pragma once

#include "core/analysis/channel_units.h"
#include "core/analysis/cycles.h"
#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"

#include <QLabel>
#include <QTimer>

#include <cstddef>
#include <memory>

namespace ui
{

// A slice of work on the GUI thread lasts about this long, so reports of a
// live window wait no longer, however busy the machine; it is fed in steps.
inline constexpr qint64 kSliceNs = 8000000;
inline constexpr std::size_t kStepPoints = 16384;

// Derived power and energy over a range of a recording, as a line of text.
// The sum runs on the GUI thread in slices.
class VisiblePower : public QLabel
{
    Q_OBJECT
  public:
    explicit VisiblePower(QWidget* parent = nullptr);

    // The recording must outlive its use here; null forgets it.
    void setRecording(const core::Recording* recording, const core::MeasurementColumns& columns);
    // Leads the text: the file's name where two files are compared.
    void setPrefix(const QString& prefix) { prefix_ = prefix; }
    // Power over the points [begin, end) in `units`.
    void showRange(const core::ChannelUnits& units, std::size_t begin, std::size_t end);
    bool summing() const { return sum_ != nullptr; }

  private:
    void step();
    void showSummary(const core::PowerSummary& s);

    const core::Recording* recording_ = nullptr;
    core::MeasurementColumns columns_;
    QString prefix_;
    core::ChannelUnits units_;
    double factor_ = 0;
    std::size_t next_ = 0, end_ = 0;
    std::unique_ptr<core::PowerAccumulator> sum_;
    QTimer slices_;
};

} // namespace ui
