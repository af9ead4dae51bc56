/*
 * Drives a real Circuit against a simulated peer and checks what reaches the peer, what the
 * circuit logs and which state it ends in. Time is a clock the tests move by hand, and the circuit
 * acts on a new time only when Pump is called, so the usual step is advance, pump, then look.
 * Datagrams reach the simulator on their own schedule, so a test waits for an expected message and
 * lets things settle before it asserts that nothing more came. Connect uses up sequence numbers 1
 * to 3, which is why the first message after it carries 4.
 */
#include "msg/circuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "msg/message_reader.h"
#include "msg/message_writer.h"
#include "tests/msg/circuit_fixture.h"

namespace kt::msg {
namespace {

using namespace kt::msg::testing;

constexpr uint32_t kAgentUpdateNumber = 4;

class CircuitCoreTest : public CircuitFixture {
protected:
    // An established circuit with nothing left to acknowledge that has just been pumped; its
    // lost connections are counted in `lost`.
    void EstablishCountingLosses() {
        // Set before the handshake, so a loss reported while connecting would be counted too.
        circuit.onConnectionLost = [this] { ++lost; };
        Establish(circuit, sim);
        // Handshake messages still unacknowledged would be resent or given up when a test later
        // jumps the clock. A failure here leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
        Settle();
        // Takes in whatever arrived while settling, so the silence a test measures starts from the
        // present clock reading.
        circuit.Pump();
    }
    int lost = 0;
};

TEST_F(CircuitCoreTest, UnacknowledgedReliableIsSentSixTimesThenGivenUp) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    // The handshake has to be in before acknowledgements are switched off; otherwise its own
    // messages would stay unacknowledged and be resent as well.
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 81, 1));
    sim.SetAutoAck(false);
    circuit.SendReliable(kChatFromViewer, {1, 2, 3});
    const uint32_t sequence = 4;
    // A resend keeps the sequence number of the first copy, so copies are counted by that number.
    auto copies = [&] {
        size_t n = 0;
        for (const SimMessage& m : sim.ReceivedOf(SimFrequency::Low, 80))
            n += m.sequence == sequence;
        return n;
    };
    ASSERT_TRUE(sim.WaitUntil([&] { return copies() == 1; }));

    // Step the clock in quarter seconds: a resend is due only once a full second has passed.
    for (int step = 1; step <= 28; ++step) {
        clock.AdvanceMs(250);
        circuit.Pump();
        // Integer division: steps 1 to 3 expect 1 copy, step 4 (1000 ms) expects 2 and step 20
        // (5000 ms) expects 6. From there the minimum holds the count at 6 until step 28, well
        // past 6000 ms, when a seventh copy would have been due.
        const size_t expected = 1 + std::min(5, step / 4);
        ASSERT_TRUE(sim.WaitUntil([&] { return copies() == expected; }, 1000)) << step;
    }
    // Gives a surplus copy time to arrive before the exact count is taken.
    Settle();
    std::vector<SimMessage> sent = sim.ReceivedOf(SimFrequency::Low, 80);
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(sent[i].reliable);
        // Only the copies after the first carry the resent mark.
        EXPECT_EQ(sent[i].resent, i > 0) << i;
        EXPECT_EQ(sent[i].body, (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(log.Count("Circuit: giving up on reliable seq 4 after 5 retries"), 1);
    EXPECT_EQ(circuit.UnackedCount(), 0u);
}

TEST_F(CircuitCoreTest, AnAcknowledgementStopsTheResends) {
    struct Case {
        const char* what;
        bool ackInBody;
    } cases[] = {{"appended acknowledgement", false}, {"PacketAck body", true}};
    // Each case gets its own simulator and circuit, so received messages start from none. The log
    // is shared, which does no harm because no case may give up on a message.
    for (const Case& c : cases) {
        TestSimulator s;
        Circuit viewer;
        Attach(viewer);
        // Chosen before Connect, so the handshake is already acknowledged in the form under test.
        s.SetAckInBody(c.ackInBody);
        ASSERT_TRUE(viewer.Connect(Params(s)));
        ASSERT_TRUE(PumpUntil(viewer, [&] { return viewer.UnackedCount() == 0; })) << c.what;
        // Must follow the wait above, or the drop could hit a handshake message instead of the
        // chat message.
        s.DropNextInbound(1);  // the first copy is lost, the resend gets through
        viewer.SendReliable(kChatFromViewer, {9});
        // One full second makes the resend due in the next pump.
        clock.AdvanceMs(1000);
        viewer.Pump();
        ASSERT_TRUE(PumpUntil(viewer, [&] { return viewer.UnackedCount() == 0; })) << c.what;
        // Eight more seconds exceed the time an unacknowledged message needs to use up its
        // retries, so a resend that was not stopped would show up as an extra copy or a log line.
        for (int i = 0; i < 8; ++i) {
            clock.AdvanceMs(1000);
            viewer.Pump();
        }
        Settle();
        // The dropped first copy is not recorded, so the one message seen is the resend.
        EXPECT_EQ(s.ReceivedOf(SimFrequency::Low, 80).size(), 1u) << c.what;
        EXPECT_EQ(log.Count("giving up"), 0) << c.what;
    }
}

TEST_F(CircuitCoreTest, PendingAcknowledgementsLeaveAs255ThenTheRest) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
    sim.ClearReceived();
    // Two bursts, so a socket's default receive buffer holds each whole.
    for (uint32_t seq = 1000; seq < 1300; ++seq) {
        // Flag 0x40 marks the datagram reliable, which makes the circuit owe an acknowledgement
        // for it.
        ASSERT_TRUE(sim.SendRaw(
            TestSimulator::BuildDatagram(0x40, seq, SimFrequency::Low, 9999, {}, {}, false)));
        // Each burst is 150 datagrams. The first pump leaves 150 pending, too few for a full
        // packet; the second brings the total to 300, so 255 leave at once.
        if (seq == 1149 || seq == 1299) {
            Settle(30);
            circuit.Pump();
        }
    }
    // 300 received less the 255 sent leaves 45 waiting for the timer.
    EXPECT_EQ(circuit.PendingAckCount(), 45u);
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Fixed, TestSimulator::kPacketAck, 1));
    Settle();
    std::vector<SimMessage> acks = sim.ReceivedOf(SimFrequency::Fixed, TestSimulator::kPacketAck);
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_EQ(acks[0].acks.size(), 255u);
    EXPECT_EQ(acks[0].acks.front(), 1000u);
    EXPECT_EQ(acks[0].acks.back(), 1254u);
    EXPECT_EQ(acks[0].body, std::vector<uint8_t>{0});  // an empty block with its count byte
    // 11 bytes are a bare PacketAck, then come 255 appended sequence numbers of 4 bytes (1020) and
    // one byte that counts them, 1032 in all.
    EXPECT_EQ(acks[0].datagramBytes, 11u + 255u * 4u + 1u);
    EXPECT_EQ(circuit.PendingAckCount(), 45u);

    // A partial batch waits 500 ms: at 499 ms the 45 are still held, and one millisecond later
    // they go out, oldest first.
    clock.AdvanceMs(499);
    circuit.Pump();
    EXPECT_EQ(circuit.PendingAckCount(), 45u);
    clock.AdvanceMs(1);
    circuit.Pump();
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Fixed, TestSimulator::kPacketAck, 2));
    acks = sim.ReceivedOf(SimFrequency::Fixed, TestSimulator::kPacketAck);
    ASSERT_EQ(acks[1].acks.size(), 45u);
    EXPECT_EQ(acks[1].acks.front(), 1255u);
    EXPECT_EQ(acks[1].acks.back(), 1299u);
}

