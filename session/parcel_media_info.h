#pragma once

// The current parcel's media as the parcel handlers last heard it; the main loop opens or closes
// the media surface from it. And the hand-over of the media type probe, which runs as a task.

#include <cstdint>
#include <mutex>
#include <string>

#include "core/http.h"
#include "core/uuid.h"

namespace kt::session {

struct ParcelMediaInfo {
    Uuid mediaId;  // the texture the media replaces on object faces
    std::string mediaUrl;
    std::string mediaType;  // a MIME type; empty until known
    bool autoScale = false;
    int32_t mediaWidth = 0;  // as the grid sent them; callers clamp before use
    int32_t mediaHeight = 0;
    bool mediaLoop = false;
};

// Shared by the main thread and the probe task (by shared pointer). One probe is in flight at a
// time: a newer one cancels the older, whose result is then dropped.
struct ParcelMediaProbe {
    // Guards everything below; taken by the main thread and by the probe task.
    std::mutex mutex;
    uint64_t generation = 0;              // of the newest probe started
    HttpCancelToken* inFlight = nullptr;  // the running probe's token, while it runs
    std::string probedMediaUrl;           // the finished probe's URL; empty: nothing to take
    std::string probedMediaType;          // its content type; empty when it failed
};

}  // namespace kt::session
