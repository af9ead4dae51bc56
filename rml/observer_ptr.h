#pragma once
// A weak pointer to an element that reads as null once the element is destroyed.

#include <memory>

namespace Rml {

class Element;

struct ObserverBlock {
    Element* pointer = nullptr;
};

template <typename T>
class ObserverPtr {
public:
    ObserverPtr() = default;
    explicit ObserverPtr(std::shared_ptr<ObserverBlock> block) : block_(std::move(block)) {}
    T* get() const { return block_ ? static_cast<T*>(block_->pointer) : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const ObserverPtr& o) const { return get() == o.get(); }
    void reset() { block_.reset(); }

private:
    std::shared_ptr<ObserverBlock> block_;
};

}  // namespace Rml
