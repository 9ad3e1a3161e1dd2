#pragma once

#include "core/files/measurement_file.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

namespace core
{

class IniFile;
struct DeviceSettings;

// Units of the three recorded channels. The measurement file carries none:
// they are the meter's (torque unit, position unit and speed time base, as
// its settings report gives them), or what the user chose in the review.
// Speed is in position units per time base.
enum class TorqueUnit { Nm, Ncm };
enum class PositionUnit { Counts, Revol, Deg };
enum class SpeedBase { PerSec, PerMin, PerHour };
enum class PowerUnit { W, KW };

// Channel indices beyond the recording's three series.
inline constexpr int kPowerChannel = 3;
inline constexpr int kChannelCount = 4;

struct ChannelUnits {
    TorqueUnit torque = TorqueUnit::Nm;
    PositionUnit position = PositionUnit::Counts;
    SpeedBase speed = SpeedBase::PerSec;
    int countsPerRevol = 0; // 0: not known
    PowerUnit power = PowerUnit::W;
};

QString unitText(TorqueUnit u);
QString unitText(PositionUnit u);
QString unitText(SpeedBase u); // "sec", "min", "hour"
QString unitText(PowerUnit u);
QString speedUnitText(const ChannelUnits& u); // "revol/min"
QString energyUnitText(PowerUnit u);          // "J", "kJ"
// The unit of channel 0..3 (torque, position, speed, power).
QString channelUnitText(int channel, const ChannelUnits& u);
// "Torque [Nm]", "Power [kW]".
QString channelTitle(int channel, const ChannelUnits& u);

// Case-insensitive; false for an unknown text.
bool parseUnit(const QString& text, TorqueUnit& out);
bool parseUnit(const QString& text, PositionUnit& out);
bool parseUnit(const QString& text, SpeedBase& out);
bool parseUnit(const QString& text, PowerUnit& out);

// Mechanical power P = T * omega per point: P = factor * torque * speed, in
// the power unit. Where the units or columns do not allow it, factor is NaN
// and reason says why.
struct PowerFactor {
    double factor = std::nan("");
    QString reason;
    bool ok() const { return !std::isnan(factor); }
};
PowerFactor powerFactor(const ChannelUnits& units, const MeasurementColumns& columns);

// The units a meter's settings report gives; fields it gives no valid value
// for keep those of `fallback`.
ChannelUnits meterUnits(const DeviceSettings& settings, const ChannelUnits& fallback);

// The units kept in the options file under keys of their own; missing or
// unreadable keys give the defaults of ChannelUnits. A key whose value is not
// understood adds a sentence naming the file, the key, the value and the
// default used to `notUnderstood`.
ChannelUnits readChannelUnits(const IniFile& ini, QStringList* notUnderstood = nullptr);
bool writeChannelUnits(IniFile& ini, const ChannelUnits& units);

// The units of the meter last connected (torque, position, speed base,
// counts per revolution), kept in the options file for later runs under
// keys of their own; none until a meter has sent its settings.
std::optional<ChannelUnits> readMeterUnits(const IniFile& ini);
// The keys and values that keep `meter`'s units (see readMeterUnits).
QList<QPair<QString, QString>> meterUnitsValues(const ChannelUnits& meter);
// The units a review of `file` starts from: those last chosen in a review,
// but for the file this program records into (the acquisition page's file)
// the units of the meter last connected when they are known: `meter`, else
// those kept in the options file. The power unit is always the last chosen.
ChannelUnits reviewStartUnits(const IniFile& ini, const QString& file,
                              const std::optional<ChannelUnits>& meter = std::nullopt);

} // namespace core