TEST_F(CircuitCoreTest, KeepAliveSendsOnlyWhenConnected) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    ASSERT_TRUE(PumpUntil(circuit, [&] { return circuit.UnackedCount() == 0; }));
    // Connect alone leaves the circuit connecting, and in that state the call sends nothing.
    circuit.SendPacketAck();
    Settle();
    EXPECT_TRUE(sim.ReceivedOf(SimFrequency::Fixed, TestSimulator::kPacketAck).empty());

    // Sets the state directly, so the test needs no full arrival exchange.
    circuit.state.store(CircuitState::Connected);
    circuit.Pump();  // takes the acknowledgements that were waiting
    // 600 ms is past the 500 ms batch delay, so acknowledgements still owed go out now and cannot
    // be mistaken for the keep-alive below.
    clock.AdvanceMs(600);
    circuit.Pump();
    Settle();
    sim.ClearReceived();
    // Reading the next number does not take it; the keep-alive must then carry exactly this one.
    const uint32_t sequence = circuit.NextSequence();
    circuit.SendPacketAck();
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Fixed, TestSimulator::kPacketAck, 1));
    SimMessage ack = sim.ReceivedOf(SimFrequency::Fixed, TestSimulator::kPacketAck)[0];
    EXPECT_EQ(ack.datagramBytes, 11u);  // flags, sequence, extra length, FF FF FF FB, count 0
    // No flag is set, so the keep-alive is not reliable and asks for no acknowledgement.
    EXPECT_EQ(ack.flags, 0);
    EXPECT_EQ(ack.sequence, sequence);
    EXPECT_EQ(ack.body, std::vector<uint8_t>{0});
}

