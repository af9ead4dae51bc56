#pragma once
// Runs one event through the capture, target and bubble phases, then the default actions.

#include "rml/event.h"

namespace Rml {

class EventDispatcher {
public:
    // Returns false when a listener stopped the event.
    static bool Dispatch(Element* target, const String& type, const Dictionary& parameters,
                         bool interruptible, bool bubbles, bool run_default = true);
};

}  // namespace Rml
