#pragma once

#include "core/files/measurement_file.h"

namespace testing_support
{

// Every column of the measurement file ticked.
inline core::MeasurementColumns allColumns()
{
    core::MeasurementColumns c;
    c.date = c.time = c.number = c.torque = c.position = c.speed = true;
    return c;
}

} // namespace testing_support
