#pragma once
// Events travel from the root down to the target (capture), reach the target, then rise back
// up (bubble). Listeners receive them through EventListener::ProcessEvent.

#include "rml/observer_ptr.h"
#include "rml/types.h"
#include "rml/variant.h"

namespace Rml {

enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };

class Event {
public:
    Event(Element* target, String type, Dictionary parameters, bool interruptible);

    const String& GetType() const { return type_; }
    // Null once the element has been destroyed.
    Element* GetTargetElement() const { return target_.get(); }
    Element* GetCurrentElement() const { return current_.get(); }
    EventPhase GetPhase() const { return phase_; }

    // The event reaches no further element; the listeners of the current element still run.
    void StopPropagation();
    // The event reaches no further listener at all.
    void StopImmediatePropagation();
    bool IsPropagating() const { return propagating_; }
    bool IsImmediatePropagating() const { return immediate_propagating_; }
    bool IsInterruptible() const { return interruptible_; }

    template <typename T>
    T GetParameter(const String& key, const T& default_value) const {
        auto it = parameters_.find(key);
        return it == parameters_.end() ? default_value : it->second.Get<T>(default_value);
    }
    const Dictionary& GetParameters() const { return parameters_; }

private:
    friend class EventDispatcher;
    String type_;
    Dictionary parameters_;
    ObserverPtr<Element> target_;
    ObserverPtr<Element> current_;
    EventPhase phase_ = EventPhase::None;
    bool interruptible_ = true;
    bool propagating_ = true;
    bool immediate_propagating_ = true;
};

class EventListener {
public:
    virtual ~EventListener();
    virtual void ProcessEvent(Event& event) = 0;
    // Called when the listener is added to an element, and when it leaves it (removed, or the
    // element destroyed).
    virtual void OnAttach(Element* element);
    virtual void OnDetach(Element* element);
};

// Which events rise back up from the target, and which a listener may stop.
bool EventBubbles(const String& type);

}  // namespace Rml
