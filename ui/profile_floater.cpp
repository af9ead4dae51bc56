/*
 * Shows one avatar's profile, built from replies that arrive separately, and downloads its two
 * pictures in the background. Open picks the avatar, clears what was held for the previous one and
 * requests data; the Set methods and UpdateNames store matching replies, and Populate rewrites the
 * page from that state. Picture requests pass through two slots to a worker, which queues decoded
 * pixels in pendingPictures. PumpPictures must then be called on the window's thread to inject
 * them and switch the image sources. Only the slots and that queue are locked, so workers must not
 * touch other profile state.
 */
#include "ui/profile_floater.h"

#include <iostream>
#include <tuple>

#include "core/http.h"
#include "core/image_decode.h"
#include "core/markup_text.h"
#include "services/capabilities.h"
#include "services/j2c.h"
#include "ui/app_url.h"

namespace kt::ui {

namespace {

// Suffixes of the element ids: "sl" stands for the pair "tab-sl" and "panel-sl". SelectTab
// compares its argument with these.
const char* const kTabs[] = {"sl", "fl", "interests", "groups"};

// Joins the parts with a space only when both are present. A last name of "Resident" is kept here,
// unlike in PeopleFloater::LegacyName.
std::string FullName(const msg::AgentNameEntry& entry) {
    std::string name = entry.firstName;
    if (!entry.lastName.empty()) {
        if (!name.empty()) name += ' ';
        name += entry.lastName;
    }
    return name;
}

// The text comes from the grid and is escaped; the fallback is inserted as markup unchanged, so it
// must be a literal that is valid RML.
std::string OrDefault(bool have, const std::string& text, const char* fallback) {
    return have && !text.empty() ? EscapeChatHtml(text) : std::string(fallback);
}

}  // namespace

// Accepts PNG, JPEG or JPEG-2000 data and yields tightly packed RGBA. On failure `error` is set
// and `out` is left untouched.
bool DecodeProfilePicture(std::span<const uint8_t> body, PictureResult& out, std::string& error) {
    if (body.empty()) {
        error = "empty body";
        return false;
    }
    if (body.size() > kMaxProfilePictureBytes) {
        error = "body larger than " + std::to_string(kMaxProfilePictureBytes) + " bytes";
        return false;
    }
    const ImageFormat format = SniffImageFormat(body);
    // Data of unknown format takes this branch too; when the decoder refuses it, the fixed message
    // replaces the decoder's own.
    if (format != ImageFormat::Jpeg2000) {
        RgbaImage image = DecodeImageRgba(body, kPngOrJpegImages, kMaxProfilePictureSide);
        if (!image.ok) {
            error = format == ImageFormat::Unknown ? "not a PNG, JPEG or JPEG-2000 image"
                                                   : std::move(image.error);
            return false;
        }
        out.width = static_cast<int>(image.width);
        out.height = static_cast<int>(image.height);
        out.rgba = std::move(image.rgba);
        return true;
    }
    const DecodedImage image = DecodeJ2C(std::vector<uint8_t>(body.begin(), body.end()),
                                         static_cast<uint32_t>(kMaxProfilePictureSide));
    // The buffer must hold exactly four bytes per pixel, since consumers get only a pointer and
    // the two sides: 256 by 256 needs 262144 bytes. The width is widened before multiplying so
    // that the product is computed in size_t.
    if (!image.ok || image.rgba.empty() ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        error = image.error.empty() ? "no rgba output" : image.error;
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba = image.rgba;
    return true;
}

ProfileFloater::ProfileFloater() : Floater("floater-profile", "UI/profile.rml") {}

ProfileFloater::~ProfileFloater() {
    // A worker may be inside a download: stop and join them while every member stands.
    pictureRunner.Shutdown();
}

// The null test keeps an unset user id from matching an unset avatar id, which would make an empty
// window count as the user's own.
bool ProfileFloater::IsOwnProfile() const { return !agentId.IsNull() && agentId == avatarId; }

// Resets the window to a new avatar and asks for its data. A null id changes nothing. Setting
// avatarId first makes the Set methods discard late replies for the previous avatar.
void ProfileFloater::Open(const Uuid& avatar, const std::string& name) {
    if (avatar.IsNull()) return;
    avatarId = avatar;
    // The placeholder uses the first eight characters of the id, as in "Avatar 1a2b3c4d", until
    // UpdateNames brings the real name.
    avatarName = !name.empty() ? name : "Avatar " + avatar.ToString().substr(0, 8);
    hasProperties = hasInterests = hasGroups = false;
    properties = {};
    interests = {};
    groups = {};
    currentTab = "sl";
    avatarPictureName.clear();
    firstLifePictureName.clear();
    partnerName.clear();
    // The previous avatar's pictures must not show under this one's name.
    SetImageSource("profile-avatar-img", "");
    SetImageSource("profile-fl-img", "");
    // The requests come after the reset, so a reply delivered from inside the callback is kept
    // instead of being wiped.
    if (onRequestProfile) onRequestProfile(avatarId);
    if (requestNames) requestNames({avatarId});
    Populate();
    if (!IsVisible()) Show();
    BringToFront();
}

// Rebuilds the whole page from the stored state, so it can run after any change and in any order
// of replies. Sections whose reply has not arrived show their fallback text.
void ProfileFloater::Populate() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    // The resolved name is only for display; avatarName keeps the name that is later passed to
    // onOpenIm.
    std::string display = avatarName;
    if (resolveDisplayName && !avatarId.IsNull() && !avatarName.empty())
        display = resolveDisplayName(avatarId, avatarName);
    const std::string shown = EscapeChatHtml(display);
    SetElementRml("profile-title-text", display.empty() ? "Avatar Profile" : shown);
    SetElementRml("profile-name", shown);
    SetElementRml("profile-key-val", avatarId.ToString());

    const bool own = IsOwnProfile();
    SetDisplay("btn-profile-im", !own);
    SetDisplay("btn-profile-tp", !own);
    SetDisplay("btn-profile-friend", !own);
    if (Rml::Element* friendButton = document->GetElementById("btn-profile-friend");
        friendButton && !own) {
        // Friendship is looked up on each rebuild and not stored, so a change shows only after the
        // next Populate. Without the callback the avatar counts as no friend.
        const bool isFriendNow = isFriend && isFriend(avatarId);
        friendButton->SetInnerRML(isFriendNow
                                      ? "<span class=\"btn-icon\">&#xf235;</span> Friends"
                                      : "<span class=\"btn-icon\">&#xf234;</span> Add Friend");
        friendButton->SetClass("btn-friend-active", isFriendNow);
    }

    SetElementRml("profile-born-val", OrDefault(hasProperties, properties.bornOn, "--"));
    if (!hasProperties || properties.partnerId.IsNull()) {
        SetElementRml("profile-partner-val", "No partner");
    } else {
        // Until UpdateNames supplies the partner's name, the link reads "Partnered"; that
        // placeholder is not sent to resolveDisplayName.
        std::string partner = partnerName.empty() ? "Partnered" : partnerName;
        if (resolveDisplayName && !partnerName.empty())
            partner = resolveDisplayName(properties.partnerId, partnerName);
        // ProcessEvent reads the data-kgurl attribute when the name is clicked. The name is
        // escaped because it goes into markup.
        SetElementRml("profile-partner-val",
                      "<span class=\"profile-link\" data-kgurl=\"kgurl://agent/" +
                          properties.partnerId.ToString() + "/about\">" + EscapeChatHtml(partner) +
                          "</span>");
    }
    SetElementRml("profile-about-text",
                  OrDefault(hasProperties, properties.aboutText, "No description provided."));
    SetElementRml("profile-web-val", OrDefault(hasProperties, properties.profileUrl, "--"));
    if (hasProperties) {
        SetElementRml("profile-status-val", (properties.flags & 0x08)
                                                ? "<span class=\"status-online\">Online</span>"
                                                : "<span class=\"status-offline\">Offline</span>");
        // Bit 0x04 is tested first and wins: flags of 0x06 show "Payment Info on File", 0x02 alone
        // shows "Identified", and neither bit gives "Resident".
        SetElementRml("profile-account-val", (properties.flags & 0x04)   ? "Payment Info on File"
                                             : (properties.flags & 0x02) ? "Identified"
                                                                         : "Resident");
    } else {
        SetElementRml("profile-status-val", "--");
        SetElementRml("profile-account-val", "--");
    }
    SetElementRml("profile-fl-about-text", OrDefault(hasProperties, properties.firstLifeAboutText,
                                                     "No 1st Life description."));
    SetElementRml("profile-want-to-text", OrDefault(hasInterests, interests.wantToText, "--"));
    SetElementRml("profile-skills-text", OrDefault(hasInterests, interests.skillsText, "--"));
    SetElementRml("profile-languages-text", OrDefault(hasInterests, interests.languagesText, "--"));
    SetElementRml("profile-groups-count", std::to_string(groups.groups.size()));
    if (hasGroups && !groups.groups.empty()) {
        std::string rows;
        for (const auto& group : groups.groups) {
            rows +=
                "<div class=\"group-row\"><div class=\"group-badge\">&#xf0c0;</div><div "
                "class=\"group-info\"><div class=\"group-name\">" +
                EscapeChatHtml(group.groupName) + "</div>";
            if (!group.groupTitle.empty())
                rows += "<div class=\"group-title\">" + EscapeChatHtml(group.groupTitle) + "</div>";
            rows += "</div></div>";
        }
        SetElementRml("profile-groups-list", rows);
    } else {
        SetElementRml("profile-groups-list",
                      "<div class=\"profile-empty-state\">No public groups</div>");
    }

    // PumpPictures appends a version to the source, for example "?v=3". Comparing only the leading
    // part keeps that versioned source in place; a full comparison would reset it on every
    // rebuild.
    if (!avatarPictureName.empty()) {
        if (Rml::Element* img = document->GetElementById("profile-avatar-img")) {
            const std::string wanted = "inject://" + avatarPictureName;
            const std::string current = img->GetAttribute<std::string>("src", "");
            if (current.compare(0, wanted.size(), wanted) != 0) img->SetAttribute("src", wanted);
        }
    }
    // Applies the stored tab again, which also covers a choice made before the document existed.
    SelectTab(currentTab);
}

// The choice is stored before the document check so that Populate can apply it later. A name
// outside kTabs leaves no tab active and hides all four panels.
void ProfileFloater::SelectTab(const std::string& tab) {
    currentTab = tab;
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    for (const char* name : kTabs) {
        if (Rml::Element* t = document->GetElementById(std::string("tab-") + name))
            t->SetClass("active", tab == name);
        if (Rml::Element* p = document->GetElementById(std::string("panel-") + name))
            p->SetClass("hidden", tab != name);
    }
}

void ProfileFloater::OnLoaded() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    // Listening on containers keeps clicks working after Populate replaces their contents, such as
    // the partner link; a click bubbles up to them.
    for (const char* id : {"profile-tabs", "btn-profile-im", "btn-profile-tp", "btn-profile-friend",
                           "profile-hero", "profile-body"}) {
        if (Rml::Element* e = document->GetElementById(id)) Listen(e, "click");
    }
    Populate();
}

