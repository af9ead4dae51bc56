/*
 * Checks the path from a packed LayerData byte stream to heights in the 256 by 256 map. Most tests
 * describe patches as specs, write them into a bit stream after a group header, decode the stream,
 * and compare the result with heights computed from the same specs by a slow, direct inverse
 * transform. The order in the stream matters: header first, then patches back to back with no byte
 * alignment, then optionally the end marker 0x61. Bit reading and the copying of a patch into the
 * map are tested separately, without a stream.
 */
#include "world/terrain_patch.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/land_writer.h"

namespace kt {
namespace {

using BitWriter = test::LandBitWriter;
using PatchSpec = test::LandPatchSpec;

// Coefficient number in zigzag order -> (row, column), built independently of the decoder.
std::vector<std::pair<int, int>> ZigzagCells() {
    std::vector<std::pair<int, int>> cells;
    for (int d = 0; d <= 30; ++d) {
        std::vector<std::pair<int, int>> diagonal;
        for (int row = 0; row <= 15; ++row) {
            const int col = d - row;
            if (col >= 0 && col <= 15) diagonal.push_back({row, col});
        }
        // Rows were gathered in ascending order, which is right for odd diagonals; even ones run
        // the other way. The order therefore starts (0,0), (0,1), (1,0), (2,0), (1,1), (0,2), so
        // coefficient 3 belongs to row 2, column 0.
        if (d % 2 == 0) std::reverse(diagonal.begin(), diagonal.end());
        cells.insert(cells.end(), diagonal.begin(), diagonal.end());
    }
    return cells;
}

// 16 is the only patch size the tests expect to be decoded; another value is passed just to
// provoke the refusal.
void WriteHeader(BitWriter& w, uint32_t patchSize = 16) { test::WriteLandHeader(w, patchSize); }
void WritePatch(BitWriter& w, const PatchSpec& p) { test::WriteLandPatch(w, p); }

// Heights by direct evaluation of the inverse transform, in double precision.
PatchHeights Expected(const PatchSpec& p) {
    static const std::vector<std::pair<int, int>> cells = ZigzagCells();
    double F[16][16] = {};
    for (const auto& [k, value] : p.coefficients) {
        const auto [r, c] = cells[k];
        // Each coefficient is scaled up by its distance from the corner: a value of -7 at
        // coefficient 3, cell (2,0), becomes -7 * 5 = -35. Coefficients missing from the spec stay
        // zero.
        F[r][c] = double(value) * (2 * (r + c) + 1);
    }
    const double pi = 3.14159265358979323846;
    // The high four bits of q set the exponent and the low four the coefficient width. For q =
    // 0x2F the exponent is 2 + 2 = 4, so a range of 48 gives mult = 48 / 16 = 3.
    const int exponent = int(p.q >> 4) + 2;
    const double mult = double(p.range) / std::pow(2.0, exponent);
    PatchHeights out{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            double sum = 0;
            for (int u = 0; u < 16; ++u) {
                for (int v = 0; v < 16; ++v) {
                    const double wu = u == 0 ? 1 / std::sqrt(2.0) : 1.0;
                    const double wv = v == 0 ? 1 / std::sqrt(2.0) : 1.0;
                    sum += wu * wv * F[u][v] * std::cos((2 * y + 1) * u * pi / 32) *
                           std::cos((2 * x + 1) * v * pi / 32);
                }
            }
            // The middle term equals half the range whatever the exponent: with mult 3 and
            // exponent 4 it is 3 * 8 = 24, half of 48. A patch without coefficients is thus flat
            // at range / 2 + dc.
            out[y][x] = float(sum / 8 * mult + mult * std::pow(2.0, exponent - 1) + p.dc);
        }
    }
    return out;
}

void ExpectHeights(const PatchHeights& got, const PatchHeights& want) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The tolerance is relative for large heights and absolute below 1: 0.01 at a height
            // of 1000, 0.00001 at 0.5.
            const double tolerance = 1e-5 * std::max(1.0, std::fabs(double(want[y][x])));
            // A fatal failure leaves only this helper, so the calling test goes on with its next
            // patch.
            ASSERT_NEAR(got[y][x], want[y][x], tolerance) << "cell " << y << "," << x;
        }
    }
}

std::vector<TerrainPatch> Decode(const std::vector<uint8_t>& bytes) {
    return DecodeLayerData(bytes.data(), bytes.size());
}

