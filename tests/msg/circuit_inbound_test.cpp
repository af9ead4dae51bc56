/*
 * Tests how a circuit handles what a region simulator sends it: replies, state changes, callbacks,
 * acknowledgements, and what it logs when input is bad. The test simulator puts datagrams on
 * loopback, and the test then pumps the circuit, which reads them, runs its built-in handling and
 * calls the callbacks the test has set. Two kinds of time are in play: delivery takes real time,
 * hence Settle and PumpUntil, while the circuit's own timers follow the manual clock and move when
 * a test advances it. Results are read from captured callback data, the log sink and the
 * simulator's record of received messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "msg/circuit.h"
#include "msg/message_reader.h"
#include "msg/object_messages.h"
#include "msg/object_update.h"
#include "msg/region_messages.h"
#include "msg/session_decoders.h"
#include "msg/session_messages.h"
#include "msg/social_messages.h"
#include "msg/update_decoders.h"
#include "tests/msg/circuit_fixture.h"
#include "grid/byte_builder.h"
#include "grid/social_bodies.h"

namespace kt::msg {
namespace {

using namespace kt::msg::testing;

// Adds nothing to the fixture but a suite name. GoogleTest builds a new fixture object for each
// test, so clock, log, simulator and circuit start afresh and counts from one test do not reach
// the next.
class CircuitInboundTest : public CircuitFixture {};

// The simulator never sends AgentMovementComplete here, so the circuit is still Connecting when
// the ping arrives and must stay so after answering. The answer, High 2, carries the ping's id
// (42) as its whole body and is sent unreliably.
TEST_F(CircuitInboundTest, PingIsAnsweredWhileConnecting) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 3, 1));
    sim.Send(SimFrequency::High, 1, TestSimulator::StartPingCheckBody(42), false);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !sim.ReceivedOf(SimFrequency::High, 2).empty(); }));
    SimMessage pong = sim.ReceivedOf(SimFrequency::High, 2)[0];
    EXPECT_EQ(pong.body, std::vector<uint8_t>{42});
    EXPECT_FALSE(pong.reliable);
    EXPECT_EQ(circuit.state.load(), CircuitState::Connecting);
}

// Runs the same handshake against a root and a child circuit. A root circuit replies but goes on
// waiting for AgentMovementComplete; for a child the handshake itself completes the connection and
// brings a second AgentThrottle.
TEST_F(CircuitInboundTest, RegionHandshakeIsAnsweredOnRootAndChild) {
    struct Case {
        bool child;
        CircuitState after;
        size_t throttles;  // AgentThrottles the simulator has seen
    } cases[] = {{false, CircuitState::Connecting, 1}, {true, CircuitState::Connected, 2}};
    for (const Case& c : cases) {
        TestSimulator s;
        Circuit viewer;
        Attach(viewer);
        std::string seen;
        viewer.onRegionHandshake = [&](const RegionHandshakeMsg& m) { seen = m.simName; };
        ASSERT_TRUE(viewer.Connect(Params(s, c.child)));
        // The throttle sent while connecting must have arrived before the handshake goes out; that
        // makes the first one part of the opening, and a second one a result of the handshake.
        ASSERT_TRUE(s.WaitForCount(SimFrequency::Low, 81, 1));
        s.Send(SimFrequency::Low, 148, TestSimulator::RegionHandshakeBody("Harbour"), true, true);
        ASSERT_TRUE(PumpUntil(viewer, [&] { return !seen.empty(); })) << c.child;
        EXPECT_EQ(seen, "Harbour");
        EXPECT_EQ(viewer.state.load(), c.after) << c.child;
        ASSERT_TRUE(s.WaitForCount(SimFrequency::Low, 149, 1));
        SimMessage reply = s.ReceivedOf(SimFrequency::Low, 149)[0];
        EXPECT_TRUE(reply.reliable);
        // Two 16-byte ids and one 32-bit value: 16 + 16 + 4 = 36. The size is asserted before the
        // reader runs, so the reads below stay within the body.
        ASSERT_EQ(reply.body.size(), 36u);
        MessageReader reader(reply.body);
        EXPECT_EQ(reader.ReadUuid(), kAgentId);
        EXPECT_EQ(reader.ReadUuid(), kSessionId);
        EXPECT_EQ(reader.ReadU32(), 4u);
        ASSERT_TRUE(s.WaitForCount(SimFrequency::Low, 81, c.throttles)) << c.child;
        // WaitForCount proves only that enough throttles came. The short wait gives a surplus one
        // time to arrive, so that the exact count below can catch it.
        Settle();
        EXPECT_EQ(s.ReceivedOf(SimFrequency::Low, 81).size(), c.throttles) << c.child;
        // Both passes log to the fixture's one sink, where the first pass's line is still present
        // during the second, so the check asks for at least one line and not exactly one.
        EXPECT_GE(log.Count("Circuit: RegionHandshake received (Harbour)"), 1);
    }
}

// The wait is on the callback's own value, not on the state, so it shows that the decoded message
// reached the callback; the state and the log line are then checked after the Pump that handled it
// has returned.
TEST_F(CircuitInboundTest, AgentMovementCompleteEstablishesTheCircuit) {
    uint32_t timestamp = 0;
    circuit.onAgentMovementComplete = [&](const AgentMovementCompleteMsg& m) {
        timestamp = m.timestamp;
    };
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 3, 1));
    sim.Send(SimFrequency::Low, 250,
             TestSimulator::AgentMovementCompleteBody(kAgentId, kSessionId, 4242), true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return timestamp == 4242; }));
    EXPECT_EQ(circuit.state.load(), CircuitState::Connected);
    EXPECT_EQ(log.Count("Circuit: AgentMovementComplete received, circuit established"), 1);
}

// A reliable message that arrives twice must reach its callback once but be acknowledged twice,
// since a sender that repeats a message may have missed the first acknowledgement.
TEST_F(CircuitInboundTest, DuplicatesAreDispatchedOnceAndAcknowledgedEachTime) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    // Lets the opening exchange finish first, so that the counts below concern the KillObject
    // message alone.
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
    std::vector<uint32_t> killed;
    circuit.onKillObject = [&](const KillObjectMsg& m) {
        killed.insert(killed.end(), m.localIds.begin(), m.localIds.end());
    };
    // Keeps the simulator from resending by itself; a resend would be a third copy and make the
    // counts of two depend on timing.
    sim.SetResendAfterMs(100000);
    sim.DuplicateNextOutbound(1);
    const uint32_t sequence =
        sim.Send(SimFrequency::High, 16, TestSimulator::U32ListBody({77}), true);
    Settle();
    circuit.Pump();
    EXPECT_EQ(killed, std::vector<uint32_t>{77});
    // Both copies have queued an acknowledgement although the callback ran once. They are still
    // waiting because the manual clock has not moved since; after the 500 ms step below, the next
    // Pump sends them.
    EXPECT_EQ(circuit.PendingAckCount(), 2u);
    clock.AdvanceMs(500);
    circuit.Pump();
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.UnackedCount() == 0; }));
    // Searches every message the simulator received, so the result is the same whether the two
    // acknowledgements travel together or in separate messages.
    size_t acked = 0;
    for (const SimMessage& m : sim.Received()) {
        for (uint32_t a : m.acks) acked += a == sequence;
    }
    EXPECT_EQ(acked, 2u);
}

// Fixes the size of the window by which repeated sequence numbers are recognised. After 1 to 512
// the window still holds 1, so a repeat is dropped; 513 pushes it out, so the next 1 counts as a
// new message and is dispatched again.
TEST_F(CircuitInboundTest, DuplicateWindowHoldsTheNewest512) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 3, 1));
    std::map<uint32_t, int> dispatched;
    circuit.onKillObject = [&](const KillObjectMsg& m) { ++dispatched[m.localIds.at(0)]; };
    // Sends a KillObject under a sequence number chosen by the test, with the same number as its
    // local id, so dispatched[n] tells how often sequence n was handled. A failed ASSERT in here
    // leaves only the lambda, not the test.
    auto send = [&](uint32_t sequence) {
        ASSERT_TRUE(sim.SendRaw(TestSimulator::BuildDatagram(0x40, sequence, SimFrequency::High, 16,
                                                             TestSimulator::U32ListBody({sequence}),
                                                             {}, false)));
        // Reads the datagrams in batches of 100 so they do not pile up in the socket's receive
        // buffer, where UDP drops what no longer fits.
        if (sequence % 100 == 0) {
            Settle(5);
            circuit.Pump();
        }
    };
    for (uint32_t seq = 1; seq <= 512; ++seq) send(seq);
    send(1);  // 511 newer numbers: still in the window
    Settle();
    circuit.Pump();
    EXPECT_EQ(dispatched[1], 1);
    send(513);
    send(1);  // 512 newer numbers: it has left the window
    Settle();
    circuit.Pump();
    EXPECT_EQ(dispatched[1], 2);
    EXPECT_EQ(dispatched[513], 1);
    // One entry for each number from 1 to 513, so no datagram was lost on the way; the second
    // dispatch of 1 raises its count without adding an entry.
    EXPECT_EQ(dispatched.size(), 513u);
}

// The body a region simulator sends: a zeroed target block (address and port), agent and session
// ids, then the reason as a two-byte-length text.
std::vector<uint8_t> SimulatorKickBody(const std::string& reason) {
    // The length written before the text includes the closing zero byte: "wrong number" has 12
    // characters, so 13 is written. Being 16 bits wide, it holds for reasons of up to 65534
    // characters.
    return test::ByteBuilder()
        .Zeros(6)
        .Id(test::IdOf(0x42))
        .Id(test::IdOf(0x43))
        .U16(static_cast<uint16_t>(reason.size() + 1))
        .Text(reason)
        .U8(0);
}

// Kicks with and without the leading target block must give the same reason and close the circuit.
// An empty reason is replaced by a default text. The 33-byte body fits neither layout: after two
// 16-byte ids one byte is left, too few for the two-byte length.
TEST_F(CircuitInboundTest, KickUserReadsEitherLayout) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        std::string reason;  // empty: the message fails and nothing changes
    } cases[] = {
        {"as the simulator sends it", SimulatorKickBody("Logged in elsewhere"),
         "Logged in elsewhere"},
        {"with target block", TestSimulator::KickUserBody("Region restarting", true),
         "Region restarting"},
        {"without target block", TestSimulator::KickUserBody("Region restarting", false),
         "Region restarting"},
        {"empty reason", TestSimulator::KickUserBody("", true),
         "Your account was logged in from another location."},
        {"short body", std::vector<uint8_t>(33, 0x42), ""},
    };
    for (const Case& c : cases) {
        TestSimulator s;
        Circuit viewer;
        // Each case gets a sink of its own, set by hand instead of through Attach, because the
        // checks below expect exactly one line per case and several cases log the same text.
        LogSink lines;
        viewer.SetClock(clock.NowFunction(), clock.SleepFunction());
        viewer.onLog = lines.Callback();
        std::vector<std::string> kicks;
        viewer.onKicked = [&](const std::string& reason) { kicks.push_back(reason); };
        Establish(viewer, s);
        s.Send(SimFrequency::Low, 163, c.body, true);
        if (c.reason.empty()) {
            ASSERT_TRUE(PumpUntil(viewer, [&] {
                return lines.Count(
                           "Circuit: failed to handle message number 163 -- "
                           "MessageReader: read past end of buffer") == 1;
            })) << c.what;
            // A kick that cannot be decoded must not close the circuit or reach the callback.
            EXPECT_EQ(viewer.state.load(), CircuitState::Connected) << c.what;
            EXPECT_TRUE(kicks.empty());
            continue;
        }
        ASSERT_TRUE(PumpUntil(viewer, [&] { return !kicks.empty(); })) << c.what;
        EXPECT_EQ(kicks, std::vector<std::string>{c.reason}) << c.what;
        EXPECT_EQ(viewer.state.load(), CircuitState::Closed);
        EXPECT_EQ(lines.Count("Circuit: KickUser received: " + c.reason), 1) << c.what;
    }
}

TEST_F(CircuitInboundTest, RequestPayPriceNumberIsNoKick) {
    // Low 161 is RequestPayPrice; a body shaped like a kick under that number closes nothing.
    std::vector<std::string> kicks;
    circuit.onKicked = [&](const std::string& reason) { kicks.push_back(reason); };
    Establish(circuit, sim);
    sim.Send(SimFrequency::Low, 161, SimulatorKickBody("wrong number"), true);
    // Sent second as a marker: once this kick has been reported, the one under 161 has been passed
    // over. Had 161 been treated as a kick, "wrong number" would be in the list as well.
    sim.Send(SimFrequency::Low, 163, SimulatorKickBody("right number"), true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !kicks.empty(); }));
    EXPECT_EQ(kicks, std::vector<std::string>{"right number"});
    EXPECT_EQ(log.Count("Circuit: KickUser received: wrong number"), 0);
}

TEST_F(CircuitInboundTest, BadInputIsLoggedAndDropped) {
    Establish(circuit, sim);
    int handshakes = 0;
    circuit.onRegionHandshake = [&](const RegionHandshakeMsg&) { ++handshakes; };
    std::vector<uint8_t> cut = TestSimulator::RegionHandshakeBody("Cut");
    // Only the last byte is missing, so the decoder reads nearly the whole message before it runs
    // out. Neither the callback nor the reply may act on the fields read up to then.
    cut.resize(cut.size() - 1);
    sim.Send(SimFrequency::Low, 148, cut, true);
    sim.SendRaw({0x00, 0x00, 0x00, 0x00, 0x09});  // five bytes: malformed
    ASSERT_TRUE(PumpUntil(circuit, [&] {
        return log.Count(
                   "Circuit: failed to handle message number 148 -- MessageReader: read "
                   "past end of buffer") == 1 &&
               log.Count("Circuit: dropped malformed packet") == 1;
    }));
    EXPECT_EQ(handshakes, 0);
    EXPECT_TRUE(sim.ReceivedOf(SimFrequency::Low, 149).empty());  // no reply after a failed decode
}

// Sixty bad datagrams of three kinds must leave three log lines. Failed decodes are kept apart by
// message number, so the 148 failures do not hide the first 139 failure. The manual clock is not
// advanced during the test.
TEST_F(CircuitInboundTest, BurstOfBadInputLogsEachKindOnce) {
    Establish(circuit, sim);
    std::vector<std::string> chats;
    circuit.onChatFromSimulator = [&](const ChatFromSimulatorMsg& m) {
        chats.push_back(m.message);
    };
    std::vector<uint8_t> cut = TestSimulator::RegionHandshakeBody("Cut");
    cut.resize(cut.size() - 1);
    for (int i = 0; i < 20; ++i) {
        sim.Send(SimFrequency::Low, 148, cut, false);
        sim.Send(SimFrequency::Low, 139, {0x41, 0x42, 0x43}, false);  // a chat cut short
        sim.SendRaw({0x00, 0x00, 0x00, 0x00, 0x09});                  // five bytes: malformed
    }
    // The ping goes last: once it is answered, the whole burst has been read.
    sim.Send(SimFrequency::High, 1, TestSimulator::StartPingCheckBody(9), false);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !sim.ReceivedOf(SimFrequency::High, 2).empty(); }));
    EXPECT_EQ(log.Count("Circuit: failed to handle message number 148 -- "), 1);
    EXPECT_EQ(log.Count("Circuit: failed to handle message number 139 -- "), 1);
    EXPECT_EQ(log.Count("Circuit: dropped malformed packet"), 1);
    EXPECT_TRUE(chats.empty());
    // The circuit goes on: a whole chat line is delivered, and a new cut one logs nothing more.
    test::SimChat chat;
    chat.fromName = "Other";
    chat.message = "still here";
    sim.Send(SimFrequency::Low, 139, test::ChatFromSimulatorBody(chat), true);
    sim.Send(SimFrequency::Low, 139, {0x41}, true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !chats.empty(); }));
    EXPECT_EQ(chats, std::vector<std::string>{"still here"});
    EXPECT_EQ(circuit.state.load(), CircuitState::Connected);
    EXPECT_EQ(log.Count("Circuit: failed to handle message number 139 -- "), 1);
}

TEST_F(CircuitInboundTest, PacketAckBodyRemovesUnacknowledged) {
    // Must come before Connect; otherwise the simulator could acknowledge the opening messages
    // itself and the count of three would not hold.
    sim.SetAutoAck(false);
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 81, 1));
    EXPECT_EQ(circuit.UnackedCount(), 3u);
    // The body lists sequence numbers of the circuit's own messages. Acknowledging 1 and 3 of the
    // three outstanding ones leaves one, so numbers that are not listed must stay.
    sim.Send(SimFrequency::Fixed, TestSimulator::kPacketAck, TestSimulator::U32ListBody({1, 3}),
             false);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 1; }));
}

// Both messages have empty bodies and are told apart by effect: DisableSimulator is logged and
// reported but leaves the circuit Connected, while LogoutReply closes it and sets the flag, with
// no callback needed.
TEST_F(CircuitInboundTest, LogoutReplyAndDisableSimulatorAreBuiltIn) {
    Establish(circuit, sim);
    int disabled = 0;
    circuit.onDisableSimulator = [&] { ++disabled; };
    sim.Send(SimFrequency::Low, 152, {}, true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return disabled == 1; }));
    EXPECT_EQ(circuit.state.load(), CircuitState::Connected);
    EXPECT_EQ(log.Count("Circuit: DisableSimulator received"), 1);
    sim.Send(SimFrequency::Low, 253, {}, true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.state.load() == CircuitState::Closed; }));
    EXPECT_TRUE(circuit.LogoutReplyReceived());
    EXPECT_EQ(log.Count("Circuit: LogoutReply received from simulator"), 1);
}

TEST_F(CircuitInboundTest, HistogramLineEveryTenSeconds) {
    Establish(circuit, sim);
    // Returns the newest histogram line, or an empty string if there is none; rfind with position
    // 0 matches only at the start of a line.
    auto lastLine = [&] {
        std::string line;
        for (const std::string& l : log.Lines()) {
            if (l.rfind("[InboundHist]", 0) == 0) line = l;
        }
        return line;
    };
    std::vector<uint32_t> killed;
    circuit.onKillObject = [&](const KillObjectMsg& m) { killed.push_back(m.localIds.at(0)); };
    // Acknowledgements from the simulator are inbound messages and would be counted too, so the
    // opening ones are read before the measured period begins.
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
    Settle();
    circuit.Pump();
    // The table is process-wide: move well past any earlier period and let one line empty it.
    clock.AdvanceMs(1'000'000);
    sim.Send(SimFrequency::High, 16, TestSimulator::U32ListBody({5}), false);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !killed.empty(); }));
    ASSERT_EQ(log.Count("[InboundHist]"), 1);

    // An empty acknowledgement list, sent only to be counted. Fixed numbers are printed as plain
    // unsigned decimals, hence 4294967291 in the expected line.
    sim.Send(SimFrequency::Fixed, TestSimulator::kPacketAck, TestSimulator::U32ListBody({}), false);
    sim.Send(SimFrequency::Low, 152, {}, false);
    sim.Send(SimFrequency::Low, 152, {}, false);
    Settle();
    circuit.Pump();
    // One millisecond short of the period: the message with id 6 is counted but prints nothing.
    // With the next step the full 10000 ms have passed, and id 7 triggers the line and is itself
    // included, giving High16=2. Id 5 went into the previous line.
    clock.AdvanceMs(9999);
    sim.Send(SimFrequency::High, 16, TestSimulator::U32ListBody({6}), false);
    Settle();
    circuit.Pump();
    EXPECT_EQ(log.Count("[InboundHist]"), 1);
    clock.AdvanceMs(1);
    sim.Send(SimFrequency::High, 16, TestSimulator::U32ListBody({7}), false);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return log.Count("[InboundHist]") == 2; }));
    // Ascending by frequency, then number; counts since the previous line.
    EXPECT_EQ(lastLine(), "[InboundHist] High16=2 Low152=2 Fixed4294967291=1");
}

// The callback gets the body's bytes and no decoded record, so these five bytes are enough to be
// delivered.
TEST_F(CircuitInboundTest, AppearanceIsHandedOnRaw) {
    Establish(circuit, sim);
    std::vector<uint8_t> raw;
    circuit.onAvatarAppearance = [&](const std::vector<uint8_t>& body) { raw = body; };
    sim.Send(SimFrequency::Low, 158, {1, 0, 0, 0, 2}, true, true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !raw.empty(); }));
    EXPECT_EQ(raw, (std::vector<uint8_t>{1, 0, 0, 0, 2}));
}

// Record cannot be deduced from the argument, so callers name it. The callback holds a reference
// to the count, which must therefore stay alive for as long as the callback may be called.
template <typename Record>
std::function<void(const Record&)> Counter(int& count) {
    return [&count](const Record&) { ++count; };
}

// Every row that hands a record to a callback decodes only while that callback is set: an empty
// body is ignored without a word while it is unset, and reaches its decoder once it is set (which
// then either delivers a record or reports the cut body).
TEST_F(CircuitInboundTest, DecodingRowsRunOnlyWhileTheirCallbackIsSet) {
    Establish(circuit, sim);
    int delivered = 0;
    Circuit& c = circuit;
    // One message kind and the action that installs its callback. Setting it is deferred to a
    // function so that the loop can first send the message while the callback is still unset.
    struct Row {
        SimFrequency frequency;
        uint32_t number;
        std::function<void()> set;
    } rows[] = {
        {SimFrequency::High, 11, [&] { c.onLayerData = Counter<LayerDataMsg>(delivered); }},
        {SimFrequency::High, 12, [&] { c.onObjectUpdate = Counter<ObjectUpdateMsg>(delivered); }},
        {SimFrequency::High, 13, [&] { c.onObjectUpdate = Counter<ObjectUpdateMsg>(delivered); }},
        {SimFrequency::High, 14,
         [&] { c.onObjectUpdateCached = Counter<ObjectUpdateCachedMsg>(delivered); }},
        {SimFrequency::High, 15, [&] { c.onTerseUpdate = Counter<TerseUpdateMsg>(delivered); }},
        {SimFrequency::High, 16, [&] { c.onKillObject = Counter<KillObjectMsg>(delivered); }},
        {SimFrequency::High, 20,
         [&] { c.onAvatarAnimation = Counter<AvatarAnimationMsg>(delivered); }},
        {SimFrequency::High, 23,
         [&] { c.onParcelProperties = Counter<ParcelPropertiesMsg>(delivered); }},
        {SimFrequency::Medium, 7,
         [&] { c.onCrossedRegion = Counter<CrossedRegionMsg>(delivered); }},
        {SimFrequency::Medium, 9,
         [&] { c.onObjectProperties = Counter<std::vector<ObjectPropertiesMsg>>(delivered); }},
        {SimFrequency::Low, 25, [&] { c.onEconomyData = Counter<EconomyDataMsg>(delivered); }},
        {SimFrequency::Low, 28,
         [&] { c.onAvatarPickerReply = Counter<AvatarPickerReplyMsg>(delivered); }},
        {SimFrequency::Low, 59,
         [&] { c.onGroupNoticesListReply = Counter<GroupNoticesListReplyMsg>(delivered); }},
        {SimFrequency::Low, 64, [&] { c.onTeleportLocal = Counter<TeleportLocalMsg>(delivered); }},
        {SimFrequency::Low, 66,
         [&] { c.onTeleportProgress = Counter<TeleportProgressMsg>(delivered); }},
        {SimFrequency::Low, 69,
         [&] { c.onTeleportFinish = Counter<TeleportFinishMsg>(delivered); }},
        {SimFrequency::Low, 74,
         [&] { c.onTeleportFailed = Counter<TeleportFailedMsg>(delivered); }},
        {SimFrequency::Low, 134, [&] { c.onAlertMessage = Counter<std::string>(delivered); }},
        {SimFrequency::Low, 135, [&] { c.onAlertMessage = Counter<std::string>(delivered); }},
        {SimFrequency::Low, 139,
         [&] { c.onChatFromSimulator = Counter<ChatFromSimulatorMsg>(delivered); }},
        {SimFrequency::Low, 150,
         [&] { c.onSimulatorViewerTime = Counter<SimulatorViewerTimeMsg>(delivered); }},
        {SimFrequency::Low, 171,
         [&] { c.onAvatarPropertiesReply = Counter<AvatarPropertiesReplyMsg>(delivered); }},
        {SimFrequency::Low, 172,
         [&] { c.onAvatarInterestsReply = Counter<AvatarInterestsReplyMsg>(delivered); }},
        {SimFrequency::Low, 173,
         [&] { c.onAvatarGroupsReply = Counter<AvatarGroupsReplyMsg>(delivered); }},
        {SimFrequency::Low, 188,
         [&] { c.onScriptQuestion = Counter<ScriptQuestionMsg>(delivered); }},
        {SimFrequency::Low, 190, [&] { c.onScriptDialog = Counter<ScriptDialogMsg>(delivered); }},
        {SimFrequency::Low, 236, [&] { c.onUuidNameReply = Counter<UUIDNameReplyMsg>(delivered); }},
        {SimFrequency::Low, 244,
         [&] { c.onScriptRunningReply = Counter<ScriptRunningReplyMsg>(delivered); }},
        {SimFrequency::Low, 254,
         [&] { c.onImprovedInstantMessage = Counter<ImprovedInstantMessageMsg>(delivered); }},
        {SimFrequency::Low, 258,
         [&] { c.onGrantGodlikePowers = Counter<GrantGodlikePowersMsg>(delivered); }},
        {SimFrequency::Low, 267,
         [&] { c.onUpdateCreateInventoryItem = Counter<UpdateCreateInventoryItemMsg>(delivered); }},
        {SimFrequency::Low, 290,
         [&] { c.onReplyTaskInventory = Counter<ReplyTaskInventoryMsg>(delivered); }},
        {SimFrequency::Low, 314, [&] { c.onMoneyBalance = Counter<MoneyBalanceMsg>(delivered); }},
        {SimFrequency::Low, 322,
         [&] { c.onOnlineNotification = Counter<AgentNotificationMsg>(delivered); }},
        {SimFrequency::Low, 323,
         [&] { c.onOfflineNotification = Counter<AgentNotificationMsg>(delivered); }},
        {SimFrequency::Low, 387,
         [&] { c.onAgentDataUpdate = Counter<AgentDataUpdateMsg>(delivered); }},
        {SimFrequency::Low, 409, [&] { c.onMapBlockReply = Counter<MapBlockReplyMsg>(delivered); }},
        {SimFrequency::Low, 420,
         [&] { c.onParcelMediaUpdate = Counter<ParcelMediaUpdateMsg>(delivered); }},
    };
    // Serves as ping id and as the number of answers expected, so it must not wrap: at two pings a
    // row, the 38 rows use 76 of 255. After a wrap the wait would be satisfied by old answers.
    uint8_t ping = 0;
    // Sends an empty body, then a ping; once the answer is back, the message has been handled.
    auto sendEmpty = [&](const Row& row) {
        sim.Send(row.frequency, row.number, {}, false);
        sim.Send(SimFrequency::High, 1, TestSimulator::StartPingCheckBody(++ping), false);
        const size_t answered = ping;
        return PumpUntil(circuit,
                         [&] { return sim.ReceivedOf(SimFrequency::High, 2).size() >= answered; });
    };
    for (const Row& row : rows) {
        // The log is not cleared between rows, which works because no message number occurs twice
        // in the table. The trailing " --" ends the number, so that 15 does not also match 150.
        const std::string failure =
            "Circuit: failed to handle message number " + std::to_string(row.number) + " --";
        delivered = 0;
        // Two pairs of rows share a callback.
        c.onObjectUpdate = nullptr;
        // Without these resets, row 13 would start with the callback that row 12 installed, and
        // row 135 with that of row 134, and their unset half would test nothing.
        c.onAlertMessage = nullptr;
        ASSERT_TRUE(sendEmpty(row)) << row.number;
        EXPECT_EQ(log.Count(failure), 0) << row.number;
        EXPECT_EQ(delivered, 0) << row.number;
        row.set();
        ASSERT_TRUE(sendEmpty(row)) << row.number;
        // Exactly one of the two must have happened. A sum of 0 would mean the message was still
        // ignored, and 2 that it was both delivered and reported as failed.
        EXPECT_EQ(delivered + log.Count(failure), 1) << row.number;
    }
}

TEST_F(CircuitInboundTest, SitResponseIsAnsweredWithAgentSit) {
    Establish(circuit, sim);
    std::vector<glm::quat> sits;
    circuit.onAvatarSitResponse = [&](const AvatarSitResponseMsg& m) {
        sits.push_back(m.sitRotation);
    };
    sim.Send(SimFrequency::High, 21, std::vector<uint8_t>(40, 0), true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !sits.empty(); }));
    // glm::quat takes w first, so this is the identity rotation: a rotation sent as zero bytes
    // comes out with w = 1.
    EXPECT_EQ(sits[0], glm::quat(1, 0, 0, 0));
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::High, 7, 1));
    SimMessage sit = sim.ReceivedOf(SimFrequency::High, 7)[0];
    EXPECT_TRUE(sit.reliable);
    // Just the two 16-byte ids, agent then session.
    ASSERT_EQ(sit.body.size(), 32u);
    MessageReader reader(sit.body);
    EXPECT_EQ(reader.ReadUuid(), kAgentId);
    EXPECT_EQ(reader.ReadUuid(), kSessionId);
}

TEST_F(CircuitInboundTest, EnableSimulatorIsLoggedEvenWithoutACallback) {
    Establish(circuit, sim);
    // Handle 256000 x 256000, address 127.0.0.1, port 8080 in network order.
    std::vector<uint8_t> body = {0x00, 0xE8, 0x03, 0x00, 0x00, 0xE8, 0x03,
                                 0x00, 127,  0,    0,    1,    0x1F, 0x90};
    sim.Send(SimFrequency::Low, 151, body, true);
    // The handle joins both coordinates in 64 bits: 256000 * 2^32 + 256000 = 1099511628032000. The
    // port bytes 0x1F 0x90 give 31 * 256 + 144 = 8080.
    const std::string line =
        "Circuit: EnableSimulator received (handle=1099511628032000 ip=127.0.0.1:8080)";
    ASSERT_TRUE(PumpUntil(circuit, [&] { return log.Count(line) == 1; }));
    std::vector<uint16_t> ports;
    circuit.onEnableSimulator = [&](const EnableSimulatorMsg& m) { ports.push_back(m.simPort); };
    sim.Send(SimFrequency::Low, 151, body, true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !ports.empty(); }));
    EXPECT_EQ(ports, std::vector<uint16_t>{8080});
    // The second message is logged as well: a set callback does not replace the line, and an
    // identical repeat is not held back as repeated failure lines are.
    EXPECT_EQ(log.Count(line), 2);
}

}  // namespace
}  // namespace kt::msg
