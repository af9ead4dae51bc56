#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/uuid.h"
#include "msg/asset_transfer.h"
#include "msg/message_id.h"
#include "msg/message_writer.h"
#include "msg/object_requests.h"
#include "msg/social_messages.h"
#include "msg/packet.h"
#include "msg/udp_socket.h"

namespace kt::msg {

// The records the circuit hands to its callback members. Each is defined beside its decoder; the
// circuit itself only passes them on by const reference.
struct AgentDataUpdateMsg;
struct AgentMovementCompleteMsg;
struct AgentNotificationMsg;
struct AvatarAnimationMsg;
struct AvatarGroupsReplyMsg;
struct AvatarInterestsReplyMsg;
struct AvatarPickerReplyMsg;
struct AvatarPropertiesReplyMsg;
struct AvatarSitResponseMsg;
struct ChatFromSimulatorMsg;
struct CrossedRegionMsg;
struct EconomyDataMsg;
struct EnableSimulatorMsg;
struct GrantGodlikePowersMsg;
struct GroupNoticesListReplyMsg;
struct ImprovedInstantMessageMsg;
struct KillObjectMsg;
struct LayerDataMsg;
struct MapBlockReplyMsg;
struct MoneyBalanceMsg;
struct ObjectPropertiesMsg;
struct ObjectUpdateCachedMsg;
struct ObjectUpdateMsg;
struct ParcelMediaUpdateMsg;
struct ParcelPropertiesMsg;
struct RegionHandshakeMsg;
struct ReplyTaskInventoryMsg;
struct ScriptDialogMsg;
struct ScriptQuestionMsg;
struct ScriptRunningReplyMsg;
struct SimulatorViewerTimeMsg;
struct TeleportFailedMsg;
struct TeleportFinishMsg;
struct TeleportLocalMsg;
struct TeleportProgressMsg;
struct TerseUpdateMsg;
struct UUIDNameReplyMsg;
struct UpdateCreateInventoryItemMsg;

enum class CircuitState : uint32_t { New = 0, Connecting = 1, Connected = 2, Closed = 3 };

// What Connect needs to open a circuit.
struct CircuitParams {
    std::string host;
    uint16_t port = 0;
    uint32_t circuitCode = 0;
    Uuid agentId;
    Uuid sessionId;
    bool isChild = false;  // a neighbour region's child circuit
};

// A reliable datagram sent and not yet acknowledged.
struct PendingReliable {
    MessageId id;
    std::vector<uint8_t> body;
    int64_t sentAt = 0;   // time of the last transmission
    int32_t retries = 0;  // retransmissions so far
};

// One UDP circuit to one region simulator: numbering, acknowledgements, resends, duplicate
// detection, dispatch of incoming messages to the callback members, and the connection's life.
//
// Threads: everything runs on the owner's (main) thread except SendPacketAck, which a keep-alive
// thread may call at any time. A callback may switch, promote, log out or close its own circuit
// (Pump notices and stops reading), but must not destroy it: an owner that wants to discard a
// circuit from inside one of its callbacks defers that until Pump has returned.
//
// Send operations of individual messages (named Send and the message) live in their own files;
// each builds its body with an encoder and hands it to SendReliable or SendUnreliable.
class Circuit {
public:
    Circuit();
    ~Circuit();
    Circuit(const Circuit&) = delete;
    Circuit& operator=(const Circuit&) = delete;

