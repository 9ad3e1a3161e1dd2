// Firmware image files of any content and size.
#include "core/update/firmware_image.h"

#include <QByteArray>
#include <QLocale>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static core::LoadedImage img; // 1 MiB buffer, reused like the window's
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const auto out = core::loadFirmwareBytes(bytes, qint64(size), true, img, QLocale::c());
    if (out.armed && (img.BlockCount == 0 || img.BlockCount * 32u > 1048576u))
        __builtin_trap();
    return 0;
}
