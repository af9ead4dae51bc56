/*
 * Tests two ways of downloading a file over a circuit, Xfer and Transfer, against a simulator on
 * the loopback interface. A test starts a request, reads the id out of the message the simulator
 * received, and sends packets back under that id. The circuit handles them when it is pumped, and
 * the completion records its result in an Outcome. Time-outs are driven by moving the fixture's
 * clock and pumping again, not by sleeping. One test bypasses the network and feeds the Xfer
 * manager directly.
 */
#include "msg/asset_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "msg/circuit.h"
#include "tests/msg/circuit_fixture.h"
#include "grid/byte_builder.h"

namespace kt::msg::testing {
namespace {

using test::ByteBuilder;
using test::IdOf;

// The outcome a completion saw, and how often it ran.
struct Outcome {
    // Counted instead of flagged, so that a completion that runs twice is noticed.
    int calls = 0;
    bool success = false;
    std::vector<uint8_t> bytes;

    // The callback captures this, so the Outcome must stay at its address and outlive the request
    // it was given to.
    TransferCompletion Callback() {
        return [this](bool ok, std::vector<uint8_t> data) {
            ++calls;
            success = ok;
            bytes = std::move(data);
        };
    }
};

// Captures standard output for its lifetime, released even when an assertion ends the test early.
class StdoutCapture {
public:
    // gtest allows one capture of standard output at a time, so two of these objects must not
    // overlap.
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!taken_) ::testing::internal::GetCapturedStdout();
    }
    std::string Take() {
        // Tells the destructor that the capture has ended; ending it a second time would use a
        // capturer gtest has already deleted.
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

// These numbers mean something only together with a frequency: 156 and 153 are looked up under
// Low, 19 under High.
constexpr uint32_t kRequestXferNumber = 156;
constexpr uint32_t kConfirmXferNumber = 19;
constexpr uint32_t kTransferRequestNumber = 153;

class AssetTransferTest : public CircuitFixture {
protected:
    void SetUp() override {
        // The base set-up has to come first, since Establish works on the fixture's circuit and
        // simulator. Each test of this fixture therefore begins connected.
        CircuitFixture::SetUp();
        Establish(circuit, sim);
    }

    // The xfer id of the n-th RequestXfer the simulator received.
    uint64_t RequestedXferId(size_t n = 0) {
        // Received messages pile up during a test, so n counts from the last ClearReceived or,
        // without one, from the start. Waiting for more than n messages is what makes at(n) valid
        // below.
        EXPECT_TRUE(sim.WaitUntil(
            [&] { return DeliveredOf(SimFrequency::Low, kRequestXferNumber).size() > n; }));
        uint64_t id = 0;
        // The id is the first eight bytes of the body; memcpy avoids an unaligned read.
        std::memcpy(&id, DeliveredOf(SimFrequency::Low, kRequestXferNumber).at(n).body.data(), 8);
        return id;
    }

    // Reads the first request on record, so a test that starts several transfers must call
    // ClearReceived before each one whose id it needs.
    Uuid RequestedTransferId() {
        EXPECT_TRUE(sim.WaitUntil(
            [&] { return !DeliveredOf(SimFrequency::Low, kTransferRequestNumber).empty(); }));
        Uuid id;
        std::memcpy(id.bytes,
                    DeliveredOf(SimFrequency::Low, kTransferRequestNumber).at(0).body.data(), 16);
        return id;
    }

    // The top bit of the word marks the last packet and the rest is the packet number: 2 |
    // 0x80000000 is packet 2 and ends the file.
    void SendXferPacket(uint64_t id, uint32_t word, const std::vector<uint8_t>& data) {
        sim.Send(SimFrequency::High, 18, ByteBuilder().U64(id).U32(word).V2(data), false);
    }

    // The casts keep the bit pattern, so a size of -1 travels as 0xFFFFFFFF and must be read back
    // as signed.
    void SendTransferInfo(const Uuid& id, int32_t status, int32_t size) {
        sim.Send(SimFrequency::Low, 154,
                 ByteBuilder()
                     .Id(id)
                     .U32(2)
                     .U32(3)
                     .U32(static_cast<uint32_t>(status))
                     .U32(static_cast<uint32_t>(size)),
                 true);
    }

    // Status 0 means more packets follow and status 1 ends the transfer. Unlike Xfer, the packet
    // number carries no end marker.
    void SendTransferPacket(const Uuid& id, int32_t packet, int32_t status,
                            const std::vector<uint8_t>& data) {
        sim.Send(SimFrequency::High, 17,
                 ByteBuilder()
                     .Id(id)
                     .U32(2)
                     .U32(static_cast<uint32_t>(packet))
                     .U32(static_cast<uint32_t>(status))
                     .V2(data),
                 false);
    }

    // Packet numbers in order of arrival. The eight bytes skipped are the xfer id, which is not
    // checked, so confirmations of different downloads share one list.
    std::vector<uint32_t> Confirmations() {
        std::vector<uint32_t> packets;
        for (const SimMessage& m : sim.ReceivedOf(SimFrequency::High, kConfirmXferNumber)) {
            uint32_t packet = 0;
            std::memcpy(&packet, m.body.data() + 8, 4);
            packets.push_back(packet);
        }
        return packets;
    }

    // Pumps until the simulator's datagrams in flight have been handled.
    void Drain() {
        // Meant for packets that should change nothing a test could wait for, such as a dropped
        // one. It also keeps consecutive packets from overtaking each other.
        Settle();
        circuit.Pump();
        Settle();
        circuit.Pump();
    }
};

// The announced size is independent of the data, so a test can claim 0x4000000 bytes and send one.
std::vector<uint8_t> WithPrefix(uint32_t size, const std::vector<uint8_t>& data) {
    ByteBuilder b;
    b.U32(size).Bytes(data);
    return b;
}

TEST_F(AssetTransferTest, XferDeliversWholeFileAndConfirmsAcceptedPackets) {
    Outcome outcome;
    circuit.RequestXfer("inventory_7.tmp", outcome.Callback());
    const uint64_t id = RequestedXferId();
    // Nine bytes are announced and sent as three packets of three.
    SendXferPacket(id, 0, WithPrefix(9, {'a', 'b', 'c'}));
    Drain();
    SendXferPacket(id, 2 | 0x80000000u,
                   {'g', 'h', 'i'});  // out of order: neither kept nor confirmed
    Drain();
    SendXferPacket(id, 1, {'d', 'e', 'f'});
    Drain();
    SendXferPacket(id, 1,
                   {'d', 'e', 'f'});  // a repeat of the last accepted packet: confirmed again
    Drain();
    // The early last packet must not have ended the download, which still lacks its third part.
    EXPECT_EQ(outcome.calls, 0);
    SendXferPacket(id, 2 | 0x80000000u, {'g', 'h', 'i'});
    ASSERT_TRUE(PumpUntil(circuit, [&] { return outcome.calls == 1; }));
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(std::string(outcome.bytes.begin(), outcome.bytes.end()), "abcdefghi");
    ASSERT_TRUE(sim.WaitUntil([&] { return Confirmations().size() == 4; }));
    // Packet 0, packet 1, its repeat and the final packet 2. The early packet 2 is absent, and the
    // text above shows that the repeat was confirmed without being appended again.
    EXPECT_EQ(Confirmations(), (std::vector<uint32_t>{0, 1, 1, 2}));
    EXPECT_EQ(circuit.Xfers().PendingCount(), 0u);
}

TEST_F(AssetTransferTest, XferSizeTable) {
    struct Case {
        std::vector<uint8_t> first;
        bool success;
    };
    // The limit is 0x4000000, or 67108864 bytes. The accepted row delivers a single byte in a
    // packet marked last, so receiving less than was announced is no failure.
    const Case cases[] = {
        {{1, 2, 3}, false},                    // shorter than the size prefix
        {WithPrefix(0x4000001, {1}), false},   // one byte over the limit
        {WithPrefix(0x4000000, {1}), true},    // exactly the limit is accepted
        {WithPrefix(0xFFFFFFFF, {1}), false},  // a "negative" size
    };
    size_t n = 0;
    for (const Case& c : cases) {
        Outcome outcome;
        circuit.RequestXfer("f", outcome.Callback());
        // The simulator's list is not cleared between rows, so each row takes the next request.
        // The word is packet 0 with the last-packet bit set.
        SendXferPacket(RequestedXferId(n++), 0x80000000u, c.first);
        ASSERT_TRUE(PumpUntil(circuit, [&] { return outcome.calls == 1; }));
        EXPECT_EQ(outcome.success, c.success);
    }
}

TEST(XferManagerTest, DataPastTheLimitFailsWhateverThePrefixSaid) {
    // The bytes actually received count, not the size the simulator announced. Fed to the
    // manager directly: 64 MiB over loopback would only slow the test down.
    Circuit idle;  // not connected: confirmations go nowhere
    // A clock fixed at zero keeps the time-outs out of this test.
    XferManager xfers([] { return int64_t{0}; });
    Outcome outcome;
    xfers.Request(idle, "big", outcome.Callback());
    ASSERT_EQ(xfers.PendingCount(), 1u);
    SendXferPacketMsg packet;
    std::vector<uint8_t> chunk(60000, 7);
    StdoutCapture capture;
    packet.xferId = xfers.PendingIds().at(0);
    packet.packet = 0;
    // An announced size of 100 passes the prefix check, leaving the running total as the thing
    // that can fail.
    packet.data = WithPrefix(100, chunk);
    xfers.OnPacket(idle, packet);
    packet.data = chunk;
    // Packets 0 to 1117 bring 1118 * 60000 = 67080000 bytes, still under 67108864; packet 1118
    // makes it 67140000 and fails. The bound of 2000 ends the loop if the limit is never enforced.
    for (uint32_t n = 1; outcome.calls == 0 && n < 2000; ++n) {
        packet.packet = n;
        xfers.OnPacket(idle, packet);
    }
    const std::string out = capture.Take();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    EXPECT_NE(out.find("[Xfer] download passed the size limit, id="), std::string::npos);
    EXPECT_EQ(xfers.PendingCount(), 0u);
}

TEST_F(AssetTransferTest, XferRefusedAtOnceWhenNotConnectedOrUnnamed) {
    Outcome empty;
    circuit.RequestXfer("", empty.Callback());
    // No pump comes before this check: a refused request completes inside the call itself.
    EXPECT_EQ(empty.calls, 1);
    EXPECT_FALSE(empty.success);

    Outcome longName;
    circuit.RequestXfer(std::string(300, 'x'), longName.Callback());
    EXPECT_EQ(longName.calls, 1);
    EXPECT_FALSE(longName.success);

    Circuit idle;
    Attach(idle);
    Outcome notConnected;
    idle.RequestXfer("f", notConnected.Callback());
    idle.RequestTransfer({}, {}, {}, {}, 10, notConnected.Callback());
    // One completion from each of the two calls, which share this Outcome.
    EXPECT_EQ(notConnected.calls, 2);
    // Gives a request sent by mistake time to arrive, so that the empty list below means
    // something.
    Settle();
    EXPECT_TRUE(sim.ReceivedOf(SimFrequency::Low, kRequestXferNumber).empty());
}

TEST_F(AssetTransferTest, TimeOutsAndAbortsCompleteOnce) {
    StdoutCapture capture;
    Outcome silent;
    circuit.RequestXfer("silent", silent.Callback());
    // Called for its wait: the request has reached the simulator before the clock jumps.
    RequestedXferId();
    clock.AdvanceMs(15001);
    circuit.Pump();
    EXPECT_EQ(silent.calls, 1);

    Outcome stalled;
    circuit.RequestXfer("stalled", stalled.Callback());
    const uint64_t stalledId = RequestedXferId(1);
    SendXferPacket(stalledId, 0, WithPrefix(100, {1}));
    // The confirmation proves that the first packet was handled, so the download counts as begun
    // before time moves on.
    ASSERT_TRUE(PumpUntil(
        circuit, [&] { return circuit.Xfers().PendingCount() == 1 && !Confirmations().empty(); }));
    clock.AdvanceMs(16000);
    circuit.Pump();
    EXPECT_EQ(stalled.calls, 0);  // it began: the start time-out does not end it
    // Now 31000 ms have passed since the packet, enough for the stall limit, which 16000 ms did
    // not reach.
    clock.AdvanceMs(15000);
    circuit.Pump();
    EXPECT_EQ(stalled.calls, 1);

    Outcome aborted;
    circuit.RequestXfer("aborted", aborted.Callback());
    sim.Send(SimFrequency::Low, 157,
             ByteBuilder().U64(RequestedXferId(2)).U32(static_cast<uint32_t>(-1)), true);
    ASSERT_TRUE(PumpUntil(circuit, [&] { return aborted.calls == 1; }));
    circuit.Pump();
    // Finished downloads must be forgotten: another minute and another pump may not complete any
    // of them again, as the sum of three confirms.
    clock.AdvanceMs(60000);
    circuit.Pump();
    const std::string out = capture.Take();
    EXPECT_EQ(silent.calls + stalled.calls + aborted.calls, 3);
    EXPECT_NE(out.find("[Xfer] request timed out, id="), std::string::npos);
    EXPECT_NE(out.find("[Xfer] download stalled, id="), std::string::npos);
    EXPECT_NE(out.find("[Xfer] aborted by sim, id="), std::string::npos);
    EXPECT_NE(out.find(" result=-1"), std::string::npos);
}

TEST_F(AssetTransferTest, CompletionMayStartANewDownload) {
    Outcome second;
    Outcome first;
    // The completion runs while the manager is handling a packet, so the manager must cope with a
    // new entry being added at that moment.
    circuit.RequestXfer("one", [&](bool ok, std::vector<uint8_t> bytes) {
        first.Callback()(ok, std::move(bytes));
        circuit.RequestXfer("two", second.Callback());
    });
    SendXferPacket(RequestedXferId(), 0x80000000u, WithPrefix(1, {9}));
    ASSERT_TRUE(PumpUntil(circuit, [&] { return first.calls == 1; }));
    EXPECT_TRUE(first.success);
    // The finished download is gone and the new one is in place; a count of 2 would mean that the
    // first was never removed.
    EXPECT_EQ(circuit.Xfers().PendingCount(), 1u);
    SendXferPacket(RequestedXferId(1), 0x80000000u, WithPrefix(1, {8}));
    ASSERT_TRUE(PumpUntil(circuit, [&] { return second.calls == 1; }));
    EXPECT_EQ(second.bytes, (std::vector<uint8_t>{8}));
}

TEST_F(AssetTransferTest, TransferCollectsPacketsInOrder) {
    Outcome outcome;
    circuit.RequestTransfer(IdOf(1), IdOf(2), IdOf(3), IdOf(4), 10, outcome.Callback());
    const Uuid id = RequestedTransferId();
    const SimMessage request = sim.ReceivedOf(SimFrequency::Low, kTransferRequestNumber).at(0);
    EXPECT_EQ(request.body.size(), 130u);
    EXPECT_TRUE(request.reliable);
    SendTransferInfo(id, 0, 6);
    Drain();
    // Dropped packets are not kept for later, which is why packet 1 has to be sent again after
    // packet 0.
    SendTransferPacket(id, 1, 1, {'d', 'e', 'f'});  // before packet 0: dropped
    Drain();
    SendTransferPacket(id, 0, 0, {'a', 'b', 'c'});
    Drain();
    EXPECT_EQ(outcome.calls, 0);
    SendTransferPacket(id, 1, 1, {'d', 'e', 'f'});
    ASSERT_TRUE(PumpUntil(circuit, [&] { return outcome.calls == 1; }));
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(std::string(outcome.bytes.begin(), outcome.bytes.end()), "abcdef");
}

TEST_F(AssetTransferTest, TransferFailures) {
    struct Case {
        int32_t status;
        int32_t size;
        const char* line;
    };
    // A null line expects silence: when the simulator itself reports status -1, the transfer fails
    // without any [Transfer] output. The size 0x4000000 + 1 is the 67108865 in the first message.
    const Case cases[] = {
        {0, 0x4000000 + 1, "[Transfer] rejecting implausible size 67108865 for id="},
        {0, -1, "[Transfer] rejecting implausible size -1 for id="},
        {-1, 10, nullptr},
    };
    for (const Case& c : cases) {
        sim.ClearReceived();
        Outcome outcome;
        circuit.RequestTransfer({}, {}, {}, {}, 10, outcome.Callback());
        StdoutCapture capture;
        SendTransferInfo(RequestedTransferId(), c.status, c.size);
        ASSERT_TRUE(PumpUntil(circuit, [&] { return outcome.calls == 1; }));
        const std::string out = capture.Take();
        EXPECT_FALSE(outcome.success);
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("[Transfer]"), std::string::npos) << out;
        }
    }

