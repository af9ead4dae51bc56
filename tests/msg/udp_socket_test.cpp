/*
 * Exercises a non-blocking UDP socket against a peer on the loopback address. Receive has three
 * outcomes: false for an error, true with an empty buffer when nothing is waiting, and true with
 * bytes for a datagram. The peer learns the socket's port from the first datagram, so tests in
 * which the peer replies must send something first.
 */
#include "msg/udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "grid/udp_peer.h"

namespace kt::msg {
namespace {

using kt::test::UdpPeer;

// Polls the non-blocking socket until a datagram arrives, an error is reported or 2 s pass.
bool ReceiveWithin(UdpSocket& socket, std::vector<uint8_t>& out) {
    // A steady clock keeps the limit at two seconds even if the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!socket.Receive(out)) return false;
        if (!out.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A timeout also returns true, with out left empty, so callers must look at the bytes to know
    // that something came.
    return true;
}

TEST(UdpSocketTest, SendsAndReceivesOverLoopback) {
    UdpPeer peer;
    ASSERT_TRUE(peer.IsOpen());
    UdpSocket socket;
    ASSERT_TRUE(socket.Open("127.0.0.1", peer.Port()));
    EXPECT_TRUE(socket.IsOpen());

    std::vector<uint8_t> hello = {1, 2, 3, 4};
    ASSERT_TRUE(socket.Send(hello.data(), static_cast<int>(hello.size())));
    auto got = peer.Receive(2000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, hello);

    // Exactly the size of the receive buffer, the largest datagram that must still arrive
    // complete.
    std::vector<uint8_t> reply(UdpSocket::kReceiveBufferBytes, 0x5A);
    ASSERT_TRUE(peer.SendTo(got->fromPort, reply));
    std::vector<uint8_t> received;
    ASSERT_TRUE(ReceiveWithin(socket, received));
    EXPECT_EQ(received, reply);
}

TEST(UdpSocketTest, EmptyReceiveReturnsAtOnce) {
    UdpPeer peer;
    UdpSocket socket;
    ASSERT_TRUE(socket.Open("127.0.0.1", peer.Port()));
    // Starts non-empty to show that a call with nothing waiting clears the buffer.
    std::vector<uint8_t> out = {9};
    EXPECT_TRUE(socket.Receive(out));
    EXPECT_TRUE(out.empty());
}

TEST(UdpSocketTest, OversizeDatagramIsRefusedAndTheNextArrivesWhole) {
    UdpPeer peer;
    UdpSocket socket;
    ASSERT_TRUE(socket.Open("127.0.0.1", peer.Port()));
    std::vector<uint8_t> hello = {1};
    ASSERT_TRUE(socket.Send(hello.data(), 1));
    auto got = peer.Receive(2000);
    ASSERT_TRUE(got.has_value());

    std::vector<uint8_t> oversize(UdpSocket::kReceiveBufferBytes + 1, 0xEE);
    std::vector<uint8_t> next(300);
    // Values wrap after 255, so byte 299 is 43. The pattern differs from the 0xEE filler, which
    // would reveal leftovers of the refused datagram.
    for (size_t i = 0; i < next.size(); ++i) next[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(peer.SendTo(got->fromPort, oversize));
    ASSERT_TRUE(peer.SendTo(got->fromPort, next));

    std::vector<uint8_t> out;
    // The oversize datagram is used up by this failing call, which is why the next call can return
    // the one behind it.
    EXPECT_FALSE(ReceiveWithin(socket, out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(ReceiveWithin(socket, out));
    EXPECT_EQ(out, next);
}

TEST(UdpSocketTest, RefusedPortFailsOneCallAndTheSocketRecovers) {
    uint16_t deadPort;
    {
        // The port is taken from a real peer that goes out of scope, so that nobody is listening
        // there when the socket sends.
        UdpPeer gone;
        deadPort = gone.Port();
    }
    UdpSocket socket;
    ASSERT_TRUE(socket.Open("127.0.0.1", deadPort));
    std::vector<uint8_t> ping = {7};
    // Sending succeeds because UDP does not wait for delivery; the refusal surfaces on a later
    // receive.
    ASSERT_TRUE(socket.Send(ping.data(), 1));
    std::vector<uint8_t> out;
    EXPECT_FALSE(ReceiveWithin(socket, out));  // the ICMP port-unreachable reply
    // Reporting the error clears it, so the socket is back to having nothing waiting.
    EXPECT_TRUE(socket.Receive(out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(socket.IsOpen());

    // The same object opens again and talks to a live peer.
    UdpPeer peer;
    ASSERT_TRUE(socket.Open("127.0.0.1", peer.Port()));
    ASSERT_TRUE(socket.Send(ping.data(), 1));
    auto got = peer.Receive(2000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, ping);
}

TEST(UdpSocketTest, ClosedAndMovedFromSocketsFail) {
    UdpPeer peer;
    std::vector<uint8_t> out;
    std::vector<uint8_t> byte = {1};

    UdpSocket never;
    EXPECT_FALSE(never.IsOpen());
    EXPECT_FALSE(never.Receive(out));
    EXPECT_FALSE(never.Send(byte.data(), 1));

    UdpSocket a;
    ASSERT_TRUE(a.Open("127.0.0.1", peer.Port()));
    UdpSocket b(std::move(a));
    // The moved-from object is used on purpose: it must behave like a socket that was not opened.
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(a.Receive(out));
    EXPECT_FALSE(a.Send(byte.data(), 1));
    EXPECT_TRUE(b.IsOpen());
    EXPECT_TRUE(b.Send(byte.data(), 1));

    UdpSocket c;
    ASSERT_TRUE(c.Open("127.0.0.1", peer.Port()));
    // The target is already open here, so the assignment has to replace its old socket.
    c = std::move(b);
    EXPECT_FALSE(b.IsOpen());
    EXPECT_TRUE(c.Send(byte.data(), 1));
    c.Close();
    EXPECT_FALSE(c.IsOpen());
    EXPECT_FALSE(c.Send(byte.data(), 1));
    EXPECT_FALSE(c.Receive(out));
}

}  // namespace
}  // namespace kt::msg
