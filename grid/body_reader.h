#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/uuid.h"

namespace kt::test {

// A cursor over a message body the test simulator received, reading it back field by field in
// little-endian order. Reading past the end gives zeros and marks the reader as overrun, so a
// short body fails the caller's checks instead of reading stray memory.
class BodyReader {
public:
    explicit BodyReader(std::vector<uint8_t> body) : body_(std::move(body)) {}
    uint8_t U8() {
        if (pos_ >= body_.size()) {
            overrun_ = true;
            return 0;
        }
        return body_[pos_++];
    }
    uint16_t U16() { return static_cast<uint16_t>(Read<2>()); }
    uint32_t U32() { return static_cast<uint32_t>(Read<4>()); }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() { return Read<8>(); }
    float F32() {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    Uuid Id() {
        Uuid id;
        for (uint8_t& b : id.bytes) b = U8();
        return id;
    }
    // A Variable1/Variable2 text without its NUL.
    std::string Text1() { return Text(U8()); }
    std::string Text2() { return Text(U16()); }
    size_t Left() const { return body_.size() - pos_; }
    bool Overrun() const { return overrun_; }
    // The whole body was read, and not one byte more.
    bool AtExactEnd() const { return !overrun_ && pos_ == body_.size(); }

private:
    template <int N>
    uint64_t Read() {
        uint64_t v = 0;
        for (int i = 0; i < N; ++i) v |= static_cast<uint64_t>(U8()) << (8 * i);
        return v;
    }
    std::string Text(size_t n) {
        if (n > body_.size() - pos_) {
            overrun_ = true;
            pos_ = body_.size();
            return {};
        }
        std::string s(body_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      body_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        if (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    std::vector<uint8_t> body_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace kt::test
