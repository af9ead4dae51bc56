/*
 * Logs an agent in over XML-RPC: builds the call, posts it and turns the reply into a
 * LoginResponse. Login does the sending, while ReadLoginReply takes the finished HTTP response and
 * can be run without a network. The reply passes through stages (transport, status, XML, fault,
 * the service's own verdict), and the first that fails ends the reading with whatever message is
 * known. ReadAccepted fills in the session, inventory, friends and groups only after all of them
 * have passed.
 */
#include "services/login.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <system_error>

#include "core/xml_rpc.h"
#include "services/hardware_id.h"

namespace kt {

namespace {

XmlRpcValue String(std::string text) { return XmlRpcValue::MakeString(std::move(text)); }

std::string BuildRequestBody(const LoginRequest& request) {
    std::vector<XmlRpcValue> options;
    // Names the optional sections wanted in the reply; ReadAccepted looks for the root, skeleton,
    // friends and groups under these same names.
    for (const char* option :
         {"inventory-root", "inventory-skeleton", "inventory-lib-root", "inventory-lib-owner",
          "inventory-libraries", "buddy-list", "groups"}) {
        options.push_back(String(option));
    }
    std::map<std::string, XmlRpcValue> members;
    members["first"] = String(request.first);
    members["last"] = String(request.last);
    // The password is sent as "$1$" and its 32 MD5 digits, 35 characters in all, rather than as
    // typed.
    members["passwd"] = String("$1$" + Md5Hex(request.password));
    members["start"] = String(request.start);
    members["channel"] = String(request.channel);
    members["version"] = String(request.version);
    // Fixed texts whatever the system: the grid keys its behaviour on them.
    members["platform"] = String("win");
    members["platform_version"] = String("10.0");
    // Both hardware ids are worked out again for each login; when the system gives no source, they
    // come from fixed texts, so the login still goes ahead.
    members["mac"] = String(AdapterMacId());
    members["id0"] = String(VolumeSerialId());
    // These flags are sent as the text "true", not as XML-RPC booleans.
    members["agree_to_tos"] = String("true");
    members["read_critical"] = String("true");
    members["options"] = XmlRpcValue::MakeArray(std::move(options));
    return WriteXmlRpcMethodCall("login_to_simulator",
                                 {XmlRpcValue::MakeStruct(std::move(members))});
}

Uuid IdOf(const XmlRpcValue& value, const std::string& member) {
    return Uuid::FromString(value.Member(member).AsString());
}

// One number of a "look_at" text, converted without the locale; false when the run holds no
// number or its value is out of range.
bool ConvertLookAtRun(std::string_view run, double& out) {
    // from_chars does not accept a leading plus, so one is removed: "+1.5" gives 1.5. Without the
    // test for a minus after it, "+-5" would pass as -5.
    if (!run.empty() && run.front() == '+') {
        run.remove_prefix(1);
        if (!run.empty() && run.front() == '-') return false;
    }
    // Only the start of the run has to be a number: "0.5-1" gives 0.5, and the rest is ignored.
    auto result = std::from_chars(run.data(), run.data() + run.size(), out);
    return result.ec == std::errc{};
}

// "[r0.5, r1, r0]": each number follows an 'r'. Exactly three readable numbers set the vector.
void ReadLookAt(const XmlRpcValue& value, glm::dvec3& lookAt) {
    // Takes a real array of three values too; an array of any other length falls through to the
    // text form.
    if (value.type == XmlRpcType::Array && value.arrayValue.size() == 3) {
        lookAt = {value.arrayValue[0].AsDouble(), value.arrayValue[1].AsDouble(),
                  value.arrayValue[2].AsDouble()};
        return;
    }
    std::string text = value.AsString();
    double numbers[3];
    int count = 0;
    // Stopping at three keeps `count` inside `numbers`; text after the third number is not looked
    // at. In "[r0.5, r1, r0]" the 'r' at index 1 starts the run 2 to 4, and the scan goes on at
    // the comma, index 5.
    for (size_t i = 0; i + 1 < text.size() && count < 3; ++i) {
        if (text[i] != 'r') continue;
        size_t start = i + 1;
        size_t end = start;
        while (end < text.size() &&
               ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == '-' ||
                text[end] == '+' || text[end] == 'e' || text[end] == 'E')) {
            ++end;
        }
        // An 'r' with no number characters after it is passed over, whereas a run that cannot be
        // converted gives up the whole vector.
        if (end == start) continue;
        if (!ConvertLookAtRun(std::string_view(text).substr(start, end - start), numbers[count]))
            return;
        ++count;
        i = end - 1;
    }
    // With fewer than three numbers `lookAt` keeps the value it came with.
    if (count == 3) lookAt = {numbers[0], numbers[1], numbers[2]};
}

inv::InventoryFolder ReadFolder(const XmlRpcValue& entry) {
    inv::InventoryFolder folder;
    folder.folderId = IdOf(entry, "folder_id");
    folder.parentId = IdOf(entry, "parent_id");
    folder.name = entry.Member("name").AsString();
    folder.version = static_cast<int32_t>(entry.Member("version").AsInt());
    const XmlRpcValue& type = entry.Member("type_default");
    // Without a type in the reply the folder keeps its own default, so an absent type is not
    // mistaken for type 0.
    if (type.type != XmlRpcType::Nil) folder.typeDefault = static_cast<int8_t>(type.AsInt());
    return folder;
}

void ReadAccepted(const XmlRpcValue& reply, LoginResponse& response) {
    response.agentId = IdOf(reply, "agent_id");
    response.sessionId = IdOf(reply, "session_id");
    response.secureSessionId = IdOf(reply, "secure_session_id");
    // XML-RPC's int is signed 32-bit, so a code above 2147483647 can arrive negative; the cast
    // restores it, turning -1 into 4294967295.
    response.circuitCode = static_cast<uint32_t>(reply.Member("circuit_code").AsInt());
    response.simIp = reply.Member("sim_ip").AsString();
    response.simPort = static_cast<uint16_t>(reply.Member("sim_port").AsInt());
    response.seedCapability = reply.Member("seed_capability").AsString();
    ReadLookAt(reply.Member("look_at"), response.lookAt);
    response.regionX = static_cast<uint32_t>(reply.Member("region_x").AsInt());
    response.regionY = static_cast<uint32_t>(reply.Member("region_y").AsInt());
    response.regionSizeX = static_cast<uint32_t>(reply.Member("region_size_x").AsInt());
    response.regionSizeY = static_cast<uint32_t>(reply.Member("region_size_y").AsInt());
    response.firstName = reply.Member("first_name").AsString();
    response.lastName = reply.Member("last_name").AsString();
    response.mapServerUrl = reply.Member("map-server-url").AsString();

    // The root folder may come as an array of structs, of which the first counts, or as a bare
    // struct. Any other form leaves inventoryRoot unset.
    const XmlRpcValue& root = reply.Member("inventory-root");
    if (root.type == XmlRpcType::Array && !root.arrayValue.empty()) {
        response.inventoryRoot = IdOf(root.arrayValue.front(), "folder_id");
    } else if (root.type == XmlRpcType::Struct) {
        response.inventoryRoot = IdOf(root, "folder_id");
    }

    const XmlRpcValue& skeleton = reply.Member("inventory-skeleton");
    if (skeleton.type == XmlRpcType::Array) {
        // Skeleton entries are all kept in reply order, whereas friends and groups with a null id
        // are dropped below.
        for (const XmlRpcValue& entry : skeleton.arrayValue)
            response.inventorySkeleton.push_back(ReadFolder(entry));
    }

    const XmlRpcValue& buddies = reply.Member("buddy-list");
    if (buddies.type == XmlRpcType::Array) {
        for (const XmlRpcValue& entry : buddies.arrayValue) {
            BuddyListEntry buddy;
            buddy.buddyId = IdOf(entry, "buddy_id");
            if (buddy.buddyId.IsNull()) continue;
            buddy.rightsGiven = static_cast<uint32_t>(entry.Member("buddy_rights_given").AsInt());
            buddy.rightsHas = static_cast<uint32_t>(entry.Member("buddy_rights_has").AsInt());
            response.buddyList.push_back(buddy);
        }
        // Counts the friends kept, so it can be lower than the number of entries in the reply.
        std::cout << "[Login] Loaded " << response.buddyList.size() << " friends from buddy-list"
                  << std::endl;
    }

    const XmlRpcValue& groups = reply.Member("groups");
    if (groups.type == XmlRpcType::Array) {
        for (const XmlRpcValue& entry : groups.arrayValue) {
            GroupMembership group;
            group.groupId = IdOf(entry, "group_id");
            if (group.groupId.IsNull()) continue;
            group.name = entry.Member("group_name").AsString();
            group.title = entry.Member("group_title").AsString();
            group.insigniaId = IdOf(entry, "group_insignia_id");
            // The powers are a set of bits, and the cast to unsigned keeps the pattern even when
            // the top bit makes the number negative.
            group.powers = static_cast<uint64_t>(entry.Member("group_powers").AsInt());
            group.acceptNotices = entry.Member("accept_notices").AsBoolean();
            response.groups.push_back(std::move(group));
        }
        std::cout << "[Login] Loaded " << response.groups.size() << " groups from login"
                  << std::endl;
    }

    std::string activeGroup = reply.Member("active_group_id").AsString();
    const XmlRpcValue& agentData = reply.Member("agent_data");
    // The top-level id wins; the first "agent_data" entry is consulted only when that text is
    // empty.
    if (!activeGroup.empty()) {
        response.activeGroupId = Uuid::FromString(activeGroup);
    } else if (agentData.type == XmlRpcType::Array && !agentData.arrayValue.empty()) {
        response.activeGroupId = IdOf(agentData.arrayValue.front(), "active_group_id");
    }
}

bool IsPlainHttp(const std::string& uri) {
    static const char kScheme[] = "http://";
    if (uri.size() < sizeof(kScheme) - 1) return false;
    for (size_t i = 0; i + 1 < sizeof(kScheme); ++i) {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

LoginResponse Login(const LoginRequest& request) {
    // Only warns; the login goes on over the plain connection.
    if (IsPlainHttp(request.loginUri)) {
        std::cout << "[Login] Warning: the login URI is plain http; the password digest travels "
                     "unencrypted"
                  << std::endl;
    }
    return ReadLoginReply(HttpPost(request.loginUri, "text/xml", BuildRequestBody(request), 0, {}));
}

LoginResponse ReadLoginReply(const HttpResponse& http) {
    LoginResponse response;
    if (!http.ok) {
        response.message = "HTTP request failed: " + http.error;
        return response;
    }
    // The body of any other status is not parsed, even if it holds XML-RPC.
    if (http.status != 200) {
        response.message = "Login service returned HTTP " + std::to_string(http.status);
        return response;
    }
    XmlRpcResponse reply = ParseXmlRpcResponse(http.body);
    if (!reply.ok) {
        response.message = "Failed to parse XML-RPC response: " + reply.error;
        return response;
    }
    if (reply.isFault) {
        response.message =
            "XML-RPC fault " + std::to_string(reply.faultCode) + ": " + reply.faultString;
        return response;
    }
    // Copied before the verdict is looked at, so a refused login still carries the service's
    // explanation.
    response.message = reply.value.Member("message").AsString();
    response.reason = reply.value.Member("reason").AsString();
    // Only the exact text "true" counts as accepted; otherwise the ids and lists keep their
    // defaults.
    if (reply.value.Member("login").AsString() != "true") return response;
    response.success = true;
    ReadAccepted(reply.value, response);
    return response;
}

}  // namespace kt
