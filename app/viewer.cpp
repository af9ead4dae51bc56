/*
 * Takes the process from start-up through login and one session to its exit code, in a straight
 * line down RunViewer. Window, GPU and interface come first; the session state is created only
 * after a successful login and is then shared by reference with the workers, the main loop, the
 * wiring and the dialog listener. A start-up step that fails reports itself, releases what exists
 * and returns at once. After login there is a single way out: the shutdown block runs whether or
 * not the circuit connected, and its order keeps each resource alive until its last user has
 * stopped.
 */
#include "app/viewer.h"

#include <vulkan/vulkan.h>

#include <iostream>

#include "app/crash_handler.h"
#include "app/fatal.h"
#include "app/graphics.h"
#include "app/interface_frame.h"
#include "app/log_file.h"
#include "app/main_loop.h"
#include "app/login_screen.h"
#include "app/quit_signal.h"
#include "app/secret_store.h"
#include "app/session_setup.h"
#include "core/paths.h"
#include "media/parcel_audio_player.h"
#include "media/web.h"
#include "rml/element_document.h"
#include "services/capabilities.h"
#include "session/asset_workers.h"
#include "session/circuit_callbacks.h"
#include "session/crossing.h"
#include "session/session_state.h"
#include "session/social_wiring.h"
#include "session/voice_session.h"
#include "ui/loading_screen.h"
#include "ui/modal_dialog.h"
#include "ui/ui_manager.h"
#include "world/input_state.h"

namespace kt::app {

namespace {

// Everything that exists before the first login, released in reverse. A fatal exit writes the
// allocator's statistics dump (it shows whether start-up left anything behind); closing the login
// screen does not.
void ReleaseStartup(Graphics& g, ui::UiManager& ui, bool writeStats) {
    // The handle is still null when graphics creation failed before making a device, and Vulkan
    // does not accept a null device here.
    if (g.ctx.device != VK_NULL_HANDLE) vkDeviceWaitIdle(g.ctx.device);
    // Needs the graphics context, so it comes before g.Destroy. It is also reached when
    // ui.Initialize has not run, after a failed g.Create.
    ui.Shutdown(g.ctx);
    g.Destroy(writeStats);
    web::Shutdown();
}

// Releases the session's terrain textures and its neighbours (circuits and terrain buffers); the
// device is idle and the loop has released the object geometry and avatar bodies.
void ReleaseSession(session::SessionState& state, Graphics& g) {
    for (render::Texture& t : state.terrainDetailTextures) t.Destroy(g.ctx);
    for (auto& [handle, region] : state.neighbors) {
        // An entry may hold no region, and a region may have no circuit; both cases are passed
        // over. The map is cleared only after the walk, since the loop still reads its entries.
        if (!region) continue;
        if (region->circuit) region->circuit->Logout();
        session::DestroyNeighborTerrain(state, *region);
    }
    state.neighbors.clear();
}

}  // namespace

int RunViewer(int argc, char** argv) {
    int subprocessExit = 0;
    // When this process is a CEF helper, the call does the helper's work and fills in its exit
    // code. That has to come before the log file, the crash handler and the window, which belong
    // to the main process alone.
    if (web::ExecuteSubprocess(argc, argv, &subprocessExit)) return subprocessExit;
    InstallMessageBoxFromEnvironment();

    const std::filesystem::path appData = GetAppDataDir();
    const std::string logPath = (GetLogsDir() / "rodarezaded.log").string();
    InstallCrashHandler(logPath);
    // A log file that cannot be opened does not stop the program; only the line announcing it is
    // left out.
    if (OpenLogFile(logPath)) {
        std::cout << "RodarEzaded logging initialized to " << logPath << "\n" << std::flush;
    }

    // A reference to the session's own flag, not a copy, so the login screen and the quit signals
    // installed later work on the same atomic.
    std::atomic<bool>& quit = session::quitRequested;
    Graphics g;
    ui::UiManager ui;
    StartupFailure failure;
    // The web start-up needs the native window handle, which exists only once Create has made the
    // window, so it is passed in as a callback. Its failure is logged and does not make Create
    // fail.
    const bool created = g.Create(
        [argc, argv](void* nativeWindow) {
            if (!web::Initialize(argc, argv, nativeWindow)) {
                std::cout << "kt::web::Initialize failed -- CEF-backed content will be "
                             "unavailable.\n"
                          << std::flush;
            }
        },
        failure);
    if (!created) {
        ReportFatal(failure.title, failure.text);
        ReleaseStartup(g, ui, true);
        return 1;
    }
    if (!ui.Initialize(g.ctx, MainRenderPass(g), g.width, g.height)) {
        ReportFatal("UI Initialization Failed",
                    "Failed to initialize UI manager (RmlUi).\n\nPlease verify that the UI folder "
                    "and fonts are present.");
        ReleaseStartup(g, ui, true);
        return 1;
    }
    Rml::ElementDocument* loginDoc = ui.LoadDocument("UI/login.rml");
    if (!loginDoc) {
        ReportFatal("UI Load Error",
                    "Failed to load UI/login.rml.\n\nPlease verify that the UI folder is present.");
        ReleaseStartup(g, ui, true);
        return 1;
    }
    loginDoc->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);

    SecretStore secrets;
    LoginOutcome login =
        RunLoginScreen(g, ui, loginDoc, appData, secrets, LoginUriFromEnvironment(), quit);
    if (!login.loggedIn) {
        ReleaseStartup(g, ui, false);
        return 0;
    }

    // ---- Session set-up.
    session::SessionState state;
    // The lambda keeps a reference to ui, which is declared before state and therefore outlives
    // it.
    state.loadDocument = [&ui](const std::string& path) { return ui.LoadDocument(path); };
    state.loginResponse = login.response;
    state.appDataDir = appData;
    // Refers to the copy held in state, so it stays valid for the whole session.
    const LoginResponse& reply = state.loginResponse;

