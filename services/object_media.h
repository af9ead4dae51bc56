#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/uuid.h"

namespace kt {

// The media of one face of an object.
struct MediaEntry {
    int32_t face = 0;  // index in the reply's "object_media_data", counted over all elements
    std::string currentUrl;
    std::string homeUrl;
    bool autoPlay = false;
    int32_t widthPixels = 0;
    int32_t heightPixels = 0;

    // The URL the face shows: the current one when set, else the home one (possibly empty).
    const std::string& CurrentOrHomeUrl() const;
};

struct ObjectMediaResult {
    bool ok = false;
    std::string error;
    Uuid objectId;                    // the object asked about
    std::vector<MediaEntry> entries;  // faces that have a URL, ascending
};

// The LLSD XML body of the ObjectMedia GET request for one object.
std::string BuildObjectMediaRequest(const Uuid& objectId);

// Asks the ObjectMedia capability which media URLs the faces of the object show. Blocking; any
// thread. With a token, a Cancel from another thread ends the request at once ("cancelled").
ObjectMediaResult FetchObjectMedia(const std::string& capabilityUrl, const Uuid& objectId,
                                   HttpCancelToken* token = nullptr);

}  // namespace kt
