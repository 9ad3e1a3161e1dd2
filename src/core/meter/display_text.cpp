/*
 * Chooses what the measurement displays show and tells when two periodic actions are due. For a
 * connected meter, connectedTexts sends the float readings through formatNumber, tests the
 * position with positionFits first and adds the bar value from torqueBarValue; disconnectedTexts
 * fills the same structure with dashes. Nothing is kept between calls: the tick functions count in
 * variables the caller owns, so the same ones must come back on every tick.
 */
#include "core/meter/display_text.h"

#include "core/meter/format.h"

#include <cmath>

namespace core
{

QString speedHeader(uint8_t speedUnit)
{
    static const char* const units[] = {" /sec", " /min", " /hour"};
    const char* unit = speedUnit < 3 ? units[speedUnit] : "";
    return QStringLiteral("Speed [") + QLatin1String(unit) + QLatin1Char(']');
}

QString positionHeader(const QString& unitText)
{
    return QStringLiteral("Position [") + unitText + QLatin1Char(']');
}

bool positionFits(float position)
{
    if (!std::isfinite(position))
        return false;
    // Floats of this size lie 2 apart, so 32345678 still fits and the next one, 32345680, does
    // not.
    return std::fabs(std::trunc(double(position))) <= kPositionDisplayLimit;
}

int torqueBarValue(int32_t adcRaw, int32_t adcRawZero)
{
    // In double: the int32 differences can overflow.
    const double span = 16384.0 - double(adcRawZero);
    if (span == 0.0)
        return 0;
    // With a zero of 0, a raw 8192 gives 500, and so does -8192. The limit is applied while the
    // value is still a double, because a narrow span can push it past int.
    const double v = std::fabs(std::trunc((double(adcRaw) - double(adcRawZero)) / span * 1000.0));
    // A progress bar ignores values outside its range, so a reading beyond it must show full.
    return v >= 1000.0 ? 1000 : int(v);
}

LiveTexts connectedTexts(const LiveMeasurement& m, uint8_t adcDecimals, uint8_t encDecimals,
                         QChar decimalSep, QChar groupSep)
{
    LiveTexts t;
    t.torque = formatNumber(m.DisplayTorque, 8, adcDecimals, decimalSep, groupSep);
    t.torqueMin = formatNumber(m.TorqueMin, 8, adcDecimals, decimalSep, groupSep);
    t.torqueMax = formatNumber(m.TorqueMax, 8, adcDecimals, decimalSep, groupSep);
    // A position that fits has at most 8 integer digits, so 9 digits of precision keep it out of
    // scientific notation.
    t.position = positionFits(m.Position)
                     ? formatNumber(m.Position, 9, encDecimals, decimalSep, groupSep)
                     : QString::fromLatin1(kPositionOutOfRange);
    t.speed = formatNumber(m.Speed, 8, encDecimals, decimalSep, groupSep);
    t.torqueBar = torqueBarValue(m.AdcRaw, m.AdcRawZero);
    return t;
}

LiveTexts disconnectedTexts()
{
    LiveTexts t;
    t.torque = QString::fromLatin1(kTorqueDashes);
    t.torqueMin = QString::fromLatin1(kTorqueLimitDashes);
    t.torqueMax = QString::fromLatin1(kTorqueLimitDashes);
    t.position = QString::fromLatin1(kPositionDashes);
    t.speed = QString::fromLatin1(kSpeedDashes);
    t.torqueBar = 0;
    return t;
}

QString staleReadingsNote(const QString& lastHeard, bool anyReport)
{
    return (anyReport ? QStringLiteral("No measurements arrive: last one at %1")
                      : QStringLiteral("No measurements arrive since connecting at %1"))
        .arg(lastHeard);
}

bool flushTick(uint32_t& tickCount, uint8_t& flushRequest)
{
    if (++tickCount <= 50)
        return false;
    tickCount = 0;
    if (flushRequest == 0)
        flushRequest = 1;
    return true;
}

bool saveLedTick(bool lampLit, int periodIndex, uint8_t& ledTicks)
{
    // ledTicks stays as it is here, so a partial count carries over.
    if (!lampLit || periodIndex < 2)
        return false;
    if (++ledTicks <= 2)
        return false;
    ledTicks = 0;
    return true;
}

} // namespace core
