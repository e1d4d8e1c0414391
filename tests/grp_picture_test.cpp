// grp_picture_test.cpp - a GRP read whole for showing, and written back:
// what the desktop's programs refuse, and that nothing of it is lost.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "formats/grp_picture.h"
#include "formats/grp_shrink.h"
#include "wayback/texts.h"
#include "support.h"

namespace {

// The tests hand a GRP to the reader whole, check what it keeps or refuses, and write it back to
// compare byte for byte. sample_grp supplies the picture: 781 bytes of header, 15 pixels and a
// 4-byte tail, 800 in all. Its first five bytes are A0 to A4, so that a reader that dropped or
// reset them would show when the copy is compared. The refusals go through memory_source; the
// round trip also goes through OwnReader, whose fields stay reachable after the Source is made, so
// that the test can see how far a read went and can make later reads fail.
Bytes sample_grp()
{
    Bytes grp = make_grp(5, 3, test_palette(), test_pixels(5, 3));
    for (int i = 0; i < 5; ++i)
        grp[i] = static_cast<unsigned char>(0xA0 + i);
    return grp + text_bytes("tail");
}

TEST(GrpPictureReader, RefusesWhatItWouldNotShow)
{
    const Bytes good = sample_grp();
    Bytes cut = good;
    cut.resize(781 + 14);
    const struct {
        const char *label;
        Bytes bytes;
        const char *reason;
    } cases[] = {
        {"a 5-byte file", Bytes(5, 0),
         "not a GRP picture: it ends at byte 5, before its 781-byte header"},
        {"a negative width", make_grp(-1, 1, test_palette(), Bytes(1, 0)),
         "not a GRP picture: its width is negative (-1)"},
        {"shorter than its pixels", cut,
         "not a GRP picture: it ends at byte 795, before its pixels end at byte 796"},
        {"more pixels than are shown", make_grp(65535, 4097, test_palette(), Bytes()),
         "picture too large: its 268496895 pixels are more than the 268435456 shown here"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        GrpPicture picture;
        const Result got = read_grp_picture(memory_source(c.bytes.data(), c.bytes.size()), picture);
        EXPECT_EQ(got.outcome, REFUSED);
        EXPECT_STREQ(got.reason, c.reason);
        EXPECT_EQ(picture.indices, nullptr) << "refused before its pixels are read";
        release_grp_picture(picture);
    }
}

// The most pixels shown, 2^28, are shown: a header of 16384 x 16384 over a
// file of that size (only the header is read, so the rest is not made) is
// taken, and one pixel more is refused.
TEST(GrpPictureReader, TakesAPictureOfAsManyPixelsAsAreShown)
{
    const struct {
        std::int32_t width, height;
        bool taken;
    } cases[] = {{16384, 16384, true}, {16384, 16384 + 1, false}, {268435456 / 8192, 8192, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Bytes header = make_grp(c.width, c.height, test_palette(), Bytes());
        header.resize(GRP_HEADER_SIZE);
        Source source = memory_source(header.data(), header.size());
        // The length of a whole picture: its pixels lie past the header,
        // which is all that is read.
        source.size = GRP_HEADER_SIZE + std::uint64_t{static_cast<std::uint32_t>(c.width)} *
                                            static_cast<std::uint32_t>(c.height);
        GrpPicture picture;
        const Result read = read_grp_picture_header(source, picture);
        EXPECT_EQ(read.outcome, c.taken ? DONE : REFUSED) << read.reason;
    }
}

// A reader of its own, as a shell extension hands one over, failing when
// told to.
struct OwnReader {
    const Bytes *bytes;
    bool fail;
    std::uint64_t end;  // the furthest byte asked for
};

// Copies without looking at the file's end, so offset + n must stay within the size given in the
// Source.
std::size_t own_read(void *context, std::uint64_t offset, unsigned char *buf, std::size_t n)
{
    OwnReader &r = *static_cast<OwnReader *>(context);
    // Raised before the failure check, so a read that fails counts as asked for too.
    if (offset + n > r.end)
        r.end = offset + n;
    if (r.fail) {
        // The zero return says only that nothing came; the cause is left in errno, and the last
        // check of the test expects its text in the reason.
        errno = EIO;
        return 0;
    }
    std::memcpy(buf, r.bytes->data() + offset, n);
    return n;
}

bool own_failed(void *context)
{
    return static_cast<OwnReader *>(context)->fail;
}

// Row `row` of a 5-pixel-wide picture shown in the buffer `context`.
unsigned char *shown_row(void *context, std::int32_t row)
{
    return static_cast<unsigned char *>(context) + 15 * row;
}

// The red, green and blue of each index in test_palette().
Bytes colours_of_pixels(const Bytes &indices)
{
    const Bytes palette = test_palette();
    Bytes colours;
    for (unsigned char i : indices)
        colours.insert(colours.end(), palette.begin() + 3 * i, palette.begin() + 3 * i + 3);
    return colours;
}

TEST(GrpPictureReader, KeepsEveryByteAndWritesThemBack)
{
    const Bytes grp = sample_grp();
    OwnReader reader = {&grp, false, 0};
    const Source sources[] = {memory_source(grp.data(), grp.size()),
                              {nullptr, nullptr, grp.size(), own_read, own_failed, &reader}};
    for (const Source &source : sources) {
        GrpPicture picture;
        const Result read = read_grp_picture(source, picture);
        ASSERT_TRUE(succeeded(read)) << result_text(read);
        EXPECT_EQ(picture.size.width, 5);
        EXPECT_EQ(picture.size.height, 3);
        EXPECT_EQ(Bytes(picture.indices, picture.indices + 15), test_pixels(5, 3));
        EXPECT_EQ(Bytes(picture.tail, picture.tail + picture.tail_size), text_bytes("tail"));
        EXPECT_EQ(picture.palette[1], 0x010AFCu);
        std::FILE *out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(write_grp_picture(out, picture).outcome, DONE);
        Bytes back(grp.size() + 1);
        std::rewind(out);
        back.resize(std::fread(back.data(), 1, back.size(), out));
        std::fclose(out);
        EXPECT_EQ(back, grp);
        release_grp_picture(picture);
    }
    // To show it, the picture alone is read, never what follows it.
    GrpPicture header;
    ASSERT_TRUE(succeeded(read_grp_picture_header(sources[1], header)));
    Bytes shown(15 * 3);
    GrpShrink shrink;
    ASSERT_TRUE(start_grp_shrink(shrink, header.palette, header.size, header.size, false,
                                 shown_row, shown.data()));
    reader.end = 0;
    EXPECT_TRUE(succeeded(shrink_grp_source(sources[1], shrink)));
    release_grp_shrink(shrink);
    EXPECT_EQ(shown, colours_of_pixels(test_pixels(5, 3)));
    EXPECT_EQ(reader.end, grp.size() - 4);
    reader.fail = true;
    GrpPicture picture;
    EXPECT_EQ(result_text(read_grp_picture(sources[1], picture)), "cannot read: Input/output error");
    release_grp_picture(picture);
}

}  // namespace
