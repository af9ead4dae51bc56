// Datagrams parsed per second (plain and zero-coded), beside a memcpy of the same bytes as the
// floor any parser has to pay.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "msg/packet.h"

namespace {

using kt::msg::Packet;

// A typical object-update datagram: reliable, zero-coded, about 1,200 bytes on the wire with a
// few acknowledgements appended.
std::vector<uint8_t> MakeDatagram(bool zeroCoded) {
    std::vector<uint8_t> body;
    for (int i = 0; i < 1400; ++i) body.push_back(i % 5 == 0 ? 0 : static_cast<uint8_t>(i));
    std::vector<uint32_t> acks = {101, 102, 103, 104};
    std::vector<uint8_t> datagram =
        kt::msg::BuildPacket(42, true, false, {kt::msg::MessageFrequency::High, 12}, body, acks);
    if (!zeroCoded) return datagram;
    // Zero-code the number and body by hand (the viewer never sends zero-coded datagrams).
    const size_t trailer = 4 * acks.size() + 1;
    std::vector<uint8_t> coded(datagram.begin(), datagram.begin() + 6);
    coded[0] |= kt::msg::kFlagZeroCoded;
    for (size_t i = 6; i < datagram.size() - trailer; ++i) {
        if (datagram[i] != 0) {
            coded.push_back(datagram[i]);
            continue;
        }
        uint8_t run = 0;
        while (i < datagram.size() - trailer && datagram[i] == 0 && run < 255) {
            ++run;
            ++i;
        }
        --i;
        coded.insert(coded.end(), {0, run});
    }
    coded.insert(coded.end(), datagram.end() - static_cast<std::ptrdiff_t>(trailer),
                 datagram.end());
    return coded;
}

// Argument 0: a plain datagram; 1: the same message zero-coded.
void BM_ParsePacket(benchmark::State& state) {
    const std::vector<uint8_t> datagram = MakeDatagram(state.range(0) != 0);
    Packet packet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kt::msg::ParsePacket(datagram.data(), datagram.size(), packet));
        benchmark::DoNotOptimize(packet.body.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
}
BENCHMARK(BM_ParsePacket)->Arg(0)->Arg(1);

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
    const std::vector<uint8_t> datagram = MakeDatagram(false);
    std::vector<uint8_t> copy(datagram.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), datagram.data(), datagram.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
}
BENCHMARK(BM_MemcpyOfTheSameBytes);

}  // namespace
