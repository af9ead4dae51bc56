// The tile half of the world map window: which cells the canvas needs, where each tile comes
// from (the cache folder or the map server), how a download is checked and saved, and how the
// loaded tiles become image elements on the canvas.
#include <fstream>
#include <iostream>
#include <system_error>

#include "core/http.h"
#include "core/image_decode.h"
#include "core/markup_text.h"
#include "core/paths.h"
#include "ui/world_map_floater.h"

namespace kt::ui {

namespace {

// Reads a cached tile, at most one byte past the limit (so an oversized file is seen as one).
bool ReadTileFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The buffer is sized to the limit plus one before reading, so memory use does not depend on
    // the size of the file.
    bytes.assign(kMaxTileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A tile below the limit ends the read early and sets the stream's fail state, which is
    // expected here; gcount tells how many bytes arrived.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return true;
}

// A view without a copy: the string must outlive the span and stay unchanged while it is used.
std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Used on cached files and downloads alike, so both meet the same limits. The size is checked
// first, before the header is looked at.
std::string TileProblem(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxTileBytes)
        return "larger than " + std::to_string(kMaxTileBytes) + " bytes";
    ImageHeader header;
    return ImageHeaderProblem(bytes, kJpegImagesOnly, kMaxTileSide, header);
}

// Cell (1000, 1001) gives "1000_1001". UpdateTileDisplay splits the key at the underscore to get
// the cell back, and TilePath builds the file name from it.
std::string WorldMapFloater::TileKey(uint16_t x, uint16_t y) {
    return std::to_string(x) + "_" + std::to_string(y);
}

// Without a map server URL the simulator's address on port 8002 is used. One trailing slash is
// dropped from a given URL, as the path added here starts with its own: cell (1000, 1001) ends in
// "/map-1-1000-1001-objects.jpg".
std::string WorldMapFloater::TileUrl(uint16_t x, uint16_t y) const {
    std::string base = mapServerUrl;
    if (base.empty()) {
        base = "http://" + simIp + ":8002";
    } else if (base.back() == '/') {
        base.pop_back();
    }
    return base + "/map-1-" + std::to_string(x) + "-" + std::to_string(y) + "-objects.jpg";
}

std::filesystem::path WorldMapFloater::TilePath(uint16_t x, uint16_t y) const {
    // The name comes from the two numbers only, never from outside text.
    if (cacheDir.empty()) return {};
    // An empty path means that there is no cache folder; RequestTile and FetchNewestTile both test
    // for it.
    return cacheDir / ("map_" + TileKey(x, y) + ".jpg");
}

// Asks for every cell the canvas can show plus a margin around it. Update calls this again and
// again, which stays cheap because RequestTile drops cells it already knows.
void WorldMapFloater::LayoutCanvas() {
    Rml::ElementDocument* document = GetDocument();
    Rml::Element* canvas = document ? document->GetElementById("map-canvas") : nullptr;
    if (!canvas) return;
    const float w = canvas->GetClientWidth();
    const float h = canvas->GetClientHeight();
    if (w <= 1 || h <= 1 || tilePx <= 0) return;
    if (!canvasLogged) {
        canvasLogged = true;
        std::cout << "[WorldMap] canvas " << w << "x" << h << " tilePx=" << tilePx << " centre=("
                  << currentX << "," << currentY << ")\n";
    }
    const int t = tilePx;
    // Whole tiles that fit in half the canvas. At 500 by 480 with 256 pixel tiles both are 0, and
    // the margin of two makes a grid of five by five; with 48 pixel tiles nx is 5, giving 15
    // columns.
    const int nx = static_cast<int>(w / (2.0f * t));
    const int ny = static_cast<int>(h / (2.0f * t));
    // The cell now in the middle: a panX of 512 with 256 pixel tiles moves it two cells to the
    // left. The part of a tile cut off by the cast is covered by the margin.
    const int cx = currentX - static_cast<int>(panX / t);
    const int cy = currentY - static_cast<int>(panY / t);
    for (int j = -(ny + 2); j <= ny + 2; ++j) {
        for (int i = -(nx + 2); i <= nx + 2; ++i) {
            const int x = cx + i;
            const int y = cy + j;
            // Tested as int before the cast, since a value outside the 16 bit range would wrap to
            // a cell on the far side of the grid.
            if (x < 1 || x > 65535 || y < 1 || y > 65535) continue;
            RequestTile(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        }
    }
}

// Serves a cell from the cache folder on the calling thread, or queues a download for a worker.
void WorldMapFloater::RequestTile(uint16_t x, uint16_t y) {
    // Leaves before the key is recorded, so a cell asked for without a server address can be asked
    // for again once one is set.
    if ((mapServerUrl.empty() && simIp.empty()) || (x == 0 && y == 0)) {
        std::cout << "[WorldMap] RequestTile skipped: mapServerUrl='" << mapServerUrl << "' simIp='"
                  << simIp << "' (" << x << ", " << y << ")\n";
        return;
    }
    const std::string key = TileKey(x, y);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Each key passes once. It stays in the set after a failed download too, so LayoutCanvas
        // does not start the same fetch on every Update; the queue overflow below is what takes a
        // key out.
        if (!requestedTiles.insert(key).second) return;
    }
    const std::filesystem::path path = TilePath(x, y);
    if (!path.empty()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            std::string bytes;
            // Cached files are checked like downloads before they are shown, since the file may be
            // cut short or damaged.
            if (ReadTileFile(path, bytes) && TileProblem(AsBytes(bytes)).empty()) {
                std::cout << "[WorldMap] Tile cache hit: " << path.string() << "\n";
                std::lock_guard<std::mutex> lock(stateMutex);
                loadedTiles[key] = path.string();
                tilesDirty = true;
                return;
            }
            // A broken cached tile is dropped and fetched again, once.
            std::filesystem::remove(path, ec);
        }
    }
    TileJob job{TileUrl(x, y), key, path.string()};
    std::cout << "[WorldMap] Launching fetch thread for: " << job.url << "\n";
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        pendingTiles.push_back(std::move(job));
        // Waiting jobs are capped so that fast panning over many cells cannot grow the queue
        // without end.
        if (pendingTiles.size() > kMaxQueuedTiles) {
            // The oldest waiting cell is forgotten; it is asked for again once it is in view.
            requestedTiles.erase(pendingTiles.front().key);
            pendingTiles.pop_front();
        }
    }
    // Each posted task serves the newest waiting cell, so the cells last brought into view come
    // first. There are never fewer posted tasks than waiting cells.
    tileRunner.Post([this](const TaskContext& context) { FetchNewestTile(context); });
}

