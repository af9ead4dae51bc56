/*
 * Implements a byte queue with a fixed limit for two threads, each call holding the mutex only
 * while it copies or erases.
 */
#include "media/stream_byte_queue.h"

#include <algorithm>

namespace kt::audio {

void StreamByteQueue::Push(const uint8_t* data, size_t size) {
    // Of a push larger than the whole queue only its newest bytes can stay.
    if (size > kLimit) {
        data += size - kLimit;
        size = kLimit;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Room is made before inserting, so the queue never exceeds kLimit. Example: with 2,097,000
    // bytes queued, a push of 1,000 gives keep = 2,096,152 and drops the oldest 848.
    const size_t keep = kLimit - size;
    if (bytes_.size() > keep) {
        bytes_.erase(bytes_.begin(),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(bytes_.size() - keep));
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

size_t StreamByteQueue::Pop(uint8_t* out, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = std::min(size, bytes_.size());
    const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(n);
    std::copy(bytes_.begin(), end, out);
    bytes_.erase(bytes_.begin(), end);
    return n;
}

void StreamByteQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
}

size_t StreamByteQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

}  // namespace kt::audio
