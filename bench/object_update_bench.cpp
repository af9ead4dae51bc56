// Objects decoded per second from full and compressed ObjectUpdate bodies. The bodies come from
// the writer the decoder tests use; a body that does not decode whole aborts the benchmark.
#include <benchmark/benchmark.h>

#include <string>

#include "msg/object_update.h"
#include "tests/support/object_update_writer.h"

namespace {

// Builds one full and one compressed update body of 20 objects each, then times the matching
// decoder on the same bytes over and over. Each benchmark first decodes its body once outside the
// timed loop and passes the result to DecodedWhole, so a body cut short ends the run with an error
// and not with a flattering rate.
constexpr int kObjects = 20;

// The count is passed apart from the blocks and as one byte, so kObjects has to stay within 255
// and match the number of blocks.
std::vector<uint8_t> FullBody() {
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < kObjects; ++i) {
        kt::test::FullBlockSpec spec;
        spec.localId = static_cast<uint32_t>(1000 + i);
        spec.objectData = kt::test::ByteBuilder()
                              .Vec3(1, 2, 3)
                              .Vec3(0, 0, 0)
                              .Vec3(0, 0, 0)
                              .Vec3(0, 0, 0.5f)
                              .Zeros(12)
                              .bytes();  // 60 bytes: position, velocity, acceleration, rotation
        // The text carries its own terminating zero, so it takes two bytes.
        spec.hoverText = {'h', 0};
        blocks.push_back(kt::test::FullBlock(spec));
    }
    return kt::test::FullBody(blocks, static_cast<uint8_t>(kObjects));
}

std::vector<uint8_t> CompressedBody() {
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < kObjects; ++i) {
        kt::test::CompressedSpec spec;
        // Ids run from 1000 to 1019, as in the full body, so the objects of a body are distinct.
        spec.localId = static_cast<uint32_t>(1000 + i);
        // The shape, then a TextureEntry of 40 bytes.
        spec.afterParams = kt::test::ByteBuilder()
                               .U8(16)
                               .U16(0)
                               .U16(0)
                               .U8(100)
                               .U8(100)
                               .Zeros(9)
                               .U8(1)
                               .U16(0)
                               .U16(0)
                               .U16(0)
                               .U32(40)
                               .Zeros(40)
                               .bytes();
        blocks.push_back(kt::test::CompressedData(spec));
    }
    return kt::test::CompressedBody(blocks);
}

// Stops the benchmark with the reason when the body did not decode into every object.
bool DecodedWhole(benchmark::State& state, const kt::msg::ObjectUpdateMsg& message) {
    // Compares only the number of objects, not their fields.
    if (message.objects.size() == kObjects) return true;
    state.SkipWithError(("body decoded into " + std::to_string(message.objects.size()) + " of " +
                         std::to_string(kObjects) + " objects")
                            .c_str());
    return false;
}

void BM_DecodeObjectUpdate(benchmark::State& state) {
    const std::vector<uint8_t> body = FullBody();
    if (!DecodedWhole(state, kt::msg::DecodeObjectUpdateMsg(body))) return;
    for (auto _ : state) benchmark::DoNotOptimize(kt::msg::DecodeObjectUpdateMsg(body));
    // Counts objects, not bodies: 1,000 iterations report 20,000 items.
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_DecodeObjectUpdate);

void BM_DecodeObjectUpdateCompressed(benchmark::State& state) {
    const std::vector<uint8_t> body = CompressedBody();
    if (!DecodedWhole(state, kt::msg::DecodeObjectUpdateCompressedMsg(body))) return;
    // DoNotOptimize keeps the compiler from dropping a decode whose result is otherwise unused.
    for (auto _ : state) benchmark::DoNotOptimize(kt::msg::DecodeObjectUpdateCompressedMsg(body));
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_DecodeObjectUpdateCompressed);

}  // namespace
