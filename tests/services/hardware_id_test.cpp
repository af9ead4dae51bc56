/*
 * Checks two hardware identifiers, one made from the network adapters and one from the machine id,
 * and the MD5 helper beneath them. The functions ending in From take their input as an argument,
 * so fixed values can cover cases that the test machine does not have; the versions without
 * arguments then run on the real system and are compared with them. When nothing usable is found,
 * a fixed text is hashed in its place, so the result still has the form of an MD5 digest.
 */
#include "services/hardware_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kt {
namespace {

bool IsLowerHex32(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(Md5HexTest, Rfc1321Vectors) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5Hex(std::string_view(c.text)), c.digest) << c.text;
    }
    // The zero byte would end a C string, so the length of 3 is passed explicitly. The pointer and
    // the string_view overload must agree on such bytes.
    const uint8_t raw[] = {0x00, 0xff, 0x10};
    EXPECT_EQ(Md5Hex(raw, sizeof raw), Md5Hex(std::string_view("\x00\xff\x10", 3)));
}

NetworkAdapter Adapter(uint32_t index, std::vector<uint8_t> address, bool loopback = false) {
    NetworkAdapter a;
    a.index = index;
    a.hardwareAddress = std::move(address);
    a.loopback = loopback;
    return a;
}

// Loopback adapters and those with an all-zero address do not count. If none remains, the id is
// `noAdapter`; if some remain but none has a 6-byte address, as with 20 or 2 bytes, it is `noMac`.
// Otherwise the first 6-byte address in list order is hashed, so the later {1, 2, 3, 4, 5, 6} has
// no effect.
TEST(HardwareIdTest, AdapterIdTable) {
    const std::string noAdapter = Md5Hex(std::string_view("rodarezaded-no-adapter"));
    const std::string noMac = Md5Hex(std::string_view("rodarezaded-no-mac"));
    const std::vector<uint8_t> mac = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01};
    const std::string macId = Md5Hex(mac.data(), mac.size());
    // The six raw bytes are hashed, not their printed form with colons.
    EXPECT_EQ(macId, Md5Hex(std::string_view("\x02\xfc\x00\x00\x00\x01", 6)));
    EXPECT_NE(macId, Md5Hex(std::string_view("02:fc:00:00:00:01")));

    struct Case {
        const char* what;
        // An empty optional means that the list could not be read, which gives the same id as a
        // list without entries.
        std::optional<std::vector<NetworkAdapter>> adapters;
        std::string expected;
    } cases[] = {
        {"list unreadable", std::nullopt, noAdapter},
        {"no interfaces", std::vector<NetworkAdapter>{}, noAdapter},
        {"loopback only", std::vector<NetworkAdapter>{Adapter(1, {0, 0, 0, 0, 0, 0}, true)},
         noAdapter},
        {"loopback with an address", std::vector<NetworkAdapter>{Adapter(1, mac, true)}, noAdapter},
        {"all-zero address", std::vector<NetworkAdapter>{Adapter(2, {0, 0, 0, 0, 0, 0})},
         noAdapter},
        {"no 6-byte address",
         std::vector<NetworkAdapter>{Adapter(2, std::vector<uint8_t>(20, 0x11))}, noMac},
        {"no address at all", std::vector<NetworkAdapter>{Adapter(2, {0x11, 0x22})}, noMac},
        {"first 6-byte adapter",
         std::vector<NetworkAdapter>{Adapter(1, {0, 0, 0, 0, 0, 0}, true),
                                     Adapter(2, std::vector<uint8_t>(20, 0x11)), Adapter(3, mac),
                                     Adapter(4, {1, 2, 3, 4, 5, 6})},
         macId},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdapterMacIdFrom(c.adapters), c.expected) << c.what;
    }
}

TEST(HardwareIdTest, AdaptersAreListedInIndexOrderWithLoopbackMarked) {
    std::optional<std::vector<NetworkAdapter>> adapters = ListNetworkAdapters();
    ASSERT_TRUE(adapters.has_value());
    bool sawLoopback = false;
    for (size_t i = 0; i < adapters->size(); ++i) {
        if (i > 0) {
            // Equal neighbours are accepted; only a falling index fails.
            EXPECT_LE((*adapters)[i - 1].index, (*adapters)[i].index);
        }
        sawLoopback = sawLoopback || (*adapters)[i].loopback;
    }
    EXPECT_TRUE(sawLoopback) << "every Linux machine has a loopback interface";
    // Holds only if the interfaces stay the same between the listing above and this call.
    EXPECT_EQ(AdapterMacId(), AdapterMacIdFrom(adapters));
    EXPECT_TRUE(IsLowerHex32(AdapterMacId()));
}

TEST(HardwareIdTest, VolumeSerialIsHashedMachineId) {
    EXPECT_EQ(VolumeSerialIdFrom(std::nullopt), Md5Hex(std::string_view("rodarezaded-no-volume")));
    // An empty machine id is treated like a missing one.
    EXPECT_EQ(VolumeSerialIdFrom(std::string()), Md5Hex(std::string_view("rodarezaded-no-volume")));
    // The serial is the first 32 bits of the keyed digest, printed as eight hexadecimal digits
    // (what "%08lx" gives), then hashed once more.
    const std::string machine = "3d121d6f0f2a4b6c8e9d0a1b2c3d4e5f";
    std::string keyed = Md5Hex("rodarezaded-volume-serial:" + machine);
    EXPECT_EQ(VolumeSerialIdFrom(machine), Md5Hex(keyed.substr(0, 8)));
    EXPECT_NE(VolumeSerialIdFrom(machine), VolumeSerialIdFrom(std::string("another-machine")));
    EXPECT_NE(VolumeSerialIdFrom(machine), Md5Hex(machine));
    // A serial with leading zero digits keeps them.
    std::string zeroLed;
    // Searches for an input whose keyed digest starts with "00". About one digest in 256 does, so
    // 100000 tries are far more than needed.
    for (int i = 0; zeroLed.empty() && i < 100000; ++i) {
        std::string candidate = std::to_string(i);
        if (Md5Hex("rodarezaded-volume-serial:" + candidate).rfind("00", 0) == 0)
            zeroLed = candidate;
    }
    ASSERT_FALSE(zeroLed.empty());
    // A serial such as 00ab12cd has to be hashed with all eight characters; printed without
    // padding it would become ab12cd and give another id.
    EXPECT_EQ(VolumeSerialIdFrom(zeroLed),
              Md5Hex(Md5Hex("rodarezaded-volume-serial:" + zeroLed).substr(0, 8)));
}

TEST(HardwareIdTest, MachineIdComesFromTheSystemFile) {
    std::optional<std::string> id = ReadMachineId();
    std::string expected;
    // The expected value is read here independently. The order matters: the second path counts
    // only if the first cannot be read or starts with an empty line.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && !line.empty()) {
            expected = line;
            break;
        }
    }
    // A machine with neither file is accepted, and the fallback id is then expected.
    if (expected.empty()) {
        EXPECT_FALSE(id.has_value());
        EXPECT_EQ(VolumeSerialId(), Md5Hex(std::string_view("rodarezaded-no-volume")));
    } else {
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(*id, expected);
        EXPECT_EQ(VolumeSerialId(), VolumeSerialIdFrom(id));
    }
    EXPECT_TRUE(IsLowerHex32(VolumeSerialId()));
}

}  // namespace
}  // namespace kt
