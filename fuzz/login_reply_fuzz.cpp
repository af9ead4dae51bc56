// Feeds arbitrary text to the login reply reader as a 200 reply body: the XML-RPC reader and the
// reading of every member (ids, numbers, the look_at text, inventory, buddies, groups) must never
// crash, and a failure must carry its message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "services/login.h"

// The reader logs the buddy and group counts; keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::HttpResponse http;
    http.ok = true;
    http.status = 200;
    http.body.assign(reinterpret_cast<const char*>(data), size);
    kt::LoginResponse response = kt::ReadLoginReply(http);
    // Ids are read only from an accepted reply.
    if (!response.success && !response.agentId.IsNull()) std::abort();
    return 0;
}
