/*
 * Stores capability URLs under a lock and hands out copies, so a worker thread gets a whole string
 * while another thread replaces it. The asset setters skip empty values one by one. The voice
 * setter instead replaces its three URLs together, empty ones included, and raises the count under
 * the same lock.
 */
#include "session/capability_urls.h"

namespace kt::session {

void AssetCapabilityUrls::SetAssetCapabilityUrls(const std::string& getTexture,
                                                 const std::string& getMesh) {
    UpdateOffered(getTexture, getMesh);
}

void AssetCapabilityUrls::UpdateOffered(const std::string& getTexture, const std::string& getMesh) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!getTexture.empty()) getTexture_ = getTexture;
    if (!getMesh.empty()) getMesh_ = getMesh;
}

std::string AssetCapabilityUrls::GetTextureCapabilityUrl() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return getTexture_;
}

std::string AssetCapabilityUrls::GetMeshCapabilityUrl() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return getMesh_;
}

void AssetCapabilityUrls::SetViewerAssetUrl(const std::string& viewerAsset) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!viewerAsset.empty()) viewerAsset_ = viewerAsset;
}

std::string AssetCapabilityUrls::GetViewerAssetUrl() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return viewerAsset_;
}

void VoiceCapabilityUrls::SetVoiceCapabilities(const VoiceUrls& urls) {
    std::lock_guard<std::mutex> lock(mutex_);
    urls_ = urls;
    ++generation_;
}

VoiceUrls VoiceCapabilityUrls::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
}

// A reader that takes the count before calling Get has URLs at least as new as that count; the
// other order can pair old URLs with a new count.
uint64_t VoiceCapabilityUrls::Generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

}  // namespace kt::session
