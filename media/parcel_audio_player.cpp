/*
 * Plays an MP3 stream by passing one decoder from thread to thread. Play opens the device and
 * starts the fetch thread, whose chunks go to the decoder's probe until a format is found; the
 * decoder is then handed to the device callback, and later chunks go through the byte queue. A
 * failure on the fetch thread only raises a flag, and Update on the owner's thread acts on it.
 * Stop must end both threads before the decoder is freed, and Play begins with it.
 */
#include "media/parcel_audio_player.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log_text.h"
#include "media/media_surface.h"

namespace kt::audio {

namespace {

// Frames per device period: about 21 ms at 48 kHz.
constexpr Uint16 kDeviceFrames = 1024;

void Log(const std::string& line) {
    std::printf("ParcelAudioPlayer: %s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

ParcelAudioPlayer::~ParcelAudioPlayer() { Stop(); }

void ParcelAudioPlayer::Play(const std::string& url) {
    Stop();
    // Checked after Stop, so a refused URL still ends the music that was playing.
    if (!media::IsWebUrl(url)) {
        Log("refused URL");
        return;
    }
    // SDL counts subsystem starts, so this one is paired with one quit: below when the device does
    // not open, otherwise in Stop.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Log("playback device init failed");
        return;
    }
    SDL_AudioSpec want{};
    want.freq = kOutputRate;
    want.format = AUDIO_F32SYS;
    want.channels = kOutputChannels;
    want.samples = kDeviceFrames;
    want.callback = &ParcelAudioPlayer::OnDeviceData;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        Log("playback device init failed");
        return;
    }
    // The device is still paused and the fetch thread not yet started, so the decoder and flags
    // can be set here without a lock.
    decoder_ = std::make_unique<Mp3StreamDecoder>();
    stopRequested_ = false;
    failed_ = false;
    decoderHandedOver_.store(false, std::memory_order_release);
    fetchedBytes_ = 0;
    cancel_.Reset();
    fetchThread_ = std::thread(&ParcelAudioPlayer::RunFetch, this, url);
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
}

void ParcelAudioPlayer::Stop() {
    // Cancelled before the chunk callback can see the request, so the fetch always ends as
    // cancelled ("ok=0"), whether the callback or the cancel stops it.
    cancel_.Cancel();
    stopRequested_ = true;
    // Joined before the decoder and queue are reset, because OnChunk uses both on that thread.
    if (fetchThread_.joinable()) fetchThread_.join();
    if (device_ != 0) {
        // Returns once no device callback runs any more.
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    decoder_.reset();
    decoderHandedOver_.store(false, std::memory_order_release);
    queue_.Clear();
    failed_ = false;
    stopRequested_ = false;
    playing_ = false;
}

// The fetch thread cannot stop the player itself, since Stop joins it; it sets failed_ and this
// call does the rest.
bool ParcelAudioPlayer::Update() {
    if (!playing_ || !failed_.load()) return false;
    Stop();
    return true;
}

void ParcelAudioPlayer::SetVolume(float masterVolume, float musicVolume) {
    // Example: volumes 1.5 and 0.5 become 1.0 and 0.5, a gain of 0.5.
    const auto unit = [](float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; };  // NaN: 0
    gain_.store(unit(masterVolume) * unit(musicVolume));
}

void ParcelAudioPlayer::RunFetch(std::string url) {
    Log("connecting to " + UrlForLog(url));
    uint32_t status = 0;
    std::string contentType;
    const bool ok = HttpStream(
        url, [this](const uint8_t* data, size_t size) { return OnChunk(data, size); }, &status,
        &contentType, &cancel_);
    // A stream that ended (or never came) before its format was known is not playable; one that
    // Stop cut is not a failure (Stop cancels before it raises stopRequested_).
    if (!decoderHandedOver_.load(std::memory_order_relaxed) && !failed_ && !cancel_.IsCancelled()) {
        // Reached when the stream ended while the probe still wanted more. A failed probe has
        // already set failed_, so it is not reported twice.
        Fail();
    }
    Log("response status=" + std::to_string(status) +
        " contentType=" + (contentType.empty() ? "(none)" : SanitizeLogText(contentType)) +
        ", stream fetch ended ok=" + (ok ? "1" : "0") +
        " totalBytes=" + std::to_string(fetchedBytes_));
}

bool ParcelAudioPlayer::OnChunk(const uint8_t* data, size_t size) {
    if (stopRequested_) return false;
    fetchedBytes_ += size;
    // Relaxed is enough here: while the fetch runs, this thread is the flag's only writer.
    if (decoderHandedOver_.load(std::memory_order_relaxed)) {
        queue_.Push(data, size);
        return !stopRequested_;
    }
    // The probe feeds the whole chunk to the decoder, so the chunk that makes it Ready must not be
    // queued as well, or its audio would play twice.
    switch (decoder_->Probe(data, size)) {
        case Mp3StreamDecoder::ProbeState::NeedMore:
            break;
        case Mp3StreamDecoder::ProbeState::Failed:
            Fail();
            return false;
        case Mp3StreamDecoder::ProbeState::Ready:
            // From this store on the device thread owns the decoder, and this thread must not
            // touch it again.
            decoderHandedOver_.store(true, std::memory_order_release);
            Log("playing (format=5 channels=" + std::to_string(kOutputChannels) +
                " sampleRate=" + std::to_string(kOutputRate) + ")");
            break;
    }
    return !stopRequested_;
}

void ParcelAudioPlayer::Fail() {
    failed_ = true;
    Log("decoder init failed (bad stream or connect failure)");
}

void ParcelAudioPlayer::OnDeviceData(void* self, uint8_t* stream, int length) {
    auto* player = static_cast<ParcelAudioPlayer*>(self);
    const size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
    size_t written = 0;
    if (player->decoderHandedOver_.load(std::memory_order_acquire)) {
        written = player->decoder_->Render(stream, bytes, player->queue_);
        const float gain = player->gain_.load();
        if (gain != 1.0f) {
            float* samples = reinterpret_cast<float*>(stream);
            for (size_t i = 0; i < written / sizeof(float); ++i) samples[i] *= gain;
        }
    }
    // Zero bytes are 0.0f samples. Example: a period of 1024 frames is 8192 bytes; if Render
    // writes 6000, the last 2192 become silence.
    std::memset(stream + written, 0, bytes - written);
}

std::vector<std::string> ListAudioDeviceNames(bool capture) {
    std::vector<std::string> names;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
    const int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        // Names are copied before the subsystem quits; a device without a name is skipped.
        if (const char* name = SDL_GetAudioDeviceName(i, capture ? 1 : 0)) names.emplace_back(name);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

std::vector<std::string> ListCaptureDeviceNames() { return ListAudioDeviceNames(true); }

std::vector<std::string> ListPlaybackDeviceNames() { return ListAudioDeviceNames(false); }

}  // namespace kt::audio
