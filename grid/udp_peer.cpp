/*
 * Gives tests a non-blocking UDP socket that talks only to loopback addresses. The constructor
 * binds it and records the port the system chose; sending and receiving then work on that
 * descriptor until it is closed. A failed setup or a closed socket shows as a negative descriptor,
 * which makes both calls fail at once.
 */
#include "grid/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kt::test {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Address and port must be in network byte order.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

UdpPeer::UdpPeer() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    // Binding to port 0 lets the system choose, so the real port has to be read back into the same
    // address.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    // Room for bursts of a few thousand datagrams that a test sends before it reads.
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    fd_ = fd;
    port_ = ntohs(address.sin_port);
}

UdpPeer::~UdpPeer() { Close(); }

// May be called repeatedly: resetting the descriptor keeps the destructor from closing a number
// that has since been reused.
void UdpPeer::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool UdpPeer::SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    if (fd_ < 0) return false;
    sockaddr_in address = Loopback(port);
    ssize_t n;
    // A signal can interrupt the call before anything is sent, so only that error is retried.
    do {
        n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof(address));
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

std::optional<ReceivedDatagram> UdpPeer::Receive(int timeoutMs) {
    if (fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than any IPv4 UDP payload, so no datagram is cut short.
    std::vector<uint8_t> buffer(65536);
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &length);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return ReceivedDatagram{std::move(buffer), ntohs(from.sin_port)};
}

}  // namespace kt::test
