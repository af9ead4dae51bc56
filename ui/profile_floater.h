#pragma once

// The avatar profile window, one per avatar: name and id, picture, birth date, partner, about
// text, web address, online status and account kind, a first-life tab with a second picture, an
// interests tab and a groups tab, and buttons for an instant message, a teleport offer and a
// friendship offer. It sends nothing itself: requests and actions leave through callbacks the
// session installs, and the session hands it the replies. The two pictures are downloaded and
// decoded by the window's own workers, at most one download per picture at a time, and handed to
// the interface renderer as injected textures.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/task_runner.h"
#include "core/uuid.h"
#include "msg/social_messages.h"
#include "ui/floater.h"

namespace kt::ui {

// Limits of a downloaded picture: the body, and each side of the image (checked from the header
// before any pixel buffer is made).
constexpr size_t kMaxProfilePictureBytes = size_t{8} << 20;
constexpr int kMaxProfilePictureSide = 2048;

struct PictureResult {
    std::string name;
    std::vector<uint8_t> rgba;  // width * height * 4, rows top to bottom
    int width = 0;
    int height = 0;
};

// Decodes a picture body by its signature: an 8-bit PNG or JPEG, or a JPEG-2000 codestream, with
// at most kMaxProfilePictureSide on each side. False with `error` set to the reason (for a
// codestream the JPEG-2000 decoder's text, "no rgba output" when it gives none); other formats
// and a body larger than kMaxProfilePictureBytes are refused before any decoder sees them.
bool DecodeProfilePicture(std::span<const uint8_t> body, PictureResult& out, std::string& error);

class ProfileFloater : public Floater {
public:
    ProfileFloater();
    // Cancels the downloads in flight and joins the workers before anything else goes.
    ~ProfileFloater() override;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;

    void Open(const Uuid& avatar, const std::string& name);
    void SetProperties(const msg::AvatarPropertiesReplyMsg& msg);
    void SetInterests(const msg::AvatarInterestsReplyMsg& msg);
    void SetGroups(const msg::AvatarGroupsReplyMsg& msg);
    void UpdateNames(const msg::UUIDNameReplyMsg& msg);
    void PumpPictures(const std::function<void(const std::string& name, const uint8_t* rgba,
                                               int width, int height)>& inject);
    void Populate();
    void SelectTab(const std::string& tab);
    void StartPictureFetch(const Uuid& image, const std::string& textureName);

    // The texture capability's URL for one picture.
    std::string PictureUrl(const Uuid& image) const;
    // True when this window shows the viewer's own profile.
    bool IsOwnProfile() const;
    // Blocks until no download is queued or running; false after `timeoutMs`. For tests.
    bool WaitPicturesIdle(int timeoutMs) const { return pictureRunner.WaitIdle(timeoutMs); }

    std::function<std::string(const Uuid& id, const std::string& fallback)> resolveDisplayName;
    std::function<void(const Uuid& avatar)> onRequestProfile;
    std::function<void(const std::vector<Uuid>& ids)> requestNames;
    std::function<void(const Uuid& avatar, const std::string& name)> onOpenIm;
    std::function<void(const Uuid& avatar)> onOfferTeleport;
    std::function<void(const Uuid& avatar)> onAddFriend;
    std::function<bool(const Uuid& avatar)> isFriend;

    std::string textureCapUrl;
    Uuid agentId;
    Uuid avatarId;
    std::string avatarName;
    std::string currentTab = "sl";
    msg::AvatarPropertiesReplyMsg properties;
    bool hasProperties = false;
    msg::AvatarInterestsReplyMsg interests;
    bool hasInterests = false;
    msg::AvatarGroupsReplyMsg groups;
    bool hasGroups = false;
    std::string partnerName;
    std::string avatarPictureName;
    std::string firstLifePictureName;
    uint32_t pictureVersion = 0;

    // Guards pendingPictures; taken by the download workers and the main thread.
    std::mutex pendingMutex;
    std::vector<PictureResult> pendingPictures;

private:
    // One picture element's downloads: the one running, and the newest request waiting for it.
    struct PictureSlot {
        bool busy = false;
        std::optional<std::pair<std::string, std::string>> next;  // url, texture name
    };

    void RunSlot(const TaskContext& context, size_t slot, std::string url, std::string name);
    void FetchPicture(const TaskContext& context, const std::string& url,
                      const std::string& textureName);
    void SetElementRml(const char* id, const std::string& rml);
    void SetDisplay(const char* id, bool shown);
    void SetImageSource(const char* id, const std::string& src);

    // Guards slots; taken by the main thread and the download workers.
    std::mutex slotsMutex;
    PictureSlot slots[2];
    // Last: destroyed (joined) first of the members. One worker per picture slot.
    mutable TaskRunner pictureRunner{2, 8};
};

}  // namespace kt::ui
