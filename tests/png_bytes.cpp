// png_bytes.cpp - PNG files written byte by byte.
#include "png_bytes.h"

// Builds PNG files from raw bytes, so that a caller can set any header field or cut the data
// anywhere. chunk frames a type and its data, ihdr makes the header through it, and deflated runs
// one whole zlib stream through deflate_step. png_of joins those parts in file order without
// checking that they agree. rgb_png and grey_grp go a step further and turn pixels into a whole
// PNG or GRP.
const Bytes SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

Bytes be32(std::uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// The length counts the data alone, while the CRC covers type and data: IEND has length 0 but a
// CRC over its four letters.
Bytes chunk(const std::string &type, const Bytes &data)
{
    const Bytes body = text_bytes(type) + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes ihdr(std::uint32_t width, std::uint32_t height, unsigned char depth, unsigned char type,
           unsigned char interlace)
{
    return chunk("IHDR", be32(width) + be32(height) + Bytes{depth, type, 0, 0, interlace});
}

// Stream state stays in `z`, so successive calls continue one stream. A full buffer may mean more
// output is waiting, hence the loop until deflate leaves room.
Bytes deflate_step(z_stream &z, const Bytes &in, int flush)
{
    Bytes made;
    unsigned char buffer[1 << 16];
    z.next_in = const_cast<unsigned char *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        deflate(&z, flush);
        made.insert(made.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
    return made;
}

Bytes deflated(const Bytes &raw)
{
    z_stream z = {};
    deflateInit(&z, 9);
    const Bytes out = deflate_step(z, raw, Z_FINISH);
    deflateEnd(&z);
    return out;
}

Bytes png_of(const Bytes &header, const Bytes &idat_data, const Bytes &before_idat)
{
    return SIGNATURE + header + before_idat + chunk("IDAT", idat_data) + chunk("IEND", Bytes());
}

Bytes rgb_png(const std::vector<std::uint32_t> &colours, std::int32_t width)
{
    // The division drops a part row, so the number of colours must be a multiple of a nonzero
    // width.
    const std::int32_t height = static_cast<std::int32_t>(colours.size()) / width;
    Bytes rows;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        if (i % static_cast<std::size_t>(width) == 0)
            rows.push_back(0);
        for (int shift : {16, 8, 0})
            rows.push_back(static_cast<unsigned char>(colours[i] >> shift));
    }
    return png_of(ihdr(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 8, 2),
                  deflated(rows));
}

Bytes grey_grp()
{
    const Bytes pic = test_pixels(5, 3);
    Bytes palette;
    Bytes indices;
    // Palette offsets go in threes, so the index is i / 3. The first row's greys 1, 4, 7, 10 and
    // 13 get indices 0 to 4.
    for (unsigned char g : pic) {
        std::size_t i = 0;
        while (i < palette.size() && palette[i] != g)
            i += 3;
        if (i == palette.size())
            palette.insert(palette.end(), {g, g, g});
        indices.push_back(static_cast<unsigned char>(i / 3));
    }
    palette.resize(768, 0);
    return make_grp(5, 3, palette, indices);
}