// Runs on a worker thread. Apart from its own job it touches pendingTiles, loadedTiles and
// tilesDirty, each under stateMutex; the document belongs to the main thread and must not be used
// here.
void WorldMapFloater::FetchNewestTile(const TaskContext& context) {
    TileJob job;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // A task can find nothing to do, because the overflow in RequestTile drops jobs but not
        // the tasks posted for them.
        if (pendingTiles.empty()) return;
        job = std::move(pendingTiles.back());
        pendingTiles.pop_back();
    }
    // Checked before the request, so tasks still waiting at shutdown end without going to the
    // network.
    if (context.Cancelled()) return;
    // A body past the tile limit is never kept, so its download stops at the limit.
    const HttpResponse response = HttpGet(job.url, {}, 0, context.Http(), kMaxTileBytes);
    std::cout << "[WorldMap] HTTP GET " << job.url << " -> status=" << response.status
              << " bytes=" << response.body.size();
    if (!response.error.empty()) std::cout << " err=" << response.error;
    std::cout << "\n";
    if (!response.ok || response.status != 200 || response.body.empty()) return;
    if (const std::string problem = TileProblem(AsBytes(response.body)); !problem.empty()) {
        std::cout << "[WorldMap] Tile " << job.key << " refused: " << problem << "\n";
        return;
    }
    // Images are loaded by file path, so without a cache folder a downloaded tile cannot be shown
    // and is dropped.
    if (job.path.empty()) {
        std::cout << "[WorldMap] No asset cache dir set -- can't persist tile " << job.key
                  << " to disk\n";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(job.path).parent_path(), ec);
    std::string error;
    // A folder that could not be created above shows up here as a failed write, with its reason in
    // the log.
    if (!WriteFileAtomic(job.path, response.body, error, 0644, AtomicWriteKind::Cache)) {
        std::cout << "[WorldMap] Could not save tile " << job.key << ": " << error << "\n";
        return;
    }
    std::cout << "[WorldMap] Saved tile to disk: " << job.path << "\n";
    std::lock_guard<std::mutex> lock(stateMutex);
    // The path is published after the file has been written, so the markup does not name a tile
    // that is still being saved. The flag makes the next Update draw it.
    loadedTiles[job.key] = job.path;
    tilesDirty = true;
}

