#pragma once

// The current parcel's media as the parcel handlers last heard it; the main loop opens or closes
// the media surface from it.

#include <cstdint>
#include <string>

#include "core/uuid.h"

namespace kt::session {

struct ParcelMediaInfo {
    Uuid mediaId;  // the texture the media replaces on object faces
    std::string mediaUrl;
    std::string mediaType;  // a MIME type; empty until known
    bool autoScale = false;
    int32_t mediaWidth = 0;
    int32_t mediaHeight = 0;
    bool mediaLoop = false;
};

}  // namespace kt::session
