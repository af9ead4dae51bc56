// Send operations of the user's actions, run against the loopback simulator: what leaves, in which
// state, and what the simulator reads back from each body.
#include <gtest/gtest.h>

#include <cstring>

#include "msg/circuit.h"
#include "tests/msg/circuit_fixture.h"
#include "grid/body_reader.h"
#include "grid/byte_builder.h"

namespace kt::msg::testing {
namespace {

using test::BodyReader;
using test::ByteBuilder;
using test::IdOf;

// Starts each test on a connected circuit with quiet traffic, so the messages a test finds are
// those of its own calls.
class CircuitSendTest : public CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        EstablishQuiet();
    }

    std::vector<SimMessage> Await(SimFrequency frequency, uint32_t number, size_t count) {
        return AwaitDelivered(frequency, number, count);
    }
    // Reads the agent and session ids, 16 bytes each, and leaves the reader behind them. Tests
    // that index a body directly rely on this: offset 32 is the first byte after the block.
    static void ExpectAgentBlock(BodyReader& r) {
        EXPECT_EQ(r.Id(), kAgentId);
        EXPECT_EQ(r.Id(), kSessionId);
    }
};

// Reads each body field by field in wire order, so a field that is missing, moved or of another
// width shifts all that follow and fails the test.
TEST_F(CircuitSendTest, ChatAndInstantMessagesReadBack) {
    circuit.SendChatFromViewer("hello", ChatType::Shout, 7);
    // at(0) throws when nothing arrived, which fails the test instead of reading past an empty
    // list.
    SimMessage chat = Await(SimFrequency::Low, 80, 1).at(0);
    EXPECT_TRUE(chat.reliable);
    BodyReader c(chat.body);
    ExpectAgentBlock(c);
    EXPECT_EQ(c.Text2(), "hello");
    EXPECT_EQ(c.U8(), 2);
    EXPECT_EQ(c.U32(), 7u);
    // Nothing may follow the last field, so an extra trailing field is caught too.
    EXPECT_EQ(c.Left(), 0u);

    circuit.SendImGroupNotice(IdOf(0x61), "Ann Lee", "Meeting", "At noon");
    SimMessage notice = Await(SimFrequency::Low, 254, 1).at(0);
    BodyReader n(notice.body);
    ExpectAgentBlock(n);
    EXPECT_EQ(n.U8(), 0);           // from group
    EXPECT_EQ(n.Id(), IdOf(0x61));  // to the group
    EXPECT_EQ(n.U32(), 0u);
    EXPECT_TRUE(n.Id().IsNull());  // region
    // The position is read only to get past its three floats.
    for (int i = 0; i < 3; ++i) n.F32();
    EXPECT_EQ(n.U8(), 0);   // offline
    EXPECT_EQ(n.U8(), 32);  // dialog
    EXPECT_TRUE(n.Id().IsNull());
    EXPECT_EQ(n.U32(), 0u);
    EXPECT_EQ(n.Text1(), "Ann Lee");
    // Subject and text travel in one field, joined by a bar.
    EXPECT_EQ(n.Text2(), "Meeting|At noon");
    EXPECT_EQ(n.U16(), 0);  // empty binary bucket
    EXPECT_EQ(n.U32(), 0u);
}