    // Callback members, empty until the session assigns them; the circuit calls only those set.
    // Records are valid during the call only.
    std::function<void(const GrantGodlikePowersMsg&)> onGrantGodlikePowers;
    std::function<void(const AvatarPickerReplyMsg&)> onAvatarPickerReply;
    std::function<void(const GroupNoticesListReplyMsg&)> onGroupNoticesListReply;
    std::function<void(const UpdateCreateInventoryItemMsg&)> onUpdateCreateInventoryItem;
    std::function<void(const RegionHandshakeMsg&)> onRegionHandshake;
    std::function<void(const EnableSimulatorMsg&)> onEnableSimulator;
    std::function<void()> onDisableSimulator;
    std::function<void(const ParcelPropertiesMsg&)> onParcelProperties;
    std::function<void(const ParcelMediaUpdateMsg&)> onParcelMediaUpdate;
    std::function<void(const AgentMovementCompleteMsg&)> onAgentMovementComplete;
    std::function<void(const LayerDataMsg&)> onLayerData;
    std::function<void(const ObjectUpdateMsg&)> onObjectUpdate;
    std::function<void(const TerseUpdateMsg&)> onTerseUpdate;
    std::function<void(const ObjectUpdateCachedMsg&)> onObjectUpdateCached;
    std::function<void(const KillObjectMsg&)> onKillObject;
    std::function<void(const std::vector<uint8_t>&)> onAvatarAppearance;  // the raw body
    std::function<void(const AvatarAnimationMsg&)> onAvatarAnimation;
    std::function<void(const MapBlockReplyMsg&)> onMapBlockReply;
    std::function<void(const TeleportProgressMsg&)> onTeleportProgress;
    std::function<void(const TeleportFailedMsg&)> onTeleportFailed;
    std::function<void(const TeleportFinishMsg&)> onTeleportFinish;
    std::function<void(const TeleportLocalMsg&)> onTeleportLocal;
    std::function<void(const CrossedRegionMsg&)> onCrossedRegion;
    std::function<void(const ScriptDialogMsg&)> onScriptDialog;
    std::function<void(const ScriptQuestionMsg&)> onScriptQuestion;
    std::function<void(const SimulatorViewerTimeMsg&)> onSimulatorViewerTime;
    std::function<void(const MoneyBalanceMsg&)> onMoneyBalance;
    std::function<void(const EconomyDataMsg&)> onEconomyData;
    std::function<void(const ChatFromSimulatorMsg&)> onChatFromSimulator;
    std::function<void(const ImprovedInstantMessageMsg&)> onImprovedInstantMessage;
    std::function<void(const UUIDNameReplyMsg&)> onUuidNameReply;
    std::function<void(const std::vector<ObjectPropertiesMsg>&)> onObjectProperties;
    std::function<void(const AgentNotificationMsg&)> onOnlineNotification;
    std::function<void(const AgentNotificationMsg&)> onOfflineNotification;
    std::function<void(const AvatarPropertiesReplyMsg&)> onAvatarPropertiesReply;
    std::function<void(const AvatarInterestsReplyMsg&)> onAvatarInterestsReply;
    std::function<void(const AvatarGroupsReplyMsg&)> onAvatarGroupsReply;
    std::function<void(const AgentDataUpdateMsg&)> onAgentDataUpdate;
    std::function<void(const AvatarSitResponseMsg&)> onAvatarSitResponse;
    std::function<void(const ReplyTaskInventoryMsg&)> onReplyTaskInventory;
    std::function<void(const ScriptRunningReplyMsg&)> onScriptRunningReply;
    // "Circuit: " lines and the "[InboundHist]" line. A send failure on the keep-alive thread is
    // logged from that thread.
    std::function<void(const std::string&)> onLog;
    std::function<void()> onConnectionLost;
    std::function<void(const std::string&)> onKicked;        // the kick reason
    std::function<void(const std::string&)> onAlertMessage;  // the alert text

    // Connection identity, set by Connect, SwitchSimulator and PromoteChildToRoot.
    std::string host;
    uint16_t port = 0;
    uint32_t circuitCode = 0;
    Uuid agentId;
    Uuid sessionId;
    bool isChild = false;

    // The owner reads this to learn whether the circuit is closed.
    std::atomic<CircuitState> state{CircuitState::New};

    // The per-frame work: receive and dispatch everything waiting, the stall guard, the 30 s
    // silence time-out, resends, the acknowledgement flush and the paced AgentUpdate.
    void Pump();

