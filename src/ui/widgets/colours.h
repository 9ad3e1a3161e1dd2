#pragma once

#include <QColor>

namespace ui
{

// The background of a rejected edit, the text of error lines and of a
// warning lamp: one colour wherever something is wrong.
inline const QColor kErrorColour{253, 124, 102};
// Error text on a window's own background, where the light colour above would not read.
inline constexpr char kErrorTextStyle[] = "color: rgb(180, 30, 20); font-weight: bold;";

} // namespace ui