TEST(LayerDataBitReader, ReadsGroupsLowByteFirst) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<int> reads;
        std::vector<uint32_t> values;
        bool exhausted;
    };
    // Bits come most significant first within a group of up to eight, and later groups go to
    // higher positions. Ten bits from FF C0 give 0xFF, then the top two bits 11 as 3 << 8,
    // together 0x3FF. In the last case the second read finds four ones and fills up with four
    // zeros, hence 0xF0.
    const std::vector<Case> cases = {
        {"one byte", {0xA5}, {8}, {0xA5}, false},
        {"bits most significant first", {0xA0}, {3, 1}, {5, 0}, false},
        {"16 bits low byte first", {0x12, 0x34}, {16}, {0x3412}, false},
        {"10 bits: 8 then 2 as bits 8 and 9", {0xFF, 0xC0}, {10}, {0x3FF}, false},
        {"17 bits", {0xCD, 0xAB, 0x80}, {17}, {0x1ABCD}, false},
        {"32 bits", {0x78, 0x56, 0x34, 0x12}, {32}, {0x12345678}, false},
        {"past the end reads zeros", {0xFF}, {4, 8}, {0xF, 0xF0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reader serves all reads of a case, so each read starts at the bit where the previous
        // one stopped.
        LayerDataBitReader reader(c.bytes.data(), c.bytes.size());
        for (size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(reader.ReadBits(c.reads[i]), c.values[i]) << i;
        EXPECT_EQ(reader.exhausted, c.exhausted);
    }
}

TEST(LayerData, GroupHeaderCases) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string log;
    };
    BitWriter header;
    WriteHeader(header);
    BitWriter bigPatches;
    WriteHeader(bigPatches, 32);
    // A complete patch follows the header, so an empty result can only come from the refused patch
    // size.
    WritePatch(bigPatches, PatchSpec{});
    BitWriter endFirst;
    WriteHeader(endFirst);
    endFirst.Bits(0x61, 8);
    // This patch is valid but lies behind the end marker, so it must not appear in the result.
    WritePatch(endFirst, PatchSpec{});
    const std::vector<Case> cases = {
        {"three bytes", {1, 2, 3}, "Terrain: LayerData payload too short for group header\n"},
        {"empty", {}, "Terrain: LayerData payload too short for group header\n"},
        {"header only", header.bytes_, ""},
        {"patch size 32", bigPatches.bytes_,
         "Terrain: unsupported patch_size=32 (expected 16) -- likely the large-patch/megaregion "
         "variant, skipping group\n"},
        {"end marker first", endFirst.bytes_, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        // Not an ASSERT: leaving here would keep the capture open, and gtest allows only one at a
        // time.
        EXPECT_TRUE(Decode(c.bytes).empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    }
}

TEST(LayerData, PatchesMatchTheDirectInverseTransform) {
    // The fixed seed makes the specs repeatable from run to run.
    std::mt19937 rng(5);
    std::vector<PatchSpec> specs;
    const uint32_t qs[] = {0x2F, 0x1A, 0x35, 0x08};
    for (int i = 0; i < 4; ++i) {
        PatchSpec p;
        p.q = qs[i];
        p.dc = float(int(rng() % 2000)) / 10.0f - 50.0f;
        p.range = 1 + rng() % 65535;
        p.patchX = int(rng() % 32);
        p.patchY = int(rng() % 32);
        // The width follows from the low four bits of q: 0x2F gives 17 bits, 0x1A 12, 0x35 7 and
        // 0x08 10. Magnitudes are kept below 2 to that power so that they fit.
        const int bits = int(p.q & 0x0F) + 2;
        const int count = 1 + int(rng() % 255);
        for (int k = 0; k < count; ++k) {
            // Leaves gaps, so zeros between coefficients are exercised too.
            if (rng() % 3 == 0) continue;
            const int magnitude = int(rng() % (1u << bits));
            p.coefficients[k] = (rng() % 2) ? -magnitude : magnitude;
        }
        specs.push_back(p);
    }
    // 17-bit magnitudes at the largest values, full 256 coefficients (no end code).
    PatchSpec big;
    big.q = 0x2F;
    big.dc = 20.0f;
    big.range = 65535;
    // Signs alternate and magnitudes run from 131071 down to 130816, all of which need the full 17
    // bits.
    for (int k = 0; k < 256; ++k) big.coefficients[k] = (k % 2 ? -1 : 1) * (0x1FFFF - k);
    specs.push_back(big);

    BitWriter w;
    WriteHeader(w);
    for (const PatchSpec& p : specs) WritePatch(w, p);
    w.Bits(0x61, 8);
    std::vector<TerrainPatch> patches = Decode(w.bytes_);
    ASSERT_EQ(patches.size(), specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(patches[i].patchX, specs[i].patchX);
        EXPECT_EQ(patches[i].patchY, specs[i].patchY);
        ExpectHeights(patches[i].heights, Expected(specs[i]));
    }
}

TEST(LayerData, FlatPatchAndPatchIdsAtTheLimit) {
    PatchSpec p;
    p.q = 0x2F;  // exponent 4
    p.dc = 12.5f;
    p.range = 48;
    p.patchX = 31;
    p.patchY = 31;
    BitWriter w;
    WriteHeader(w);
    // No end marker follows: a stream that simply stops after a whole patch still yields it.
    WritePatch(w, p);  // first coefficient code 1 0
    std::vector<TerrainPatch> patches = Decode(w.bytes_);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].patchX, 31);
    EXPECT_EQ(patches[0].patchY, 31);
    for (const auto& row : patches[0].heights) {
        // mult is 48 / 16 = 3 and the offset 3 * 8 = 24, so every cell is 24 + 12.5 = 36.5.
        for (float h : row) ASSERT_FLOAT_EQ(h, 48.0f / 2.0f + 12.5f);
    }
}

