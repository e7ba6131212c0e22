// A tokenized image of the main program made at build time (bindlet build
// --precompile): its place in the record, the check of it at start and its
// expansion for RexxStart, which then parses nothing.
#ifndef BINDLET_LAUNCHER_PRECOMPILED_H
#define BINDLET_LAUNCHER_PRECOMPILED_H

#include <stddef.h>
#include <stdint.h>

// The image's part of the record, one block of bytes:
//   0  the 16 bytes of precompiled_magic, its NUL left out
//  16  the image's length, 4 bytes, least significant first
//  20  the program text's length, the same way
//  24  the length of the LZ4 block, the same way
//  28  the text's Adler-32, the same way
//  32  the CRC-32 of bytes 0 to 31 and of the LZ4 block, the same way
//  36  the LZ4 block: the image, then the text
// The text is the record's program text once more: expanding it with the
// image takes a tenth of zlib's time, which at start is most of what is
// left once the interpreter parses nothing; the record's own text stays
// for the disclosure, and for the start when the block does not hold.
// The Adler-32 binds the block to the record: it is the checksum that the
// record's zlib stream ends with, which the launcher reads from a few
// characters of the record without expanding it, so that the block of
// another program of the same length is refused and the program that runs
// is the one that inspect and the disclosure describe.
// The CRC is the image's own check: the interpreter checks little of an
// image and may crash on a damaged one. A damaged record is what it guards
// against, not a changed one (whoever can change the executable can change
// its code): CRC-32 finds every change of up to four bytes in a row and
// reads the block four times as fast as a cryptographic digest, which at
// start is time taken from the parse the image saves.
const size_t precompiled_header_size = 36;
const char precompiled_magic[17] = "bindlet image 3\n";
const size_t precompiled_magic_size = 16;

// The largest image the launcher expands.
const uint32_t max_precompiled_image = INT32_MAX;

// A record with an image defines both and refers to precompiled_support,
// which links the code below into the executable; the launcher declares the
// entry point weak, so that without an image it is null and none of this code
// is in the executable.
extern const unsigned char precompiled_record[];
extern const int32_t precompiled_record_size;
extern const char precompiled_support[];

// The image and the text of block (size bytes), expanded into one malloc'd
// buffer owned by the caller: the image at its start, *image_length bytes,
// then the text, text_length bytes (the record's program text, whose length
// and Adler-32, text_check, the block must give), then a NUL. Null,
// silently, when the block is damaged, was made for another interpreter
// than the one linked, or for another text, or when there is no memory: the
// program then runs from the record's text alone.
char *expand_precompiled(const unsigned char *block, size_t size, size_t text_length,
                         uint32_t text_check, size_t *image_length);

// expand_precompiled on the record's own image, for the record's own text:
// null too when the record's text check cannot be read.
__attribute__((weak)) char *expand_precompiled_record(size_t text_length, size_t *image_length);

#endif
