#pragma once

#include "sim/report_fault.h"

#include <QString>

#include <optional>

namespace uhid
{

// One line of the virtual meter's control input:
//   plug, unplug           the cable in or out (in boot mode: the bootloader's)
//   boot                   restart in boot mode: the meter leaves, "USB bootloader" comes
//   run                    restart the meter from boot mode (turned off and on)
//   drop <n> every <s>     report faults, as in scenario files
//   delay <n> every <s>
//   stall                  no more unasked reports
//   nofault                every report on time again
//   quit
struct Control {
    enum class Kind { Plug, Unplug, Boot, Run, Fault, Quit };
    Kind kind = Kind::Quit;
    sim::ReportFault fault; // for Kind::Fault
};

// Empty with `error` set for a line that is none of the above; a blank line
// or a "#" comment gives empty with no error.
std::optional<Control> parseControl(const QString& line, QString* error);

} // namespace uhid