TEST_F(CircuitCoreTest, SilenceClosesOnceAndAStalledFrameIsNotCounted) {
    ASSERT_NO_FATAL_FAILURE(EstablishCountingLosses());

    // Frames every second for 27 s, then one frame 5 s late: without the stall guard the circuit
    // would have heard nothing for 32 s.
    for (int i = 0; i < 27; ++i) {
        clock.AdvanceMs(1000);
        circuit.Pump();
    }
    clock.AdvanceMs(5000);
    circuit.Pump();
    EXPECT_EQ(log.Count("Circuit: frame loop stalled for 5000ms -- not counting it against the "
                        "connection timeout"),
              1);
    EXPECT_EQ(circuit.state.load(), CircuitState::Connected);
    EXPECT_EQ(lost, 0);

    // 28 s alone would stay under the 30 s limit, so closing here also shows that the stall did
    // not wipe out the silence counted before it.
    for (int i = 0; i < 28; ++i) {
        clock.AdvanceMs(1000);
        circuit.Pump();
    }
    EXPECT_EQ(circuit.state.load(), CircuitState::Closed);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(log.Count("Circuit: no packet received from simulator in over 30s -- treating "
                        "connection as lost"),
              1);
    // Pumping a closed circuit after another minute must not report the loss again.
    clock.AdvanceMs(60000);
    circuit.Pump();
    EXPECT_EQ(lost, 1);
}

TEST_F(CircuitCoreTest, EveryFrameStalledStillFindsASilentSimulator) {
    ASSERT_NO_FATAL_FAILURE(EstablishCountingLosses());

    // A machine so loaded that every frame comes 3 s after the last, and a simulator that has
    // gone quiet: the first 30 s of stalls are forgiven, the rest count.
    int frames = 0;
    // The cap of 60 frames ends the loop if the circuit never closes.
    while (lost == 0 && frames < 60) {
        clock.AdvanceMs(3000);
        circuit.Pump();
        ++frames;
        if (frames == 10) {
            EXPECT_EQ(circuit.state.load(), CircuitState::Connected);
        }
    }
    EXPECT_EQ(lost, 1);
    // 10 frames of 3 s are forgiven. The next 10 add up to exactly 30 s, which is not yet over the
    // limit; the 11th makes 33 s and closes the circuit.
    EXPECT_EQ(frames, 21);  // 63 s: 30 s forgiven, then over 30 s counted
    EXPECT_EQ(log.Count("Circuit: frame loop stalled for 3000ms -- not counting it against the "
                        "connection timeout"),
              10);
    EXPECT_EQ(circuit.state.load(), CircuitState::Closed);
}

