/*
 * Builds events and carries them through the element tree. Dispatch records the path from root to
 * target once, runs listeners down it, at the target and back up, then runs the default actions.
 * The stop flags on the Event link listeners to these loops: a listener clears them and the loops
 * test them before going on. Elements are reached through observer pointers, which are looked up
 * again after listeners have run.
 */
#include "rml/event.h"

#include <algorithm>

#include "rml/element.h"
#include "rml/event_dispatcher.h"

namespace Rml {

Event::Event(Element* target, String type, Dictionary parameters, bool interruptible)
    : type_(std::move(type)),
      parameters_(std::move(parameters)),
      target_(target ? target->GetObserverPtr() : ObserverPtr<Element>()),
      interruptible_(interruptible) {}

void Event::StopPropagation() {
    if (interruptible_) propagating_ = false;
}

// Clears both flags, since the loop over one element's listeners tests immediate_propagating_
// while the walk along the path tests propagating_.
void Event::StopImmediatePropagation() {
    if (!interruptible_) return;
    propagating_ = false;
    immediate_propagating_ = false;
}

EventListener::~EventListener() = default;
void EventListener::OnAttach(Element*) {}
void EventListener::OnDetach(Element*) {}

bool EventBubbles(const String& type) {
    static const char* const non_bubbling[] = {"focus", "blur",   "load",      "unload",  "show",
                                               "hide",  "scroll", "mouseover", "mouseout"};
    for (const char* t : non_bubbling)
        if (type == t) return type == "mouseover" || type == "mouseout";
    return true;
}

bool EventDispatcher::Dispatch(Element* target, const String& type, const Dictionary& parameters,
                               bool interruptible, bool bubbles, bool run_default) {
    if (!target) return true;
    Event event(target, type, parameters, interruptible);
    // The path is held weakly: a listener may destroy any element on it.
    std::vector<ObserverPtr<Element>> path;
    for (Element* e = target; e; e = e->GetParentNode()) path.push_back(e->GetObserverPtr());
    std::reverse(path.begin(), path.end());

    auto run = [&](const ObserverPtr<Element>& where, EventPhase phase, bool capture_listeners,
                   bool bubble_listeners) {
        Element* element = where.get();
        if (!element) return;
        event.current_ = where;
        event.phase_ = phase;
        // Copied because a listener may add or remove listeners while the loop runs; those added
        // meanwhile are not in the copy and do not run in this pass.
        const std::vector<Element::ListenerEntry> snapshot = element->listeners_;
        for (const Element::ListenerEntry& entry : snapshot) {
            if (!event.immediate_propagating_) break;
            if (entry.event != type) continue;
            if (!((entry.capture && capture_listeners) || (!entry.capture && bubble_listeners)))
                continue;
            element = where.get();
            if (!element) break;
            // Skip listeners removed by an earlier listener of this same dispatch.
            const auto& current = element->listeners_;
            const bool still_there =
                std::any_of(current.begin(), current.end(), [&](const auto& l) {
                    return l.event == entry.event && l.listener == entry.listener &&
                           l.capture == entry.capture;
                });
            if (still_there) entry.listener->ProcessEvent(event);
        }
    };

    // With a path of three elements, capture visits 0 and 1, the target is 2, and bubbling visits
    // 1 and then 0.
    for (std::size_t i = 0; i + 1 < path.size() && event.propagating_; ++i)
        run(path[i], EventPhase::Capture, true, false);
    if (event.propagating_) run(path.back(), EventPhase::Target, true, true);
    if (bubbles) {
        for (std::size_t i = path.size() - 1; i-- > 0 && event.propagating_;)
            run(path[i], EventPhase::Bubble, false, true);
    }
    const bool propagated = event.propagating_;
    // The default actions do not test propagating_, so stopping the event does not prevent them.
    // The result was read beforehand, so they cannot change it either.
    if (run_default) {
        // The target's own action first, then its ancestors' (scrolling containers, a select
        // around its options), each only while it is still alive.
        for (std::size_t i = path.size(); i-- > 0;) {
            Element* element = path[i].get();
            if (!element) continue;
            // For an event that does not bubble, only the target gets a default action.
            if (i + 1 < path.size() && !bubbles) break;
            event.current_ = path[i];
            event.phase_ = i + 1 == path.size() ? EventPhase::Target : EventPhase::Bubble;
            element->ProcessDefaultAction(event);
        }
    }
    return propagated;
}

}  // namespace Rml
