#include "world/shared_texture_entry.h"

#include <cstring>

namespace kt {

namespace {

// One default entry for every record and item without a TextureEntry of its own. Never changed:
// Edit copies it first, since this holder always shares it.
const std::shared_ptr<msg::DecodedTextureEntry>& DefaultEntry() {
    static const auto entry = std::make_shared<msg::DecodedTextureEntry>();
    return entry;
}

}  // namespace

SharedTextureEntry::SharedTextureEntry() : entry_(DefaultEntry()) {}

SharedTextureEntry::SharedTextureEntry(msg::DecodedTextureEntry entry)
    : entry_(std::make_shared<msg::DecodedTextureEntry>(std::move(entry))) {}

SharedTextureEntry& SharedTextureEntry::operator=(msg::DecodedTextureEntry entry) {
    // Full updates repeat a prim's TextureEntry: an equal entry keeps the one shared with the
    // render items. Compared byte for byte; padding can only make equal entries look different.
    if (std::memcmp(entry_.get(), &entry, sizeof entry) == 0) return *this;
    if (entry_.use_count() == 1) {
        *entry_ = std::move(entry);  // nobody else sees this copy: reuse its storage
    } else {
        entry_ = std::make_shared<msg::DecodedTextureEntry>(std::move(entry));
    }
    return *this;
}

msg::DecodedTextureEntry& SharedTextureEntry::Edit() {
    // A sole holder changes its own copy; the default entry always has a second holder.
    if (entry_.use_count() != 1) entry_ = std::make_shared<msg::DecodedTextureEntry>(*entry_);
    return *entry_;
}

}  // namespace kt
