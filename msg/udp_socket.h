#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt::msg {

// A non-blocking IPv4 datagram socket connected to one simulator. This file pair is the only place
// that talks to the operating system's sockets. Used by one thread at a time; the circuit
// serialises its sends itself.
class UdpSocket {
public:
    // Receives are read into a buffer of this size; a longer datagram is refused, never cut.
    static constexpr size_t kReceiveBufferBytes = 8192;

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Closes whatever is open, then opens a socket connected to the first IPv4 address that
    // `host` resolves to. False (and closed) when creation, resolution or connect fails.
    bool Open(const std::string& host, uint16_t port);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Empties `out`, then reads one waiting datagram into it. True with an empty `out` when nothing
    // is waiting; false on a closed socket, on an error (a refused port after an ICMP reply fails
    // this call only) and on a datagram longer than kReceiveBufferBytes, which is dropped.
    bool Receive(std::vector<uint8_t>& out);

    // True only when the whole datagram went out.
    bool Send(const uint8_t* data, int count);

private:
    int fd_ = -1;
};

}  // namespace kt::msg