void ProfileFloater::OnShow() { Populate(); }

// Handles clicks by walking from the target outwards, so the innermost link, button or tab wins.
// Anything unmatched, and every other event type, goes to Floater.
void ProfileFloater::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "click") {
        Floater::ProcessEvent(event);
        return;
    }
    Rml::ElementDocument* document = GetDocument();
    // Hidden buttons are not relied on: the actions are also refused here for the user's own
    // profile or when no avatar is set. The click is still consumed.
    const bool canAct = !avatarId.IsNull() && !IsOwnProfile();
    for (Rml::Element* e = event.GetTargetElement(); e && e != document; e = e->GetParentNode()) {
        if (const Rml::Variant* link = e->GetAttribute("data-kgurl")) {
            KgUrlDispatcher::Instance().Dispatch(link->Get<std::string>());
            event.StopPropagation();
            return;
        }
        const std::string& id = e->GetId();
        if (id == "btn-profile-im") {
            if (onOpenIm && canAct) onOpenIm(avatarId, avatarName);
            event.StopPropagation();
            return;
        }
        if (id == "btn-profile-tp") {
            if (onOfferTeleport && canAct) onOfferTeleport(avatarId);
            event.StopPropagation();
            return;
        }
        if (id == "btn-profile-friend") {
            if (onAddFriend && canAct) onAddFriend(avatarId);
            event.StopPropagation();
            return;
        }
        if (const Rml::Variant* tab = e->GetAttribute("data-tab")) {
            SelectTab(tab->Get<std::string>());
            event.StopPropagation();
            return;
        }
    }
    Floater::ProcessEvent(event);
}

