// Objects decoded per second from full and compressed ObjectUpdate bodies.
#include <benchmark/benchmark.h>

#include "msg/object_update.h"
#include "tests/support/byte_builder.h"

namespace {

using kt::test::ByteBuilder;
using kt::test::IdOf;

std::vector<uint8_t> FullBody(int objects) {
    ByteBuilder b;
    b.U64(1).U16(0).U8(static_cast<uint8_t>(objects));
    for (int i = 0; i < objects; ++i) {
        b.U32(static_cast<uint32_t>(i)).U8(0).Id(IdOf(0xF1)).U32(0).U8(9).U8(0).U8(0).Vec3(1, 1, 1);
        b.U8(60).Vec3(1, 2, 3).Vec3(0, 0, 0).Vec3(0, 0, 0).Vec3(0, 0, 0.5f);
        b.U32(0).U32(0).U8(16).U8(1).U16(0).U16(0).U8(100).U8(100).Zeros(9).U16(0).U16(0).U16(0);
        ByteBuilder te;
        te.Id(IdOf(0x11)).U8(0x81).U8(0x05).Id(IdOf(0x22)).U8(0).U32(0).U8(0);
        b.V2(te).V1({}).V2Text("").V2({}).V1({'h', 0}).U32(0).V1({}).V1({}).V1({0});
        b.Id(IdOf(0)).Id(IdOf(0x0E)).Zeros(34);
    }
    return b;
}

std::vector<uint8_t> CompressedBody(int objects) {
    ByteBuilder b;
    b.U64(1).U16(0).U8(static_cast<uint8_t>(objects));
    for (int i = 0; i < objects; ++i) {
        ByteBuilder d;
        d.Id(IdOf(0xF2))
            .U32(static_cast<uint32_t>(i))
            .U8(9)
            .U8(0)
            .U32(0)
            .U8(0)
            .U8(0)
            .Vec3(1, 1, 1)
            .Vec3(5, 6, 7)
            .Vec3(0, 0, 0.6f)
            .U32(0x20)
            .Id(IdOf(0x0E))
            .U32(1)
            .U8(0);
        d.U8(16).U16(0).U16(0).U8(100).U8(100).Zeros(9).U8(1).U16(0).U16(0).U16(0);
        d.U32(40).Zeros(40);
        b.U32(0).U16(static_cast<uint16_t>(d.size())).Bytes(d);
    }
    return b;
}

void BM_DecodeObjectUpdate(benchmark::State& state) {
    std::vector<uint8_t> body = FullBody(20);
    for (auto _ : state) benchmark::DoNotOptimize(kt::msg::DecodeObjectUpdateMsg(body));
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_DecodeObjectUpdate);

void BM_DecodeObjectUpdateCompressed(benchmark::State& state) {
    std::vector<uint8_t> body = CompressedBody(20);
    for (auto _ : state) benchmark::DoNotOptimize(kt::msg::DecodeObjectUpdateCompressedMsg(body));
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_DecodeObjectUpdateCompressed);

}  // namespace
