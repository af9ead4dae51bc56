// Hostile mesh asset headers, XML or binary: the block search and the value skipper stay inside
// the data and never exhaust the stack.
#include "services/asset_fetch.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : {"high_lod", "skin"}) {
        uint32_t offset = 0, blockSize = 0;
        uint64_t headerLength = 0;
        std::string error;
        kt::FindMeshHeaderBlock(data, size, name, offset, blockSize, headerLength, &error);
    }
    for (size_t pos = 0; pos < size && pos < 64; ++pos) kt::SkipMeshHeaderValue(data, size, pos);
    return 0;
}
