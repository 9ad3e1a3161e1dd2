#pragma once

#include "core/files/acquisition.h"
#include "core/files/measurement_file.h"
#include "core/meter/protocol.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>

// Recording without a window: the acquisition page's decision and line
// builder, fed straight from the meter's reports.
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

// Turns the meter's reports into measurement lines exactly as the window
// does: the latest settings give the decimals; each measurement report goes
// through the acquisition decision and, when due, the line builder.
class ReportRecorder
{
  public:
    explicit ReportRecorder(const RecordingChoice& choice) : choice_(choice) {}

    enum class Report { Other, Settings, Measurement };
    // Decodes one message (code byte first). For a measurement report that
    // makes a line, `line` is set to it (CR LF included) and `due` to true.
    // Measurement reports before the first settings report make no line:
    // the decimals are not known yet.
    Report handle(const uint8_t* msg, std::size_t size, QDate date, QTime time, QChar decimalSep,
                  QString& line, bool& due);

    bool hasSettings() const { return hasSettings_; }
    const DeviceSettings& settings() const { return settings_; }
    int32_t recordNumber() const { return recordNumber_; }
    float firmwareVersion() const { return firmware_; }
    const MeasurementColumns& columns() const { return choice_.columns; }
    const LiveMeasurement& live() const { return live_; }

  private:
    RecordingChoice choice_;
    DeviceSettings settings_;
    LiveMeasurement live_;
    float firmware_ = 0;
    bool hasSettings_ = false;
    uint32_t reportCount_ = 0;
    int32_t recordNumber_ = 0;
};

} // namespace core
