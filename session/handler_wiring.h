#pragma once

// Assigns the session's handlers to the root circuit's members, before the circuit connects.

namespace kt::session {

struct SessionState;

// The four circuit callbacks and the handlers of the region, arrival, neighbour, crossing and
// teleport messages. Members of other parts of the viewer are assigned by those parts.
void WireRootCircuit(SessionState& state);

}  // namespace kt::session