// Stores the reply, starts the picture downloads and asks for the partner's name. A reply for
// another avatar is ignored. Without a texture capability address no picture is fetched.
void ProfileFloater::SetProperties(const msg::AvatarPropertiesReplyMsg& msg) {
    if (msg.avatarId != avatarId) return;
    properties = msg;
    hasProperties = true;
    const std::string idText = avatarId.ToString();
    if (!msg.imageId.IsNull() && !textureCapUrl.empty()) {
        avatarPictureName = "profile_sl_" + idText;
        StartPictureFetch(msg.imageId, avatarPictureName);
    }
    if (!msg.firstLifeImageId.IsNull() && !textureCapUrl.empty()) {
        firstLifePictureName = "profile_fl_" + idText;
        StartPictureFetch(msg.firstLifeImageId, firstLifePictureName);
    }
    if (!msg.partnerId.IsNull() && requestNames) requestNames({msg.partnerId});
    Populate();
}

void ProfileFloater::SetInterests(const msg::AvatarInterestsReplyMsg& msg) {
    if (msg.avatarId != avatarId) return;
    interests = msg;
    hasInterests = true;
    Populate();
}

void ProfileFloater::SetGroups(const msg::AvatarGroupsReplyMsg& msg) {
    if (msg.avatarId != avatarId) return;
    groups = msg;
    hasGroups = true;
    Populate();
}

