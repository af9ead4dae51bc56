#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kt::test {

// One datagram as a loopback peer received it, with the sender's port.
struct ReceivedDatagram {
    std::vector<uint8_t> bytes;
    uint16_t fromPort = 0;
};

// A plain UDP socket bound to 127.0.0.1 on a port the system picks: the far end of the viewer's
// sockets in tests. Independent of the viewer's own socket code.
class UdpPeer {
public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    uint16_t Port() const { return port_; }

    // Sends to 127.0.0.1:port; true when the whole datagram went out.
    bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes);

    // Waits up to timeoutMs for one datagram (0: only what is already waiting).
    std::optional<ReceivedDatagram> Receive(int timeoutMs);

    void Close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace kt::test
