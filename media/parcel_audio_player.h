#pragma once

// The parcel's music: an MP3 stream fetched over HTTP(S) and played on the default output
// device, f32 stereo at 48 kHz. Three threads meet here: the owner's (the main thread), which
// calls Play, Stop, Update and SetVolume; the fetch thread, which reads the stream, probes its
// first bytes for a format and then queues the rest; and the audio device's thread, which decodes
// from the queue and never waits (a stalled network plays silence).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "media/mp3_stream_decoder.h"
#include "media/stream_byte_queue.h"

namespace kt::audio {

class ParcelAudioPlayer {
public:
    ParcelAudioPlayer() = default;
    ~ParcelAudioPlayer();  // Stop
    ParcelAudioPlayer(const ParcelAudioPlayer&) = delete;
    ParcelAudioPlayer& operator=(const ParcelAudioPlayer&) = delete;

    // Replaces whatever plays with the stream at `url` and returns at once. Refuses any URL but
    // http(s) ("ParcelAudioPlayer: refused URL"); with no output device logs "ParcelAudioPlayer:
    // playback device init failed" and stays idle. Otherwise IsPlaying() is true and the device
    // plays silence until the stream's format is known. A stream that turns out not to be MP3
    // logs "ParcelAudioPlayer: decoder init failed (bad stream or connect failure)"; Update then
    // stops the player.
    void Play(const std::string& url);
    // Ends the fetch (without waiting for the server), closes the device and frees the decoder;
    // idle afterwards. Safe when idle.
    void Stop();
    // Once per frame: when the stream failed, stops and returns true (the caller resets its
    // play button); false otherwise.
    bool Update();
    // Output gain: master volume times music volume, each clamped to 0..1. Any time.
    void SetVolume(float masterVolume, float musicVolume);

    // True from a Play that opened the device until Stop (or Update after a failure).
    bool IsPlaying() const { return playing_; }
    // True once the stream opened and its format is known, so that the device plays it; false
    // while the player still connects or probes, and when idle.
    bool IsStreaming() const {
        return playing_ && decoderHandedOver_.load(std::memory_order_acquire);
    }

private:
    void RunFetch(std::string url);
    bool OnChunk(const uint8_t* data, size_t size);
    // The device's data callback (device thread).
    static void OnDeviceData(void* self, uint8_t* stream, int length);
    void Fail();

    std::thread fetchThread_;
    HttpCancelToken cancel_;
    // The device id, 0 while closed; owner's thread only.
    uint32_t device_ = 0;
    bool playing_ = false;

    // Set by Stop; makes the fetch callback end the stream.
    std::atomic<bool> stopRequested_{false};
    // Set by the fetch thread when the stream is not playable; read by Update.
    std::atomic<bool> failed_{false};
    // The decoder belongs to the fetch thread until this is set (release), to the device thread
    // after it (acquire); Stop frees it once both threads are gone.
    std::atomic<bool> decoderHandedOver_{false};
    std::unique_ptr<Mp3StreamDecoder> decoder_;
    StreamByteQueue queue_;
    std::atomic<float> gain_{1.0f};
    // Bytes the fetch callback took in this fetch; fetch thread only.
    uint64_t fetchedBytes_ = 0;
};

// The names of the capture (true) or playback (false) devices, in the audio system's order;
// empty when the audio system cannot start.
std::vector<std::string> ListAudioDeviceNames(bool capture);
std::vector<std::string> ListCaptureDeviceNames();
std::vector<std::string> ListPlaybackDeviceNames();

}  // namespace kt::audio
