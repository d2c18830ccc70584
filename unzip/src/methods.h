// The decompression methods. Each reads an entry's compressed bytes from `in`
// and writes to `out`; damaged data throws ZipError{kDataError}.
#pragma once

#include <cstdint>

#include "bitstream.h"

namespace orvunz {

// Deflate (RFC 1951): decodes up to the end of the final block. size_hint
// (the expected output size) only sizes the output buffer.
void Inflate(InBuffer& in, ByteSink& out, uint64_t size_hint = UINT64_MAX);

// Implode: 4K or 8K window, with or without the literal tree (three or two
// trees); decodes exactly `size` bytes.
void Explode(InBuffer& in, ByteSink& out, uint64_t size, bool window_8k, bool literal_tree);

// Shrink (dynamic LZW with partial clearing); decodes exactly `size` bytes.
void Unshrink(InBuffer& in, ByteSink& out, uint64_t size);

// Reduce with compression factor 1 to 4; decodes exactly `size` bytes.
void Unreduce(InBuffer& in, ByteSink& out, uint64_t size, int factor);

}  // namespace orvunz
