#pragma once

// An MP3 stream decoded as it arrives, never seeking: the fetch thread probes the first bytes
// until the decoder reports the stream's format, then hands the decoder to the audio device's
// thread, which renders f32 stereo at 48 kHz from it, converting rate and channels on the way.

#include <cstddef>
#include <cstdint>
#include <vector>

struct mpg123_handle_struct;
struct _SDL_AudioStream;

namespace kt::audio {

class StreamByteQueue;

// What the player's device plays: 32-bit float samples, two channels, 48 000 frames a second.
inline constexpr int kOutputRate = 48000;
inline constexpr int kOutputChannels = 2;
inline constexpr size_t kOutputFrameBytes = sizeof(float) * kOutputChannels;

class Mp3StreamDecoder {
public:
    enum class ProbeState { NeedMore, Ready, Failed };

    // Stream bytes the probe reads at most, a leading ID3v2 tag not counted, before it gives up
    // on finding a format.
    static constexpr size_t kProbeLimit = 65536;
    // A leading ID3v2 tag larger than this (cover art has its limits) fails the probe.
    static constexpr size_t kMaxTagBytes = size_t{4} << 20;

    Mp3StreamDecoder();
    ~Mp3StreamDecoder();
    Mp3StreamDecoder(const Mp3StreamDecoder&) = delete;
    Mp3StreamDecoder& operator=(const Mp3StreamDecoder&) = delete;

    // Feeds the next bytes of the stream while its format is unknown. Ready once the decoder
    // reports a format it can convert; Failed on a decoder error, a format without a converter,
    // or kProbeLimit counted bytes without a format. Once Ready or Failed, later calls change
    // nothing and return the same.
    ProbeState Probe(const uint8_t* data, size_t size);
    ProbeState State() const { return state_; }
    // The stream's own rate and channel count, once Ready.
    long SourceRate() const { return rate_; }
    int SourceChannels() const { return channels_; }

    // Fills up to `bytes` (a multiple of kOutputFrameBytes) of output from what is decoded,
    // feeding the decoder from `queue` as it needs; returns the bytes written, fewer when the
    // queue runs dry. Never waits. Ready only.
    size_t Render(uint8_t* out, size_t bytes, StreamByteQueue& queue);

private:
    // Takes the decoder's current format; false when it cannot be converted.
    bool TakeFormat();

    mpg123_handle_struct* handle_ = nullptr;
    _SDL_AudioStream* converter_ = nullptr;
    ProbeState state_ = ProbeState::NeedMore;
    long rate_ = 0;
    int channels_ = 0;

    // Probe accounting: bytes seen, the first ten of them (an ID3v2 header), the tag's length.
    uint64_t seen_ = 0;
    uint8_t header_[10] = {};
    uint64_t tagBytes_ = 0;

    // Scratch buffers of the device thread, made once.
    std::vector<uint8_t> pcm_;
    std::vector<uint8_t> input_;
};

}  // namespace kt::audio
