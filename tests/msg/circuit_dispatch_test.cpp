// Each decoded message sent by the loopback simulator reaches its callback member with the record
// that was sent.
#include <gtest/gtest.h>

#include <functional>

#include "msg/circuit.h"
#include "msg/object_messages.h"
#include "msg/object_update.h"
#include "msg/region_messages.h"
#include "msg/session_messages.h"
#include "msg/social_messages.h"
#include "msg/texture_entry.h"
#include "tests/msg/circuit_fixture.h"
#include "grid/byte_builder.h"

namespace kt::msg::testing {
namespace {

using test::ByteBuilder;
using test::IdOf;

// One message to send, the callback that should receive it and the text that callback should
// produce.
struct Row {
    const char* name;
    SimFrequency frequency;
    uint32_t number;
    std::vector<uint8_t> body;
    bool zeroCoded;
    // Installs the member; the member sets `got` to what it checked.
    std::function<void(Circuit&, std::string& got)> install;
    // Must not be empty: the test waits until got holds something, so an empty result would look
    // like a message that never came.
    std::string expected;
};

// Builds an update with a single object. The byte 1 in the first line is the object count and must
// match the blocks that follow.
std::vector<uint8_t> ObjectUpdateBody() {
    ByteBuilder b;
    b.U64(77).U16(0).U8(1);
    // 42 is the local id that the row expects back.
    b.U32(42)
        .U8(0)
        .Id(IdOf(0xF1))
        .U32(0)
        .U8(9)
        .U8(0)
        .U8(0)
        .Vec3(1, 1, 1)
        .V1(ByteBuilder().Vec3(5, 6, 7));
    b.U32(0).U32(0).U8(16).U8(1).U16(0).U16(0).U8(100).U8(100).Zeros(9).U16(0).U16(0).U16(0);
    // The name is sent as a line of text, and the decoder is expected to return its last word,
    // Zed, as the first name. Reaching it also requires that the fields before it are read at
    // their right widths.
    b.V2(ByteBuilder().Id(IdOf(0x7E)))
        .V1({})
        .V2Text("FirstName a b c Zed")
        .V2({})
        .V1({})
        .U32(0)
        .V1({})
        .V1({})
        .V1({});
    b.Id(IdOf(0)).Id(IdOf(0x0E)).Zeros(34);
    return b;
}

// Each install function stores a callback that holds a reference to got, so the string must live
// for as long as that message can still arrive. The rows choose field values that would come out
// wrong if a decoder read a neighbouring field.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    // The one row sent zero-coded. The body holds long runs of zero bytes, and the id and name
    // come out right only if those runs are expanded before decoding.
    rows.push_back({"ObjectUpdate (zero-coded)", SimFrequency::High, 12, ObjectUpdateBody(), true,
                    [](Circuit& c, std::string& got) {
                        c.onObjectUpdate = [&got](const ObjectUpdateMsg& m) {
                            got = std::to_string(m.objects.at(0).localId) + " " +
                                  m.objects.at(0).firstName;
                        };
                    },
                    "42 Zed"});
    // Built ahead of its row because the message carries the length of this block in front of it.
    // 43 is the local id.
    ByteBuilder compressed;
    compressed.Id(IdOf(0xF2))
        .U32(43)
        .U8(9)
        .U8(0)
        .U32(0)
        .U8(0)
        .U8(0)
        .Vec3(1, 1, 1)
        .Vec3(5, 6, 7)
        .Vec3(0, 0, 0)
        .U32(0)
        .Id(IdOf(0x0E))
        .U8(0)
        .U8(16)
        .U16(0)
        .U16(0)
        .U8(100)
        .U8(100)
        .Zeros(9)
        .U8(1)
        .U16(0)
        .U16(0)
        .U16(0)
        .U32(0);
    // Compressed updates arrive through the same callback as full ones. In the expected "43 16"
    // the id comes from inside the compressed block and the flags from the 0x10 in front of it.
    rows.push_back({"ObjectUpdateCompressed", SimFrequency::High, 13,
                    ByteBuilder()
                        .U64(77)
                        .U16(0)
                        .U8(1)
                        .U32(0x10)
                        .U16(static_cast<uint16_t>(compressed.size()))
                        .Bytes(compressed),
                    false,
                    [](Circuit& c, std::string& got) {
                        c.onObjectUpdate = [&got](const ObjectUpdateMsg& m) {
                            got = std::to_string(m.objects.at(0).localId) + " " +
                                  std::to_string(m.objects.at(0).updateFlags);
                        };
                    },
                    "43 16"});
    // The last three values differ on purpose: the checksum is the middle one, so reading the
    // field before or after it would give 5 or 8.
    rows.push_back({"ObjectUpdateCached", SimFrequency::High, 14,
                    ByteBuilder().U64(7).U16(0).U8(1).U32(5).U32(6).U32(8), false,
                    [](Circuit& c, std::string& got) {
                        c.onObjectUpdateCached = [&got](const ObjectUpdateCachedMsg& m) {
                            got = std::to_string(m.objects.at(0).crc);
                        };
                    },
                    "6"});
    // The object's data is just the four bytes of its local id, so the decoder must accept a block
    // that ends there, and an empty second field.
    rows.push_back({"ImprovedTerseObjectUpdate", SimFrequency::High, 15,
                    ByteBuilder().U64(7).U16(0).U8(1).V1(ByteBuilder().U32(99)).V2({}), false,
                    [](Circuit& c, std::string& got) {
                        c.onTerseUpdate = [&got](const TerseUpdateMsg& m) {
                            got = std::to_string(m.objects.at(0).localId);
                        };
                    },
                    "99"});
    // The leading byte is the count, followed by that many ids. Only the number of ids is
    // compared.
    rows.push_back({"KillObject", SimFrequency::High, 16, ByteBuilder().U8(2).U32(3).U32(4), false,
                    [](Circuit& c, std::string& got) {
                        c.onKillObject = [&got](const KillObjectMsg& m) {
                            got = std::to_string(m.localIds.size());
                        };
                    },
                    "2"});
    // The zeros stand for the fixed fields between the id and the name and add up to 158 bytes.
    // With the count byte and the 16-byte id, the name's length byte sits at offset 175, and
    // "Chair" is found only if the decoder skips exactly that much.
    rows.push_back({"ObjectProperties", SimFrequency::Medium, 9,
                    ByteBuilder()
                        .U8(1)
                        .Id(IdOf(1))
                        .Zeros(16 * 3 + 8 + 20 + 4 + 1 + 4 + 3 + 4 + 2 + 64)
                        .V1Text("Chair")
                        .V1Text("")
                        .V1Text("")
                        .V1Text("")
                        .V1({}),
                    false,
                    [](Circuit& c, std::string& got) {
                        c.onObjectProperties = [&got](const std::vector<ObjectPropertiesMsg>& l) {
                            got = l.at(0).name;
                        };
                    },
                    "Chair"});
    // The sequence number 3 belongs to the single animation entry, directly after that entry's
    // 16-byte id.
    rows.push_back({"AvatarAnimation", SimFrequency::High, 20,
                    ByteBuilder().Id(IdOf(1)).U8(1).Id(IdOf(2)).U32(3).U8(0).U8(0), false,
                    [](Circuit& c, std::string& got) {
                        c.onAvatarAnimation = [&got](const AvatarAnimationMsg& m) {
                            got = std::to_string(m.animations.at(0).sequenceId);
                        };
                    },
                    "3"});
    // 0x4C is 76 in decimal, the form in which the callback prints the layer type.
    rows.push_back({"LayerData", SimFrequency::High, 11, ByteBuilder().U8(0x4C).V2({1, 2}), false,
                    [](Circuit& c, std::string& got) {
                        c.onLayerData = [&got](const LayerDataMsg& m) {
                            got = std::to_string(m.layerType);
                        };
                    },
                    "76"});
    // This callback receives the raw body instead of a decoded record, so the test decodes it
    // itself. The text "wrong" ends the wait at once, and a bad sender then shows up as a failed
    // comparison and not as a time-out.
    rows.push_back({"AvatarAppearance", SimFrequency::Low, 158,
                    ByteBuilder().Id(IdOf(0xAA)).U8(0).V2(ByteBuilder().Id(IdOf(1))).U8(0), false,
                    [](Circuit& c, std::string& got) {
                        c.onAvatarAppearance = [&got](const std::vector<uint8_t>& body) {
                            got = DecodeAvatarAppearance(body).senderId == IdOf(0xAA) ? "sender"
                                                                                      : "wrong";
                        };
                    },
                    "sender"});
    // The name opens the body and the message closes it, so getting both right means that the two
    // ids, the three bytes and the position between them were read at full width.
    rows.push_back(
        {"ChatFromSimulator", SimFrequency::Low, 139,
         ByteBuilder().V1Text("Bob").Id(IdOf(1)).Id(IdOf(2)).U8(1).U8(1).U8(1).Vec3(0, 0, 0).V2Text(
             "hi"),
         false,
         [](Circuit& c, std::string& got) {
             c.onChatFromSimulator = [&got](const ChatFromSimulatorMsg& m) {
                 got = m.fromName + ":" + m.message;
             };
         },
         "Bob:hi"});
    rows.push_back({"AlertMessage", SimFrequency::Low, 134,
                    ByteBuilder().V1Text("Region restarting"), false,
                    [](Circuit& c, std::string& got) {
                        c.onAlertMessage = [&got](const std::string& t) { got = t; };
                    },
                    "Region restarting"});
    // The reason follows a 16-byte id, which the decoder has to step over.
    rows.push_back({"TeleportFailed", SimFrequency::Low, 74, ByteBuilder().Id(IdOf(1)).V1Text("No"),
                    false,
                    [](Circuit& c, std::string& got) {
                        c.onTeleportFailed = [&got](const TeleportFailedMsg& m) { got = m.reason; };
                    },
                    "No"});
    // The address is four bytes in reading order and the port is two bytes with the high one
    // first: 0x32C8 is 13000. Low byte first would give 51250.
    rows.push_back({"CrossedRegion", SimFrequency::Medium, 7,
                    ByteBuilder()
                        .Id(IdOf(1))
                        .Id(IdOf(2))
                        .U8(127)
                        .U8(0)
                        .U8(0)
                        .U8(1)
                        .U8(0x32)
                        .U8(0xC8)
                        .U64(5)
                        .V2Text("")
                        .Vec3(1, 2, 3)
                        .Vec3(1, 0, 0),
                    false,
                    [](Circuit& c, std::string& got) {
                        c.onCrossedRegion = [&got](const CrossedRegionMsg& m) {
                            got = m.simIp + ":" + std::to_string(m.simPort);
                        };
                    },
                    "127.0.0.1:13000"});
    // The level is a single unsigned byte after 32 bytes of other data; read as signed, 200 would
    // become -56.
    rows.push_back({"GrantGodlikePowers", SimFrequency::Low, 258, ByteBuilder().Zeros(32).U8(200),
                    false,
                    [](Circuit& c, std::string& got) {
                        c.onGrantGodlikePowers = [&got](const GrantGodlikePowersMsg& m) {
                            got = std::to_string(m.godLevel);
                        };
                    },
                    "200"});
    // The balance follows two ids and one byte, so it starts at offset 33.
    rows.push_back({"MoneyBalanceReply", SimFrequency::Low, 314,
                    ByteBuilder().Id(IdOf(1)).Id(IdOf(2)).U8(1).U32(250), false,
                    [](Circuit& c, std::string& got) {
                        c.onMoneyBalance = [&got](const MoneyBalanceMsg& m) {
                            got = std::to_string(m.balance);
                        };
                    },
                    "250"});
    // Both callbacks are installed, because the two notices share one record type. If the offline
    // message went to the online callback, got would read "online" and the comparison would fail.
    rows.push_back(
        {"OfflineNotification", SimFrequency::Low, 323, ByteBuilder().U8(1).Id(IdOf(5)), false,
         [](Circuit& c, std::string& got) {
             c.onOnlineNotification = [&got](const AgentNotificationMsg&) { got = "online"; };
             c.onOfflineNotification = [&got](const AgentNotificationMsg& m) {
                 got = "offline " + std::to_string(m.agentIds.size());
             };
         },
         "offline 1"});
    // The three short strings differ, so taking the object name from the wrong one would give A or
    // B in place of Box. The byte 1 before "Yes" is the number of buttons.
    rows.push_back({"ScriptDialog", SimFrequency::Low, 190,
                    ByteBuilder()
                        .Id(IdOf(1))
                        .V1Text("A")
                        .V1Text("B")
                        .V1Text("Box")
                        .V2Text("Pick")
                        .U32(5)
                        .Id(IdOf(2))
                        .U8(1)
                        .V1Text("Yes"),
                    false,
                    [](Circuit& c, std::string& got) {
                        c.onScriptDialog = [&got](const ScriptDialogMsg& m) {
                            got = m.objectName + m.buttons.at(0);
                        };
                    },
                    "BoxYes"});
    return rows;
}

class CircuitDispatchTest : public CircuitFixture {};

TEST_F(CircuitDispatchTest, EachMessageReachesItsMember) {
    // One connection serves all rows, so a message that upset the circuit would also make later
    // rows fail.
    Establish(circuit, sim);
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        std::string got;
        // The callback has to be in place before the message is sent, since a message with no
        // callback set is ignored.
        row.install(circuit, got);
        sim.Send(row.frequency, row.number, row.body, true, row.zeroCoded);
        // Not fatal, so one missing message does not hide the results of the remaining rows.
        EXPECT_TRUE(PumpUntil(circuit, [&] { return !got.empty(); }));
        EXPECT_EQ(got, row.expected);
    }
    // Covers the whole table: even a row whose text matched must not have left a decoding failure
    // behind.
    EXPECT_EQ(log.Count("failed to handle message"), 0);
}

