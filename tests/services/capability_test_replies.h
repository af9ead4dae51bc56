#pragma once

#include <gtest/gtest.h>

#include <string>

#include "grid/http_test_server.h"

namespace kt::test {

// A reply of the given status and body, LLSD unless another content type is named.
inline ScriptedReply CapabilityReply(int status, std::string body,
                                     std::string contentType = "application/llsd+xml") {
    return MakeReply(status, std::move(body), std::move(contentType));
}

// `error` is `expected` exactly, or, when `expected` ends with ": ", that text followed by some
// detail (a reader's or the HTTP client's own message).
inline void ExpectError(const std::string& error, const std::string& expected,
                        const std::string& context = "") {
    if (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, ": ") == 0) {
        EXPECT_EQ(error.rfind(expected, 0), 0u) << context << ": " << error;
        EXPECT_GT(error.size(), expected.size()) << context << ": " << error;
    } else {
        EXPECT_EQ(error, expected) << context;
    }
}

}  // namespace kt::test
