/*
 * Derives two identifying texts for this host, one from its network interfaces and one from its
 * machine id file, each an MD5 in hexadecimal. Either path has a step that reads the system and a
 * step ending in "From" that computes only from its argument, so the choosing rules can be run on
 * made-up input. A source that cannot be read is not an error: a fixed text is hashed in its
 * place. Nothing is cached, so each call reads the system again.
 */
#include "services/hardware_id.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kt {

namespace {

// Hashed with the machine id so that the value sent is ours alone and cannot be matched against
// the machine id another program reports.
constexpr std::string_view kMachineSerialPrefix = "rodarezaded-volume-serial:";

// A missing file and a blank one both give nullopt, which lets ReadMachineId move on to its next
// path. Whitespace inside the text is kept.
std::optional<std::string> ReadTrimmedFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    std::string text = contents.str();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    text.erase(0, first);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string Md5Hex(const void* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    if (EVP_Digest(data, length, digest, &digestLength, EVP_md5(), nullptr) != 1 ||
        digestLength != 16) {
        // MD5 belongs to OpenSSL's default provider, so this does not happen in practice; an empty
        // text is returned rather than a made-up digest.
        return out;
    }
    out.reserve(32);
    for (unsigned int i = 0; i < digestLength; ++i) {
        // The high four bits come first, so the byte 0x3f is written as "3f".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

std::string Md5Hex(std::string_view bytes) { return Md5Hex(bytes.data(), bytes.size()); }

std::optional<std::vector<NetworkAdapter>> ListNetworkAdapters() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<NetworkAdapter> adapters;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The link-layer entry of each interface carries its hardware address.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetworkAdapter adapter;
        adapter.index = static_cast<uint32_t>(link->sll_ifindex);
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // The reported length can exceed the 8 bytes sll_addr holds (InfiniBand addresses have
        // 20), so it is capped before the copy.
        size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
        adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        adapters.push_back(std::move(adapter));
    }
    // Each address was copied into its adapter above, so nothing points into the list once it is
    // freed.
    freeifaddrs(list);
    // Order matters: AdapterMacIdFrom takes the first match, so the sort keeps the id from
    // depending on the order the system lists interfaces in.
    std::stable_sort(
        adapters.begin(), adapters.end(),
        [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
    return adapters;
}

std::string AdapterMacIdFrom(const std::optional<std::vector<NetworkAdapter>>& adapters) {
    if (!adapters) return Md5Hex("rodarezaded-no-adapter");
    bool anyAdapter = false;
    for (const NetworkAdapter& adapter : *adapters) {
        // all_of is true for an empty range, so an interface that reports no address at all is
        // skipped here too.
        bool allZero = std::all_of(adapter.hardwareAddress.begin(), adapter.hardwareAddress.end(),
                                   [](uint8_t b) { return b == 0; });
        if (adapter.loopback || allZero) continue;
        // Set before the length test: a lone adapter with an 8-byte address ends in the no-mac
        // text, not the no-adapter one.
        anyAdapter = true;
        if (adapter.hardwareAddress.size() == 6) return Md5Hex(adapter.hardwareAddress.data(), 6);
    }
    return Md5Hex(anyAdapter ? "rodarezaded-no-mac" : "rodarezaded-no-adapter");
}

std::string AdapterMacId() { return AdapterMacIdFrom(ListNetworkAdapters()); }

std::optional<std::string> ReadMachineId() {
    if (auto id = ReadTrimmedFile("/etc/machine-id")) return id;
    return ReadTrimmedFile("/var/lib/dbus/machine-id");
}

std::string VolumeSerialIdFrom(const std::optional<std::string>& machineId) {
    if (!machineId || machineId->empty()) return Md5Hex("rodarezaded-no-volume");
    std::string keyed(kMachineSerialPrefix);
    keyed += *machineId;
    // Hashing happens twice: if this digest starts with the bytes 0a 1b 2c 3d, the id is the MD5
    // of the text "0a1b2c3d".
    const std::string digest = Md5Hex(keyed);
    // The digest's first eight lower-case hexadecimal digits are its first four bytes, big-endian,
    // as "%08lx" prints them.
    return Md5Hex(digest.size() >= 8 ? digest.substr(0, 8) : std::string("00000000"));
}

std::string VolumeSerialId() { return VolumeSerialIdFrom(ReadMachineId()); }

}  // namespace kt
