/*
 * Pins the 32-bit little-endian readers and writers to fixed byte patterns, for integers and
 * floats. Each table row is read and written separately against the same bytes, so matching
 * mistakes in a reader and its writer cannot cancel out. A last test shifts the address and
 * watches the bytes on both sides.
 */
#include "core/meter/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{

struct Int32Case {
    // In memory order, lowest byte first: 78 56 34 12 stands for 0x12345678.
    uint8_t bytes[4];
    int32_t value;
};

TEST(Codec, Int32VectorsBothWays)
{
    const Int32Case cases[] = {
        {{0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {{0x01, 0x00, 0x00, 0x00}, 1},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {{0x00, 0x00, 0x00, 0x80}, std::numeric_limits<int32_t>::min()},
        {{0xFF, 0xFF, 0xFF, 0x7F}, std::numeric_limits<int32_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::ReadInt32Le(c.bytes), c.value);
        uint8_t out[4] = {};
        core::WriteInt32Le(out, c.value);
        EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.value;
    }
}

struct FloatCase {
    uint8_t bytes[4];
    float value;
};

TEST(Codec, Float32VectorsBothWays)
{
    const FloatCase cases[] = {
        {{0x00, 0x00, 0x80, 0x3F}, 1.0f},    {{0x00, 0x00, 0x80, 0xBF}, -1.0f},
        {{0x00, 0x00, 0x00, 0x00}, 0.0f},    {{0xDB, 0x0F, 0x49, 0x40}, 3.14159274f},
        {{0x00, 0x00, 0x96, 0xC3}, -300.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::ReadFloat32Le(c.bytes), c.value);
        uint8_t out[4] = {};
        core::WriteFloat32Le(out, c.value);
        // Comparing bytes also pins the sign of zero, which the float comparison above cannot,
        // since 0.0f == -0.0f.
        EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.value;
    }
}

// Fields sit at odd offsets inside reports; neighbours must stay untouched.
TEST(Codec, WorksAtEveryOffsetWithoutTouchingNeighbours)
{
    // Four consecutive start addresses cover every alignment modulo 4. At offset 3 the value fills
    // buf[4] to buf[7], between guards buf[3] and buf[8].
    for (int offset = 0; offset < 4; ++offset) {
        uint8_t buf[12];
        std::memset(buf, 0xAA, sizeof buf);
        core::WriteInt32Le(buf + 1 + offset, -2);
        EXPECT_EQ(buf[offset], 0xAA);
        EXPECT_EQ(buf[offset + 5], 0xAA);
        EXPECT_EQ(core::ReadInt32Le(buf + 1 + offset), -2);

        std::memset(buf, 0x55, sizeof buf);
        core::WriteFloat32Le(buf + 1 + offset, 1.0f);
        const uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
        EXPECT_EQ(std::memcmp(buf + 1 + offset, one, 4), 0);
        EXPECT_EQ(buf[offset], 0x55);
        EXPECT_EQ(buf[offset + 5], 0x55);
        EXPECT_EQ(core::ReadFloat32Le(buf + 1 + offset), 1.0f);
    }
}

} // namespace
