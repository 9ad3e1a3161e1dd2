#include "core/meter/settings_edit.h"

#include "core/meter/format.h"

namespace core {

std::optional<float> settingsEditValue(const QString& text, const std::optional<ShownFloat>& shown,
                                       QChar decimalSep, QChar groupSep)
{
    if (shown && text == shown->text)
        return shown->value;
    return parseTypedFloat32(text, decimalSep, groupSep);
}

} // namespace core
