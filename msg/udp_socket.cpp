/*
 * Owns one connected datagram socket through fd_, where -1 means closed. Open fills fd_ only once
 * every step has succeeded, and Receive and Send refuse to work before that. Moving hands the
 * descriptor over and leaves -1 behind, so it is closed once.
 */
#include "msg/udp_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace kt::msg {

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far must go first, or overwriting fd_ would leak it.
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool UdpSocket::Open(const std::string& host, uint16_t port) {
    Close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return false;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    bool ok = false;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0 && list != nullptr) {
        int rc;
        do {
            // On a datagram socket this sends nothing; it fixes the peer, so Receive and Send need
            // no address.
            rc = ::connect(fd, list->ai_addr, list->ai_addrlen);
        } while (rc < 0 && errno == EINTR);
        ok = rc == 0;
    }
    if (list != nullptr) ::freeaddrinfo(list);
    if (!ok) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void UdpSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool UdpSocket::Receive(std::vector<uint8_t>& out) {
    out.clear();
    if (fd_ < 0) return false;
    uint8_t buffer[kReceiveBufferBytes];
    ssize_t n;
    do {
        // MSG_TRUNC makes the call return the datagram's full length even when it was cut to
        // the buffer, so an oversize datagram is recognised instead of parsed with a wrong trailer.
        n = ::recv(fd_, buffer, sizeof(buffer), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    // Nothing waiting is normal for a non-blocking read, so it counts as success with an empty
    // out.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (static_cast<size_t>(n) > sizeof(buffer)) return false;
    out.assign(buffer, buffer + n);
    return true;
}

bool UdpSocket::Send(const uint8_t* data, int count) {
    if (fd_ < 0 || count < 0) return false;
    ssize_t n;
    do {
        // Only an interrupted call is repeated; a full send buffer gives false at once.
        n = ::send(fd_, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == count;
}

}  // namespace kt::msg
