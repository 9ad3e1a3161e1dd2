#pragma once

#include <cstdint>
#include <cstring>

// Little-endian field codecs of the meter protocol. Fields are packed with no
// alignment, so everything goes byte by byte.
namespace core
{

inline int32_t ReadInt32Le(const uint8_t* p)
{
    const uint32_t u =
        uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}

inline float ReadFloat32Le(const uint8_t* p)
{
    const uint32_t u =
        uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

inline void WriteInt32Le(uint8_t* p, int32_t v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

inline void WriteFloat32Le(uint8_t* p, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

} // namespace core
