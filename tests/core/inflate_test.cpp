/*
 * Checks InflateZlib and InflateZlibPrefix against streams that zlib itself packs here, so the
 * expected bytes are known exactly. Pattern or a run of zeros supplies the plain data, Deflate
 * wraps it as zlib, gzip or raw, and the tests then cut the stream, extend it or cap its output. A
 * failed decode must leave the output empty, while a call without input must leave its arguments
 * as they were.
 */
#include "core/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace kt {
namespace {

// The value is 7 * i plus a step that rises every 251 bytes, modulo 256, so the data packs well
// without being one plain repeat. For i = 251 that is 1757 + 1 = 1758, stored as 222.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xff);
    return out;
}

// Deflates with the given window bits: 15 zlib, 31 gzip, -15 raw.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in, int windowBits) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound depends on the settings just made, so it is asked for after deflateInit2; with
    // that much room one Z_FINISH call must reach the end of the stream.
    std::vector<uint8_t> out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct FormatCase {
    const char* name;
    int windowBits;
    size_t size;
};

class InflateFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(InflateFormats, RoundTripsExactBytes) {
    const auto plain = Pattern(GetParam().size);
    const auto packed = Deflate(plain, GetParam().windowBits);
    // Starts with old bytes, so a decoder that appended instead of replacing would fail.
    std::vector<uint8_t> out{1, 2, 3};
    ASSERT_TRUE(InflateZlib(packed.data(), packed.size(), out));
    EXPECT_EQ(out, plain);
}

INSTANTIATE_TEST_SUITE_P(All, InflateFormats,
                         ::testing::Values(FormatCase{"zlib", 15, 5000},
                                           FormatCase{"gzip", 31, 5000},
                                           FormatCase{"raw", -15, 5000},
                                           // 200 000 bytes from a few hundred: the output
                                           // doubles twice past its first 64 KiB.
                                           FormatCase{"growth", 15, 200000},
                                           FormatCase{"one_byte", 15, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Output is made ready in slices that start at 4 KiB for a short stream and double: streams that
// end just before, at and just after a slice's end, and one that needs many slices.
TEST(Inflate, StreamsEndingAtSliceEdgesRoundTrip) {
    // With 4 KiB doubling, the second slice ends at 4096 + 8192 = 12288 bytes, and 12289 needs a
    // third.
    for (const size_t size : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{12288},
                              size_t{12289}, size_t{3} << 20}) {
        const std::vector<uint8_t> zeros(size, 0);
        const auto packed = Deflate(zeros, 15);
        std::vector<uint8_t> out;
        size_t consumed = 0;
        ASSERT_TRUE(InflateZlibPrefix(packed.data(), packed.size(), out, consumed)) << size;
        EXPECT_EQ(out, zeros) << size;
        EXPECT_EQ(consumed, packed.size()) << size;
        std::vector<uint8_t> cut;
        // One byte short cuts into the Adler-32 trailer: the data is all there, but the stream has
        // no end and must be refused.
        EXPECT_FALSE(InflateZlib(packed.data(), packed.size() - 1, cut)) << size;
        EXPECT_TRUE(cut.empty()) << size;
    }
}

TEST(Inflate, TruncatedStreamFailsWithEmptyOutput) {
    const auto packed = Deflate(Pattern(100000), 15);
    for (const size_t cut : {size_t{1}, size_t{2}, packed.size() / 2, packed.size() - 1}) {
        std::vector<uint8_t> out{9, 9};
        EXPECT_FALSE(InflateZlib(packed.data(), cut, out)) << cut;
        EXPECT_TRUE(out.empty()) << cut;
    }
}

TEST(Inflate, GarbageFails) {
    // Bytes of 0xff fit none of the three formats: they make no zlib or gzip header, and as raw
    // deflate they name the reserved block type 3.
    const std::vector<uint8_t> junk(300, 0xff);
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(InflateZlib(junk.data(), junk.size(), out));
    EXPECT_TRUE(out.empty());
}

TEST(Inflate, NoInputLeavesOutputAlone) {
    std::vector<uint8_t> out{4, 5};
    const uint8_t byte = 0;
    EXPECT_FALSE(InflateZlib(nullptr, 10, out));
    EXPECT_FALSE(InflateZlib(&byte, 0, out));
    size_t consumed = 77;
    EXPECT_FALSE(InflateZlibPrefix(&byte, 0, out, consumed));
    EXPECT_EQ(out, (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(consumed, 77u);
}

TEST(Inflate, PrefixReportsTheStreamLength) {
    const auto plain = Pattern(20000);
    for (const int bits : {15, 31, -15}) {
        auto packed = Deflate(plain, bits);
        const size_t streamLength = packed.size();
        const std::string trailer = "trailing bytes of the next block";
        packed.insert(packed.end(), trailer.begin(), trailer.end());
        std::vector<uint8_t> out;
        size_t consumed = 0;
        ASSERT_TRUE(InflateZlibPrefix(packed.data(), packed.size(), out, consumed)) << bits;
        EXPECT_EQ(consumed, streamLength) << bits;
        EXPECT_EQ(out, plain) << bits;
    }
}

TEST(Inflate, PrefixFailureZeroesTheCount) {
    const auto packed = Deflate(Pattern(1000), 15);
    std::vector<uint8_t> out;
    size_t consumed = 5;
    // Dropping 3 bytes leaves one of the four checksum bytes. Input was given, so the count goes
    // to 0, unlike in the call without input.
    EXPECT_FALSE(InflateZlibPrefix(packed.data(), packed.size() - 3, out, consumed));
    EXPECT_EQ(consumed, 0u);
}

TEST(Inflate, BombStopsAtTheCap) {
    const std::vector<uint8_t> zeros(size_t{16} << 20, 0);
    const auto bomb = Deflate(zeros, 15);
    // 16 MiB from under 32 KiB is more than 512 to 1, so the cap and not the end of the input must
    // stop the decoder.
    ASSERT_LT(bomb.size(), size_t{32} << 10);
    const size_t cap = size_t{1} << 20;
    std::vector<uint8_t> out;
    EXPECT_FALSE(InflateZlib(bomb.data(), bomb.size(), out, cap));
    EXPECT_TRUE(out.empty());
    // Capacity is checked as well, since a buffer grown past the cap and then cleared would still
    // have used the memory.
    EXPECT_LE(out.capacity(), cap);
}

TEST(Inflate, OutputOfExactlyTheCapSucceeds) {
    const size_t cap = 300000;
    const auto plain = Pattern(cap);
    const auto packed = Deflate(plain, 15);
    std::vector<uint8_t> out;
    ASSERT_TRUE(InflateZlib(packed.data(), packed.size(), out, cap));
    EXPECT_EQ(out, plain);
    // The cap is inclusive: 300000 passes, 299999 fails, and the earlier result in out is cleared.
    EXPECT_FALSE(InflateZlib(packed.data(), packed.size(), out, cap - 1));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kt
