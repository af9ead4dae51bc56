#pragma once

// The world map window: a grid of map tiles around the current region that drags to pan and
// zooms with the wheel or two buttons, the agent's marker, a crosshair that a click places and
// that fills the coordinate fields, a region search with a result list, a teleport button and a
// button that copies an in-app teleport link. The tiles come from the tile cache folder or the
// grid's map server (world_map_tiles.cpp); downloads run on a small pool of joinable workers.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/task_runner.h"
#include "core/uuid.h"
#include "msg/session_messages.h"
#include "ui/floater.h"

namespace kt::ui {

struct MapRegionResult {
    std::string name;
    uint16_t x = 0;
    uint16_t y = 0;
    uint64_t handle = 0;
    uint8_t agents = 0;
    uint8_t access = 0;
    Uuid mapImageId;
};

// The region handle of grid cell (x, y).
constexpr uint64_t MapCellHandle(uint32_t x, uint32_t y) {
    return (static_cast<uint64_t>(x * 256u) << 32) | static_cast<uint64_t>(y * 256u);
}

// Tile limits: a body larger than this, or an image larger than the side, is never saved.
constexpr size_t kMaxTileBytes = size_t{2} << 20;
constexpr int kMaxTileSide = 1024;
constexpr size_t kTileWorkers = 4;
constexpr size_t kMaxQueuedTiles = 4096;
constexpr size_t kMaxMapResults = 256;

// Why `bytes` may not be kept as a tile, or empty when they may: a tile is a JPEG of at most
// kMaxTileBytes with 8-bit samples and at most kMaxTileSide on each side, judged by its header.
std::string TileProblem(std::span<const uint8_t> bytes);

// Reads a coordinate as typed: leading blanks, a number in the C locale, anything after it
// ignored. No number, a value out of float range or a non-finite one give `fallback`.
float ParseCoordText(const std::string& text, float fallback);

class WorldMapFloater : public Floater {
public:
    WorldMapFloater();
    ~WorldMapFloater() override;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;
    void OnResize(int width, int height) override;

    void SetMapServer(const std::string& mapServerUrl, const std::string& simIp,
                      const std::filesystem::path& cacheDir);
    void SetCurrentRegion(const std::string& name, uint16_t x, uint16_t y);
    void SetSearchResults(const msg::MapBlockReplyMsg& msg);
    void SetStatus(const std::string& text);
    void UpdateAvatarMarker(float x, float y, float z);
    void Update();
    void SetTileSize(int px);

    void LayoutCanvas();
    void UpdateTileDisplay();
    void RequestTile(uint16_t x, uint16_t y);

    // The tile URL and cache file of a cell, from the map server settings.
    std::string TileUrl(uint16_t x, uint16_t y) const;
    std::filesystem::path TilePath(uint16_t x, uint16_t y) const;
    static std::string TileKey(uint16_t x, uint16_t y);

    // Blocks until no download is queued or running; false after `timeoutMs`. For tests.
    bool WaitTilesIdle(int timeoutMs) const { return tileRunner.WaitIdle(timeoutMs); }

    std::function<void(const std::string& text)> onSearchRegion;
    std::function<void(uint64_t regionHandle, const glm::vec3& position)> onTeleport;
    // Copies text to the clipboard; true on success. Empty means the system clipboard.
    std::function<bool(const std::string& text, std::string& error)> setClipboard;

    std::string currentRegionName;
    uint16_t currentX = 1000;
    uint16_t currentY = 1000;
    std::string mapServerUrl;
    std::string simIp;
    std::filesystem::path cacheDir;

    // Guards results, selectedIndex, clearResultsOnReply, selected, requestedTiles,
    // loadedTiles, pendingTiles and tilesDirty; taken by the main thread and the tile workers.
    mutable std::mutex stateMutex;
    std::vector<MapRegionResult> results;
    int selectedIndex = -1;
    bool clearResultsOnReply = false;
    MapRegionResult selected;

    int tilePx = 256;
    float panX = 0.0f;
    float panY = 0.0f;
    bool dragging = false;
    bool dragMoved = false;
    // The click that ends a moving drag must not place the crosshair.
    bool ignoreNextCanvasClick = false;
    int dragStartX = 0;
    int dragStartY = 0;
    float panStartX = 0.0f;
    float panStartY = 0.0f;
    float avatarX = 128.0f;
    float avatarY = 128.0f;
    float avatarZ = 0.0f;
    bool tilesDirty = false;

    std::set<std::string> requestedTiles;
    std::map<std::string, std::string> loadedTiles;

    void SelectResult(size_t index);
    void RenderResults();
    void UpdateCrosshair(int mouseX, int mouseY);
    glm::vec3 ReadCoords() const;
    float ReadCoordField(const char* id, float fallback) const;

private:
    struct TileJob {
        std::string url;
        std::string key;
        std::string path;
    };

    void HandleAction(Rml::Event& event, Rml::Element* target);
    void Search();
    void FetchNewestTile(const TaskContext& context);
    void CanvasSize(float& w, float& h, float fallbackW, float fallbackH);
    void SetElementRml(const char* id, const std::string& rml);
    void PlaceAt(Rml::Element* element, float left, float top);

    // Downloads waiting for a worker, newest at the back; guarded by stateMutex.
    std::deque<TileJob> pendingTiles;
    bool canvasLogged = false;
    // Last: destroyed (joined) first of the members.
    mutable TaskRunner tileRunner{kTileWorkers, kMaxQueuedTiles};
};

}  // namespace kt::ui
