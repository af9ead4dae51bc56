// Reading speed of the LLSD readers and the XML-RPC reply reader on documents the size of a busy
// event-queue reply and a login reply, and on two capability replies of realistic shape (an
// event-queue reply of 50 mixed events, an inventory folder of 1,000 items) in both LLSD forms.
// Each benchmark reads its document once before timing: a document that does not read whole
// aborts the benchmark. The counter allocs_per_value is the number of heap allocations one read
// makes, divided by the number of values in the document.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/llsd.h"
#include "core/xml_rpc.h"
#include "grid/llsd_builder.h"

namespace {

// Per thread, so that counting costs the timed reads a plain increment rather than a locked one;
// each benchmark reads and counts on its own thread.
thread_local uint64_t allocations = 0;

}  // namespace

namespace {

// glibc gives the free memory at the top of its heap back to the system whenever more than
// 128 KiB lies there, and serves blocks of 128 KiB and more with their own mappings. Whether a
// read's tree ends at the top of the heap depends on what the process did before, so with those
// limits the same program measured one document at 25 or at 500 MB/s depending on the benchmarks
// run ahead of it, and the figure was mostly page faults. A running viewer is past those limits:
// glibc raises them itself (to at most 32 and 64 MiB) when it frees its first large mapped block,
// such as a decoded texture. The benchmarks start from there.
[[maybe_unused]] const bool allocatorSettled = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
}();

}  // namespace

// The replaced global allocation functions count every allocation; GCC cannot see that the
// replacement pairs malloc with free and would warn about each delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kt::LlsdValue;
using kt::test::LlsdArray;
using kt::test::LlsdBoolean;
using kt::test::LlsdInteger;
using kt::test::LlsdMap;
using kt::test::LlsdReal;
using kt::test::LlsdString;

LlsdValue Typed(kt::LlsdType type, const std::string& text) {
    LlsdValue v;
    v.type = type;
    v.stringValue = text;
    return v;
}

std::string IdText(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-1d2c-4b3a-9f8e-%012x", n * 2654435761u, n);
    return text;
}

LlsdValue Id(int n) { return Typed(kt::LlsdType::Uuid, IdText(n)); }

size_t CountValues(const LlsdValue& v) {
    size_t n = 1;
    for (const auto& [key, member] : v.mapValue) n += CountValues(member);
    for (const LlsdValue& element : v.arrayValue) n += CountValues(element);
    return n;
}

size_t CountValues(const kt::XmlRpcValue& v) {
    size_t n = 1;
    for (const auto& [key, member] : v.structValue) n += CountValues(member);
    for (const kt::XmlRpcValue& element : v.arrayValue) n += CountValues(element);
    return n;
}

// The old benchmark document: 10 or 1,000 ParcelProperties events.
std::string EventReplyXml(int events) {
    std::string text = "<?xml version=\"1.0\" ?><llsd><map><key>events</key><array>";
    for (int i = 0; i < events; ++i) {
        text +=
            "<map><key>message</key><string>ParcelProperties</string><key>body</key><map>"
            "<key>ParcelData</key><array><map><key>LocalID</key><integer>" +
            std::to_string(i) +
            "</integer><key>Area</key><real>512.5</real><key>Name</key><string>Parcel &amp; "
            "co</string>"
            "<key>OwnerID</key><uuid>00010203-0405-0607-0809-0a0b0c0d0e0f</uuid>"
            "<key>Bitmap</key><binary>AAECAwQFBgcICQoLDA0ODw==</binary></map></array></map></map>";
    }
    text += "</array><key>id</key><integer>12</integer></map></llsd>";
    return text;
}

// The old binary document: an array of small maps of a name and an id.
LlsdValue ObjectList(int elements) {
    LlsdValue list = LlsdArray({});
    for (int i = 0; i < elements; ++i) {
        list.arrayValue.push_back(
            LlsdMap({{"name", LlsdString("object " + std::to_string(i))}, {"id", Id(i)}}));
    }
    return list;
}