    // Sends once reliably and keeps the datagram for resending until acknowledged. Sends in any
    // state. A body too large for one datagram is refused with a log line.
    void SendReliable(MessageId id, std::vector<uint8_t> body);
    // Sends once, in any state, with the same size rule.
    void SendUnreliable(MessageId id, const std::vector<uint8_t>& body);
    // One transmission: up to 255 pending acknowledgements ride along.
    void SendPacket(uint32_t sequence, bool reliable, bool resent, MessageId id,
                    std::span<const uint8_t> body);
    // In state 2 only: a PacketAck carrying any pending acknowledgements, so the simulator hears
    // from the viewer. Safe to call from the keep-alive thread.
    void SendPacketAck();
    // The resend pass of Pump: a reliable datagram goes out at most 6 times, 1 s apart.
    void ResendUnacked();

    // Stores the camera frame, draw distance, control flags and body heading (degrees) that the
    // following AgentUpdates carry.
    void SetAgentUpdateState(const glm::vec3& cameraCenter, const glm::vec3& cameraAt,
                             const glm::vec3& cameraLeft, const glm::vec3& cameraUp,
                             float drawDistance, uint32_t controlFlags, float bodyHeading);
    // The AgentUpdate step of Pump: state 2 only, at most every 22 ms unless the flags changed.
    void SendAgentUpdate();

    // Acknowledgement bookkeeping, duplicate window and dispatch of one well-formed datagram.
    void HandlePacket(const Packet& packet);

    // Opens the circuit and sends UseCircuitCode, CompleteAgentMovement (root only) and
    // AgentThrottle. False when the socket cannot be opened; a circuit that was connecting or
    // connected is then closed.
    bool Connect(const CircuitParams& params);
    // Moves the circuit to another simulator; false (and nothing changed) when the new socket
    // cannot be opened.
    bool SwitchSimulator(const std::string& newHost, uint16_t newPort, uint32_t newCircuitCode);
    // The same move, but the old connection is not closed: it becomes a child circuit placed in
    // `*keepOld` (a circuit the slot held is destroyed), so the simulator left behind keeps
    // hearing the viewer from the endpoint it knows. With a null slot it is SwitchSimulator.
    bool SwitchSimulator(const std::string& newHost, uint16_t newPort, uint32_t newCircuitCode,
                         std::unique_ptr<Circuit>* keepOld);
    // Called on the root circuit: it takes over `child`'s connection, and its old connection
    // becomes a new child circuit placed in `*slot` (or is closed when slot is null). The slot
    // is filled last, so it may own `child`; its former occupant is destroyed after the locks
    // are released.
    void PromoteChildToRoot(Circuit& child, std::unique_ptr<Circuit>* slot);
    // Root circuit in state 1 or 2: sends LogoutRequest and pumps for at most about 1.5 s until
    // LogoutReply. Always ends closed.
    void Logout();

    // ---- Send operations of the user's actions. Each tests the circuit's state and its
    // arguments, returns silently when they fail, logs its "Circuit: " line first where it has
    // one, and sends reliably unless noted. Main thread only.

    // Agent, objects and names.
    void SendAgentRequestSit(const Uuid& targetId);  // any state
    void SendRequestGodlikePowers(bool godlike);     // connected
    void SendRequestMultipleObjects(
        std::span<const uint32_t> localIds);    // any state; 255 per message
    void SendObjectSelect(uint32_t localId);    // connected
    void SendObjectDeselect(uint32_t localId);  // connected
    void SendObjectGrab(uint32_t localId, const SurfaceInfo& surface);  // any state; grab + de-grab
    void SendMultipleObjectUpdate(uint32_t localId, uint32_t updateType, const glm::vec3& position,
                                  const glm::quat& rotation, const glm::vec3& scale);  // connected
    void SendRequestTaskInventory(uint32_t localId);                                   // connected
    void SendUuidNameRequest(std::span<const Uuid> ids);  // connected; unreliable; 255 per message

    // Asset transfers (the managers test the state before they call these).
    void SendTransferRequest(const Uuid& transferId, float priority,
                             const TransferRequestParams& params);
    // False (nothing sent, a log line) when the file name cannot be written.
    bool SendRequestXfer(uint64_t xferId, const std::string& fileName);
    void SendConfirmXferPacket(uint64_t xferId, uint32_t packet);  // unreliable

