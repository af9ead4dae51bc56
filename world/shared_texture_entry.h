#pragma once

// A prim's decoded TextureEntry (45 faces of surface parameters, some 3.5 KB), shared by the
// record and the render items made from it until one of them changes it: handing it to an item
// costs a reference count instead of a copy, so the render list of a busy region stays small and
// its rebuild touches a few hundred bytes per prim.

#include <memory>

#include "msg/texture_entry.h"

namespace kt {

class SharedTextureEntry {
public:
    // The default entry (an object without a TextureEntry).
    SharedTextureEntry();
    SharedTextureEntry(msg::DecodedTextureEntry entry);  // NOLINT: a value stands for its entry
    SharedTextureEntry& operator=(msg::DecodedTextureEntry entry);

    const msg::DecodedTextureEntry& operator*() const { return *entry_; }
    const msg::DecodedTextureEntry* operator->() const { return entry_.get(); }
    operator const msg::DecodedTextureEntry&() const { return *entry_; }  // NOLINT

    // The entry to change in place; copied first when another holder shares it, so no other
    // record or item sees the change.
    msg::DecodedTextureEntry& Edit();

private:
    std::shared_ptr<msg::DecodedTextureEntry> entry_;
};

}  // namespace kt
