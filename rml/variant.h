#pragma once
// A small tagged value used for attributes and event parameters, converting between its kinds
// on read the way markup attributes need (text "12" reads as the number 12).

#include <charconv>
#include <map>
#include <string>
#include <type_traits>
#include <variant>

namespace Rml {

class Variant {
public:
    enum Type { NONE, BOOL, INT, FLOAT, STRING };

    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(int v) : value_(v) {}
    Variant(long v) : value_(static_cast<int>(v)) {}
    Variant(unsigned v) : value_(static_cast<int>(v)) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(static_cast<float>(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(std::string v) : value_(std::move(v)) {}

    Type GetType() const { return static_cast<Type>(value_.index()); }

    // Converts to T; `fallback` when the value cannot be read as T.
    template <typename T>
    T Get(T fallback = T()) const;

    bool operator==(const Variant& o) const { return value_ == o.value_; }

private:
    std::variant<std::monostate, bool, int, float, std::string> value_;

    double AsNumber(bool& ok) const;
    std::string AsString() const;
};

using Dictionary = std::map<std::string, Variant>;

template <typename T>
T Variant::Get(T fallback) const {
    if constexpr (std::is_same_v<T, std::string>) {
        if (GetType() == NONE) return fallback;
        return AsString();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (GetType() == BOOL) return std::get<bool>(value_);
        if (GetType() == STRING) {
            const std::string& s = std::get<std::string>(value_);
            if (s == "true") return true;
            if (s == "false") return false;
        }
        bool ok = false;
        double d = AsNumber(ok);
        return ok ? d != 0.0 : fallback;
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
        bool ok = false;
        double d = AsNumber(ok);
        return ok ? static_cast<T>(d) : fallback;
    } else {
        static_assert(sizeof(T) == 0, "unsupported variant conversion");
    }
}

}  // namespace Rml