    // Chat, people, groups, money, map, inventory and scripts.
    void SendChatFromViewer(const std::string& message, ChatType type,
                            int32_t channel);  // connected
    void SendImprovedInstantMessage(const Uuid& recipientId, const std::string& message,
                                    const std::string& senderName, const Uuid& imSessionId);
    void SendImGroupSessionStart(const Uuid& groupId, const std::string& senderName);
    void SendImSessionMessage(const Uuid& imSessionId, const std::string& senderName,
                              const std::string& message);
    void SendImSessionLeave(const Uuid& imSessionId, const std::string& senderName);
    void SendImGroupNotice(const Uuid& groupId, const std::string& senderName,
                           const std::string& subject, const std::string& body);
    void SendRequestOnlineNotification(
        std::span<const Uuid> agentIds);  // one message per non-null id
    // The query id the reply will carry; null when nothing was sent.
    Uuid SendAvatarPickerRequest(const std::string& name);
    void SendAvatarPropertiesRequest(const Uuid& avatarId);
    void SendActivateGroup(const Uuid& groupId);
    void SendGroupNoticesListRequest(const Uuid& groupId);
    void SendGroupNoticeRequest(const Uuid& noticeId);
    void SendEconomyDataRequest();
    void SendMoneyBalanceRequest();
    void SendMoneyTransferRequest(const Uuid& destinationId, int32_t amount,
                                  int32_t transactionType, const std::string& description);
    void SendMapBlockRequest(uint16_t minX, uint16_t minY, uint16_t maxX, uint16_t maxY,
                             uint32_t flags);                // any
    void SendMapNameRequest(const std::string& regionName);  // any
    void SendTeleportLocationRequest(uint64_t regionHandle, const glm::vec3& position,
                                     const glm::vec3& lookAt);                           // any
    void SendParcelPropertiesRequest(float west, float south, float east, float north);  // any
    // The transaction id the simulator's confirmation will carry; null when nothing was sent.
    Uuid SendCreateInventoryItem(const Uuid& folderId, int8_t assetType, int8_t inventoryType,
                                 const std::string& name, const std::string& description);
    void SendUpdateTaskInventory(uint32_t localId, const kt::inv::InventoryItem& item);
    void SendRezScript(uint32_t localId, const Uuid& folderId, const std::string& scriptName);
    // `typedText`: the label is what the user typed into a text box; the log then holds only
    // its size.
    void SendScriptDialogReply(const Uuid& objectId, int32_t channel, int32_t buttonIndex,
                               const std::string& label, bool typedText = false);  // any state
    void SendScriptAnswerYes(const Uuid& taskId, const Uuid& itemId, int32_t questions);
    void SendGetScriptRunning(const Uuid& objectId, const Uuid& itemId);

    // Downloads over the circuit. When the circuit is not connected (or the name is empty) the
    // completion runs at once with failure; otherwise later, from Pump, exactly once.
    void RequestTransfer(const Uuid& ownerId, const Uuid& taskId, const Uuid& itemId,
                         const Uuid& assetId, int32_t assetType, TransferCompletion onComplete);
    void RequestXfer(const std::string& fileName, TransferCompletion onComplete);

    // Test seam: the monotonic clock in nanoseconds and a sleep until such a time. Set before the
    // circuit is used; both may be called from the keep-alive thread.
    void SetClock(std::function<int64_t()> now, std::function<void(int64_t)> sleepUntil);
    // The clock in use (the steady clock unless a test set another), for a thread that works to
    // the circuit's time.
    std::function<int64_t()> ClockNow() const { return now_; }
    std::function<void(int64_t)> ClockSleepUntil() const { return sleepUntil_; }

    // Diagnostics. UnackedCount is main-thread only; the others take the send lock.
    size_t UnackedCount() const { return unacked_.size(); }
    size_t PendingAckCount() const;
    uint32_t NextSequence() const;
    bool IsSocketOpen() const;
    bool LogoutReplyReceived() const { return logoutReplyReceived_; }

