#pragma once

#include "core/meter/protocol.h"

#include <QChar>
#include <QString>

#include <cstdint>

// Rules of the measurement page: what each large display shows for the latest
// measurement, and the two tick counters of the 50 ms refresh.
namespace core
{

// Shown while no device is connected; the trailing blanks are part of the text.
inline constexpr char kTorqueDashes[] = "---------------- ";
inline constexpr char kTorqueLimitDashes[] = "---------- ";
inline constexpr char kPositionDashes[] = "------------- ";
inline constexpr char kSpeedDashes[] = "------------ ";
inline constexpr char kPositionOutOfRange[] = " - RANGE- ";

// Largest position magnitude (after truncation) the position display can hold.
inline constexpr double kPositionDisplayLimit = 32345678.0;

struct LiveTexts {
    QString torque;
    QString torqueMin;
    QString torqueMax;
    QString position;
    QString speed;
    int torqueBar = 0; // 0..1000
};

// "Speed [ /sec]", "Speed [ /min]", "Speed [ /hour]"; "Speed []" for an unknown unit.
QString speedHeader(uint8_t speedUnit);
QString positionHeader(const QString& unitText);

// False for a position that the display cannot show as a number (too large or not finite).
bool positionFits(float position);

// Distance of the raw reading from its zero towards 16384, in thousandths,
// clamped to the bar's 0..1000; 0 when the span is empty.
int torqueBarValue(int32_t adcRaw, int32_t adcRawZero);

// The five display texts and the bar for a connected device.
LiveTexts connectedTexts(const LiveMeasurement& m, uint8_t adcDecimals, uint8_t encDecimals,
                         QChar decimalSep, QChar groupSep);
LiveTexts disconnectedTexts();

// Beside readings that are stale (the meter connected but silent): that no
// measurements arrive, and since when, `lastHeard` being the time of the
// last report or, when `anyReport` is false, of the connection.
QString staleReadingsNote(const QString& lastHeard, bool anyReport);

// One refresh tick of the flush counter: returns true on every 51st tick, when
// the flush request is (or stays) raised.
bool flushTick(uint32_t& tickCount, uint8_t& flushRequest);

// One refresh tick of the record lamp; returns true when the lamp must go out.
// Only the slower periods (index 2 and up) put the lamp out.
bool saveLedTick(bool lampLit, int periodIndex, uint8_t& ledTicks);

} // namespace core
