/*
 * Drives circuits over loopback UDP against in-process simulators and checks how a connection
 * opens, switches, is promoted, logs out and times out, and how it holds up under a second thread
 * and a lossy network. A test opens a circuit, pumps it until the simulator's answers have taken
 * effect, then compares the circuit's state and log lines with the messages the simulator
 * recorded. Time-outs run on a manual clock while datagrams travel in real time, so exact counts
 * are taken only after a wait for arrival. Sequence numbers and source ports show which connection
 * a message belongs to.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msg/circuit.h"
#include "msg/message_reader.h"
#include "msg/update_decoders.h"
#include "tests/msg/circuit_fixture.h"

namespace kt::msg {
namespace {

using namespace kt::msg::testing;

class CircuitLifecycleTest : public CircuitFixture {};

// A root opens with messages 3, 249 and 81, while a child leaves out 249 because it does not move
// the agent in. Both number their messages from 1 without gaps, so the throttle is sequence 3 for
// the root and 2 for the child.
TEST_F(CircuitLifecycleTest, ConnectSendsTheOpeningMessagesInOrder) {
    struct Case {
        bool child;
        std::vector<uint32_t> numbers;  // Low message numbers, by sequence 1, 2, ...
        const char* line;
    } cases[] = {
        {false,
         {3, 249, 81},
         "Circuit: UseCircuitCode + CompleteAgentMovement + AgentThrottle sent, awaiting "
         "handshake"},
        {true, {3, 81}, "Circuit: UseCircuitCode (child) + AgentThrottle sent, awaiting handshake"},
    };
    for (const Case& c : cases) {
        // A fresh simulator and circuit per case keep the first case's messages and numbering out
        // of the second.
        TestSimulator s;
        Circuit viewer;
        LogSink lines;
        viewer.onLog = lines.Callback();
        ASSERT_TRUE(viewer.Connect(Params(s, c.child)));
        EXPECT_EQ(viewer.state.load(), CircuitState::Connecting);
        EXPECT_EQ(lines.Count(c.line), 1);
        // The wait ends as soon as enough messages are in. Settle then gives any surplus message
        // time to arrive, without which the exact count below could pass too early.
        ASSERT_TRUE(s.WaitUntil([&] { return s.Received().size() >= c.numbers.size(); }));
        Settle();
        std::vector<SimMessage> got = s.Received();
        ASSERT_EQ(got.size(), c.numbers.size()) << c.child;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].sequence, i + 1);
            EXPECT_TRUE(got[i].reliable);
            EXPECT_EQ(got[i].frequency, SimFrequency::Low);
            EXPECT_EQ(got[i].number, c.numbers[i]) << i;
        }
        // The session id comes before the agent id in this body, the reverse of the agent block
        // that other messages start with.
        MessageReader useCircuitCode(got[0].body);
        EXPECT_EQ(useCircuitCode.ReadU32(), kCircuitCode);
        EXPECT_EQ(useCircuitCode.ReadUuid(), kSessionId);
        EXPECT_EQ(useCircuitCode.ReadUuid(), kAgentId);
        EXPECT_EQ(got.back().body.size(), 69u);  // AgentThrottle
    }
}

// The same failure has two outcomes, depending on the state before the call. A circuit that never
// opened stays New and can be connected later, as the next step does; one with a live connection
// loses it and ends Closed with no socket.
TEST_F(CircuitLifecycleTest, FailedConnectLeavesANewCircuitNewAndClosesOneInUse) {
    CircuitParams unresolvable = Params(sim);
    unresolvable.host = "::1";  // an IPv6 literal never resolves to an IPv4 address
    EXPECT_FALSE(circuit.Connect(unresolvable));
    EXPECT_EQ(circuit.state.load(), CircuitState::New);
    EXPECT_EQ(log.Count("Circuit: failed to open UDP socket to ::1"), 1);

    Establish(circuit, sim);
    EXPECT_FALSE(circuit.Connect(unresolvable));
    EXPECT_EQ(circuit.state.load(), CircuitState::Closed);
    EXPECT_FALSE(circuit.IsSocketOpen());
}

// A failed switch must leave the current connection fully usable, while a successful one starts
// over with a new circuit code, numbering from 1 and an empty list of unacknowledged messages.
TEST_F(CircuitLifecycleTest, SwitchSimulatorRestartsTheCircuitOrStaysPut) {
    Establish(circuit, sim);
    // Without acknowledgements the chat message stays pending, so the count after the successful
    // switch can show that it was dropped and not carried over.
    sim.SetAutoAck(false);
    circuit.SendReliable(kChatFromViewer, {1});
    // NextSequence only reports the number and does not use it up, so an equal value after the
    // failed switch proves that nothing was sent or renumbered.
    const uint32_t before = circuit.NextSequence();

    EXPECT_FALSE(circuit.SwitchSimulator("::1", 9000, 5));
    EXPECT_EQ(log.Count("Circuit: failed to open socket for new simulator ::1:9000 -- staying on "
                        "current circuit"),
              1);
    EXPECT_EQ(circuit.NextSequence(), before);
    EXPECT_EQ(circuit.state.load(), CircuitState::Connected);
    // The answer to this ping proves that the old socket still works in both directions, which the
    // state value alone would not show.
    sim.Send(SimFrequency::High, 1, TestSimulator::StartPingCheckBody(9), false);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return !sim.ReceivedOf(SimFrequency::High, 2).empty(); }));

    TestSimulator other;
    ASSERT_TRUE(circuit.SwitchSimulator("127.0.0.1", other.Port(), 31));
    EXPECT_EQ(log.Count("Circuit: switching simulator to 127.0.0.1:" +
                        std::to_string(other.Port()) + " (circuitCode=31)"),
              1);
    EXPECT_EQ(circuit.state.load(), CircuitState::Connecting);
    // The pending chat would make this 3 if the switch had kept it.
    EXPECT_EQ(circuit.UnackedCount(), 2u);  // only the two new messages
    EXPECT_EQ(circuit.circuitCode, 31u);
    ASSERT_TRUE(other.WaitForCount(SimFrequency::Low, 249, 1));
    Settle();
    std::vector<SimMessage> got = other.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].number, 3u);
    EXPECT_EQ(got[0].sequence, 1u);
    EXPECT_EQ(got[1].number, 249u);
    EXPECT_EQ(got[1].sequence, 2u);
    MessageReader reader(got[0].body);
    // The first field of the opening message carries the circuit code given to SwitchSimulator,
    // not the one the circuit was first connected with.
    EXPECT_EQ(reader.ReadU32(), 31u);
}

// Logout blocks until the reply comes or the wait runs out, and the circuit ends Closed with its
// socket shut either way. Only the log line and the simulated time spent tell the two apart.
TEST_F(CircuitLifecycleTest, LogoutWithAndWithoutAReply) {
    struct Case {
        bool reply;
        const char* line;
        int64_t minMs;
        int64_t maxMs;
    } cases[] = {
        // An answered logout ends well before the time-out, however busy the machine.
        {true, "Circuit: Clean logout confirmed by simulator.", 0, 1400},
        {false, "Circuit: Logout confirmation timed out, terminating session.", 1490, 1520},
    };
    for (const Case& c : cases) {
        TestSimulator s;
        Circuit viewer;
        LogSink lines;
        // Each sleep yields real time so the simulator can answer before the next pump.
        viewer.SetClock(clock.NowFunction(), clock.SleepFunction(3000));
        viewer.onLog = lines.Callback();
        Establish(viewer, s);
        // The case without a reply installs no responder, so the request arrives but no message
        // 253 comes back.
        if (c.reply) {
            s.SetResponder(SimFrequency::Low, 252, [](TestSimulator& self, const SimMessage&) {
                self.Send(SimFrequency::Low, 253, {}, true);
            });
        }
        const int64_t start = clock.Now();
        viewer.Logout();
        // The clock counts nanoseconds: a wait of 1,500,000,000 gives 1500 ms, inside the 1490 to
        // 1520 window of the unanswered case. It is a manual clock, so the load of the machine
        // does not stretch the figure.
        const int64_t elapsedMs = (clock.Now() - start) / 1'000'000;
        EXPECT_GE(elapsedMs, c.minMs) << c.reply;
        EXPECT_LE(elapsedMs, c.maxMs) << c.reply;
        EXPECT_EQ(lines.Count("Circuit: LogoutRequest sent, awaiting simulator confirmation..."),
                  1);
        EXPECT_EQ(lines.Count(c.line), 1) << c.reply;
        EXPECT_EQ(viewer.state.load(), CircuitState::Closed);
        EXPECT_FALSE(viewer.IsSocketOpen());
        // At least one, not exactly one, because an unanswered request may be sent again during
        // the wait.
        EXPECT_EQ(s.ReceivedOf(SimFrequency::Low, 252).size() >= 1, true);
    }
}

// Here the simulator plays a whole region by itself, so the test sends no handshake or logout
// reply by hand. This checks that the scripted region and the circuit agree on the complete
// exchange.
TEST_F(CircuitLifecycleTest, RegionModeSimulatorOpensAndClosesTheCircuit) {
    TestSimulator s;
    s.ActAsRegion(kAgentId, kSessionId, "Ahern");
    Circuit viewer;
    LogSink lines;
    viewer.onLog = lines.Callback();
    ASSERT_TRUE(viewer.Connect(Params(s)));
    // Both ends have to be done: the circuit must have reached Connected, and its handshake reply
    // must have arrived at the simulator.
    ASSERT_TRUE(PumpUntil(viewer, [&] {
        return viewer.state.load() == CircuitState::Connected &&
               !s.ReceivedOf(SimFrequency::Low, TestSimulator::kRegionHandshakeReply).empty();
    }));
    EXPECT_EQ(lines.Count("Circuit: RegionHandshake received (Ahern)"), 1);
    viewer.Logout();
    EXPECT_TRUE(viewer.LogoutReplyReceived());
    EXPECT_EQ(lines.Count("Circuit: Clean logout confirmed by simulator."), 1);
    EXPECT_EQ(s.ReceivedOf(SimFrequency::Low, TestSimulator::kLogoutRequest).size(), 1u);
}

// A child has no agent to log out, so its Logout closes the socket without sending message 252. A
// circuit that was never connected takes the same call and also ends Closed.
TEST_F(CircuitLifecycleTest, ChildLogoutOnlyCloses) {
    Establish(circuit, sim, true);
    circuit.Logout();
    Settle();
    EXPECT_TRUE(sim.ReceivedOf(SimFrequency::Low, 252).empty());
    EXPECT_EQ(circuit.state.load(), CircuitState::Closed);
    EXPECT_FALSE(circuit.IsSocketOpen());
    Circuit never;
    never.Logout();
    EXPECT_EQ(never.state.load(), CircuitState::Closed);
}

// Promotion: the root takes the child's connection and numbering; its own connection goes to the
// slot (continuing its numbering) or is closed.
class CircuitPromoteTest : public CircuitFixture {
protected:
    // Brings up a root on one simulator and a child on another, then lets both fall quiet, so that
    // a test starts with nothing pending and with known next numbers.
    void SetUp() override {
        CircuitFixture::SetUp();
        child = std::make_unique<Circuit>();
        Attach(*child);
        Establish(circuit, sim);
        Establish(*child, neighbour, true);
        // The opening messages must be acknowledged before the handover, or their resends could
        // mix with the traffic that the tests count.
        ASSERT_TRUE(PumpUntil(*child, [&] { return child->UnackedCount() == 0; }));
        ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
        Settle();
        // Taken after the last pump, since a pump may send messages of its own and use up numbers.
        // For the same reason the checks below do not pump before they compare sequences.
        rootNext = circuit.NextSequence();
        childNext = child->NextSequence();
        // Clearing comes after Settle, so late arrivals from the opening are not counted as
        // traffic after the promotion.
        sim.ClearReceived();
        neighbour.ClearReceived();
    }

    // The promoted root's CompleteAgentMovement and AgentThrottle reach the neighbour with the
    // child's next sequence numbers.
    void ExpectPromotedRootTalksToNeighbour() {
        EXPECT_FALSE(circuit.isChild);
        EXPECT_EQ(circuit.port, neighbour.Port());
        EXPECT_EQ(circuit.state.load(), CircuitState::Connected);
        // The throttle is the second of the two messages, so waiting for it covers the movement
        // message as well.
        ASSERT_TRUE(neighbour.WaitForCount(SimFrequency::Low, 81, 1));
        std::vector<SimMessage> movement = neighbour.ReceivedOf(SimFrequency::Low, 249);
        std::vector<SimMessage> throttle = neighbour.ReceivedOf(SimFrequency::Low, 81);
        ASSERT_EQ(movement.size(), 1u);
        ASSERT_EQ(throttle.size(), 1u);
        // If the child's next number was 5, the movement must carry 5 and the throttle 6. A
        // restart at 1, or the root's own numbering, would fail here.
        EXPECT_EQ(movement[0].sequence, childNext);
        EXPECT_EQ(throttle[0].sequence, childNext + 1);
        EXPECT_TRUE(throttle[0].reliable);
        EXPECT_EQ(log.Count("Circuit: Promoted child circuit to root simulator 127.0.0.1:" +
                            std::to_string(neighbour.Port())),
                  1);
    }

    // Checks that the old root connection lives on as a child: same simulator, same source port,
    // and numbering that goes on where the root stopped.
    void ExpectDemotedKeepsRootConnection(Circuit& demoted) {
        EXPECT_TRUE(demoted.isChild);
        EXPECT_EQ(demoted.state.load(), CircuitState::Connected);
        EXPECT_EQ(demoted.port, sim.Port());
        // Must be read before the send below, which uses this number up.
        EXPECT_EQ(demoted.NextSequence(), rootNext);
        demoted.SendUnreliable(kEconomyDataRequest, {});
        ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 24, 1));
        EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, 24)[0].sequence, rootNext);
        // From the endpoint the simulator knows the agent by.
        EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, 24)[0].fromPort, sim.PresencePort(kAgentId));
        // ReceivedOf lists what reached the socket, while DeliveredOf lists what the simulator
        // accepted from an agent it knows. A message from an unknown endpoint would be in the
        // first list only.
        EXPECT_EQ(DeliveredOf(SimFrequency::Low, 24).size(), 1u);
    }

    TestSimulator neighbour;
    // Held by a unique_ptr so that one test can pass this same pointer as the slot for the demoted
    // connection.
    std::unique_ptr<Circuit> child;
    // Next sequence numbers of the root and the child just before the handover, which the two
    // helpers above compare against.
    uint32_t rootNext = 0;
    uint32_t childNext = 0;
};

// With a null slot nobody takes over the old root connection. The child object survives the call
// but is left without a socket and without pending messages.
TEST_F(CircuitPromoteTest, WithoutASlotTheOldConnectionCloses) {
    circuit.PromoteChildToRoot(*child, nullptr);
    ExpectPromotedRootTalksToNeighbour();
    EXPECT_FALSE(child->IsSocketOpen());
    EXPECT_EQ(child->UnackedCount(), 0u);
}

// A slot that already holds a circuit gets a new object in its place. The old address is only
// compared and never dereferenced, since that circuit may already be destroyed.
TEST_F(CircuitPromoteTest, ASeparateSlotReceivesTheOldConnection) {
    std::unique_ptr<Circuit> slot = std::make_unique<Circuit>();
    Circuit* former = slot.get();
    circuit.PromoteChildToRoot(*child, &slot);
    ExpectPromotedRootTalksToNeighbour();
    ASSERT_TRUE(slot);
    EXPECT_NE(slot.get(), former);
    ExpectDemotedKeepsRootConnection(*slot);
}

// The slot and the child are the same pointer here, so the child's connection has to be moved out
// before the slot is overwritten. Afterwards the pointer holds the demoted root, connected to the
// first simulator.
TEST_F(CircuitPromoteTest, TheSlotMayOwnTheChild) {
    circuit.PromoteChildToRoot(*child, &child);  // the child is destroyed after the handover
    ExpectPromotedRootTalksToNeighbour();
    ASSERT_TRUE(child);
    ExpectDemotedKeepsRootConnection(*child);
}

// A switch that keeps the old connection: the old simulator goes on hearing the viewer from the
// endpoint it knows, the new one gets the opening messages from a socket of its own.
TEST_F(CircuitPromoteTest, ASwitchMayKeepTheOldConnectionAsAChild) {
    TestSimulator destination;
    std::unique_ptr<Circuit> kept;
    // The fourth argument asks for the old connection to be kept. The new connection gets its own
    // socket and numbers, so the kept one still continues at rootNext.
    ASSERT_TRUE(circuit.SwitchSimulator("127.0.0.1", destination.Port(), kCircuitCode, &kept));
    ASSERT_TRUE(kept);
    EXPECT_EQ(circuit.port, destination.Port());
    EXPECT_EQ(circuit.state.load(), CircuitState::Connecting);
    ASSERT_TRUE(destination.WaitForCount(SimFrequency::Low, 249, 1));
    // Message 3 goes out before 249, so it is expected to be in the list once the wait above has
    // ended.
    EXPECT_EQ(destination.ReceivedOf(SimFrequency::Low, 3)[0].sequence, 1u);
    EXPECT_EQ(destination.RefusedCircuits(), 0u);
    ExpectDemotedKeepsRootConnection(*kept);
}

// After a crossing the logout goes on the promoted root alone; a lost request is sent again
// within the wait and the reply on the promoted connection is taken.
TEST_F(CircuitPromoteTest, LogoutAfterPromotionIsResentAndItsReplyTaken) {
    std::unique_ptr<Circuit> slot;
    circuit.PromoteChildToRoot(*child, &slot);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
    Settle();
    // Both simulators would answer a logout, so a request sent to the wrong one would be confirmed
    // there and show up in the last check, not just vanish.
    for (TestSimulator* s : {&sim, &neighbour}) {
        s->SetResponder(SimFrequency::Low, 252, [](TestSimulator& self, const SimMessage&) {
            self.Send(SimFrequency::Low, 253, {}, true);
        });
    }
    // A port of 0 would mean that the simulator knows no such agent. The value is kept to prove
    // that the logout leaves from the socket the child opened.
    const uint16_t promotedPort = neighbour.PresencePort(kAgentId);
    ASSERT_NE(promotedPort, 0);
    // Set only once the line is quiet, because it drops whichever datagram comes next.
    neighbour.DropNextInbound(1);  // the first LogoutRequest
    // The sleeps inside Logout advance this clock, which is what makes the resend fall due within
    // the wait.
    circuit.SetClock(clock.NowFunction(), clock.SleepFunction(3000));
    circuit.Logout();
    EXPECT_TRUE(circuit.LogoutReplyReceived());
    EXPECT_EQ(log.Count("Circuit: Clean logout confirmed by simulator."), 1);
    EXPECT_EQ(neighbour.InboundFaultCountsOf(SimFrequency::Low, 252).dropped, 1u);
    const std::vector<SimMessage> requests = neighbour.ReceivedOf(SimFrequency::Low, 252);
    // The dropped request is counted by the fault counter and missing from this list, so the
    // single entry is the second transmission, marked as resent.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].resent);
    EXPECT_EQ(requests[0].fromPort, promotedPort);
    slot->Logout();  // a child: closed without a logout exchange
    Settle();
    EXPECT_TRUE(sim.ReceivedOf(SimFrequency::Low, 252).empty());
}

// A simulator that never answers: the wait for its first answer ends after the silence
// time-out, whether the circuit opened there or switched to it from a region that answered.
TEST_F(CircuitLifecycleTest, ASimulatorThatNeverAnswersEndsTheWaitAfterThirtySeconds) {
    for (bool switched : {false, true}) {
        TestSimulator origin;
        TestSimulator silent;
        // Even a bare acknowledgement would count as an answer, so this simulator must not send
        // one.
        silent.SetAutoAck(false);
        Circuit viewer;
        LogSink lines;
        viewer.SetClock(clock.NowFunction(), clock.SleepFunction());
        viewer.onLog = lines.Callback();
        int lost = 0;
        viewer.onConnectionLost = [&] { ++lost; };
        if (switched) {
            Establish(viewer, origin);
            ASSERT_TRUE(viewer.SwitchSimulator("127.0.0.1", silent.Port(), kCircuitCode));
        } else {
            ASSERT_TRUE(viewer.Connect(Params(silent)));
        }
        // Makes sure the opening message has really arrived, so the silence is the simulator's
        // choice and not a datagram still on its way.
        ASSERT_TRUE(silent.WaitForCount(SimFrequency::Low, 3, 1));
        // A pump every second, as frames come: no stall is forgiven.
        for (int second = 1; second <= 30; ++second) {
            clock.AdvanceMs(1000);
            viewer.Pump();
            ASSERT_EQ(viewer.state.load(), CircuitState::Connecting) << second;
        }
        EXPECT_EQ(lost, 0);
        clock.AdvanceMs(1000);
        viewer.Pump();
        EXPECT_EQ(viewer.state.load(), CircuitState::Closed) << switched;
        EXPECT_EQ(lost, 1) << switched;
        EXPECT_EQ(lines.Count("Circuit: simulator 127.0.0.1:" + std::to_string(silent.Port()) +
                              " did not answer in over 30s -- treating connection as lost"),
                  1)
            << switched;
        // The loss is reported once, so pumping a closed circuit must not call the handler again.
        viewer.Pump();
        EXPECT_EQ(lost, 1);
    }
}

// The test simulator applies a real simulator's rule: a viewer is known by its endpoint, and a
// present agent arriving from a second socket is refused and its presence dropped.
TEST_F(CircuitLifecycleTest, SimulatorRefusesAPresentAgentFromASecondSocket) {
    TestSimulator s;
    TestSimulator::RegionAct region;
    region.agentId = kAgentId;
    region.sessionId = kSessionId;
    region.name = "Beta";
    s.ActAsRegion(region);
    Circuit child;
    Attach(child);
    ASSERT_TRUE(child.Connect(Params(s, true)));
    ASSERT_TRUE(PumpUntil(child, [&] { return child.state.load() == CircuitState::Connected; }));
    const uint16_t childPort = s.PresencePort(kAgentId);
    ASSERT_NE(childPort, 0);

    Circuit second;
    Attach(second);
    // The same agent and session arrive from a new source port while the child's presence still
    // stands, which is what triggers the refusal.
    ASSERT_TRUE(second.Connect(Params(s)));
    ASSERT_TRUE(s.WaitUntil([&] { return s.RefusedCircuits() == 1; }));
    Settle(50);
    // Gives the second circuit the chance to read any answer, so the unchanged state and the three
    // pending messages below mean that none came.
    second.Pump();
    EXPECT_EQ(s.PresencePort(kAgentId), 0);
    EXPECT_EQ(second.state.load(), CircuitState::Connecting);
    EXPECT_EQ(second.UnackedCount(), 3u) << "nothing of the refused socket is acknowledged";
    size_t movements = 0;
    // Adds the result of the comparison, 1 for a movement message and 0 for others.
    for (const SimMessage& m : s.Delivered()) movements += m.number == 249;
    EXPECT_EQ(movements, 0u);
    // The dropped presence's socket is no longer heard either.
    s.ClearReceived();
    // The message still reaches the simulator's socket, so the wait succeeds, but it must not be
    // accepted from an endpoint whose presence is gone.
    child.SendUnreliable(kEconomyDataRequest, {});
    ASSERT_TRUE(s.WaitForCount(SimFrequency::Low, 24, 1));
    EXPECT_TRUE(s.Delivered().empty());
}

// Ten closes, half of them right after a crossing, against regions that answer as simulators
// do: each logout goes on the root alone and each is confirmed.
TEST_F(CircuitLifecycleTest, TenClosesInARowAreAllConfirmed) {
    int confirmed = 0;
    for (int close = 0; close < 10; ++close) {
        TestSimulator::RegionAct act;
        act.agentId = kAgentId;
        act.sessionId = kSessionId;
        act.name = "Ahern";
        // New simulators and circuits each round, so no presence is left over that would make the
        // region refuse the agent.
        TestSimulator a;
        a.ActAsRegion(act);
        act.name = "Brook";
        TestSimulator b;
        b.ActAsRegion(act);
        Circuit root;
        Circuit child;
        ASSERT_TRUE(root.Connect({"127.0.0.1", a.Port(), kCircuitCode, kAgentId, kSessionId}));
        ASSERT_TRUE(
            child.Connect({"127.0.0.1", b.Port(), kCircuitCode, kAgentId, kSessionId, true}));
        const auto connected = [](Circuit& c) {
            return PumpUntil(c, [&] { return c.state.load() == CircuitState::Connected; });
        };
        ASSERT_TRUE(connected(root));
        ASSERT_TRUE(connected(child));
        std::unique_ptr<Circuit> demoted;
        // Odd rounds cross, which gives five of each kind. After a crossing the root talks to b,
        // and the former root connection to a sits in demoted.
        const bool crossed = close % 2 == 1;
        if (crossed) root.PromoteChildToRoot(child, &demoted);
        // The root logs out first and waits for its reply; the others then close without a
        // request. After a crossing child has already given its connection away, and Logout is
        // still called on it.
        root.Logout();
        if (demoted) demoted->Logout();
        child.Logout();
        confirmed += root.LogoutReplyReceived();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // In round 3, crossed is true, so a must have no logout request and b must have one. In
        // round 2 it is the other way round.
        EXPECT_EQ(a.ReceivedOf(SimFrequency::Low, TestSimulator::kLogoutRequest).empty(), crossed)
            << close;
        EXPECT_EQ(b.ReceivedOf(SimFrequency::Low, TestSimulator::kLogoutRequest).empty(), !crossed)
            << close;
    }
    EXPECT_EQ(confirmed, 10);
}

// The keep-alive thread sends PacketAcks while the main thread switches between simulators:
// every datagram leaves on the socket of its moment with numbers that only grow.
TEST(CircuitConcurrencyTest, KeepAliveDuringSwitchesKeepsSequencesIncreasing) {
    ManualClock clock;
    LogSink log;
    // A simulator per round: one the agent has left keeps its presence there (a real simulator
    // would refuse the agent coming back from a new socket).
    std::vector<std::unique_ptr<TestSimulator>> sims;
    for (int round = 0; round < 12; ++round) sims.push_back(std::make_unique<TestSimulator>());
    Circuit circuit;
    circuit.SetClock(clock.NowFunction(), clock.SleepFunction());
    circuit.onLog = log.Callback();
    ASSERT_TRUE(circuit.Connect({"127.0.0.1", sims[0]->Port(), 1, kAgentId, kSessionId, false}));

    std::atomic<bool> running{true};
    // This thread shares the circuit with the switches below, so sending an acknowledgement and
    // replacing the socket and numbering have to exclude each other inside Circuit.
    std::thread keepAlive([&] {
        while (running.load()) {
            circuit.SendPacketAck();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    // Round 0 uses the connection opened above; rounds 1 to 11 each switch to the next simulator,
    // with the round number as circuit code.
    for (int round = 0; round < 12; ++round) {
        TestSimulator& current = *sims[size_t(round)];
        if (round > 0) {
            ASSERT_TRUE(circuit.SwitchSimulator("127.0.0.1", current.Port(), round));
        }
        // The simulator can send only after a first datagram has shown it the viewer's port.
        ASSERT_TRUE(current.WaitUntil([&] { return current.ViewerPort() != 0; }));
        current.Send(SimFrequency::Low, 250,
                     TestSimulator::AgentMovementCompleteBody(kAgentId, kSessionId, round), true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        // Runs for at least 30 ms so that keep-alives overlap with the connection, and longer if
        // the circuit is not Connected by then.
        while (std::chrono::steady_clock::now() < until ||
               circuit.state.load() != CircuitState::Connected) {
            circuit.Pump();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    // The thread has to be stopped and joined before the results are read; the short sleep after
    // it lets the last datagrams arrive.
    running.store(false);
    keepAlive.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    size_t keepAlives = 0;
    for (const auto& s : sims) {
        // Last new sequence number seen from each source port. For arrivals 1, 2, a resend of 1,
        // then 3, the resend is skipped and 3 is compared with 2.
        std::map<uint16_t, uint32_t> lastByViewerSocket;
        for (const SimMessage& m : s->Received()) {
            if (m.resent) continue;  // resends reuse their first number
            auto [it, first] = lastByViewerSocket.try_emplace(m.fromPort, m.sequence);
            if (first) {
                EXPECT_EQ(m.sequence, 1u) << "each socket's numbering starts at 1";
            } else {
                EXPECT_GT(m.sequence, it->second) << "port " << m.fromPort;
                it->second = m.sequence;
            }
            // Counts acknowledgement messages with an empty list, whose body is a single zero
            // count byte. Those are the ones the thread sends.
            keepAlives +=
                m.number == TestSimulator::kPacketAck && m.body == std::vector<uint8_t>{0};
        }
        // One source port per simulator means that no keep-alive left on the socket of another
        // round.
        EXPECT_EQ(lastByViewerSocket.size(), 1u);
        EXPECT_EQ(s->RefusedCircuits(), 0u);
    }
    // Without this the test could pass although the thread never got a message through.
    EXPECT_GT(keepAlives, 0u);
}

// A lossy, doubling network in both directions: every reliable message arrives exactly once.
// Each side keeps at most 100 messages in flight as a sliding window (nothing newer than the
// oldest unacknowledged one plus 100), which keeps every resend inside the receiver's duplicate
// window of 512. A viewer message whose acknowledgements are all lost is given up after its sixth
// transmission although it arrived; that is the circuit's rule and not counted here.
TEST_F(CircuitLifecycleTest, ReliableMessagesSurviveLossAndDuplication) {
    constexpr uint32_t kMessages = 1000;
    constexpr size_t kInFlight = 100;
    Establish(circuit, sim);
    // Faults start only once the opening messages are acknowledged, so the connection itself is
    // not exposed to loss.
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
    sim.SetInboundFaults({2024, 20, 10, {}});
    sim.SetOutboundFaults({4048, 20, 10, {}});
    sim.SetResendAfterMs(30);

    // Arrivals counted by message index, so a missing message and a duplicate can both be told
    // apart.
    std::map<uint32_t, int> atViewer;
    circuit.onKillObject = [&](const KillObjectMsg& m) { ++atViewer[m.localIds.at(0)]; };
    uint32_t sentByViewer = 0;
    uint32_t sentBySim = 0;
    // Maps the simulator's sequence numbers back to message indices, because other messages of the
    // simulator may use sequence numbers in between.
    std::map<uint32_t, uint32_t> simIndexBySequence;
    // Counts the accepted chat messages by index. The body is just the four bytes written below,
    // without an agent block, so the first value read is the index.
    auto simDelivered = [&] {
        std::map<uint32_t, int> counts;
        for (const SimMessage& m : sim.Delivered()) {
            if (m.frequency != SimFrequency::Low || m.number != 80) continue;
            MessageReader reader(m.body);
            ++counts[reader.ReadU32()];
        }
        return counts;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::map<uint32_t, int> atSim;
    while (std::chrono::steady_clock::now() < deadline) {
        while (sentByViewer < kMessages && circuit.UnackedCount() < kInFlight) {
            std::vector<uint8_t> body(4);
            std::memcpy(body.data(), &sentByViewer, 4);
            circuit.SendReliable(kChatFromViewer, body);
            ++sentByViewer;
        }
        for (;;) {
            const uint32_t oldest = sim.OldestUnacked();
            // With index 40 as the oldest unacknowledged message, sending stops when the next
            // index is 140, so at most 40 to 139 are in flight. An oldest value of 0 means that
            // nothing is pending and the window is open.
            if (sentBySim >= kMessages ||
                (oldest != 0 && sentBySim >= simIndexBySequence[oldest] + kInFlight)) {
                break;
            }
            simIndexBySequence[sim.Send(SimFrequency::High, 16,
                                        TestSimulator::U32ListBody({sentBySim}), true)] = sentBySim;
            // Raised only after the statement above, which uses the same index for the body and
            // for the map.
            ++sentBySim;
        }
        circuit.Pump();
        // Each turn moves the circuit's clock by 50 ms but takes about 2 ms of real time, so its
        // resends fall due quickly.
        clock.AdvanceMs(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        atSim = simDelivered();
        // The loop also waits until both sides have nothing pending, so resends still under way
        // can arrive and be counted as duplicates if they get through.
        if (atSim.size() == kMessages && atViewer.size() == kMessages &&
            circuit.UnackedCount() == 0 && sim.UnackedCount() == 0) {
            break;
        }
    }
    // If the deadline ended the loop, these sizes show which direction lost messages; the loops
    // below then look for duplicates.
    EXPECT_EQ(atSim.size(), kMessages);
    EXPECT_EQ(atViewer.size(), kMessages);
    for (const auto& [index, count] : atSim) EXPECT_EQ(count, 1) << "viewer message " << index;
    for (const auto& [index, count] : atViewer)
        EXPECT_EQ(count, 1) << "simulator message " << index;
}

}  // namespace
}  // namespace kt::msg
