#pragma once

#include "core/files/measurement_file.h"

#include <array>

class QBoxLayout;
class QCheckBox;
class QWidget;

namespace ui
{

// The six tick boxes that say which columns a measurement file's lines hold,
// in file order: Date, Time, No., Torque, Position, Speed.
using ColumnBoxes = std::array<QCheckBox*, 6>;

// Adds the boxes to `layout`, named `prefix` + Date, Time, Number, Torque,
// Position, Speed.
ColumnBoxes addColumnBoxes(QWidget* parent, QBoxLayout* layout, const char* prefix);
// Ticks them as `c` says, without their toggled signals.
void tickColumns(const ColumnBoxes& boxes, const core::MeasurementColumns& c);
core::MeasurementColumns columnsTicked(const ColumnBoxes& boxes);

} // namespace ui
