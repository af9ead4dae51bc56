#pragma once

// Shared by the fuzz targets of the circuit's decoders.

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>

namespace kt::fuzzing {

// Runs one decoder on the input. The message reader fails a body that ends early with its
// runtime error, which is a clean outcome here; anything else escapes and is reported.
template <typename Decode>
void DecodeOrReaderError(Decode decode, std::span<const uint8_t> body) {
    try {
        decode(body);
    } catch (const std::runtime_error&) {
    }
}

// The decoders log "stopping early" lines for most inputs; this keeps the fuzzer's output
// readable. Call it from LLVMFuzzerInitialize.
inline int QuietStdout() {
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

}  // namespace kt::fuzzing
