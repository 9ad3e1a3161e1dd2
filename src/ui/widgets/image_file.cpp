/*
 * Encodes an image in memory first and hands over the finished bytes for writing, so a failed
 * encoding returns before the target path is touched.
 */
#include "ui/widgets/image_file.h"

#include "core/files/file_replace.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace ui
{

bool saveImageFile(const QImage& image, const QString& path, const char* format, QString* error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        if (error)
            *error = writer.errorString();
        return false;
    }
    return core::replaceFile(path, bytes, error);
}

} // namespace ui
