#include "media/web.h"

#include <cstdio>

namespace kt::web {

namespace {

// Owned here from Initialize to Shutdown; main thread only.
std::unique_ptr<Engine> engine;

}  // namespace

bool Initialize(int, char**, void*) {
    std::printf("[Web] CEF disabled for testing.\n");
    std::fflush(stdout);
    return false;
}

bool ExecuteSubprocess(int, char**, int*) { return false; }

void PumpMessages() {
    if (engine) engine->PumpMessages();
}

void Shutdown() { engine.reset(); }

Engine* CurrentEngine() { return engine.get(); }

}  // namespace kt::web