// A connecting circuit is not timed out while its simulator talks, however long the arrival
// takes; once the simulator has been silent for over 30 s the wait ends.
TEST_F(CircuitCoreTest, ConnectingCircuitWaitsWhileItsSimulatorTalks) {
    TestSimulator talker;  // one that has not met the agent yet
    Circuit viewer;
    Attach(viewer);
    // Hides the fixture's counter on purpose of scope: this one belongs to the local viewer.
    int lost = 0;
    viewer.onConnectionLost = [&] { ++lost; };
    ASSERT_TRUE(viewer.Connect(Params(talker)));
    ASSERT_TRUE(talker.WaitForCount(SimFrequency::Low, 3, 1));
    // Waiting for the i-th ping reply proves that the circuit has handled this ping before the
    // clock moves again. 40 s in total is longer than the silence limit, so only the pings keep
    // the circuit open.
    for (size_t i = 1; i <= 40; ++i) {
        clock.AdvanceMs(1000);
        talker.Send(SimFrequency::High, 1, TestSimulator::StartPingCheckBody(uint8_t(i)), false);
        ASSERT_TRUE(PumpUntil(
            viewer, [&] { return talker.ReceivedOf(SimFrequency::High, 2).size() >= i; }));
    }
    EXPECT_EQ(viewer.state.load(), CircuitState::Connecting);
    EXPECT_EQ(lost, 0);
    // 30 s of silence is still allowed, so it takes the 31st second to end the wait.
    for (int i = 0; i < 31; ++i) {
        clock.AdvanceMs(1000);
        viewer.Pump();
    }
    EXPECT_EQ(viewer.state.load(), CircuitState::Closed);
    EXPECT_EQ(lost, 1);
}

// The z of the body rotation of one AgentUpdate body.
float BodyRotationZ(const SimMessage& m) {
    MessageReader reader(m.body);
    // Skips two 16-byte ids, then x and y of the rotation at 4 bytes each.
    reader.Skip(32 + 8);
    return reader.ReadF32();
}

TEST_F(CircuitCoreTest, AgentUpdateIsPacedAndFollowsTheControls) {
    Establish(circuit, sim);
    Settle();
    sim.ClearReceived();
    clock.AdvanceMs(1000);
    circuit.SetAgentUpdateState({1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 128.0f, 0, 0.0f);
    // 60 frames at 60 per second with unchanged controls: one AgentUpdate every second frame.
    for (int frame = 0; frame < 60; ++frame) {
        circuit.Pump();
        // A sixtieth of a second in nanoseconds. With a send on every second frame, 60 frames give
        // 30 updates.
        clock.Advance(16'666'667);
    }
    // Updates of this loop carry the far distance 128; earlier ones carry the default 64.
    auto paced = [&] {
        size_t n = 0;
        for (const SimMessage& m : sim.ReceivedOf(SimFrequency::High, kAgentUpdateNumber)) {
            MessageReader reader(m.body);
            // Two ids (32), two packed rotations (24), the state byte and four camera vectors (48)
            // put the far distance at offset 105.
            reader.Skip(32 + 24 + 1 + 48);
            n += reader.ReadF32() == 128.0f;
        }
        return n;
    };
    // The result is not checked here: the wait only ends early once 30 have come, and the exact
    // count after settling catches both too few and too many.
    sim.WaitUntil([&] { return paced() >= 30; });
    Settle();
    EXPECT_EQ(paced(), 30u);

    // A change of the control flags goes out in the very next pump.
    sim.ClearReceived();
    circuit.SetAgentUpdateState({1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 128.0f, 0x1, 0.0f);
    clock.AdvanceMs(1);
    circuit.Pump();
    auto changed = [&]() -> std::optional<SimMessage> {
        for (const SimMessage& m : sim.ReceivedOf(SimFrequency::High, kAgentUpdateNumber)) {
            MessageReader reader(m.body);
            // Four bytes past the far distance, at offset 109, lie the control flags.
            reader.Skip(32 + 24 + 1 + 48 + 4);
            if (reader.ReadU32() == 1) return m;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(sim.WaitUntil([&] { return changed().has_value(); }));
    SimMessage update = *changed();
    ASSERT_EQ(update.body.size(), 114u);
    EXPECT_FALSE(update.reliable);
    MessageReader reader(update.body);
    reader.Skip(32 + 24 + 1);
    EXPECT_EQ(ReadVector3(reader), glm::vec3(1, 2, 3));
    // The three camera axes, 12 bytes each.
    reader.Skip(36);
    EXPECT_EQ(reader.ReadF32(), 128.0f);
    EXPECT_EQ(reader.ReadU32(), 1u);
}

TEST_F(CircuitCoreTest, BodyHeadingBecomesAPureTurnAboutTheVerticalAxis) {
    Establish(circuit, sim);
    // w is not transmitted, so z must belong to the form of the turn whose w is not negative. It
    // equals the sine of half the equivalent heading between -180 and 180: 270 is the same as -90
    // and gives sin(-45), -190 is the same as 170 and gives sin(85), and 180 is expected as -1.
    struct Case {
        float heading;
        float z;
    } cases[] = {
        {0.0f, 0.0f},
        {180.0f, -1.0f},
        {270.0f, std::sin(-45.0f * 3.1415927f / 180.0f)},
        {-190.0f, std::sin(85.0f * 3.1415927f / 180.0f)},
        {90.0f, std::sin(45.0f * 3.1415927f / 180.0f)},
    };
    // Every case gets a new flags value. It identifies the case's update among those received, and
    // since the clock stands still in this loop, the change is what gets the update sent.
    uint32_t flags = 100;
    for (const Case& c : cases) {
        circuit.SetAgentUpdateState({0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 64.0f, ++flags,
                                    c.heading);
        circuit.Pump();
        // The update that carries this case's control flags.
        auto find = [&]() -> std::optional<SimMessage> {
            for (const SimMessage& m : sim.ReceivedOf(SimFrequency::High, kAgentUpdateNumber)) {
                MessageReader reader(m.body);
                reader.Skip(32 + 24 + 1 + 48 + 4);
                if (reader.ReadU32() == flags) return m;
            }
            return std::nullopt;
        };
        ASSERT_TRUE(sim.WaitUntil([&] { return find().has_value(); })) << c.heading;
        SimMessage update = *find();
        EXPECT_NEAR(BodyRotationZ(update), c.z, 1e-6f) << c.heading;
        MessageReader reader(update.body);
        reader.Skip(32);
        EXPECT_EQ(reader.ReadF32(), 0.0f);
        EXPECT_EQ(reader.ReadF32(), 0.0f);
    }
}

TEST_F(CircuitCoreTest, SequenceNumbersAreSharedByReliableAndUnreliable) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    // One counter serves both kinds: the unreliable message takes 4, the reliable one 5.
    circuit.SendUnreliable(kEconomyDataRequest, {});
    circuit.SendReliable(kMoneyBalanceRequest, {});
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 313, 1));
    EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, 24)[0].sequence, 4u);
    EXPECT_FALSE(sim.ReceivedOf(SimFrequency::Low, 24)[0].reliable);
    EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, 313)[0].sequence, 5u);
    EXPECT_TRUE(sim.ReceivedOf(SimFrequency::Low, 313)[0].reliable);
}