// Takes the names of the shown avatar and the partner from a reply that may hold many others, and
// rebuilds the page only if one of them was there.
void ProfileFloater::UpdateNames(const msg::UUIDNameReplyMsg& msg) {
    bool changed = false;
    for (const auto& entry : msg.names) {
        const std::string full = FullName(entry);
        // An entry without a name must not blank a name that is already known.
        if (full.empty()) continue;
        if (entry.id == avatarId) {
            avatarName = full;
            changed = true;
        }
        // The partner is known only once the properties have arrived, so the flag guards against a
        // partner id that was never received.
        if (hasProperties && !properties.partnerId.IsNull() && entry.id == properties.partnerId) {
            partnerName = full;
            changed = true;
        }
    }
    if (changed) Populate();
}

// Adds the question mark only if the address doesn't already end in one: "cap" and "cap?" both
// give "cap?texture_id=...&format=png".
std::string ProfileFloater::PictureUrl(const Uuid& image) const {
    std::string url = textureCapUrl;
    if (!url.empty() && url.back() != '?') url += '?';
    return url + "texture_id=" + image.ToString() + "&format=png";
}

// Starts a download, or queues it when its slot is busy. Each slot runs one download and remembers
// one waiting request, so quick switching between avatars doesn't pile up work.
void ProfileFloater::StartPictureFetch(const Uuid& image, const std::string& textureName) {
    // Slot 1 is for names starting with "profile_fl_", slot 0 for the rest, so the two pictures
    // don't wait for each other's slot.
    const size_t slot = textureName.rfind("profile_fl_", 0) == 0 ? 1 : 0;
    std::string url = PictureUrl(image);
    {
        std::lock_guard<std::mutex> lock(slotsMutex);
        if (slots[slot].busy) {
            // The running download finishes; the newest request waits behind it.
            slots[slot].next = std::make_pair(std::move(url), textureName);
            return;
        }
        slots[slot].busy = true;
    }
    // The task captures its strings by value because it outlives this call. It also captures this,
    // which is why the destructor shuts the runner down first.
    const bool posted =
        pictureRunner.Post([this, slot, url, textureName](const TaskContext& context) {
            RunSlot(context, slot, url, textureName);
        });
    // With no task to release the slot, it is freed here; otherwise every later request would wait
    // behind a download that never runs.
    if (!posted) {
        std::lock_guard<std::mutex> lock(slotsMutex);
        slots[slot].busy = false;
        slots[slot].next.reset();
    }
}

