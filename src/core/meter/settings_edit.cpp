#include "core/meter/settings_edit.h"

#include "core/meter/format.h"

#include <QLocale>

#include <array>

namespace core
{

std::optional<float> settingsEditValue(const QString& text, const std::optional<ShownFloat>& shown,
                                       QChar decimalSep, QChar groupSep)
{
    if (shown && text == shown->text)
        return shown->value;
    return parseTypedFloat32(text, decimalSep, groupSep);
}

namespace
{

// Torque reads as coefficient x input (0-10 V) + offset: with these the
// sum stays within eight digits, which the torque displays show whole. A
// position (offset, thresholds, a revolution's counts) beyond 32,345,678
// shows as " - RANGE- "; the trigger levels and thresholds compare a
// position or a torque.
constexpr double kPositionLimit = 32345678;
const std::array<SettingsFieldRange, 10> kRanges{{
    {SettingsField::TorqueOffset, "Torque offset", -10000000, 10000000},
    {SettingsField::TorqueCoef, "Torque coefficient", -1000000, 1000000},
    {SettingsField::InputOffset, "Offset [V]", -10, 10},
    {SettingsField::EncoderOffset, "Encoder offset", -kPositionLimit, kPositionLimit},
    // A count is at most a revolution: 360 degrees.
    {SettingsField::EncoderCoef, "Encoder coefficient", -1000, 1000},
    // Zero counts per revolution would divide by zero.
    {SettingsField::CountsPerRevol, "Counts per revolution", 1, kPositionLimit},
    {SettingsField::TriggerStart, "Trig. start level", -kPositionLimit, kPositionLimit},
    {SettingsField::TriggerStop, "Trig. stop level", -kPositionLimit, kPositionLimit},
    {SettingsField::PkOn, "PK On threshold", -kPositionLimit, kPositionLimit},
    {SettingsField::PkOff, "PK Off threshold", -kPositionLimit, kPositionLimit},
}};

} // namespace

const SettingsFieldRange& settingsFieldRange(SettingsField field)
{
    return kRanges[std::size_t(field)];
}

QString settingsRangeProblem(SettingsField field, double value, const QLocale& locale)
{
    const SettingsFieldRange& r = settingsFieldRange(field);
    if (value >= r.min && value <= r.max)
        return {};
    return QStringLiteral("%1 must be from %2 to %3.")
        .arg(QString::fromLatin1(r.name), locale.toString(qlonglong(r.min)),
             locale.toString(qlonglong(r.max)));
}

} // namespace core
