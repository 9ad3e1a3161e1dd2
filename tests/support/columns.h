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

// The columns whose bits are set: date 1, time 2, number 4, torque 8,
// position 16, speed 32 (0 to 63 go through every choice).
inline core::MeasurementColumns columnsFromBits(int bits)
{
    core::MeasurementColumns c;
    c.date = bits & 1;
    c.time = bits & 2;
    c.number = bits & 4;
    c.torque = bits & 8;
    c.position = bits & 16;
    c.speed = bits & 32;
    return c;
}

} // namespace testing_support