TEST_F(CircuitDispatchTest, UnsetMembersIgnoreMessagesAndShortBodiesAreLogged) {
    Establish(circuit, sim);
    // No member set: the message is not even decoded, so a malformed body logs nothing.
    sim.Send(SimFrequency::Low, 139, {}, true);
    // Two rounds of waiting and pumping make sure the empty message is handled while no callback
    // is set. Handled later, it would be decoded, fail and raise the count checked at the end.
    Settle();
    circuit.Pump();
    Settle();
    circuit.Pump();
    std::string got;
    circuit.onChatFromSimulator = [&got](const ChatFromSimulatorMsg& m) { got = m.message; };
    // The body stops after the name, so decoding fails and the callback must not run.
    sim.Send(SimFrequency::Low, 139, ByteBuilder().V1Text("Bob"),
             true);  // the message text is missing
    sim.Send(
        SimFrequency::Low, 139,
        ByteBuilder().V1Text("Bob").Id(IdOf(1)).Id(IdOf(2)).U8(1).U8(1).U8(1).Vec3(0, 0, 0).V2Text(
            "after"),
        true);
    // The complete message sent afterwards shows that a malformed one does not stop the circuit
    // from handling what follows.
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !got.empty(); }));
    EXPECT_EQ(got, "after");
    // Exactly one of the two malformed messages is logged, namely the one that arrived with the
    // callback set.
    EXPECT_EQ(log.Count("Circuit: failed to handle message number 139"), 1);
}

