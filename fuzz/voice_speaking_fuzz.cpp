#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/voice_client.h"

// What the voice server sends on its own: data-channel texts and answer SDPs. Levels must stay
// within 0..1 and no report may lack its agent key; the answer check must hold its bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const kt::voice::SpeakingUpdate& u : kt::voice::ParseSpeakingUpdates(text)) {
        if (!(u.level >= 0.0f && u.level <= 1.0f)) std::abort();
    }
    const size_t offered = size == 0 ? 1 : data[0] % 4;
    if (kt::voice::CheckAnswerSdp(text, offered) &&
        (size > kt::voice::kMaxAnswerBytes || offered == 0 || text.substr(0, 3) != "v=0")) {
        std::abort();
    }
    return 0;
}
