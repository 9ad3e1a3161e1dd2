#pragma once

#include <QColor>

namespace ui
{

// The background of a rejected edit, the text of error lines and of a
// warning lamp: one colour wherever something is wrong.
inline const QColor kErrorColour{253, 124, 102};

} // namespace ui