    loginDoc->Hide();
    state.loadingDocument = ui.LoadDocument("UI/loading.rml");
    if (state.loadingDocument) {
        state.loadingDocument->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
    }
    std::cout << "Login OK. agent_id=" << reply.agentId.ToString()
              << " circuit_code=" << reply.circuitCode << " sim=" << reply.simIp << ":"
              << reply.simPort << " region_size=" << reply.regionSizeX << "x" << reply.regionSizeY
              << "\n";
    // The folder name comes from the first and last login name, and the asset cache lies inside
    // it, so logins with different folder names do not share a cache.
    state.userDataDir = appData / MakeUserFolderName(login.request.first, login.request.last);
    state.assetCacheDir = state.userDataDir / "asset_cache";
    CreatePrivateFolders(state.assetCacheDir);
    std::cout << "User Asset Cache: " << state.assetCacheDir.string() << "\n" << std::flush;

    const CapabilitiesResult caps = RequestCapabilities(reply.seedCapability);
    // Not fatal: the session goes on without the seed capabilities applied.
    if (!caps.ok) {
        std::cout << "Capabilities fetch failed: " << caps.error << "\n" << std::flush;
    } else {
        ApplySeedCapabilities(caps.capabilities, state, std::cout);
    }
    StartAssetWorkers(state);

    state.modalDocument = ui.LoadDocument("UI/modal.rml");
    // RmlUi stores only a pointer to a listener, so this object has to outlive its registration on
    // both buttons; the shutdown block takes it off again before the documents go.
    ui::ModalBtnListener modalButtons([&state] { session::HideModal(state); },
                                      [] { session::RequestQuit(); });
    if (state.modalDocument) {
        state.modalDocument->Hide();
        for (const char* id : {"modal-btn-ok", "modal-btn-quit"}) {
            if (Rml::Element* e = state.modalDocument->GetElementById(id)) {
                e->AddEventListener("click", &modalButtons);
            }
        }
    }
    state.scene.agentId = reply.agentId;

    msg::CircuitParams params;
    params.host = reply.simIp;
    params.port = reply.simPort;
    params.circuitCode = reply.circuitCode;
    params.agentId = reply.agentId;
    params.sessionId = reply.sessionId;
    params.isChild = false;
    session::KeepAliveTask keepAlive;
    audio::ParcelAudioPlayer parcelAudio;
    // The loop comes before the wiring, which is built on the loop's own state.
    MainLoop loop(state, &g, &ui);
    SessionWiring wiring(loop.State());
    SessionShell shell;
    shell.uiContext = ui.GetContext();
    shell.loginUri = login.request.loginUri;
    shell.parcelAudio = &parcelAudio;
    shell.listPlaybackDevices = audio::ListPlaybackDeviceNames;
    shell.listCaptureDevices = audio::ListCaptureDeviceNames;
    // Done before Connect, so that whatever the wiring hooks up is in place when the circuit
    // starts.
    wiring.Wire(state, shell);
    bool sessionRan = false;
    int exitCode = 0;
    if (state.rootCircuit.Connect(params)) {
        sessionRan = true;
        // Runs on the circuit's own clock and sleep functions and keeps using the circuit until
        // Stop, which is why the shutdown stops it ahead of the logout.
        keepAlive.Start(state.rootCircuit, state.rootCircuit.ClockNow(),
                        state.rootCircuit.ClockSleepUntil());
        InstallQuitSignals(quit);
        // ---- The session's loop.
        while (loop.RunIteration()) {
            // Runs after each iteration that returned true, on the loop's clock. The iteration
            // that ends the loop skips it; the Flush during shutdown comes after that.
            wiring.settingsApplier.Pump(loop.State().now());
        }
        std::cout << "Shutting down...\n" << std::flush;
    } else {
        std::cout << "Failed to start circuit.\n" << std::flush;
        web::PumpMessages();
        exitCode = 1;
    }

    // ---- Shutdown, in order: the threads that could still touch the circuit or the caches
    // first, the music before the logout, then the windows while the interface still exists,
    // then the GPU once the device is idle.
    session::StopAssetWorkers(state);
    keepAlive.Stop();
    parcelAudio.Stop();
    session::StopVoice(state);
    state.eventQueue.Stop();
    state.displayNames.Shutdown();
    state.tasks.Shutdown();
    // Only a circuit that connected is logged out; after a failed Connect the rest of the shutdown
    // still runs.
    if (sessionRan) state.rootCircuit.Logout();
    // Frames already submitted may still use buffers and textures, so the wait precedes every GPU
    // release below.
    if (g.ctx.device != VK_NULL_HANDLE) vkDeviceWaitIdle(g.ctx.device);
    wiring.settingsApplier.Flush();
    if (g.ctx.device != VK_NULL_HANDLE) loop.ReleaseGpu();
    session::DestroySocialWindows(state);
    state.floaters.Reset();
    if (state.modalDocument) {
        for (const char* id : {"modal-btn-ok", "modal-btn-quit"}) {
            if (Rml::Element* e = state.modalDocument->GetElementById(id)) {
                e->RemoveEventListener("click", &modalButtons);
            }
        }
    }
    // The documents belong to the interface and go away with it, so state drops its pointers
    // first.
    state.loadingDocument = nullptr;
    state.modalDocument = nullptr;
    state.hudDocument = nullptr;
    ui.Shutdown(g.ctx);
    // Destroying the terrain textures needs the context, so this has to stay ahead of g.Destroy.
    ReleaseSession(state, g);
    g.Destroy(sessionRan);
    web::Shutdown();
    return exitCode;
}

}  // namespace kt::app
