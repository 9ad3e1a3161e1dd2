#pragma once

#include <QChar>
#include <QString>

#include <optional>

// Number edits of the settings page show a device value rounded to a few
// decimals. Writing that rounded text back would silently change a value the
// user never touched, so an edit remembers the exact value its text was
// rendered from and stands for that value until its text changes.
namespace core {

struct ShownFloat {
    QString text; // what was put into the edit
    float value = 0; // the exact value it was rendered from
};

// The float a settings edit holding `text` stands for: `shown->value`, bit
// for bit, while the text is still `shown->text`; otherwise the typed number
// (nullopt when the text is not a number).
std::optional<float> settingsEditValue(const QString& text, const std::optional<ShownFloat>& shown,
                                       QChar decimalSep, QChar groupSep);

} // namespace core
