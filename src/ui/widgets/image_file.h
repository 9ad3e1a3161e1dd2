#pragma once

#include <QString>

class QImage;

namespace ui
{

// Writes `image` as `format` ("PNG", "BMP") to `path` the way every file the
// user names is written (core::replaceFile): the old file stays whole when
// the new one cannot be written, and a pipe, a device or a file being
// recorded into is refused. False with `error` set otherwise.
bool saveImageFile(const QImage& image, const QString& path, const char* format, QString* error);

} // namespace ui