TEST(LayerData, CutsInsideAPatch) {
    PatchSpec first;
    first.patchX = 1;
    first.coefficients = {{0, 100}, {3, -7}};
    PatchSpec second;
    second.patchX = 2;
    second.coefficients = {{0, 50}, {1, 20}, {2, 30}, {40, 9}};

    BitWriter full;
    WriteHeader(full);
    WritePatch(full, first);
    const size_t secondStart =
        full.bytes_.size();  // the second patch begins inside this byte or the next
    WritePatch(full, second);

    // Cut inside the second patch's header: the first patch stays and the line is logged.
    std::vector<uint8_t> headerCut(full.bytes_.begin(),
                                   full.bytes_.begin() + long(secondStart) + 3);
    // The three extra bytes leave 24 to 31 bits of the second patch, depending on where in a byte
    // it began.
    testing::internal::CaptureStdout();
    std::vector<TerrainPatch> patches = Decode(headerCut);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Terrain: ran out of data mid per-patch header\n");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].patchX, 1);

    // Cut inside the second patch's coefficients, after the first three: it is kept with those.
    BitWriter partial;
    WriteHeader(partial);
    WritePatch(partial, first);
    PatchSpec firstThree = second;
    // Without coefficient 40 this stream matches the full one bit for bit up to the end of the
    // third coefficient, so its length tells where to cut.
    firstThree.coefficients.erase(40);
    WritePatch(partial, firstThree);
    // Just past the third coefficient (the partial stream ends with the two-bit end code instead).
    const size_t cutBytes = (partial.BitCount() - 2 + 7) / 8;
    std::vector<uint8_t> coefficientCut(full.bytes_.begin(), full.bytes_.begin() + long(cutBytes));
    testing::internal::CaptureStdout();
    patches = Decode(coefficientCut);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[1].patchX, 2);
    ExpectHeights(patches[1].heights, Expected(firstThree));
}

TEST(LayerData, NonFiniteDcOffsetSkipsOnlyThatPatch) {
    PatchSpec bad;
    bad.dc = std::numeric_limits<float>::quiet_NaN();
    bad.patchX = 3;
    // The coefficients of a rejected patch must still be read past; otherwise the next patch would
    // start at the wrong bit.
    bad.coefficients = {{0, 5}, {7, 3}};
    PatchSpec infinite = bad;
    infinite.dc = std::numeric_limits<float>::infinity();
    infinite.patchX = 4;
    PatchSpec good;
    good.patchX = 5;
    good.coefficients = {{0, 9}};
    BitWriter w;
    WriteHeader(w);
    WritePatch(w, bad);
    WritePatch(w, infinite);
    WritePatch(w, good);
    w.Bits(0x61, 8);
    std::vector<TerrainPatch> patches = Decode(w.bytes_);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].patchX, 5);
    ExpectHeights(patches[0].heights, Expected(good));
}

TEST(Heightmap, ApplyPatchCases) {
    PatchHeights patch{};
    for (int r = 0; r < 16; ++r) {
        // Values 1 to 256 are all different and never zero, so a misplaced cell and an untouched
        // one can both be told apart.
        for (int c = 0; c < 16; ++c) patch[r][c] = float(r * 16 + c + 1);
    }
    struct Case {
        std::string name;
        int x, y;
        int firstRow, firstCol, rows, cols;
    };
    // x selects columns and y rows, each times 16: patch (1, 2) fills rows 32 to 47 and columns 16
    // to 31. For the huge indices that product would not fit an int.
    const std::vector<Case> cases = {
        {"origin", 0, 0, 0, 0, 16, 16},
        {"column 1 row 2", 1, 2, 32, 16, 16, 16},
        {"last patch", 15, 15, 240, 240, 16, 16},
        {"column 16 writes nothing", 16, 0, 0, 0, 0, 0},
        {"row 31 writes nothing", 0, 31, 0, 0, 0, 0},
        {"negative writes nothing", -1, 0, 0, 0, 0, 0},
        {"huge writes nothing", 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Heightmap map;
        map.ApplyPatch(c.x, c.y, patch);
        // The counter goes up even when the patch lies outside the map and writes nothing.
        EXPECT_EQ(map.patchesApplied, 1);
        size_t written = 0;
        for (int row = 0; row < 256; ++row) {
            for (int col = 0; col < 256; ++col) {
                const float h = map.heights[size_t(row) * 256 + size_t(col)];
                const bool inside = row >= c.firstRow && row < c.firstRow + c.rows &&
                                    col >= c.firstCol && col < c.firstCol + c.cols;
                if (inside) {
                    ASSERT_EQ(h, patch[row - c.firstRow][col - c.firstCol]);
                    ++written;
                } else {
                    ASSERT_EQ(h, 0.0f);
                }
            }
        }
        EXPECT_EQ(written, size_t(c.rows * c.cols));
    }
    // Applying the same patch again counts again; repeats are not merged.
    Heightmap twice;
    twice.ApplyPatch(0, 0, patch);
    twice.ApplyPatch(0, 0, patch);
    EXPECT_EQ(twice.patchesApplied, 2);
}

}  // namespace
}  // namespace kt
