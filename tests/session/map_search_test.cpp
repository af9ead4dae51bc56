// The map window's region search against a real circuit and the loopback test simulator: every
// request is read back from its wire layout.
#include "session/map_search.h"

#include <gtest/gtest.h>

#include <string>

#include "session/neighbor_region.h"
#include "tests/msg/circuit_fixture.h"

namespace kt::session {
namespace {

using kt::msg::testing::kAgentId;
using kt::msg::testing::kSessionId;
using kt::test::SimFrequency;
using kt::test::SimMapBlockRequest;
using kt::test::SimMapNameRequest;
using kt::test::TestSimulator;

// Both requests travel at low frequency under these numbers. The tests read one list and check
// that the other is empty, so a search that sent both kinds would fail.
constexpr uint32_t kMapBlockRequestNumber = 407;
constexpr uint32_t kMapNameRequestNumber = 408;

class MapSearchTest : public kt::msg::testing::CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        EstablishQuiet();
    }
};

TEST_F(MapSearchTest, ANameGoesOutAsAMapNameRequestWithItsExactBytes) {
    // MakeRegionHandle is given metres, 256 to a cell: cell 1003, 998 becomes 256768, 255488. The
    // handle differs from the default cell, yet a search by name must still send no block request
    // for it.
    auto search = MakeMapSearch(circuit, MakeRegionHandle(1003 * 256, 998 * 256));
    search("Sandbox Island");
    const auto sent = AwaitDelivered(SimFrequency::Low, kMapNameRequestNumber, 1);
    ASSERT_EQ(sent.size(), 1u);
    SimMapNameRequest r;
    ASSERT_TRUE(TestSimulator::ReadMapNameRequest(sent[0].body, r));
    EXPECT_EQ(r.agentId, kAgentId);
    EXPECT_EQ(r.sessionId, kSessionId);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.estateId, 0u);
    EXPECT_FALSE(r.godlike);
    EXPECT_EQ(r.name, "Sandbox Island");
    // The name is sent NUL-terminated after its one-byte length.
    const std::string tail(sent[0].body.end() - 16, sent[0].body.end());
    // The last 16 bytes are one length byte, 14 letters and the NUL. The length counts the NUL, so
    // it is 14 + 1 = 15, or 0x0f.
    EXPECT_EQ(tail, std::string("\x0f"
                                "Sandbox Island",
                                15) +
                        std::string(1, '\0'));
    EXPECT_TRUE(DeliveredOf(SimFrequency::Low, kMapBlockRequestNumber).empty());
}

struct EmptySearchCase {
    uint64_t entryHandle;
    uint16_t x, y;
};

class MapSearchEmptyTextTest : public MapSearchTest,
                               public ::testing::WithParamInterface<EmptySearchCase> {};

TEST_P(MapSearchEmptyTextTest, AsksForTheEntryCellOnly) {
    auto search = MakeMapSearch(circuit, GetParam().entryHandle);
    search("");
    const auto sent = AwaitDelivered(SimFrequency::Low, kMapBlockRequestNumber, 1);
    ASSERT_EQ(sent.size(), 1u);
    SimMapBlockRequest r;
    ASSERT_TRUE(TestSimulator::ReadMapBlockRequest(sent[0].body, r));
    EXPECT_EQ(r.agentId, kAgentId);
    EXPECT_EQ(r.sessionId, kSessionId);
    EXPECT_EQ(r.flags, 0u);
    // Minimum and maximum are equal, so the requested rectangle is a single cell and not an area
    // around it.
    EXPECT_EQ(r.minX, GetParam().x);
    EXPECT_EQ(r.maxX, GetParam().x);
    EXPECT_EQ(r.minY, GetParam().y);
    EXPECT_EQ(r.maxY, GetParam().y);
    EXPECT_TRUE(DeliveredOf(SimFrequency::Low, kMapNameRequestNumber).empty());
}

// Handle 0 stands for no known entry region and falls back to cell 1000, 1000. The last case
// reaches 65535, the largest value the 16-bit cell fields can hold, so a narrower or signed
// conversion would show.
INSTANTIATE_TEST_SUITE_P(
    EntryCells, MapSearchEmptyTextTest,
    ::testing::Values(EmptySearchCase{0, 1000, 1000},
                      EmptySearchCase{MakeRegionHandle(1003 * 256, 998 * 256), 1003, 998},
                      EmptySearchCase{MakeRegionHandle(256, 65535u * 256), 1, 65535}),
    [](const auto& info) {
        // The generated names must be unique and may hold only letters, digits and underscores, so
        // the cell is written as 1003_998.
        return std::to_string(info.param.x) + "_" + std::to_string(info.param.y);
    });

}  // namespace
}  // namespace kt::session
