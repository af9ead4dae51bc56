/*
 * Packs as many agent ids as fit into the query of one GET and sorts the LLSD reply into known
 * agents and rejected ids. The count of list entries consumed goes back with the result, which
 * lets a caller work through a long list in several calls.
 */
#include "services/display_names.h"

#include "core/http.h"
#include "core/llsd.h"
#include "services/capability_reply.h"

namespace kt {

namespace {

// Servers and proxies refuse very long request lines; the walk stops after the id that passes
// this length.
constexpr size_t kMaxDisplayNamesUrl = 1000;

// Fields missing from the element keep the defaults of AgentDisplayName; an agent left without a
// usable id is dropped by the caller.
AgentDisplayName ReadAgent(const LlsdValue& element) {
    AgentDisplayName agent;
    if (const LlsdValue* v = element.Find("id")) agent.id = Uuid::FromString(v->AsString());
    if (const LlsdValue* v = element.Find("display_name")) agent.displayName = v->AsString();
    if (const LlsdValue* v = element.Find("sl_id")) agent.userName = v->AsString();
    if (const LlsdValue* v = element.Find("is_display_name_default"))
        agent.isDefault = v->AsBoolean();
    return agent;
}

}  // namespace

DisplayNamesResult FetchDisplayNames(const std::string& capabilityUrl,
                                     const std::vector<Uuid>& agentIds, HttpCancelToken* cancel) {
    DisplayNamesResult result;
    if (capabilityUrl.empty()) {
        result.error = "GetDisplayNames capability not offered";
        return result;
    }
    std::string url = capabilityUrl;
    bool any = false;
    for (const Uuid& id : agentIds) {
        // Counted before the null check, so that skipped entries are also behind the caller when
        // it resumes at this offset.
        ++result.carried;
        if (id.IsNull()) continue;
        url += any ? "&ids=" : "?ids=";
        url += id.ToString();
        any = true;
        // Tested after appending, so a call carries at least one non-null id, if the list has one,
        // even when the capability URL alone is over the limit. With a 100-character URL and
        // 36-character ids, each id adds 41 characters: 21 ids give 961, and the 22nd gives 1002
        // and ends the walk.
        if (url.size() > kMaxDisplayNamesUrl) break;
    }
    if (!any) {
        result.ok = true;
        return result;
    }
    LlsdValue reply;
    const HttpResponse response = cancel ? HttpGetCancellable(url, {}, 0, *cancel) : HttpGet(url);
    if (!ReadCapabilityReply(response, reply, result.error)) return result;
    if (const LlsdValue* agents = reply.Find("agents"); agents && agents->type == LlsdType::Array) {
        for (const LlsdValue& element : agents->arrayValue) {
            // A malformed element is passed over without failing the rest of the reply.
            if (element.type != LlsdType::Map) continue;
            AgentDisplayName agent = ReadAgent(element);
            if (!agent.id.IsNull()) result.agents.push_back(std::move(agent));
        }
    }
    if (const LlsdValue* bad = reply.Find("bad_ids"); bad && bad->type == LlsdType::Array) {
        for (const LlsdValue& element : bad->arrayValue) {
            Uuid id = Uuid::FromString(element.AsString());
            if (!id.IsNull()) result.badIds.push_back(id);
        }
    }
    result.ok = true;
    return result;
}

}  // namespace kt