// An event-queue reply of 50 events of the kinds a region sends while the agent moves about.
LlsdValue EventQueueReply() {
    LlsdValue events = LlsdArray({});
    for (int i = 0; i < 50; ++i) {
        LlsdValue body;
        std::string message;
        switch (i % 5) {
            case 0:
                message = "ParcelProperties";
                body = LlsdMap(
                    {{"ParcelData",
                      LlsdArray({LlsdMap(
                          {{"LocalID", LlsdInteger(i)},
                           {"Area", LlsdInteger(4096)},
                           {"Name", LlsdString("Harbour & market " + std::to_string(i))},
                           {"Desc", LlsdString("A quiet corner <by the sea>")},
                           {"OwnerID", Id(i)},
                           {"GroupID", Id(i + 1)},
                           {"SalePrice", LlsdInteger(0)},
                           {"ParcelFlags", LlsdInteger(0x2040001)},
                           {"MusicURL", Typed(kt::LlsdType::Uri, "http://stream.example/radio")},
                           {"Bitmap", Typed(kt::LlsdType::Binary, std::string(684, 'A'))},
                           {"AABBMin", LlsdArray({LlsdReal(0), LlsdReal(0), LlsdReal(0)})},
                           {"AABBMax", LlsdArray({LlsdReal(64), LlsdReal(64), LlsdReal(50)})}})})},
                     {"AgeVerificationBlock",
                      LlsdArray({LlsdMap({{"RegionDenyAgeUnverified", LlsdBoolean(false)}})})}});
                break;
            case 1:
                message = "ChatterBoxInvitation";
                body = LlsdMap(
                    {{"session_id", Id(i)},
                     {"from_name", LlsdString("Ada Lovelace")},
                     {"instantmessage",
                      LlsdMap({{"message_params",
                                LlsdMap({{"message", LlsdString("Meet at the pier at six?")},
                                         {"from_id", Id(i + 2)},
                                         {"timestamp", LlsdInteger(1700000000 + i)},
                                         {"offline", LlsdInteger(0)},
                                         {"region_id", Id(7)}})}})}});
                break;
            case 2:
                message = "EnableSimulator";
                body = LlsdMap(
                    {{"SimulatorInfo",
                      LlsdArray({LlsdMap({{"Handle", Typed(kt::LlsdType::Binary, "AAPoAAAEGgA=")},
                                          {"IP", Typed(kt::LlsdType::Binary, "fwAAAQ==")},
                                          {"Port", LlsdInteger(13001 + i)}})})}});
                break;
            case 3:
                message = "AgentGroupDataUpdate";
                body = LlsdMap({{"AgentData", LlsdArray({LlsdMap({{"AgentID", Id(3)}})})},
                                {"GroupData",
                                 LlsdArray({LlsdMap(
                                     {{"GroupID", Id(i)},
                                      {"GroupName", LlsdString("Sailors")},
                                      {"GroupPowers", Typed(kt::LlsdType::Binary, "AAAAAAAAAAA=")},
                                      {"AcceptNotices", LlsdBoolean(true)}})})}});
                break;
            default:
                message = "TeleportProgress";
                body =
                    LlsdMap({{"Info", LlsdArray({LlsdMap({{"Message", LlsdString("Resolving")},
                                                          {"TeleportFlags", LlsdInteger(16)}})})}});
                break;
        }
        events.arrayValue.push_back(LlsdMap({{"message", LlsdString(message)}, {"body", body}}));
    }
    return LlsdMap({{"events", events}, {"id", LlsdInteger(1234)}});
}

// A folder of 1,000 items as the inventory fetch capability describes it.
LlsdValue InventoryFolder() {
    LlsdValue items = LlsdArray({});
    for (int i = 0; i < 1000; ++i) {
        items.arrayValue.push_back(
            LlsdMap({{"item_id", Id(i)},
                     {"parent_id", Id(1)},
                     {"asset_id", Id(100000 + i)},
                     {"name", LlsdString("Oak chair " + std::to_string(i))},
                     {"desc", LlsdString(i % 3 == 0 ? "" : "Carved by hand")},
                     {"type", LlsdInteger(6)},
                     {"inv_type", LlsdInteger(6)},
                     {"flags", LlsdInteger(0)},
                     {"created_at", LlsdInteger(1600000000 + i)},
                     {"permissions", LlsdMap({{"creator_id", Id(5)},
                                              {"owner_id", Id(3)},
                                              {"group_id", Id(0)},
                                              {"last_owner_id", Id(5)},
                                              {"base_mask", LlsdInteger(0x7fffffff)},
                                              {"owner_mask", LlsdInteger(0x7fffffff)},
                                              {"group_mask", LlsdInteger(0)},
                                              {"everyone_mask", LlsdInteger(0)},
                                              {"next_owner_mask", LlsdInteger(0x82000)},
                                              {"is_owner_group", LlsdBoolean(false)}})},
                     {"sale_info",
                      LlsdMap({{"sale_price", LlsdInteger(10)}, {"sale_type", LlsdInteger(0)}})}}));
    }
    LlsdValue folder = LlsdMap({{"folder_id", Id(1)},
                                {"owner_id", Id(3)},
                                {"agent_id", Id(3)},
                                {"version", LlsdInteger(42)},
                                {"descendents", LlsdInteger(1000)},
                                {"categories", LlsdArray({})},
                                {"items", items}});
    return LlsdMap({{"folders", LlsdArray({folder})}});
}