TEST_F(CircuitSendTest, MapTeleportAndParcelRequestsLog) {
    circuit.SendMapBlockRequest(1000, 1001, 1000, 1001, 0);
    circuit.SendTeleportLocationRequest(0x0003E80000041A00ull, {128, 64, 20}, {1, 0, 0});
    circuit.SendParcelPropertiesRequest(127.5f, 63.0f, 129.5f, 65.0f);
    // Each answer is looked up by frequency and number, so the order in which the three requests
    // arrive does not matter.
    BodyReader map(Await(SimFrequency::Low, 407, 1).at(0).body);
    ExpectAgentBlock(map);
    EXPECT_EQ(map.U32(), 0u);
    map.U32();
    map.U8();
    // The arguments were 1000, 1001, 1000, 1001, but the wire groups them by axis: both 1000s come
    // first, then both 1001s.
    EXPECT_EQ(map.U16(), 1000);
    EXPECT_EQ(map.U16(), 1000);
    EXPECT_EQ(map.U16(), 1001);
    EXPECT_EQ(map.U16(), 1001);
    BodyReader tp(Await(SimFrequency::Low, 63, 1).at(0).body);
    ExpectAgentBlock(tp);
    EXPECT_EQ(tp.U64(), 0x0003E80000041A00ull);
    EXPECT_EQ(tp.F32(), 128.0f);
    BodyReader parcel(Await(SimFrequency::Medium, 11, 1).at(0).body);
    ExpectAgentBlock(parcel);
    EXPECT_EQ(parcel.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(parcel.F32(), 127.5f);
    EXPECT_EQ(log.Count("Circuit: sending MapBlockRequest [1000,1001]-[1000,1001]"), 1);
    // The log shows the handle in decimal: 0x0003E800 is 256000, times 2^32, plus 0x00041A00,
    // which is 268800, gives 1099511628044800.
    EXPECT_EQ(log.Count("Circuit: sending TeleportLocationRequest to handle=1099511628044800 "
                        "pos=(128.000000,64.000000,20.000000)"),
              1);
    EXPECT_EQ(log.Count("Circuit: sending ParcelPropertiesRequest "
                        "box=(127.500000,63.000000)-(129.500000,65.000000)"),
              1);
}

// The id handed back to the caller must be the one in the message, or a later reply could not be
// matched to its request. A null id means that nothing was sent.
TEST_F(CircuitSendTest, ReturnedIdsStandInTheBody) {
    const Uuid query = circuit.SendAvatarPickerRequest("bob");
    ASSERT_FALSE(query.IsNull());
    BodyReader picker(Await(SimFrequency::Low, 26, 1).at(0).body);
    ExpectAgentBlock(picker);
    EXPECT_EQ(picker.Id(), query);
    EXPECT_EQ(picker.Text1(), "bob");

    const Uuid transaction =
        circuit.SendCreateInventoryItem(IdOf(0x2F), 10, 10, "New Script", "desc");
    ASSERT_FALSE(transaction.IsNull());
    BodyReader create(Await(SimFrequency::Low, 305, 1).at(0).body);
    ExpectAgentBlock(create);
    EXPECT_EQ(create.U32(), 0u);
    EXPECT_EQ(create.Id(), IdOf(0x2F));
    EXPECT_EQ(create.Id(), transaction);
    EXPECT_EQ(create.U32(), 0x7FFFFFFFu);
}

// A list's length is one byte on the wire, so 600 entries become messages of 255, 255 and 90.
TEST_F(CircuitSendTest, ListsAreSplitIntoRunsOf255) {
    std::vector<uint32_t> locals(600);
    for (uint32_t i = 0; i < 600; ++i) locals[i] = i + 1;
    circuit.SendRequestMultipleObjects(locals);
    std::vector<SimMessage> requests = Await(SimFrequency::Medium, 3, 3);
    ASSERT_EQ(requests.size(), 3u);
    // Offset 32 is the count, right after the two ids of the agent block.
    EXPECT_EQ(requests[0].body[32], 255);
    EXPECT_EQ(requests[1].body[32], 255);
    EXPECT_EQ(requests[2].body[32], 90);
    uint32_t first = 0;
    // The first entry starts at offset 33 with one byte before its id, so the id is at 34. The
    // second message starts with list index 255, whose value is 256.
    std::memcpy(&first, requests[1].body.data() + 34, 4);
    EXPECT_EQ(first, 256u);  // list order across messages

    std::vector<Uuid> ids(600);
    // The byte wraps, so entries 255 and 511 are null ids. They are still sent, since the three
    // counts add up to 600.
    for (size_t i = 0; i < ids.size(); ++i) ids[i].bytes[0] = static_cast<uint8_t>(i + 1);
    circuit.SendUuidNameRequest(ids);
    std::vector<SimMessage> names = Await(SimFrequency::Low, 235, 3);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_FALSE(names[0].reliable);
    // This message has no agent block: one count byte, then 255 ids of 16 bytes, 4081 in all.
    EXPECT_EQ(names[0].body.size(), 1u + 255 * 16);
    EXPECT_EQ(names[1].body[0], 255);
    EXPECT_EQ(names[2].body[0], 90);
}

// One message goes out per id that is not null, so three entries give two messages and the second
// is about the third entry.
TEST_F(CircuitSendTest, OnlineNotificationsSkipNullIds) {
    const Uuid list[] = {IdOf(1), Uuid{}, IdOf(3)};
    circuit.SendRequestOnlineNotification(list);
    std::vector<SimMessage> sent = Await(SimFrequency::Low, 261, 2);
    ASSERT_EQ(sent.size(), 2u);
    BodyReader second(sent[1].body);
    // Three ids make 48 bytes, the method name 27 with its length byte and terminator, another id
    // 16, the parameter count 1 and the id as text 38: 130 together.
    EXPECT_EQ(sent[1].body.size(), 130u);
    ExpectAgentBlock(second);
    second.Id();
    EXPECT_EQ(second.Text1(), "requestonlinenotification");
    second.Id();
    EXPECT_EQ(second.U8(), 1);
    EXPECT_EQ(second.Text1(), IdOf(3).ToString());
}

// Calls with a zero, negative, null or empty argument must return without sending. The second half
// checks the state guard: some operations need a Connected circuit, others go out while it is
// still Connecting.
TEST_F(CircuitSendTest, GuardsSendNothing) {
    circuit.SendMoneyTransferRequest(IdOf(1), 0, 5001, "x");
    circuit.SendMoneyTransferRequest(IdOf(1), -5, 5001, "x");
    circuit.SendMoneyTransferRequest(Uuid{}, 10, 5001, "x");
    circuit.SendObjectSelect(0);
    circuit.SendRequestTaskInventory(0);
    circuit.SendRezScript(0, IdOf(2), "s");
    circuit.SendUpdateTaskInventory(0, {});
    circuit.SendMultipleObjectUpdate(7, 0x100, {}, {1, 0, 0, 0}, {});
    circuit.SendAvatarPropertiesRequest(Uuid{});
    circuit.SendRequestMultipleObjects({});
    circuit.SendUuidNameRequest({});
    circuit.SendRequestOnlineNotification({});
    // Refused identifiers: logged, not sent.
    circuit.SendScriptDialogReply(IdOf(1), 0, 0, std::string(300, 'b'));

    // This circuit is never pumped, so it stays Connecting for all the calls below.
    Circuit connecting;
    Attach(connecting);
    TestSimulator other;
    ASSERT_TRUE(connecting.Connect(Params(other)));
    EXPECT_TRUE(connecting.SendCreateInventoryItem(IdOf(2), 10, 10, "n", "d").IsNull());
    EXPECT_TRUE(connecting.SendAvatarPickerRequest("bob").IsNull());
    connecting.SendChatFromViewer("hi", ChatType::Normal, 0);
    connecting.SendObjectSelect(7);
    // Messages that go in any state do go.
    connecting.SendMapNameRequest("Ahern");
    // The name request was sent last, so once it is in, anything wrongly sent before it should
    // have arrived as well.
    ASSERT_TRUE(other.WaitUntil([&] {
        for (const SimMessage& m : other.Delivered()) {
            if (m.number == 408 && m.frequency == SimFrequency::Low) return true;
        }
        return false;
    }));
    // Looks for particular numbers only, since the opening messages of this circuit are rightly in
    // the list.
    for (const SimMessage& m : other.Delivered()) {
        EXPECT_FALSE(m.frequency == SimFrequency::Low &&
                     (m.number == 80 || m.number == 110 || m.number == 305));
    }

    circuit.SendEconomyDataRequest();  // a marker that arrives after everything above
    Await(SimFrequency::Low, 24, 1);
    for (const SimMessage& m : sim.Delivered()) {
        // The circuit's own paced AgentUpdate may still be in flight from the opening pumps.
        if (m.frequency == SimFrequency::High && m.number == 4) continue;
        EXPECT_TRUE(m.frequency == SimFrequency::Low && m.number == 24) << m.number;
    }
    EXPECT_EQ(
        log.Count("Circuit: not sending: ScriptDialogReply: button label too long (300 bytes)"), 1);
}

// One grab sends two messages, 117 and 119, and neither may be repeated once acknowledged.
TEST_F(CircuitSendTest, GrabSendsBothAndResendsStopWhenAcknowledged) {
    SurfaceInfo surface;
    surface.face = -1;
    circuit.SendObjectGrab(42, surface);
    SimMessage grab = Await(SimFrequency::Low, 117, 1).at(0);
    SimMessage degrab = Await(SimFrequency::Low, 119, 1).at(0);
    // 32 bytes of agent block, 4 of local id, 12 of grab offset and 65 of surface data make 113.
    // The second message has no offset, hence 101.
    EXPECT_EQ(grab.body.size(), 113u);
    EXPECT_EQ(degrab.body.size(), 101u);
    // The SurfaceInfo blocks are the same, face index FF FF FF FF.
    EXPECT_TRUE(std::equal(grab.body.end() - 65, grab.body.end(), degrab.body.end() - 65));
    // Within the last 65 bytes the face index follows the count byte and two fields of three
    // floats, 1 + 24 = 25. A face of -1 has all bits set, so its bytes are FF.
    EXPECT_EQ(grab.body[grab.body.size() - 65 + 25], 0xFF);
    EXPECT_EQ(log.Count("Circuit: sending ObjectGrab + ObjectDeGrab for localId=42 face=-1"), 1);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
    // Moves well past the acknowledgement so that a message still held as pending would be due for
    // resending at the next pump.
    clock.AdvanceMs(5000);
    circuit.Pump();
    Settle();
    EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, 117).size(), 1u);  // acknowledged: never resent
}

