// Reading speed of the LLSD readers and the XML-RPC reply reader on documents the size of a busy
// event-queue reply and a login reply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/llsd.h"
#include "core/xml_rpc.h"

namespace {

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

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutString(std::vector<uint8_t>& out, char marker, const std::string& text) {
    out.push_back(static_cast<uint8_t>(marker));
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

std::vector<uint8_t> BinaryArray(int elements) {
    std::vector<uint8_t> out = {'['};
    PutU32(out, static_cast<uint32_t>(elements));
    for (int i = 0; i < elements; ++i) {
        out.push_back('{');
        PutU32(out, 2);
        PutString(out, 'k', "name");
        PutString(out, 's', "object " + std::to_string(i));
        PutString(out, 'k', "id");
        out.push_back('u');
        for (int b = 0; b < 16; ++b) out.push_back(static_cast<uint8_t>(b + i));
        out.push_back('}');
    }
    out.push_back(']');
    return out;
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

void BM_ParseLlsdXml(benchmark::State& state) {
    std::string text = EventReplyXml(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kt::ParseLlsdXml(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLlsdXml)->Arg(10)->Arg(1000);

void BM_ParseLlsdBinary(benchmark::State& state) {
    std::vector<uint8_t> bytes = BinaryArray(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kt::ParseLlsdBinary(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseLlsdBinary)->Arg(10)->Arg(1000);

void BM_ParseXmlRpcResponse(benchmark::State& state) {
    std::string text = LoginReply(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kt::ParseXmlRpcResponse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseXmlRpcResponse)->Arg(100)->Arg(2000);

}  // namespace
