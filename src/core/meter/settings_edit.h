#pragma once

#include <QChar>
#include <QString>

class QLocale;

#include <optional>

// Number edits of the settings page show a device value rounded to a few
// decimals. Writing that rounded text back would silently change a value the
// user never touched, so an edit remembers the exact value its text was
// rendered from and stands for that value until its text changes.
namespace core
{

struct ShownFloat {
    QString text;    // what was put into the edit
    float value = 0; // the exact value it was rendered from
};

// The float a settings edit holding `text` stands for: `shown->value`, bit
// for bit, while the text is still `shown->text`; otherwise the typed number
// (nullopt when the text is not a number).
std::optional<float> settingsEditValue(const QString& text, const std::optional<ShownFloat>& shown,
                                       QChar decimalSep, QChar groupSep);

// The number edits of the settings page and what each may be set to: what
// the meter can use and what the page and the measurement page can show
// whole (a torque of eight digits, a position up to 32,345,678).
enum class SettingsField {
    TorqueOffset,
    TorqueCoef,
    InputOffset,
    EncoderOffset,
    EncoderCoef,
    CountsPerRevol,
    TriggerStart,
    TriggerStop,
    PkOn,
    PkOff,
};

struct SettingsFieldRange {
    SettingsField field;
    const char* name; // as the user knows the edit
    double min;
    double max;
};

const SettingsFieldRange& settingsFieldRange(SettingsField field);

// Empty while `value` lies within the field's range (ends included);
// otherwise a sentence naming the field and its range, the numbers written
// in `locale`. A NaN is never within.
QString settingsRangeProblem(SettingsField field, double value, const QLocale& locale);

} // namespace core