// Uses the simulator's own parsers, which are separate from the code that builds the bodies, so
// both sides must agree on the layout.
TEST_F(CircuitSendTest, ObjectSeatAndMoneyRequestsReadBackByTheSimulator) {
    SurfaceInfo surface;
    // These values are exact in binary, so the floats can be compared for equality after the trip.
    surface.position = {10.5f, 20.25f, 30.0f};
    surface.normal = {0.0f, 0.0f, 1.0f};
    surface.u = 0.25f;
    surface.v = 0.75f;
    surface.face = 3;
    circuit.SendObjectGrab(42, surface);
    circuit.SendAgentRequestSit(IdOf(0x51));
    circuit.SendObjectSelect(7);
    circuit.SendObjectDeselect(9);
    circuit.SendMoneyTransferRequest(IdOf(0x52), 250, 5008, "tip");

    test::SimObjectGrab grab, degrab;
    ASSERT_TRUE(TestSimulator::ReadObjectGrab(Await(SimFrequency::Low, 117, 1).at(0).body, grab));
    ASSERT_TRUE(
        TestSimulator::ReadObjectDeGrab(Await(SimFrequency::Low, 119, 1).at(0).body, degrab));
    // Both messages have to describe the same object and touch point, so one set of checks serves
    // for the two.
    for (const test::SimObjectGrab* g : {&grab, &degrab}) {
        EXPECT_EQ(g->agentId, kAgentId);
        EXPECT_EQ(g->sessionId, kSessionId);
        EXPECT_EQ(g->localId, 42u);
        ASSERT_EQ(g->surfaces.size(), 1u);
        const test::SimSurfaceInfo& s = g->surfaces[0];
        // The single u and v pair fills both texture fields, with 0 as the third component.
        EXPECT_EQ(s.uv, (std::array<float, 3>{0.25f, 0.75f, 0.0f}));
        EXPECT_EQ(s.st, (std::array<float, 3>{0.25f, 0.75f, 0.0f}));
        EXPECT_EQ(s.faceIndex, 3);
        EXPECT_EQ(s.position, (std::array<float, 3>{10.5f, 20.25f, 30.0f}));
        EXPECT_EQ(s.normal, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
    }
    // Checked for the grab alone, since the second message does not carry an offset.
    EXPECT_EQ(grab.grabOffset, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));

    test::SimAgentRequestSit sit;
    ASSERT_TRUE(
        TestSimulator::ReadAgentRequestSit(Await(SimFrequency::High, 6, 1).at(0).body, sit));
    EXPECT_EQ(sit.agentId, kAgentId);
    EXPECT_EQ(sit.targetId, IdOf(0x51));
    EXPECT_EQ(sit.offset, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));

    test::SimObjectSelection select, deselect;
    ASSERT_TRUE(
        TestSimulator::ReadObjectSelect(Await(SimFrequency::Low, 110, 1).at(0).body, select));
    ASSERT_TRUE(
        TestSimulator::ReadObjectDeselect(Await(SimFrequency::Low, 111, 1).at(0).body, deselect));
    EXPECT_EQ(select.localIds, std::vector<uint32_t>{7});
    EXPECT_EQ(deselect.localIds, std::vector<uint32_t>{9});
    EXPECT_EQ(deselect.sessionId, kSessionId);

    test::SimMoneyTransferRequest money;
    ASSERT_TRUE(TestSimulator::ReadMoneyTransferRequest(Await(SimFrequency::Low, 311, 1).at(0).body,
                                                        money));
    EXPECT_EQ(money.agentId, kAgentId);
    // The payer is the agent itself; the caller names only the receiver.
    EXPECT_EQ(money.sourceId, kAgentId);
    EXPECT_EQ(money.destId, IdOf(0x52));
    EXPECT_EQ(money.amount, 250);
    EXPECT_EQ(money.transactionType, 5008);
    EXPECT_EQ(money.flags, 0);
    EXPECT_EQ(money.description, "tip");
}

