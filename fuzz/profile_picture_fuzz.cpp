// Profile pictures come from the texture capability: any bytes go through the picture decoder,
// which must refuse or give an image within the picture limits with exactly width x height x 4
// bytes of RGBA.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ui/profile_floater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::ui::PictureResult picture;
    std::string error;
    if (!kt::ui::DecodeProfilePicture(std::span<const uint8_t>(data, size), picture, error)) {
        if (error.empty() || !picture.rgba.empty()) __builtin_trap();
        return 0;
    }
    if (size == 0 || size > kt::ui::kMaxProfilePictureBytes) __builtin_trap();
    if (picture.width < 1 || picture.height < 1 || picture.width > kt::ui::kMaxProfilePictureSide ||
        picture.height > kt::ui::kMaxProfilePictureSide)
        __builtin_trap();
    if (picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4)
        __builtin_trap();
    return 0;
}
