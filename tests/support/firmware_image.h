#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace testing_support
{

// A firmware image the update window and the bootloader accept: its header
// carries `version` (a big-endian float) and the device name "TQ-RX4".
inline QByteArray firmwareImage(int size, float version, char fill = '\x5A')
{
    QByteArray image(size, fill);
    image[0] = char(0xD1);
    uint32_t bits = 0;
    std::memcpy(&bits, &version, sizeof bits);
    for (int i = 0; i < 4; ++i)
        image[10 + i] = char(bits >> (24 - 8 * i));
    image[14] = 6;
    std::memcpy(image.data() + 15, "TQ-RX4", 6);
    return image;
}

} // namespace testing_support
