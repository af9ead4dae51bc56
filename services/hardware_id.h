#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

// 32 lower-case hexadecimal characters of the MD5 digest (RFC 1321) of the bytes.
std::string Md5Hex(const void* data, size_t length);
std::string Md5Hex(std::string_view bytes);

// The hardware id sent as "mac" at login: the MD5 of the first network adapter's 6-byte hardware
// address, or of "rodarezaded-no-adapter" / "rodarezaded-no-mac" when there is none.
std::string AdapterMacId();

// The hardware id sent as "id0" at login: the MD5 of a 32-bit machine serial printed with
// "%08lx", or of "rodarezaded-no-volume" when the machine has none.
std::string VolumeSerialId();

// One network interface as the adapter id sees it.
struct NetworkAdapter {
    uint32_t index = 0;  // interface index
    bool loopback = false;
    std::vector<uint8_t> hardwareAddress;  // as the system reports it; any length
};

// The system's network interfaces, in interface-index order; nullopt when they cannot be listed.
std::optional<std::vector<NetworkAdapter>> ListNetworkAdapters();

// The "mac" id for a given list (nullopt: the list could not be read). Loopback interfaces and
// all-zero addresses are not adapters; a list left empty gives the no-adapter text, adapters
// without a 6-byte address the no-mac text.
std::string AdapterMacIdFrom(const std::optional<std::vector<NetworkAdapter>>& adapters);

// The machine id text (/etc/machine-id, else /var/lib/dbus/machine-id), trimmed; nullopt when
// neither file exists or both are empty.
std::optional<std::string> ReadMachineId();

// The "id0" id for a given machine id. The serial is the first four bytes (big-endian) of the MD5
// of a fixed application prefix and the machine id, so the raw machine id never leaves the host.
std::string VolumeSerialIdFrom(const std::optional<std::string>& machineId);

}  // namespace kt
