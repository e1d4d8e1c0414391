// png_rows.h - a PNG's rows as a row source (rows.h), block by block, top
// first: its header checked and described as every form's is, and its
// rows turned into palette indices or 0x00RRGGBB colours, so that the
// palette rules meet a PNG exactly as they meet any other picture.
//
// An indexed PNG (1, 2, 4 or 8 bits, with PLTE) is an indexed picture, its
// indices and palette order kept. Grey, grey and alpha, RGB and RGBA, of
// any depth, are true colour: a 16-bit sample becomes 8 bits by rounding,
// (v * 255 + 32767) / 65535, and alpha, from a channel or from tRNS, is
// dropped, each pixel below full counted for the warning.
#ifndef TOLVANE_FORMATS_PNG_ROWS_H
#define TOLVANE_FORMATS_PNG_ROWS_H

#include <cstddef>
#include <cstdint>

#include "formats/png_read.h"
#include "formats/result.h"
#include "formats/rows.h"
#include "formats/stream.h"

// Opens the decoder over `source`, which must outlast the row source,
// and checks the header: REFUSED for why it cannot be converted, or DONE
// with rows.picture describing it. The source is to be released either
// way.
Result open_png_rows(RowSource &rows, const Source &source);

// Takes the buffers for the blocks, 512 KiB of decoded rows at a time.
// False when the memory cannot be had.
bool start_png_rows(RowSource &rows);

// The header of the PNG whose rows these are.
const PngHeader *png_header_of(const RowSource &rows);

// A PNG refused for the decoder's `why`: that it is no PNG, or, when the
// decoder lacked the memory, just that.
Result png_refused(const char *why);

// The most a pipe's PNG may hold of the ancillary chunks that are read and
// dropped, whose bytes take no memory but the time to read them, and which
// a picture's rows do not bound: an editor may add what it likes. What a
// picture carries beside its rows is a colour profile, EXIF and XMP of a
// few MiB at most, or, from an editor that keeps its layers in chunks of
// its own, some tens of MiB; 1 GiB is far past all of them, while a pipe
// hands it over within a second or two. A pipe that goes on past it is
// taken for one that never ends, such as a stream of text chunks.
const std::uint64_t PNG_PIPE_DROPPED_BOUND = std::uint64_t{1} << 30;

// Takes a PNG from a pipe, chunk by chunk, after the head_bytes already
// read, each chunk's data and the next one's head in one request. Only
// what the decoder reads is kept: the chunks but ancillary ones (tRNS
// aside), up to IEND, or up to the head of the first chunk after the
// data, or of one that no decoder takes; so a pipe that goes on after
// the picture is not read further. The data kept is bounded by what the
// rows can need (png_filtered_bytes), and the chunks dropped by
// PNG_PIPE_DROPPED_BOUND, each counted as its bytes come: past either it
// is refused. A read that fails, or memory that cannot grow, as
// pipe_read_result says.
Result read_png_pipe(std::FILE *in, PipeBytes &p);

// Opens the PNG's rows over `source`, its header checked and the blocks'
// buffers taken: the PNG's entry in the table of forms (forms.h).
Result open_png_form(RowSource &rows, const Source &source);

#endif
