#pragma once

#include <QString>
#include <QStringView>

namespace core
{

// A file name, or text read from a file, as a message shows it: characters
// that do not print (a terminal's escape sequences, line ends) as \xNN, so
// that a name cannot move the cursor, recolour or retitle the terminal.
QString printableText(QStringView text);

} // namespace core