void WorldMapFloater::UpdateTileDisplay() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Rml::Element* canvas = document->GetElementById("map-canvas");
    Rml::Element* slot = document->GetElementById("map-tile-image-slot");
    if (!canvas || !slot) return;
    float w = canvas->GetClientWidth();
    float h = canvas->GetClientHeight();
    if (w <= 1) w = 470.0f;
    if (h <= 1) h = 468.0f;
    std::map<std::string, std::string> tiles;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!tilesDirty) return;
        // The flag is cleared under the same lock that copies the tiles: a worker that adds one
        // later sets it again, and no tile is missed. Working on the copy keeps workers from
        // waiting while the markup is built.
        tilesDirty = false;
        tiles = loadedTiles;
    }
    if (tiles.empty()) return;
    const float t = static_cast<float>(tilePx);
    std::string markup;
    markup.reserve(tiles.size() * 160);
    for (const auto& [key, path] : tiles) {
        const size_t split = key.find('_');
        if (split == std::string::npos) continue;
        const int x = std::atoi(key.substr(0, split).c_str());
        const int y = std::atoi(key.substr(split + 1).c_str());
        // Columns grow to the right and rows upwards from the centre tile. With the current cell
        // at (1000, 1000), a 500 by 480 canvas, 256 pixel tiles and no pan, cell (1001, 1001)
        // lands at left 378 and top -144.
        const float left = (x - currentX) * t + (w - t) * 0.5f + panX;
        const float top = (h - t) * 0.5f - (y - currentY) * t - panY;
        // Tiles wholly outside the canvas get no element, though they stay in loadedTiles for when
        // they come back into view.
        if (left + t < 0 || left > w || top + t < 0 || top > h) continue;
        markup += "<img class=\"map-tile-img\" src=\"" + EscapeChatHtml(path) +
                  "\" style=\"left:" + std::to_string(static_cast<long long>(left)) +
                  "px;top:" + std::to_string(static_cast<long long>(top)) +
                  "px;width:" + std::to_string(tilePx) + "px;height:" + std::to_string(tilePx) +
                  "px;\"/>";
    }
    std::cout << "[WorldMap] UpdateTileDisplay injected " << tiles.size()
              << " tile(s), html bytes=" << markup.size() << "\n";
    // Replaces all earlier images at once, so tiles that have left the view vanish without
    // separate bookkeeping.
    slot->SetInnerRML(markup);
    MapRegionResult chosen;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        chosen = selected;
    }
    Rml::Element* crosshair = document->GetElementById("map-crosshair");
    // A zero coordinate stands for no chosen cell, and the crosshair stays where it is.
    if (chosen.x == 0 || chosen.y == 0 || !crosshair) return;
    const glm::vec3 f = ReadCoords();
    // The reverse of UpdateCrosshair, so the mark keeps its place on the map through pan and zoom:
    // fields 64 and 192 in cell (1001, 1000) give (442, 176) again on that same canvas.
    PlaceAt(crosshair,
            t * (f.x * (1.0f / 256.0f)) + ((chosen.x - currentX) * t + (w - t) * 0.5f + panX),
            t * ((256.0f - f.y) * (1.0f / 256.0f)) +
                ((h - t) * 0.5f - (chosen.y - currentY) * t - panY));
}

}  // namespace kt::ui
