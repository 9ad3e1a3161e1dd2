/*
 * Converts the units of the torque, position, speed and power channels to text and back, keeps
 * them in the options file, and derives the factor that turns torque times speed into power. The
 * name tables serve both directions, so what is written can be parsed again. Two sets of units are
 * stored: the review's own, and those of the meter. For a given file, reviewStartUnits starts from
 * the review's set and lays the meter's over it only when that file is the one named in the
 * acquisition options.
 */
#include "core/analysis/channel_units.h"

#include "core/files/options_file.h"
#include "core/files/printable.h"
#include "core/meter/protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace core
{
namespace
{

// The Review keys belong to readChannelUnits and writeChannelUnits, the Meter keys to
// readMeterUnits and meterUnitsValues. The Meter set has no power unit. Renaming a key would
// orphan values already stored under the old name.
const QString kSection = QStringLiteral("Options");
const QString kTorqueKey = QStringLiteral("ReviewTorqueUnit");
const QString kPositionKey = QStringLiteral("ReviewPositionUnit");
const QString kSpeedKey = QStringLiteral("ReviewSpeedUnit");
const QString kCountsKey = QStringLiteral("ReviewCountsPerRevol");
const QString kPowerKey = QStringLiteral("ReviewPowerUnit");
const QString kMeterTorqueKey = QStringLiteral("MeterTorqueUnit");
const QString kMeterPositionKey = QStringLiteral("MeterPositionUnit");
const QString kMeterSpeedKey = QStringLiteral("MeterSpeedUnit");
const QString kMeterCountsKey = QStringLiteral("MeterCountsPerRevol");
// The acquisition page's file and its default.
const QString kFileNameKey = QStringLiteral("FileName");
const QString kDefaultFileName = QStringLiteral("pomiary.csv");

constexpr double kPi = 3.14159265358979323846;

// The index of the matching name becomes the enum value. Case and surrounding spaces are ignored,
// so " ncm " gives index 1. Without a match `out` is left untouched, which readUnit relies on.
template <typename Enum, std::size_t N>
bool parseFrom(const QString& text, const char* const (&names)[N], Enum& out)
{
    for (std::size_t i = 0; i < N; ++i)
        if (text.trimmed().compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
            out = Enum(i);
            return true;
        }
    return false;
}

// The order of each table must follow its enum, because values are cast to an index and back.
// meterUnits casts the device's codes to the same enums, so reordering would also change how those
// are read.
const char* const kTorqueNames[] = {"Nm", "Ncm"};
const char* const kPositionNames[] = {"counts", "revol", "deg"};
const char* const kSpeedNames[] = {"sec", "min", "hour"};
const char* const kPowerNames[] = {"W", "kW"};

// A unit key that is set but names no unit leaves `out` at its default, with
// a sentence in `problems`.
template <typename Enum, std::size_t N>
void readUnit(const IniSnapshot& options, const QString& key, const char* const (&names)[N],
              Enum& out, QStringList& problems)
{
    // A missing key and an empty value look the same here, and neither is reported as a problem.
    const QString text = options.readString(kSection, key, QString());
    if (text.isEmpty() || parseFrom(text, names, out))
        return;
    QStringList all;
    for (const char* name : names)
        all << QLatin1String(name);
    // The failed parse left `out` alone, so it still names the unit that stays in use.
    problems << QStringLiteral("%1 \"%2\" is none of %3; %4 is used")
                    .arg(key, printableText(text), all.join(QStringLiteral(", ")),
                         QLatin1String(names[int(out)]));
}

} // namespace

QString unitText(TorqueUnit u)
{
    return QLatin1String(kTorqueNames[int(u)]);
}

QString unitText(PositionUnit u)
{
    return QLatin1String(kPositionNames[int(u)]);
}

QString unitText(SpeedBase u)
{
    return QLatin1String(kSpeedNames[int(u)]);
}

QString unitText(PowerUnit u)
{
    return QLatin1String(kPowerNames[int(u)]);
}

QString speedUnitText(const ChannelUnits& u)
{
    return unitText(u.position) + QLatin1Char('/') + unitText(u.speed);
}

QString energyUnitText(PowerUnit u)
{
    // Power summed over seconds: W times s gives J, kW times s gives kJ.
    return u == PowerUnit::KW ? QStringLiteral("kJ") : QStringLiteral("J");
}

QString channelUnitText(int channel, const ChannelUnits& u)
{
    switch (channel) {
    case 0:
        return unitText(u.torque);
    case 1:
        return unitText(u.position);
    case 2:
        return speedUnitText(u);
    default:
        return unitText(u.power);
    }
}

QString channelTitle(int channel, const ChannelUnits& u)
{
    static const char* const names[] = {"Torque", "Position", "Speed", "Power"};
    return QStringLiteral("%1 [%2]").arg(QLatin1String(names[std::clamp(channel, 0, 3)]),
                                         channelUnitText(channel, u));
}

bool parseUnit(const QString& text, TorqueUnit& out)
{
    return parseFrom(text, kTorqueNames, out);
}

bool parseUnit(const QString& text, PositionUnit& out)
{
    return parseFrom(text, kPositionNames, out);
}

bool parseUnit(const QString& text, SpeedBase& out)
{
    return parseFrom(text, kSpeedNames, out);
}

bool parseUnit(const QString& text, PowerUnit& out)
{
    return parseFrom(text, kPowerNames, out);
}

// The factor is a product of conversions to Nm, radians, seconds and the power unit. With Nm,
// revol/min and W it is 2 * pi / 60 = 0.10472, so 10 Nm at 1500 revol/min gives about 1571 W. When
// it can't be derived, `reason` says why and `factor` is not set.
PowerFactor powerFactor(const ChannelUnits& u, const MeasurementColumns& columns)
{
    PowerFactor f;
    if (!columns.torque || !columns.speed) {
        f.reason = QStringLiteral("Power needs the torque and the speed columns.");
        return f;
    }
    double radiansPerPosition = 0;
    switch (u.position) {
    case PositionUnit::Revol:
        radiansPerPosition = 2 * kPi;
        break;
    case PositionUnit::Deg:
        radiansPerPosition = kPi / 180;
        break;
    case PositionUnit::Counts:
        // Zero means the count is not known, and would be a divisor below. With 360 counts per
        // revolution the result equals that of degrees.
        if (u.countsPerRevol <= 0) {
            f.reason = QStringLiteral("Power needs the counts per revolution when the position "
                                      "is in counts.");
            return f;
        }
        radiansPerPosition = 2 * kPi / u.countsPerRevol;
        break;
    }
    // Indexed by SpeedBase, so in the order sec, min, hour.
    static const double secondsPerBase[] = {1, 60, 3600};
    const double newtonMetres = u.torque == TorqueUnit::Ncm ? 0.01 : 1.0;
    const double perPowerUnit = u.power == PowerUnit::KW ? 0.001 : 1.0;
    f.factor = newtonMetres * radiansPerPosition / secondsPerBase[int(u.speed)] * perPowerUnit;
    return f;
}

// Each setting is judged on its own: a code above the last known unit, or a count of zero, keeps
// the fallback's value for that field alone.
ChannelUnits meterUnits(const DeviceSettings& settings, const ChannelUnits& fallback)
{
    ChannelUnits u = fallback;
    if (settings.TorqueUnit <= 1)
        u.torque = TorqueUnit(settings.TorqueUnit);
    if (settings.PositionUnit <= 2)
        u.position = PositionUnit(settings.PositionUnit);
    if (settings.SpeedUnit <= 2)
        u.speed = SpeedBase(settings.SpeedUnit);
    if (settings.CountsPerRevol > 0)
        u.countsPerRevol = settings.CountsPerRevol;
    return u;
}

ChannelUnits readChannelUnits(const IniFile& ini, QStringList* notUnderstood)
{
    const IniSnapshot options(ini.path());
    ChannelUnits u;
    QStringList problems;
    readUnit(options, kTorqueKey, kTorqueNames, u.torque, problems);
    readUnit(options, kPositionKey, kPositionNames, u.position, problems);
    readUnit(options, kSpeedKey, kSpeedNames, u.speed, problems);
    readUnit(options, kPowerKey, kPowerNames, u.power, problems);
    const QString counts = options.readString(kSection, kCountsKey, QString());
    int n = 0;
    // An unset key skips the parsing and takes the else branch with n still 0. Text that fails
    // leaves the count at its default.
    if (!counts.isEmpty() && (!IniFile::parseInteger(counts, n) || n < 0))
        problems << QStringLiteral("%1 \"%2\" is not a whole number of 0 or more; 0 (not known) "
                                   "is used")
                        .arg(kCountsKey, printableText(counts));
    else
        u.countsPerRevol = n;
    // Sentences are appended, so what the caller's list already held stays. Null means the caller
    // doesn't want them.
    if (notUnderstood)
        for (const QString& p : problems)
            *notUnderstood << QStringLiteral("%1: %2.").arg(QDir::toNativeSeparators(ini.path()),
                                                            p);
    return u;
}

bool writeChannelUnits(IniFile& ini, const ChannelUnits& u)
{
    return ini.writeValues(kSection, {{kTorqueKey, unitText(u.torque)},
                                      {kPositionKey, unitText(u.position)},
                                      {kSpeedKey, unitText(u.speed)},
                                      {kCountsKey, QString::number(u.countsPerRevol)},
                                      {kPowerKey, unitText(u.power)}});
}

// All three units must be present and readable, or there is no result at all. The count is
// optional: missing or negative becomes 0, not known.
std::optional<ChannelUnits> readMeterUnits(const IniFile& ini)
{
    ChannelUnits u;
    if (!parseUnit(ini.readString(kSection, kMeterTorqueKey, QString()), u.torque) ||
        !parseUnit(ini.readString(kSection, kMeterPositionKey, QString()), u.position) ||
        !parseUnit(ini.readString(kSection, kMeterSpeedKey, QString()), u.speed))
        return std::nullopt;
    u.countsPerRevol = std::max(0, ini.readInteger(kSection, kMeterCountsKey, 0));
    return u;
}

QList<QPair<QString, QString>> meterUnitsValues(const ChannelUnits& u)
{
    return {{kMeterTorqueKey, unitText(u.torque)},
            {kMeterPositionKey, unitText(u.position)},
            {kMeterSpeedKey, unitText(u.speed)},
            {kMeterCountsKey, QString::number(u.countsPerRevol)}};
}

ChannelUnits reviewStartUnits(const IniFile& ini, const QString& file,
                              const std::optional<ChannelUnits>& meter)
{
    ChannelUnits u = readChannelUnits(ini);
    // The same file by any name (relative, through a link); one that does
    // not exist is none.
    const QString recorded =
        QFileInfo(ini.readString(kSection, kFileNameKey, kDefaultFileName)).canonicalFilePath();
    // canonicalFilePath is empty for a missing file, so without the first test two missing files
    // would count as the same.
    if (recorded.isEmpty() || recorded != QFileInfo(file).canonicalFilePath())
        return u;
    // Units passed in by the caller win over those stored in the options.
    const std::optional<ChannelUnits> m = meter ? meter : readMeterUnits(ini);
    if (!m)
        return u;
    // The power unit stays the review's, since the meter's set carries none.
    u.torque = m->torque;
    u.position = m->position;
    u.speed = m->speed;
    // A meter count that is not known must not erase one entered for the review.
    if (m->countsPerRevol > 0)
        u.countsPerRevol = m->countsPerRevol;
    return u;
}

} // namespace core
