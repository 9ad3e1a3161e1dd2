#pragma once

#include <QFile>
#include <QString>

namespace core
{

// Opens a file the user named for reading, but only a regular file: a pipe
// with no writer would block open() and every read after it, and a device
// such as /dev/zero never ends. False with `error` set otherwise; `notAFile`
// then tells a stream or device from a file that could not be opened.
[[nodiscard]] bool openRegularFile(QFile& file, const QString& path, QString* error,
                                   bool* notAFile = nullptr);

// The message for a path that is not a regular file.
QString notAFileText();

} // namespace core