TEST_F(CircuitDispatchTest, SitResponseIsAnsweredAndEnableSimulatorLogged) {
    Establish(circuit, sim);
    // Lets the traffic from connecting arrive before the record is cleared, so the checks below
    // see only what this test causes.
    Settle();
    sim.ClearReceived();
    bool sat = false;
    // The flag is set by comparing the id, so a message decoded from the wrong offset leaves it
    // false and the wait fails.
    circuit.onAvatarSitResponse = [&sat](const AvatarSitResponseMsg& m) {
        sat = m.sitObjectId == IdOf(9);
    };
    sim.Send(SimFrequency::High, 21, ByteBuilder().Id(IdOf(9)).U8(0).Vec3(0, 0, 1).Vec3(0, 0, 0),
             true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return sat; }));
    // The callback runs on the circuit's side, while the answer still has to cross the network,
    // hence a second wait.
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::High, 7, 1));
    const SimMessage agentSit = sim.ReceivedOf(SimFrequency::High, 7).at(0);
    EXPECT_EQ(agentSit.body.size(), 32u);
    EXPECT_TRUE(agentSit.reliable);

    // Answered even with no member set.
    sim.Send(SimFrequency::High, 21, std::vector<uint8_t>(40, 0), true);
    // Counts both answers, because the record was not cleared after the first one.
    ASSERT_TRUE(
        PumpUntil(circuit, [&] { return sim.ReceivedOf(SimFrequency::High, 7).size() >= 2; }));

    sim.Send(SimFrequency::Low, 151,
             ByteBuilder().U64(1099511628044800ull).U8(127).U8(0).U8(0).U8(1).U8(0x32).U8(0xC8),
             true);
    // Waits on the start of the log line alone. If the handle or address is wrong, the exact
    // comparison below fails with a clear message instead of the wait running out.
    ASSERT_TRUE(
        PumpUntil(circuit, [&] { return log.Count("Circuit: EnableSimulator received") == 1; }));
    // The handle needs more than 32 bits, so a truncated value would not match. The port bytes
    // 0x32 and 0xC8 are again high byte first, giving 13000.
    EXPECT_EQ(
        log.Count("Circuit: EnableSimulator received (handle=1099511628044800 ip=127.0.0.1:13000)"),
        1);
}

}  // namespace
}  // namespace kt::msg::testing
