#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kt::audio {

// The bytes of a music stream between the fetch thread, which pushes what the network brings,
// and the audio device's thread, which pops what the decoder needs. Bounded: a push past the
// limit drops the oldest bytes, so a decoder that falls behind loses old music, never new, and
// neither side ever waits for the other.
class StreamByteQueue {
public:
    // 2 MiB, about two minutes of a 128 kb/s stream.
    static constexpr size_t kLimit = 2'097'152;

    void Push(const uint8_t* data, size_t size);
    // Moves up to `size` bytes from the front into `out`; the count moved (0 when empty).
    size_t Pop(uint8_t* out, size_t size);
    void Clear();
    size_t Size() const;

private:
    // Guards bytes_; taken by the fetch thread, the device thread and the player's owner.
    mutable std::mutex mutex_;
    std::deque<uint8_t> bytes_;
};

}  // namespace kt::audio
