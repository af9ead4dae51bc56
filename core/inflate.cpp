#include "core/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace kt {

namespace {

enum class Outcome { Done, Failed, TooLarge };

// zlib counts in 32 bits: the input goes in in pieces of at most this many bytes.
constexpr size_t kMaxPiece = UINT_MAX;

// Output is made ready for zlib this many bytes at a time: small enough that zero-filling it
// stays near the cache, large enough that zlib copying its window after each call costs little.
constexpr size_t kSlice = size_t{1024} << 10;
// The first slice: four times the input (the usual ratio), at least this much.
constexpr size_t kFirstSlice = size_t{4} << 10;

// One inflate call. Once the whole input has been handed over, Z_FINISH lets zlib skip copying
// its window when the stream ends within the call; zlib then reports a call that did not reach
// the end as Z_BUF_ERROR, which means the same as Z_OK here when the output room is used up, and
// a stream cut short otherwise.
int InflateStep(z_stream& zs, bool allInputGiven) {
    if (!allInputGiven) return inflate(&zs, Z_NO_FLUSH);
    const int rc = inflate(&zs, Z_FINISH);
    return rc == Z_BUF_ERROR && zs.avail_out == 0 ? Z_OK : rc;
}

// One inflate attempt with the given window bits. On Done, `out` holds the bytes and `consumed`
// the length of the stream.
Outcome InflateOnce(const uint8_t* data, size_t size, int windowBits, size_t cap,
                    std::vector<uint8_t>& out, size_t& consumed) {
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK) return Outcome::Failed;

    // Room for four times the input, at least 64 KiB, doubled when full, within the cap. The
    // room is reserved; the bytes are made (zero-filled) a slice at a time just before zlib writes
    // them, so a generous start costs no pass over memory that the stream never fills.
    const size_t start = size > cap / 4 ? cap : std::max<size_t>(size * 4, 65536);
    out.clear();
    out.reserve(std::min(start, cap));
    // Slices start near the expected size and double up to kSlice, so a small stream zero-fills
    // little more than it inflates to.
    size_t slice = std::min(std::max(size < kSlice / 4 ? size * 4 : kSlice, kFirstSlice), kSlice);
    out.resize(std::min({out.capacity(), slice, cap}));

    size_t fed = 0;       // input bytes handed to zlib so far
    size_t produced = 0;  // output bytes written so far
    int rc = Z_OK;
    for (;;) {
        if (zs.avail_in == 0 && fed < size) {
            const size_t piece = std::min(size - fed, kMaxPiece);
            zs.next_in = const_cast<Bytef*>(data + fed);
            zs.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        if (produced == out.size()) {
            if (out.size() == cap) {
                // At the cap: the stream may still end here, but one more byte is too many.
                Bytef probe = 0;
                zs.next_out = &probe;
                zs.avail_out = 1;
                rc = inflate(&zs, Z_NO_FLUSH);
                if (zs.avail_out == 0) {
                    inflateEnd(&zs);
                    return Outcome::TooLarge;
                }
                if (rc != Z_OK) break;
                if (zs.avail_in == 0 && fed == size) {
                    rc = Z_BUF_ERROR;
                    break;
                }
                continue;
            }
            // The next slice, within the room; when the room is used up it doubles.
            if (out.size() == out.capacity()) out.reserve(std::min(out.capacity() * 2, cap));
            slice = std::min(slice * 2, kSlice);
            out.resize(std::min({out.size() + slice, out.capacity(), cap}));
        }
        const size_t room = std::min(out.size() - produced, kMaxPiece);
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(room);
        rc = InflateStep(zs, fed == size);
        produced += room - zs.avail_out;
        if (rc != Z_OK) break;
        // Z_OK with nothing left to give and nothing more to read cannot advance.
        if (zs.avail_in == 0 && fed == size && zs.avail_out != 0) {
            rc = Z_BUF_ERROR;
            break;
        }
    }
    const size_t unread = zs.avail_in + (size - fed);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return Outcome::Failed;
    out.resize(produced);
    consumed = size - unread;
    return Outcome::Done;
}

}  // namespace

bool InflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t outputCap) {
    size_t consumed = 0;
    return InflateZlibPrefix(data, size, out, consumed, outputCap);
}

bool InflateZlibPrefix(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                       size_t& consumed, size_t outputCap) {
    if (data == nullptr || size == 0) return false;
    // 47: zlib or gzip, told apart by their headers; -15: raw deflate; 15: zlib.
    for (const int windowBits : {47, -15, 15}) {
        const Outcome outcome = InflateOnce(data, size, windowBits, outputCap, out, consumed);
        if (outcome == Outcome::Done) return true;
        if (outcome == Outcome::TooLarge) break;
    }
    out.clear();
    out.shrink_to_fit();
    consumed = 0;
    return false;
}

}  // namespace kt
