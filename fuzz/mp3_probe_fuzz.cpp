// Hostile music streams: the probe reads arbitrary bytes in chunks the input chooses, gives up
// within its byte limit, and a stream it accepts renders whole output frames without reading
// past what it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/mp3_stream_decoder.h"
#include "media/stream_byte_queue.h"

using kt::audio::Mp3StreamDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes seed the chunk sizes (1 to 4096 bytes, varying from chunk to chunk).
    uint32_t seed = static_cast<uint32_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    Mp3StreamDecoder decoder;
    size_t at = 0;
    Mp3StreamDecoder::ProbeState state = Mp3StreamDecoder::ProbeState::NeedMore;
    while (at < size && state == Mp3StreamDecoder::ProbeState::NeedMore) {
        seed = seed * 1103515245u + 12345u;
        const size_t chunk = std::min<size_t>(size - at, 1 + (seed >> 8) % 4096);
        state = decoder.Probe(data + at, chunk);
        at += chunk;
    }
    // Giving up takes at most the limit past a tag and one chunk.
    if (state == Mp3StreamDecoder::ProbeState::NeedMore &&
        at > Mp3StreamDecoder::kProbeLimit + Mp3StreamDecoder::kMaxTagBytes + 20 + 4096) {
        __builtin_trap();
    }
    if (state != Mp3StreamDecoder::ProbeState::Ready) return 0;
    kt::audio::StreamByteQueue queue;
    queue.Push(data + at, size - at);
    std::vector<uint8_t> out(4096 * kt::audio::kOutputFrameBytes);
    for (int period = 0; period < 8; ++period) {
        const size_t written = decoder.Render(out.data(), out.size(), queue);
        if (written > out.size() || written % kt::audio::kOutputFrameBytes != 0) __builtin_trap();
        if (written == 0) break;
    }
    return 0;
}
