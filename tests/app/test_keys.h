#pragma once

#include <cstdint>

#include "app/secret_store.h"

namespace kt::app::testing {

// A fixed key for tests of sealing and of the file format; the program's own key lives in the
// Secret Service.
inline SecretSealer::Key FilledKey(uint8_t fill) {
    SecretSealer::Key key{};
    key.fill(fill);
    return key;
}

}  // namespace kt::app::testing