std::string LoginReply(int folders) {
    std::string text =
        "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
        "<member><name>login</name><value><string>true</string></value></member>"
        "<member><name>inventory-skeleton</name><value><array><data>";
    for (int i = 0; i < folders; ++i) {
        text +=
            "<value><struct><member><name>folder_id</"
            "name><value><string>00000000-0000-0000-0000-0000000" +
            std::to_string(10000 + i) +
            "</string></value></member><member><name>name</name><value><string>Folder</string></"
            "value>"
            "</member><member><name>version</name><value><int>3</int></value></member></struct></"
            "value>";
    }
    text += "</data></array></value></member></struct></value></param></params></methodResponse>";
    return text;
}

// Reads the document once outside the timing: false (and the benchmark stopped with the reason)
// when it does not read whole; otherwise the allocation counter is set.
template <typename Result, typename Read>
bool CheckedFirstRead(benchmark::State& state, const Read& read, size_t expectedValues) {
    const uint64_t before = allocations;
    Result result = read();
    const uint64_t made = allocations - before;
    if (!result.ok) {
        state.SkipWithError(("document did not read: " + result.error).c_str());
        return false;
    }
    const size_t values = CountValues(result.value);
    if (values != expectedValues) {
        state.SkipWithError(("document read " + std::to_string(values) + " of " +
                             std::to_string(expectedValues) + " values")
                                .c_str());
        return false;
    }
    state.counters["values"] = static_cast<double>(values);
    state.counters["allocs_per_value"] = static_cast<double>(made) / static_cast<double>(values);
    return true;
}

void RunXml(benchmark::State& state, const std::string& text, size_t expectedValues) {
    auto read = [&text] { return kt::ParseLlsdXml(text); };
    if (!CheckedFirstRead<kt::LlsdParseResult>(state, read, expectedValues)) return;
    for (auto _ : state) benchmark::DoNotOptimize(read());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void RunBinary(benchmark::State& state, const std::vector<uint8_t>& bytes, size_t expectedValues) {
    auto read = [&bytes] { return kt::ParseLlsdBinary(bytes.data(), bytes.size()); };
    if (!CheckedFirstRead<kt::LlsdParseResult>(state, read, expectedValues)) return;
    for (auto _ : state) benchmark::DoNotOptimize(read());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}

void BM_ParseLlsdXml(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    // Per event: the map, message, body, the ParcelData array, its map and five members.
    RunXml(state, EventReplyXml(events), 3 + static_cast<size_t>(events) * 10);
}
BENCHMARK(BM_ParseLlsdXml)->Arg(10)->Arg(1000);

void BM_ParseLlsdBinary(benchmark::State& state) {
    const LlsdValue list = ObjectList(static_cast<int>(state.range(0)));
    RunBinary(state, kt::test::LlsdToBinary(list), CountValues(list));
}
BENCHMARK(BM_ParseLlsdBinary)->Arg(10)->Arg(1000);

void BM_ParseLlsdXmlEventQueue(benchmark::State& state) {
    const LlsdValue reply = EventQueueReply();
    RunXml(state, kt::test::LlsdToXml(reply), CountValues(reply));
}
BENCHMARK(BM_ParseLlsdXmlEventQueue);

void BM_ParseLlsdBinaryEventQueue(benchmark::State& state) {
    const LlsdValue reply = EventQueueReply();
    RunBinary(state, kt::test::LlsdToBinary(reply), CountValues(reply));
}
BENCHMARK(BM_ParseLlsdBinaryEventQueue);

void BM_ParseLlsdXmlInventoryFolder(benchmark::State& state) {
    const LlsdValue folder = InventoryFolder();
    RunXml(state, kt::test::LlsdToXml(folder), CountValues(folder));
}
BENCHMARK(BM_ParseLlsdXmlInventoryFolder);

void BM_ParseLlsdBinaryInventoryFolder(benchmark::State& state) {
    const LlsdValue folder = InventoryFolder();
    RunBinary(state, kt::test::LlsdToBinary(folder), CountValues(folder));
}
BENCHMARK(BM_ParseLlsdBinaryInventoryFolder);

void BM_ParseXmlRpcResponse(benchmark::State& state) {
    const int folders = static_cast<int>(state.range(0));
    const std::string text = LoginReply(folders);
    auto read = [&text] { return kt::ParseXmlRpcResponse(text); };
    // The top struct, login, the skeleton array, and per folder a struct of three members.
    if (!CheckedFirstRead<kt::XmlRpcResponse>(state, read, 3 + static_cast<size_t>(folders) * 4))
        return;
    for (auto _ : state) benchmark::DoNotOptimize(read());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseXmlRpcResponse)->Arg(100)->Arg(2000);

}  // namespace
