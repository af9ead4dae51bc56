// The session journey when the network misbehaves, on the real program under the virtual X
// display: a circuit that loses and doubles datagrams both ways, and a region that sends a burst
// of cut and random datagrams and garbage event-queue replies. The session must go on, nothing
// reliable may be lost or acted on twice, each kind of dropped input is logged once, and the
// program must still end cleanly (status 0: the sanitizers' leak check passed).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/session_journey_steps.h"

namespace kt::app {
namespace {

using journey::kStepTimeout;
using test::FaultCounts;
using test::SimFrequency;
using test::SimMessage;
using test::TestSimulator;

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class SessionJourneyFaultsNet : public journey::JourneySteps {
protected:
    // The messages of one kind that `region` acted on and that `matches` accepts.
    template <typename Matches>
    size_t DeliveredMatching(test::ScriptedRegion& region, SimFrequency frequency, uint32_t number,
                             Matches matches) {
        size_t n = 0;
        for (const SimMessage& m : DeliveredOf(region, frequency, number)) n += matches(m.body);
        return n;
    }
};

// ---- Loss and copies.

// Kinds the circuit always hits on the first two datagrams (the first lost, the second doubled),
// so the messages this test counts surely went through both faults.
const std::vector<std::pair<SimFrequency, uint32_t>> kToRegionHit = {
    {SimFrequency::Low, test::kLowChatFromViewer},
    {SimFrequency::Low, test::kLowScriptDialogReply},
    {SimFrequency::Low, test::kLowMoneyTransferRequest},
};
const std::vector<std::pair<SimFrequency, uint32_t>> kToViewerHit = {
    {SimFrequency::Low, test::kLowChatFromSimulator},
    {SimFrequency::Low, test::kLowScriptDialog},
    {SimFrequency::Low, test::kLowMoneyBalanceReply},
};

// One datagram in ten is lost and one in twenty doubled, both ways, from login to logout. The
// steps that a lossy circuit matters to run (login, arrival, objects, chat, dialog, pay,
// logout; the walks and the teleport are left to the journey itself): each completes, each
// reliable message the viewer sends reaches region A once, and each one A sends is acted on
// once by the viewer.
TEST_F(SessionJourneyFaultsNet, LossyCircuitLosesNothingAndActsOnNothingTwice) {
    shots = "journey-faults-lossy";
    test::FaultPattern toRegion{20261217, 10, 5, kToRegionHit};
    test::FaultPattern toViewer{17122026, 10, 5, kToViewerHit};
    regionA.Sim().SetInboundFaults(toRegion);
    regionA.Sim().SetOutboundFaults(toViewer);

    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(ArriveInA());
    ASSERT_NO_FATAL_FAILURE(SeeObjectsAndAvatar());
    ASSERT_NO_FATAL_FAILURE(Chat());
    ASSERT_NO_FATAL_FAILURE(InstantMessageAndDialog());
    ASSERT_NO_FATAL_FAILURE(Pay());  // it checks that exactly one transfer of 10 arrived

    // The faults happened, both ways, to the messages counted below too.
    const FaultCounts in = regionA.Sim().InboundFaultCounts();
    const FaultCounts out = regionA.Sim().OutboundFaultCounts();
    EXPECT_GT(in.dropped, 1u);
    EXPECT_GT(in.duplicated, 0u);
    EXPECT_GT(out.dropped, 1u);
    EXPECT_GT(out.duplicated, 0u);
    for (const auto& [frequency, number] : kToRegionHit) {
        const FaultCounts c = regionA.Sim().InboundFaultCountsOf(frequency, number);
        EXPECT_GE(c.dropped, 1u) << number;
        EXPECT_GE(c.duplicated, 1u) << number;
    }
    for (const auto& [frequency, number] : kToViewerHit) {
        const FaultCounts c = regionA.Sim().OutboundFaultCountsOf(frequency, number);
        EXPECT_GE(c.dropped, 1u) << number;
        EXPECT_GE(c.duplicated, 1u) << number;
    }

    // Region A acted on each reliable message from the viewer once.
    EXPECT_EQ(DeliveredMatching(regionA, SimFrequency::Low, test::kLowChatFromViewer,
                                [](const std::vector<uint8_t>& body) {
                                    test::SimChatFromViewer chat;
                                    return test::ReadChatFromViewer(body, chat) &&
                                           chat.message == "hello";
                                }),
              1u);
    EXPECT_EQ(DeliveredMatching(regionA, SimFrequency::Low, test::kLowScriptDialogReply,
                                [](const std::vector<uint8_t>& body) {
                                    test::SimScriptDialogReply reply;
                                    return test::ReadScriptDialogReply(body, reply);
                                }),
              1u);
    EXPECT_EQ(regionA.Balance(), 490);

    // The viewer acted on each of A's reliable messages once: one chat line, one dialog, one
    // balance of each value; and it never gave up on one of its own.
    const std::string log = viewer.Log();
    EXPECT_EQ(Occurrences(log, "[Chat] Other Walker: Welcome to Ahern"), 1u) << Log();
    EXPECT_EQ(Occurrences(log, "[ScriptDialog] Received dialog from object"), 1u) << Log();
    EXPECT_EQ(Occurrences(log, "[Money] balance K$500"), 1u) << Log();
    EXPECT_EQ(Occurrences(log, "[Money] balance K$490"), 1u) << Log();
    EXPECT_EQ(Occurrences(log, "Circuit: giving up on reliable seq"), 0u) << Log();

    ASSERT_NO_FATAL_FAILURE(CloseTheWindow(regionA));
}

// ---- Malformed traffic.

// The message numbers the viewer reads from a simulator.
struct KnownKind {
    SimFrequency frequency;
    uint32_t number;
    // Whether a whole random body is sent too. Kinds whose random content would rightly end the
    // session, send the agent elsewhere, point the viewer at other hosts or open windows over
    // the ones the later steps use get only cut bodies (too short for their first fields).
    bool random;
};

const std::vector<KnownKind> kKnownKinds = {
    {SimFrequency::High, 1, true},     // StartPingCheck
    {SimFrequency::High, 11, true},    // LayerData
    {SimFrequency::High, 12, true},    // ObjectUpdate
    {SimFrequency::High, 13, true},    // ObjectUpdateCompressed
    {SimFrequency::High, 14, true},    // ObjectUpdateCached
    {SimFrequency::High, 15, true},    // ImprovedTerseObjectUpdate
    {SimFrequency::High, 16, true},    // KillObject
    {SimFrequency::High, 17, true},    // TransferPacket
    {SimFrequency::High, 18, true},    // SendXferPacket
    {SimFrequency::High, 20, true},    // AvatarAnimation
    {SimFrequency::High, 21, false},   // AvatarSitResponse (would seat the agent)
    {SimFrequency::High, 23, false},   // ParcelProperties (media URLs)
    {SimFrequency::Medium, 7, false},  // CrossedRegion
    {SimFrequency::Medium, 9, true},   // ObjectProperties
    {SimFrequency::Low, 25, true},     // EconomyData
    {SimFrequency::Low, 28, true},     // AvatarPickerReply
    {SimFrequency::Low, 59, true},     // GroupNoticesListReply
    {SimFrequency::Low, 64, false},    // TeleportLocal
    {SimFrequency::Low, 66, true},     // TeleportProgress
    {SimFrequency::Low, 69, false},    // TeleportFinish
    {SimFrequency::Low, 74, false},    // TeleportFailed (an alert)
    {SimFrequency::Low, 134, false},   // AlertMessage
    {SimFrequency::Low, 135, false},   // AgentAlertMessage
    {SimFrequency::Low, 139, true},    // ChatFromSimulator
    {SimFrequency::Low, 148, false},   // RegionHandshake
    {SimFrequency::Low, 150, true},    // SimulatorViewerTimeMessage
    {SimFrequency::Low, 151, false},   // EnableSimulator
    {SimFrequency::Low, 154, true},    // TransferInfo
    {SimFrequency::Low, 155, true},    // TransferAbort
    {SimFrequency::Low, 157, true},    // AbortXfer
    {SimFrequency::Low, 158, true},    // AvatarAppearance
    {SimFrequency::Low, 163, false},   // KickUser
    {SimFrequency::Low, 171, true},    // AvatarPropertiesReply
    {SimFrequency::Low, 172, true},    // AvatarInterestsReply
    {SimFrequency::Low, 173, true},    // AvatarGroupsReply
    {SimFrequency::Low, 188, false},   // ScriptQuestion
    {SimFrequency::Low, 190, false},   // ScriptDialog
    {SimFrequency::Low, 236, true},    // UUIDNameReply
    {SimFrequency::Low, 244, true},    // ScriptRunningReply
    {SimFrequency::Low, 250, false},   // AgentMovementComplete
    {SimFrequency::Low, 254, false},   // ImprovedInstantMessage
    {SimFrequency::Low, 258, true},    // GrantGodlikePowers
    {SimFrequency::Low, 267, true},    // UpdateCreateInventoryItem
    {SimFrequency::Low, 290, true},    // ReplyTaskInventory
    {SimFrequency::Low, 314, true},    // MoneyBalanceReply
    {SimFrequency::Low, 322, true},    // OnlineNotification
    {SimFrequency::Low, 323, true},    // OfflineNotification
    {SimFrequency::Low, 387, true},    // AgentDataUpdate
    {SimFrequency::Low, 409, true},    // MapBlockReply
    {SimFrequency::Low, 420, false},   // ParcelMediaUpdate (media URLs)
    {SimFrequency::Fixed, TestSimulator::kPacketAck, true},
};
// LogoutReply and DisableSimulator are not sent: their bodies are not read, so any datagram of
// those numbers is the message itself.

// Datagrams that are not well-formed at all: too short, an extra header past the end, an
// acknowledgement count that does not fit, message numbers cut short.
const std::vector<std::vector<uint8_t>> kMalformedFraming = {
    {},
    {0x00},
    {0x00, 0x00, 0x00, 0x00, 0x09},
    {0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x01, 0xFA, 0x01, 0x02},
    {0x10, 0x00, 0x00, 0x00, 0x01, 0x00},
    {0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x09},
    {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x01},
    {0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
};

// Replies to event-queue polls that are not what a simulator sends.
const std::vector<std::string> kGarbageEventReplies = {
    "\x01\x02 not markup at all",
    "<llsd><map><key>events</key><array><map><key>message</key>",
    "<llsd><array><integer>1</integer></array></llsd>",
    "<llsd><map><key>id</key><integer>900</integer><key>events</key><string>x</string>"
    "</map></llsd>",
    "<llsd><map><key>id</key><integer>901</integer><key>events</key><array><integer>7"
    "</integer><map><key>body</key><binary>AAAA</binary></map></array></map></llsd>",
    "<llsd><map><key>id</key><integer>902</integer><key>events</key><array><map><key>message"
    "</key><string>NoSuchEvent</string><key>body</key><real>nan</real></map><map><key>message"
    "</key><string>ChatterBoxInvitation</string><key>body</key><integer>3</integer></map>"
    "</array></map></llsd>",
};

// Region A, after the arrival, sends every message number the viewer reads cut short (empty,
// then one to seven bytes) and, where it is safe, with random bodies, plain and zero-coded,
// plus datagrams with broken framing; the grid answers polls with garbage. The session goes on
// (a chat round trip and an instant message through the event queue work afterwards), each
// kind of dropped input is logged once, and the program ends cleanly.
TEST_F(SessionJourneyFaultsNet, MalformedTrafficIsDroppedAndLoggedOncePerKind) {
    shots = "journey-faults-malformed";
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(ArriveInA());
    ASSERT_NO_FATAL_FAILURE(SeeObjectsAndAvatar());

    std::mt19937 random(41);
    const auto bytes = [&](size_t n) {
        std::vector<uint8_t> out(n);
        for (uint8_t& b : out) b = uint8_t(random());
        return out;
    };
    // The burst goes in chunks, each followed by a ping whose answer shows the viewer has read
    // the chunk: the viewer reads its socket once a frame, and a whole burst at once would
    // overflow the socket's buffer on a slow machine, so the kernel, not the viewer, would drop
    // the rest. The region's own pings count up from 0; these count from 100.
    uint8_t pingId = 100;
    size_t sent = 0, unread = 0;
    const auto drain = [&] {
        const uint8_t id = pingId++;
        const auto answered = [&] {
            for (const SimMessage& m : regionA.Sim().ReceivedOf(SimFrequency::High, 2)) {
                if (!m.body.empty() && m.body[0] == id) return true;
            }
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        do {
            regionA.Sim().Send(SimFrequency::High, test::kHighStartPingCheck,
                               TestSimulator::StartPingCheckBody(id), false);
            if (regionA.Sim().WaitUntil(answered, 5000)) {
                unread = 0;
                return;
            }
        } while (std::chrono::steady_clock::now() < deadline);
        FAIL() << "no answer to a ping after " << sent << " bad datagrams\n" << Log();
    };
    const auto sendRaw = [&](const std::vector<uint8_t>& datagram) {
        ASSERT_TRUE(regionA.Sim().SendRaw(datagram));
        ++sent;
        if (++unread == 40) {
            ASSERT_NO_FATAL_FAILURE(drain());
        }
    };
    // Sequence numbers far above the region's own, so no real message is taken for a copy of
    // one of these.
    uint32_t sequence = 0x40000000;
    const auto send = [&](const KnownKind& kind, const std::vector<uint8_t>& body, bool zero) {
        const uint8_t flags = uint8_t((sequence & 1) ? 0x40 : 0x00);  // half of them reliable
        sendRaw(TestSimulator::BuildDatagram(flags, sequence++, kind.frequency, kind.number, body,
                                             {}, zero));
    };
    for (int round = 0; round < 3; ++round) {
        for (const KnownKind& kind : kKnownKinds) {
            ASSERT_NO_FATAL_FAILURE(send(kind, {}, false));
            ASSERT_NO_FATAL_FAILURE(send(kind, bytes(1 + random() % 7), round == 1));
            if (kind.random) {
                ASSERT_NO_FATAL_FAILURE(send(kind, bytes(8 + random() % 200), false));
                ASSERT_NO_FATAL_FAILURE(send(kind, bytes(8 + random() % 600), true));
            }
        }
        for (const std::vector<uint8_t>& d : kMalformedFraming) {
            ASSERT_NO_FATAL_FAILURE(sendRaw(d));
        }
    }
    ASSERT_NO_FATAL_FAILURE(drain());
    for (const std::string& body : kGarbageEventReplies) {
        test::EventQueueReply reply;
        reply.rawBody = body;
        grid.QueueEventReply(reply);
    }

    // The session goes on: chat both ways over the circuit, an instant message through the
    // event queue (after the garbage replies) and a dialog answered.
    ASSERT_NO_FATAL_FAILURE(Chat());
    ASSERT_NO_FATAL_FAILURE(InstantMessageAndDialog());

    // Each kind of drop is logged once: a bad datagram, a message that failed to decode (per
    // number), a bad appearance, each kind of bad event-queue reply.
    const std::string log = viewer.Log();
    EXPECT_EQ(Occurrences(log, "Circuit: dropped malformed packet"), 1u) << Log();
    size_t failedKinds = 0;
    for (const KnownKind& kind : kKnownKinds) {
        const size_t n = Occurrences(
            log, "Circuit: failed to handle message number " + std::to_string(kind.number) + " --");
        EXPECT_LE(n, 1u) << kind.number << "\n" << Log();
        failedKinds += n;
    }
    EXPECT_GT(failedKinds, kKnownKinds.size() / 2) << "the cut bodies were not refused\n" << Log();
    EXPECT_LE(Occurrences(log, "AvatarAppearance: truncated/malformed body"), 1u);
    for (const char* kind : {"[EventQueue] dropped an unreadable reply",
                             "[EventQueue] dropped a reply that is not an LLSD map",
                             "[EventQueue] dropped a reply whose events are not a list",
                             "[EventQueue] dropped an event without a message name"}) {
        EXPECT_EQ(Occurrences(log, kind), 1u) << kind << "\n" << Log();
    }

    ASSERT_NO_FATAL_FAILURE(CloseTheWindow(regionA));
    EXPECT_EQ(viewer.Output().find("Sanitizer"), std::string::npos) << viewer.Output();
}

}  // namespace
}  // namespace kt::app
