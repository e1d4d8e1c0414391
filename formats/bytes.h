// bytes.h - the only place that knows byte order. Both GRP and BMP store
// their integers little-endian, the first byte lowest, and PNG big-endian;
// every field is read from or written to a byte buffer through these,
// never as a struct. Inline: the way back reads every true colour pixel
// with read_dword.
#ifndef TOLVANE_FORMATS_BYTES_H
#define TOLVANE_FORMATS_BYTES_H

#include <cstdint>

inline std::uint16_t read_word(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t read_dword(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) |
           static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// Four bytes of a PNG, the first byte highest.
inline std::uint32_t read_be32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline void write_word(std::uint16_t value, unsigned char *p)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void write_dword(std::uint32_t value, unsigned char *p)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

#endif
