#include "media/mp3_stream_decoder.h"

#include <SDL.h>
#include <mpg123.h>

#include <algorithm>
#include <mutex>

#include "media/stream_byte_queue.h"

namespace kt::audio {

namespace {

// Decoded PCM per decoder read, and compressed bytes per refill from the queue: a little more
// than one MP3 frame each, so a device period takes a few rounds at most.
constexpr size_t kPcmBufferBytes = 16384;
constexpr size_t kInputBufferBytes = 4096;
// Decoder rounds per device period before it gives up and plays what it has: a guard against a
// decoder that makes no progress.
constexpr int kMaxRenderRounds = 64;

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

Mp3StreamDecoder::Mp3StreamDecoder() {
    InitLibraryOnce();
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (handle_ == nullptr) {
        state_ = ProbeState::Failed;
        return;
    }
    // 16-bit output at whatever rate the stream has; the converter does the rest. Quiet: the
    // library would print to standard error about every broken frame of a hostile stream.
    mpg123_param(handle_, MPG123_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) {
        mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(handle_) != MPG123_OK) state_ = ProbeState::Failed;
    pcm_.resize(kPcmBufferBytes);
    input_.resize(kInputBufferBytes);
}

Mp3StreamDecoder::~Mp3StreamDecoder() {
    if (converter_ != nullptr) SDL_FreeAudioStream(converter_);
    if (handle_ != nullptr) mpg123_delete(handle_);
}

Mp3StreamDecoder::ProbeState Mp3StreamDecoder::Probe(const uint8_t* data, size_t size) {
    if (state_ != ProbeState::NeedMore || size == 0) return state_;

    // A leading ID3v2 tag ("ID3", version, flags, a 28-bit length in 7-bit bytes, and a footer
    // of ten more bytes when flagged) is metadata, not music, and does not count against the
    // probe limit.
    for (size_t i = 0; seen_ + i < sizeof(header_) && i < size; ++i) header_[seen_ + i] = data[i];
    seen_ += size;
    if (seen_ >= sizeof(header_) && tagBytes_ == 0 && header_[0] == 'I' && header_[1] == 'D' &&
        header_[2] == '3' && (header_[6] | header_[7] | header_[8] | header_[9]) < 0x80) {
        tagBytes_ = 10 + ((uint64_t{header_[6]} << 21) | (uint64_t{header_[7]} << 14) |
                          (uint64_t{header_[8]} << 7) | uint64_t{header_[9]});
        if (header_[5] & 0x10) tagBytes_ += 10;
        if (tagBytes_ > kMaxTagBytes) return state_ = ProbeState::Failed;
    }

    if (mpg123_feed(handle_, data, size) != MPG123_OK) return state_ = ProbeState::Failed;
    for (;;) {
        off_t frame = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int rc = mpg123_decode_frame(handle_, &frame, &audio, &bytes);
        if (rc == MPG123_NEW_FORMAT) {
            return state_ = TakeFormat() ? ProbeState::Ready : ProbeState::Failed;
        }
        if (rc == MPG123_NEED_MORE) break;
        if (rc != MPG123_OK) return state_ = ProbeState::Failed;
    }
    const uint64_t counted = seen_ > tagBytes_ ? seen_ - tagBytes_ : 0;
    if (counted > kProbeLimit) state_ = ProbeState::Failed;
    return state_;
}

bool Mp3StreamDecoder::TakeFormat() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
        (channels != 1 && channels != 2) || encoding != MPG123_ENC_SIGNED_16) {
        return false;
    }
    if (converter_ != nullptr && rate == rate_ && channels == channels_) return true;
    SDL_AudioStream* converter =
        SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), static_cast<int>(rate),
                           AUDIO_F32SYS, kOutputChannels, kOutputRate);
    if (converter == nullptr) return false;
    if (converter_ != nullptr) SDL_FreeAudioStream(converter_);
    converter_ = converter;
    rate_ = rate;
    channels_ = channels;
    return true;
}

size_t Mp3StreamDecoder::Render(uint8_t* out, size_t bytes, StreamByteQueue& queue) {
    if (state_ != ProbeState::Ready) return 0;
    size_t written = 0;
    for (int round = 0; written < bytes && round < kMaxRenderRounds; ++round) {
        const int got =
            SDL_AudioStreamGet(converter_, out + written, static_cast<int>(bytes - written));
        if (got < 0) break;
        if (got > 0) {
            written += static_cast<size_t>(got);
            continue;
        }
        size_t done = 0;
        const int rc = mpg123_read(handle_, pcm_.data(), pcm_.size(), &done);
        if (done > 0 && SDL_AudioStreamPut(converter_, pcm_.data(), static_cast<int>(done)) != 0) {
            break;
        }
        if (rc == MPG123_NEW_FORMAT) {
            // A stream may change rate or channels between frames; an unconvertible one ends
            // the music here and the device plays silence.
            if (!TakeFormat()) {
                state_ = ProbeState::Failed;
                break;
            }
        } else if (rc == MPG123_NEED_MORE && done == 0) {
            const size_t n = queue.Pop(input_.data(), input_.size());
            if (n == 0) break;  // the network is behind: silence, no wait
            if (mpg123_feed(handle_, input_.data(), n) != MPG123_OK) break;
        } else if (rc != MPG123_OK && rc != MPG123_NEED_MORE && done == 0) {
            // A broken frame: the decoder resynchronises on the next bytes it is fed.
            const size_t n = queue.Pop(input_.data(), input_.size());
            if (n == 0 || mpg123_feed(handle_, input_.data(), n) != MPG123_OK) break;
        }
    }
    return written - written % kOutputFrameBytes;
}

}  // namespace kt::audio
