#pragma once

// Inflating zlib, gzip and raw deflate streams (mesh asset blocks, compressed capability payloads).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt {

// Outside input decides how far a stream inflates; no call grows its output past this.
inline constexpr size_t kInflateOutputCap = size_t{256} << 20;

// Inflates the stream in `data`: a zlib or gzip header first, then raw deflate, then zlib. True
// with `out` holding the bytes on success; bytes after the end of the stream are ignored. False
// with `out` emptied when no attempt gets to the stream's end, or when the output would pass
// `outputCap`. No data leaves `out` as it was.
bool InflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                 size_t outputCap = kInflateOutputCap);

// As InflateZlib, for a stream at the start of a buffer that holds more after it. On success
// `consumed` is the length of the compressed stream; 0 when every attempt failed; not written when
// there is no data.
bool InflateZlibPrefix(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                       size_t& consumed, size_t outputCap = kInflateOutputCap);

}  // namespace kt