// The parsers must accept only a body of the exact length. Otherwise a circuit that sent a byte
// too many or too few would still pass the tests that rely on them.
TEST_F(CircuitSendTest, SimulatorReadersRefuseBodiesOfTheWrongLength) {
    circuit.SendMoneyTransferRequest(IdOf(0x52), 1, 5001, "");
    circuit.SendObjectSelect(7);
    std::vector<uint8_t> money = Await(SimFrequency::Low, 311, 1).at(0).body;
    std::vector<uint8_t> select = Await(SimFrequency::Low, 110, 1).at(0).body;
    test::SimMoneyTransferRequest m;
    test::SimObjectSelection s;
    ASSERT_TRUE(TestSimulator::ReadMoneyTransferRequest(money, m));
    ASSERT_TRUE(TestSimulator::ReadObjectSelect(select, s));
    money.push_back(0);
    EXPECT_FALSE(TestSimulator::ReadMoneyTransferRequest(money, m));
    select.pop_back();
    EXPECT_FALSE(TestSimulator::ReadObjectSelect(select, s));
    // 200 ids would need 33 + 800 = 833 bytes, while this body has 36 left, so the parser has to
    // check the count before it reads the ids.
    select[32] = 200;  // a count that the body cannot hold
    EXPECT_FALSE(TestSimulator::ReadObjectSelect(select, s));
}

}  // namespace
}  // namespace kt::msg::testing
