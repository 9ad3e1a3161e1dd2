#pragma once

#include "core/files/acquisition.h"
#include "core/files/measurement_file.h"
#include "core/meter/protocol.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>

// Recording without a window: the columns and period it records with, as
// the acquisition page's options or the command line name them.
namespace core
{

class IniFile;

struct RecordingChoice {
    MeasurementColumns columns;
    bool pcMode = true;  // period counted on the PC, else the device trigger
    int periodIndex = 0; // item of the period list
};

// The items of the acquisition page's period list, in list order.
inline constexpr const char* kPeriodItems[] = {"100 / sec", "50 / sec", "10 / sec",
                                               "1 / sec",   "10 / min", "1 / min"};

// The columns and period as the acquisition page would start with them from
// the options file (the mode is not stored: PC).
RecordingChoice readRecordingChoice(const IniFile& ini);
// "100 / sec" (blanks optional) .. "1 / min", or "trigger". False for anything else.
bool parsePeriod(const QString& text, RecordingChoice& choice);
// Comma-separated date, time, no, torque, position, speed (any order, any
// case), or "none". False for an unknown name, which goes to `bad`.
bool parseColumns(const QString& text, MeasurementColumns& columns, QString* bad = nullptr);

} // namespace core
