#pragma once

// The parcel's media surface: opened for the parcel's media URL when media is on and the type
// is text, video or audio; closed otherwise; fed its newest frame while open.

#include <string>

#include "app/main_loop.h"
#include "session/parcel_media_info.h"

namespace kt::app {

// Whether the parcel's media should show: media on, a URL, a face texture to replace and a
// text, video or audio type.
bool ParcelMediaWanted(const session::ParcelMediaInfo& media, bool mediaEnabled);

// The surface size of a parcel's media: 1024 x 768 when the parcel gives none, each side
// clamped to 1..2048.
int32_t ParcelMediaWidth(int32_t width);
int32_t ParcelMediaHeight(int32_t height);

// Step 8.
void RunParcelMediaStage(LoopState& loop);

// Closes the surface after the device is idle and gives its set back.
void CloseParcelMedia(LoopState& loop);

}  // namespace kt::app