    // The download tables, for diagnostics and tests.
    const TransferManager& Transfers() const { return transfers_; }
    const XferManager& Xfers() const { return xfers_; }

private:
    int64_t Now() const { return now_(); }
    bool IsConnected() const;
    // Sends an encoder's result reliably, or logs why it was refused; true when sent.
    bool SendEncoded(MessageId id, EncodeResult result);
    // The simulator that could answer the pending downloads is gone: each ends with failure.
    void FailDownloads();
    void Log(const std::string& line) const;
    // Logs and returns true when a body cannot fit in one datagram.
    bool RefuseOversize(MessageId id, size_t bodySize) const;
    void SendThrottle();
    // Clears the send state of a fresh connection; the caller holds sendMutex_.
    void ResetSendState();
    // Moves this circuit's connection (socket, identity, send and acknowledgement state) into a
    // new connected child circuit; the caller holds sendMutex_.
    std::unique_ptr<Circuit> DemoteConnection(int64_t now);
    // A new simulator: its bad input is logged again, once per kind.
    void ForgetLoggedDrops();

    // Dispatch: built-in actions and the generic decode-and-deliver step.
    struct DispatchRow;
    static const DispatchRow* FindRow(MessageFrequency frequency, uint32_t number);
    template <auto Decode, auto Member>
    void Deliver(const Packet& packet);
    void HandleStartPingCheck(const Packet& packet);
    void HandleRegionHandshake(const Packet& packet);
    void HandleAgentMovementComplete(const Packet& packet);
    void HandleDisableSimulator(const Packet& packet);
    void HandleLogoutReply(const Packet& packet);
    void HandleKickUser(const Packet& packet);
    void HandlePacketAckBody(const Packet& packet);
    void HandleAvatarAppearance(const Packet& packet);
    // Built-in rows whose decoders live with the other session and region decoders.
    void HandleAvatarSitResponse(const Packet& packet);
    void HandleEnableSimulator(const Packet& packet);
    void HandleTransferInfo(const Packet& packet);
    void HandleTransferPacket(const Packet& packet);
    void HandleTransferAbort(const Packet& packet);
    void HandleSendXferPacket(const Packet& packet);
    void HandleAbortXfer(const Packet& packet);

    UdpSocket socket_;
    bool logoutReplyReceived_ = false;

    // Guards nextSequence_, the insertion into unacked_, pendingAcks_, lastAckSentAt_ and the
    // socket's send and replacement. Taken by the main thread and by the keep-alive thread's
    // SendPacketAck; recursive because the send operations call SendPacket while holding it.
    mutable std::recursive_mutex sendMutex_;
    uint32_t nextSequence_ = 1;
    std::map<uint32_t, PendingReliable> unacked_;  // main thread, except insertion
    std::deque<uint32_t> pendingAcks_;
    int64_t lastAckSentAt_ = 0;

    // Main thread only.
    int64_t lastAgentUpdateAt_ = 0;
    std::deque<uint32_t> recentReliable_;  // the duplicate window, oldest first
    // Each kind of dropped input is logged once per circuit: a simulator (or anyone who can
    // reach the socket) sending a burst of bad datagrams must not grow the log by a line each.
    // Kinds: a malformed datagram, and a failed decode of each (frequency, number).
    bool malformedLogged_ = false;
    std::set<std::pair<MessageFrequency, uint32_t>> failedKindsLogged_;
    int64_t lastReceiveAt_ = 0;
    int64_t lastPumpAt_ = 0;
    int64_t excusedStall_ = 0;  // stalled time not counted since the simulator was last heard

    bool cameraSet_ = false;
    glm::vec3 cameraCenter_{0.0f};
    glm::vec3 cameraAt_{0.0f};
    glm::vec3 cameraLeft_{0.0f};
    glm::vec3 cameraUp_{0.0f};
    float drawDistance_ = 64.0f;
    uint32_t controlFlags_ = 0;
    float bodyHeading_ = 0.0f;
    uint32_t lastSentControlFlags_ = 0xFFFFFFFF;  // so the first AgentUpdate goes out at once

    std::function<int64_t()> now_;
    std::function<void(int64_t)> sleepUntil_;

    // Main thread only; they read the time through this circuit's clock.
    TransferManager transfers_{[this] { return Now(); }};
    XferManager xfers_{[this] { return Now(); }};
};

}  // namespace kt::msg
