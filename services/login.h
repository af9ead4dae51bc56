#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/http.h"
#include "core/uuid.h"
#include "msg/inventory_records.h"

namespace kt {

// What the login screen asks for. The password is used only to form its digest.
struct LoginRequest {
    LoginRequest() = default;

    std::string loginUri;  // the grid's login endpoint
    std::string first;
    std::string last;
    std::string password;
    std::string start = "last";
    std::string channel = "RodarEzaded";
    std::string version = "0.1.5";
};

struct BuddyListEntry {
    Uuid buddyId;
    uint32_t rightsGiven = 0;
    uint32_t rightsHas = 0;
};

struct GroupMembership {
    Uuid groupId;
    std::string name;
    std::string title;
    Uuid insigniaId;
    uint64_t powers = 0;
    bool acceptNotices = false;
};

// The outcome of Login. On a failure before the reply could be read, `message` holds the failure
// text and nothing else is filled; on a refusal, `message` and `reason` are the grid's.
struct LoginResponse {
    bool success = false;
    std::string message;
    std::string reason;
    Uuid agentId;
    Uuid sessionId;
    Uuid secureSessionId;
    uint32_t circuitCode = 0;
    std::string simIp;
    uint16_t simPort = 0;
    std::string seedCapability;
    glm::dvec3 lookAt{0.0, 0.0, 0.0};
    uint32_t regionX = 0;
    uint32_t regionY = 0;
    uint32_t regionSizeX = 0;
    uint32_t regionSizeY = 0;
    std::string firstName;
    std::string lastName;
    std::string mapServerUrl;
    Uuid inventoryRoot;
    std::vector<inv::InventoryFolder> inventorySkeleton;
    std::vector<BuddyListEntry> buddyList;
    std::vector<GroupMembership> groups;
    Uuid activeGroupId;
};

// The XML-RPC "login_to_simulator" call: blocks for the whole exchange; every outcome is in the
// result. The password travels only as "$1$" and its MD5 digest, and is never logged.
LoginResponse Login(const LoginRequest& request);

// The reply half of Login: judges the HTTP outcome and reads the login service's XML-RPC reply.
LoginResponse ReadLoginReply(const HttpResponse& http);

}  // namespace kt