    sim.ClearReceived();
    Outcome exact;
    circuit.RequestTransfer({}, {}, {}, {}, 10, exact.Callback());
    const Uuid id = RequestedTransferId();
    SendTransferInfo(id, 0, 0x4000000);
    // Two bytes with the closing status complete a transfer announced at exactly the limit.
    SendTransferPacket(id, 0, 1, {1, 2});
    ASSERT_TRUE(PumpUntil(circuit, [&] { return exact.calls == 1; }));
    EXPECT_TRUE(exact.success);

    sim.ClearReceived();
    Outcome aborted;
    circuit.RequestTransfer({}, {}, {}, {}, 10, aborted.Callback());
    {
        // The inner scope ends this capture before the one for the time-out begins.
        StdoutCapture capture;
        sim.Send(SimFrequency::Low, 155, ByteBuilder().Id(RequestedTransferId()).U32(2), true);
        ASSERT_TRUE(PumpUntil(circuit, [&] { return aborted.calls == 1; }));
        EXPECT_NE(capture.Take().find("[Transfer] aborted by sim, id="), std::string::npos);
    }

    Outcome timedOut;
    circuit.RequestTransfer({}, {}, {}, {}, 10, timedOut.Callback());
    StdoutCapture capture;
    clock.AdvanceMs(15001);
    circuit.Pump();
    EXPECT_NE(capture.Take().find("[Transfer] request timed out, id="), std::string::npos);
    EXPECT_EQ(timedOut.calls, 1);
}

TEST_F(AssetTransferTest, ClosingOrSwitchingFailsPendingDownloads) {
    Outcome xfer;
    Outcome transfer;
    circuit.RequestXfer("f", xfer.Callback());
    circuit.RequestTransfer({}, {}, {}, {}, 10, transfer.Callback());
    TestSimulator other;
    ASSERT_TRUE(circuit.SwitchSimulator("127.0.0.1", other.Port(), kCircuitCode));
    // Checked without pumping: switching fails the pending downloads before it returns, and Logout
    // below must do the same.
    EXPECT_EQ(xfer.calls, 1);
    EXPECT_EQ(transfer.calls, 1);
    EXPECT_FALSE(xfer.success);

    Circuit second;
    Attach(second);
    TestSimulator third;
    Establish(second, third);
    Outcome pending;
    second.RequestXfer("g", pending.Callback());
    second.Logout();
    EXPECT_EQ(pending.calls, 1);
    EXPECT_FALSE(pending.success);
}

}  // namespace
}  // namespace kt::msg::testing