TEST_F(CircuitCoreTest, OversizeBodyIsRefusedWithoutTakingASequenceNumber) {
    ASSERT_TRUE(circuit.Connect(Params(sim)));
    const uint32_t next = circuit.NextSequence();
    // One byte over the limit is already refused, and 70000 is more than a 16-bit length can hold.
    // Both ways of sending must refuse before a number is taken, since a gap would otherwise
    // appear in the sequence.
    circuit.SendReliable(kGenericMessage, std::vector<uint8_t>(kMaxBodyBytes + 1, 1));
    circuit.SendUnreliable(kGenericMessage, std::vector<uint8_t>(70000, 1));
    EXPECT_EQ(circuit.NextSequence(), next);
    EXPECT_EQ(log.Count("Circuit: refused to send message number 261"), 2);
    // The limit itself is still allowed and arrives whole.
    circuit.SendReliable(kGenericMessage, std::vector<uint8_t>(kMaxBodyBytes, 1));
    ASSERT_TRUE(sim.WaitForCount(SimFrequency::Low, 261, 1));
    EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, 261)[0].body.size(), kMaxBodyBytes);
}

TEST_F(CircuitCoreTest, ClosedSocketMakesSendsFailAndLog) {
    // Connect was never called, so there is no open socket. Unlike a refused oversize body, a
    // failed send does use up its sequence number: 1 is spent and 2 comes next.
    circuit.SendUnreliable(kEconomyDataRequest, {});
    EXPECT_EQ(log.Count("Circuit: send failed for seq 1"), 1);
    EXPECT_EQ(circuit.NextSequence(), 2u);
}

}  // namespace
}  // namespace kt::msg
