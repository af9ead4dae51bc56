// Map tiles come from a grid's map server: any bytes go through the tile check, and whatever it
// accepts must be a JPEG that decodes within the tile limits, as the interface will decode it from
// the cache. The seeds are a JPEG tile and a PNG one (which the check refuses).
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image_decode.h"
#include "ui/ui_image.h"
#include "ui/world_map_floater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (!kt::ui::TileProblem(bytes).empty()) return 0;
    if (size == 0 || size > kt::ui::kMaxTileBytes) __builtin_trap();
    if (kt::SniffImageFormat(bytes) != kt::ImageFormat::Jpeg) __builtin_trap();
    const kt::ui::UiImage image = kt::ui::DecodeUiImage(bytes, kt::ui::kMaxTileSide);
    if (image.ok && (image.width > static_cast<uint32_t>(kt::ui::kMaxTileSide) ||
                     image.height > static_cast<uint32_t>(kt::ui::kMaxTileSide)))
        __builtin_trap();
    return 0;
}
