#pragma once

#include "core/analysis/recording.h"

#include <QSharedPointer>

class QCPAxisTicker;

namespace ui
{

// Labels for a recording's time axis, as the file writes its times: clock
// times (with the date where the file has it), record numbers or line
// counts; parts drawn shifted after a backward jump are labelled as written.
// The recording must outlive the ticker's use.
QSharedPointer<QCPAxisTicker> timeTicker(const core::Recording& r, bool withDate);

} // namespace ui