// Worker loop for one slot. If B and then C are requested while A downloads, C replaces B, and the
// loop fetches C after A.
void ProfileFloater::RunSlot(const TaskContext& context, size_t slot, std::string url,
                             std::string name) {
    for (;;) {
        if (!context.Cancelled()) FetchPicture(context, url, name);
        // The lock starts after the download and ends with each pass, so requests are not blocked
        // by the network. Checking `next` and clearing `busy` under one lock matters: a request
        // arriving between them would be queued with nobody left to run it.
        std::lock_guard<std::mutex> lock(slotsMutex);
        if (!slots[slot].next || context.Cancelled()) {
            slots[slot].busy = false;
            slots[slot].next.reset();
            return;
        }
        std::tie(url, name) = std::move(*slots[slot].next);
        slots[slot].next.reset();
    }
}

// Runs on a worker: it downloads and decodes one picture and passes it on through pendingPictures
// only. A failure is logged and leaves the queue unchanged.
void ProfileFloater::FetchPicture(const TaskContext& context, const std::string& url,
                                  const std::string& textureName) {
    const HttpResponse response = HttpGet(url, {"Accept: image/png, image/jpeg, image/x-j2c"}, 0,
                                          context.Http(), kMaxProfilePictureBytes);
    if (!response.ok || response.body.empty()) {
        std::cout << "[ProfileFloater] Picture fetch failed for inject:" << textureName
                  << " url=" << UrlOrigin(url) << " err=" << response.error << "\n";
        return;
    }
    PictureResult result;
    std::string error;
    // The span is a view into response.body, so it is valid only while the response lives.
    const std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(response.body.data()),
                                        response.body.size());
    if (!DecodeProfilePicture(body, result, error)) {
        std::cout << "[ProfileFloater] decode failed for " << textureName
                  << " (stb_image rejected it and DecodeJ2C said: " << error << ", "
                  << response.body.size() << " bytes)\n";
        return;
    }
    // Cancellation may have come during the download or the decoding; the result is then dropped.
    if (context.Cancelled()) return;
    result.name = textureName;
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingPictures.push_back(std::move(result));
}

// Delivers finished pictures on the window's thread. With nothing pending it returns without
// raising the version.
void ProfileFloater::PumpPictures(
    const std::function<void(const std::string& name, const uint8_t* rgba, int width, int height)>&
        inject) {
    std::vector<PictureResult> taken;
    {
        // Swapping the queue out keeps the lock short, so neither `inject` nor the element updates
        // hold up a worker.
        std::lock_guard<std::mutex> lock(pendingMutex);
        taken.swap(pendingPictures);
    }
    if (taken.empty()) return;
    // The new version makes the source string differ even when the picture name is the same, so a
    // picture fetched again counts as a changed source.
    ++pictureVersion;
    const std::string suffix = "?v=" + std::to_string(pictureVersion);
    for (const PictureResult& picture : taken) {
        if (inject) inject(picture.name, picture.rgba.data(), picture.width, picture.height);
        if (!GetDocument()) continue;
        // Pixels are injected before the source refers to them. A picture of an avatar shown
        // earlier matches neither name, so it is injected but doesn't replace the current one.
        if (picture.name == avatarPictureName)
            SetImageSource("profile-avatar-img", "inject://" + avatarPictureName + suffix);
        if (picture.name == firstLifePictureName)
            SetImageSource("profile-fl-img", "inject://" + firstLifePictureName + suffix);
    }
}

// Inserts the string as markup, so callers must escape outside text first. Like the two helpers
// below, it does nothing when the document or the element is absent.
void ProfileFloater::SetElementRml(const char* id, const std::string& rml) {
    Rml::ElementDocument* document = GetDocument();
    if (Rml::Element* e = document ? document->GetElementById(id) : nullptr) e->SetInnerRML(rml);
}

void ProfileFloater::SetDisplay(const char* id, bool shown) {
    Rml::ElementDocument* document = GetDocument();
    if (Rml::Element* e = document ? document->GetElementById(id) : nullptr)
        e->SetProperty("display", shown ? "inline-block" : "none");
}

void ProfileFloater::SetImageSource(const char* id, const std::string& src) {
    Rml::ElementDocument* document = GetDocument();
    if (Rml::Element* e = document ? document->GetElementById(id) : nullptr)
        e->SetAttribute("src", src);
}

}  // namespace kt::ui
