// Feeds arbitrary text to the link grammar, the chat linkifier and the dispatcher: parsing never
// accepts a link with control bytes or beyond its length limit, the linkified markup holds only
// text and live link spans, a dispatched link reaches a member only with a usable value, and a
// teleport link made from a parsed region names that region again.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rml/core.h"
#include "tests/ui/linkify_check.h"
#include "ui/app_url.h"

namespace {

class SilentSystem : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const std::string&) override { return true; }
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

void InstallRecordingMembers() {
    using kt::Uuid;
    auto& d = kt::ui::KgUrlDispatcher::Instance();
    auto checkAgent = [](const Uuid& agent, const std::string& name) {
        if (agent.IsNull() || !name.empty()) Fail("agent member", agent.ToString() + "|" + name);
    };
    d.onOpenProfile = checkAgent;
    d.onOpenIm = checkAgent;
    d.onTeleport = [](const std::string& region, float x, float y, float z) {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            Fail("teleport coordinate", region);
    };
    d.resolveAgentName = [](const Uuid& agent) {
        return agent.bytes[0] & 1 ? std::string("<b>\"&") : std::string();
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dispatcher logs every link it cannot use.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentSystem system;
    static const bool started = [] {
        Rml::SetSystemInterface(&system);
        InstallRecordingMembers();
        return Rml::Initialise();
    }();
    if (!started) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);

    const kt::ui::AppUrl url = kt::ui::ParseAppUrl(text);
    if (url.kind != kt::ui::AppUrlKind::None) {
        if (url.url.size() > kt::ui::kMaxAppUrlBytes) Fail("overlong link accepted", url.url);
        for (char c : url.url) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) Fail("control byte accepted", url.url);
        }
        if (!std::isfinite(url.x) || !std::isfinite(url.y) || !std::isfinite(url.z))
            Fail("coordinate not finite", url.url);
        // A decoded region name is never longer than the segment, and a link made from it
        // names that region again.
        const std::string region = kt::ui::TeleportRegionName(url);
        if (region.size() > url.region.size()) Fail("decoded name grew", url.region);
        const std::string made = kt::ui::MakeTeleportLink(region, url.x, url.y, url.z);
        if (url.kind == kt::ui::AppUrlKind::Teleport && !region.empty() &&
            made.size() <= kt::ui::kMaxAppUrlBytes &&
            kt::ui::TeleportRegionName(kt::ui::ParseAppUrl(made)) != region)
            Fail("teleport link round trip", region);
    }
    const std::string problem = kt::ui::testing::CheckLinkifiedMarkup(text);
    if (!problem.empty()) Fail("linkified markup broken", problem);
    kt::ui::KgUrlDispatcher::Instance().Dispatch(text);
    return 0;
}
