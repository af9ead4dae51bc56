#pragma once

// Capability URLs that worker threads read while the main thread may replace them after a
// crossing or teleport. Each group sits behind its own mutex; readers take copies.

#include <cstdint>
#include <mutex>
#include <string>

namespace kt::session {

// The GetTexture and GetMesh URLs of the mesh workers and the ViewerAsset URL of the animation
// worker.
class AssetCapabilityUrls {
public:
    // Both replace only the URLs that are not empty (a region that does not offer one keeps the
    // old; an empty value never blanks the workers' URL).
    void SetAssetCapabilityUrls(const std::string& getTexture, const std::string& getMesh);
    void UpdateOffered(const std::string& getTexture, const std::string& getMesh);
    std::string GetTextureCapabilityUrl() const;
    std::string GetMeshCapabilityUrl() const;
    // Like the others, an empty value keeps the old URL.
    void SetViewerAssetUrl(const std::string& viewerAsset);
    std::string GetViewerAssetUrl() const;

private:
    // Guards the URLs; taken by the main thread and the asset workers.
    mutable std::mutex mutex_;
    std::string getTexture_;
    std::string getMesh_;
    std::string viewerAsset_;
};

// The three voice request URLs.
struct VoiceUrls {
    std::string parcelVoiceInfoRequest;
    std::string provisionVoiceAccountRequest;
    std::string voiceSignalingRequest;
};

class VoiceCapabilityUrls {
public:
    void SetVoiceCapabilities(const VoiceUrls& urls);
    VoiceUrls Get() const;
    // Counts SetVoiceCapabilities calls: the voice session starts over when a region's URLs
    // arrive, even when they read the same.
    uint64_t Generation() const;

private:
    // Guards urls_ and generation_; taken by the main thread and the voice request tasks.
    mutable std::mutex mutex_;
    VoiceUrls urls_;
    uint64_t generation_ = 0;
};

}  // namespace kt::session
