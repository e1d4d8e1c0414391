// bmp_rows.h - a BMP's pixels as a row source (rows.h): its stored rows,
// or its RLE8 and RLE4 data, block by block.
//
// Stored rows can be read anywhere: their blocks come top first, and for
// a bottom-up picture they are read from the end of the file. RLE data can
// only be decoded from its start, and is decoded once: its blocks come in
// the file's order, bottom block first for a bottom-up picture, and the
// indices its pixels use are noted as they are decoded. A fault in the
// data is found when the decoding reaches it; once the last row is done
// the rest of the data is read through, since it may only move the pen.
// Either way a block never needs more memory than 512 KiB of the rows.
#ifndef TOLVANE_FORMATS_BMP_ROWS_H
#define TOLVANE_FORMATS_BMP_ROWS_H

#include <cstdint>
#include <cstdio>

#include "formats/bmp_read.h"
#include "formats/result.h"
#include "formats/rows.h"
#include "formats/stream.h"

// The BMP's header as the palette rules read a picture's.
void describe_bmp(const BmpInfo &info, PictureInfo &picture);

// Opens the rows of the BMP whose header `info` was read from `source`,
// which must outlast the row source. `block_rows` of 0 picks the size that
// keeps the blocks in the cache. False when the memory cannot be had; the
// source is to be released either way.
bool open_bmp_rows(RowSource &rows, const Source &source, const BmpInfo &info,
                   std::int32_t block_rows = 0);

// The BMP's entries in the table of forms (forms.h). From a pipe its
// header is read first, then only as far as its pixels can reach, so that
// a header that claims little cannot make the run read a pipe that never
// ends.
Result take_bmp_pipe(std::FILE *in, PipeBytes &p);

// Its header read from `source` and checked, and its rows opened.
Result open_bmp_form(RowSource &rows, const Source &source);

#endif
