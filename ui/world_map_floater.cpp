/*
 * Runs the world map window's controls: events become panning, zooming, crosshair placement,
 * searches, teleports and copied links. ProcessEvent handles wheel and drag events itself and
 * passes clicks, changes and two keys to HandleAction. Changes to pan, zoom or selection set
 * tilesDirty, and the next Update asks for the visible cells and redraws them. Pan is in screen
 * pixels measured from the current region's cell, with panY growing upwards. The search list and
 * the selection are guarded by stateMutex, which is not recursive, so methods let it go before
 * they call another method or a callback that may take it.
 */
#include "ui/world_map_floater.h"

#include <SDL2/SDL.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <string_view>
#include <system_error>

#include "core/markup_text.h"
#include "ui/app_url.h"

namespace kt::ui {

namespace {

// The result rows are rebuilt on each RenderResults, so the click listener sits on their lasting
// container map-search-results, and HandleAction finds the row from the event's target.
constexpr const char* kListenedClicks[] = {
    "map-search-btn", "btn-map-teleport",   "btn-center-me",     "btn-go-home",  "btn-zoom-in",
    "btn-zoom-out",   "map-search-results", "btn-map-copy-link", "btn-map-clear"};
// The canvas gets its click here and not from kListenedClicks, next to the drag events that decide
// whether that click counts.
constexpr const char* kCanvasEvents[] = {"click",   "mousedown", "mousemove",
                                         "mouseup", "mouseout",  "mousescroll"};

// Null when the document or the element is missing or the element is no form control; dynamic_cast
// passes a null pointer through, so one check by the caller covers all three.
Rml::ElementFormControl* FormControl(Rml::ElementDocument* document, const char* id) {
    return document ? dynamic_cast<Rml::ElementFormControl*>(document->GetElementById(id))
                    : nullptr;
}

// Walks from the element itself up to the root, so a click on a tile image or marker inside the
// canvas counts as a click on the canvas. A null element gives false.
bool HasSelfOrAncestorId(Rml::Element* element, std::initializer_list<std::string_view> ids) {
    for (; element; element = element->GetParentNode()) {
        for (std::string_view id : ids)
            if (element->GetId() == id) return true;
    }
    return false;
}

// The fraction is cut towards zero, so 12.9 becomes "12px" and -0.7 becomes "0px".
std::string Px(float value) { return std::to_string(static_cast<long long>(value)) + "px"; }

// SDL returns 0 on success; its error text is fetched only after a failure.
bool SystemClipboard(const std::string& text, std::string& error) {
    if (SDL_SetClipboardText(text.c_str()) == 0) return true;
    error = SDL_GetError();
    return false;
}

}  // namespace

// " +12.5m" gives 12.5, while "abc", "1e99" and "nan" give the fallback.
float ParseCoordText(const std::string& text, float fallback) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // std::from_chars takes a leading minus but no plus, so a typed plus has to be stepped over
    // first.
    if (pos < text.size() && text[pos] == '+') ++pos;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    // from_chars accepts "inf" and "nan" as numbers, so the finite check is needed besides the
    // error code.
    if (ec != std::errc() || end == text.data() + pos || !std::isfinite(value)) return fallback;
    return value;
}

WorldMapFloater::WorldMapFloater() : Floater("world_map", "UI/world_map.rml") {}

WorldMapFloater::~WorldMapFloater() {
    // Downloads hold a pointer to this window: stop and join them before anything goes.
    tileRunner.Shutdown();
}

// The settings are read when RequestTile builds a job; jobs already queued keep the URL and path
// they were given.
void WorldMapFloater::SetMapServer(const std::string& url, const std::string& ip,
                                   const std::filesystem::path& dir) {
    mapServerUrl = url;
    simIp = ip;
    cacheDir = dir;
    // The map server is no capability; its address may be logged whole.
    std::cout << "[WorldMap] SetMapServer: mapServerUrl='" << mapServerUrl << "' simIp='" << simIp
              << "' cacheDir='" << cacheDir.string() << "'\n";
}

// Does nothing without a document or element, so state can be set before the window is loaded. The
// text is taken as markup: callers must escape names and other outside text first.
void WorldMapFloater::SetElementRml(const char* id, const std::string& rml) {
    if (Rml::ElementDocument* document = GetDocument())
        if (Rml::Element* element = document->GetElementById(id)) element->SetInnerRML(rml);
}

void WorldMapFloater::PlaceAt(Rml::Element* element, float left, float top) {
    element->SetProperty("left", Px(left));
    element->SetProperty("top", Px(top));
}

void WorldMapFloater::SetStatus(const std::string& text) {
    SetElementRml("map-status", EscapeChatHtml(text));
}

// Reports the canvas's client size, or the fallback while there is no canvas or it has no layout
// yet (a side of 1 or less). Both sides are replaced together, so a real width is not mixed with a
// fallback height.
void WorldMapFloater::CanvasSize(float& w, float& h, float fallbackW, float fallbackH) {
    w = fallbackW;
    h = fallbackH;
    Rml::ElementDocument* document = GetDocument();
    Rml::Element* canvas = document ? document->GetElementById("map-canvas") : nullptr;
    if (!canvas) return;
    const float cw = canvas->GetClientWidth();
    const float ch = canvas->GetClientHeight();
    if (cw > 1 && ch > 1) {
        w = cw;
        h = ch;
    }
}

// Holds the side of a tile within 48 to 384 pixels. From 256, one step in gives 358 and the next,
// 501, is cut to 384; one step out gives 182.
void WorldMapFloater::SetTileSize(int px) {
    const int clamped = std::clamp(px, 48, 384);
    // At either limit further zoom steps end here and cause no redraw.
    if (clamped == tilePx) return;
    tilePx = clamped;
    std::lock_guard<std::mutex> lock(stateMutex);
    tilesDirty = true;
}

// LayoutCanvas goes first, so a tile it finds in the cache folder is drawn by UpdateTileDisplay in
// the same call. While the window is hidden nothing is requested and tilesDirty simply stays set.
void WorldMapFloater::Update() {
    if (!GetDocument() || !IsVisible()) return;
    LayoutCanvas();
    UpdateTileDisplay();
}

// Needs a loaded document, as the pointer is used unchecked. Elements that the markup lacks are
// skipped. The closing calls write the state gathered so far into the new elements.
void WorldMapFloater::OnLoaded() {
    Rml::ElementDocument* document = GetDocument();
    for (const char* id : kListenedClicks)
        if (Rml::Element* e = document->GetElementById(id)) Listen(e, "click");
    if (Rml::Element* e = document->GetElementById("map-search-input")) Listen(e, "keydown");
    for (const char* id : {"map-coord-x", "map-coord-y"})
        if (Rml::Element* e = document->GetElementById(id)) Listen(e, "change");
    if (Rml::Element* canvas = document->GetElementById("map-canvas"))
        for (const char* type : kCanvasEvents) Listen(canvas, type);
    SetCurrentRegion(currentRegionName, currentX, currentY);
    RenderResults();
}

void WorldMapFloater::OnShow() {
    {
        // The inner scope frees the mutex before SetCurrentRegion, which locks it again; holding
        // it across that call would deadlock.
        std::lock_guard<std::mutex> lock(stateMutex);
        tilesDirty = true;
    }
    SetCurrentRegion(currentRegionName, currentX, currentY);
    RenderResults();
}

void WorldMapFloater::OnResize(int, int) {
    std::lock_guard<std::mutex> lock(stateMutex);
    tilesDirty = true;
}

// An empty name keeps the stored one, and a label such as "Region (1000, 1000)" is made up only
// when none is stored. Called with unchanged values, as OnLoaded and OnShow do, it refreshes the
// texts and leaves the pan alone.
void WorldMapFloater::SetCurrentRegion(const std::string& name, uint16_t x, uint16_t y) {
    if (!name.empty()) currentRegionName = name;
    if (currentRegionName.empty())
        currentRegionName = "Region (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    if (x != currentX || y != currentY) {
        currentX = x;
        currentY = y;
        // Pan is an offset from the current region's cell, so the old value would point elsewhere
        // once that cell changes.
        panX = panY = 0.0f;
        std::lock_guard<std::mutex> lock(stateMutex);
        tilesDirty = true;
    }
    std::cout << "[WorldMap] SetCurrentRegion: '" << currentRegionName << "' (" << x << ", " << y
              << ")\n";
    MapRegionResult entry;
    entry.name = currentRegionName;
    entry.x = x;
    entry.y = y;
    entry.handle = MapCellHandle(x, y);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // An empty list is given the current region as its first entry, so there is a selection to
        // teleport to before any search.
        if (results.empty()) {
            results.push_back(entry);
            selectedIndex = 0;
            selected = entry;
        } else if (selectedIndex == 0) {
            results[0] = entry;
            selected = entry;
        }
    }
    const std::string title = EscapeChatHtml(currentRegionName);
    SetElementRml("map-region-title", title);
    SetElementRml("map-tile-center-label", title);
    SetElementRml("map-region-coords",
                  "Grid: (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    // Has to run without the lock, since RequestTile takes stateMutex itself.
    RequestTile(x, y);
}

// Merges one reply into the list. Only the first reply after Search clears the old results; later
// ones add to them, so an answer spread over several messages builds up a single list.
void WorldMapFloater::SetSearchResults(const msg::MapBlockReplyMsg& msg) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (clearResultsOnReply) {
            results.clear();
            selectedIndex = -1;
            clearResultsOnReply = false;
        }
        for (const msg::MapBlockEntry& block : msg.blocks) {
            if (block.name.empty()) continue;
            // The cap covers the whole list over all replies, not each message, so the rows and
            // the duplicate scan below stay bounded.
            if (results.size() >= kMaxMapResults) break;
            bool listed = false;
            // Two blocks are the same region when their cells match, whatever their names; the
            // first one listed wins.
            for (const MapRegionResult& r : results)
                if (r.x == block.x && r.y == block.y) listed = true;
            if (listed) continue;
            MapRegionResult r;
            r.name = block.name;
            r.x = block.x;
            r.y = block.y;
            r.handle = MapCellHandle(block.x, block.y);
            r.agents = block.agents;
            r.access = block.access;
            r.mapImageId = block.mapImageId;
            results.push_back(std::move(r));
        }
        // The first region is selected when nothing is, which after a search is the case because
        // the clearing above set the index to -1.
        if (selectedIndex < 0 && !results.empty()) {
            selectedIndex = 0;
            selected = results[0];
        }
        // Counts the merged list, so the status shows the running total and not the size of this
        // reply.
        count = results.size();
    }
    RenderResults();
    SetStatus(count == 0 ? "No regions found." : "Found " + std::to_string(count) + " region(s).");
}

// Builds the rows under the lock but hands them to the document after it. The selection is then
// applied again through SelectResult, so a redraw of the list also centres the map on the selected
// region.
void WorldMapFloater::RenderResults() {
    if (!GetDocument()) return;
    std::string rows;
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        for (size_t i = 0; i < results.size(); ++i) {
            const MapRegionResult& r = results[i];
            rows += "<div class=\"result-item";
            if (static_cast<int>(i) == selectedIndex) rows += " selected";
            // The row's index goes into its id; HandleAction parses "mapres_3" back to 3, so the
            // two must keep the same form.
            rows += "\" id=\"mapres_" + std::to_string(i) + "\">" + EscapeChatHtml(r.name) + " (" +
                    std::to_string(r.x) + ", " + std::to_string(r.y) + ")</div>";
        }
        index = selectedIndex;
    }
    if (rows.empty()) rows = "<div style=\"color:#64748b;padding:8px;\">No regions found</div>";
    SetElementRml("map-search-results", rows);
    if (index >= 0) SelectResult(static_cast<size_t>(index));
}

// Makes a row the selection and moves it to the middle of the canvas. It works on a copy after the
// first lock, because RequestTile and the later lock take the same mutex.
void WorldMapFloater::SelectResult(size_t index) {
    MapRegionResult chosen;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Turns away an index that no longer fits the list and leaves the selection as it was.
        if (index >= results.size()) return;
        selectedIndex = static_cast<int>(index);
        selected = results[index];
        chosen = selected;
    }
    const std::string title = EscapeChatHtml(chosen.name);
    SetElementRml("map-region-title", title);
    SetElementRml("map-tile-center-label", title);
    SetElementRml("map-region-coords",
                  "Grid: (" + std::to_string(chosen.x) + ", " + std::to_string(chosen.y) + ")");
    if (tilePx >= 1 && chosen.x != 0 && chosen.y != 0) {
        // The pan cancels the cell's distance from the current region: with the current cell at
        // 1000, a chosen x of 1002 and 256 pixel tiles, panX is -512, which brings that tile to
        // the centre.
        panX = static_cast<float>((static_cast<int>(currentX) - chosen.x) * tilePx);
        panY = static_cast<float>((static_cast<int>(currentY) - chosen.y) * tilePx);
        std::lock_guard<std::mutex> lock(stateMutex);
        tilesDirty = true;
    }
    RequestTile(chosen.x, chosen.y);
}

// Turns a mouse position into a cell and a place within it. On a 500 by 480 canvas with 256 pixel
// tiles and no pan, the centre tile starts at (122, 112). A click at (442, 176) gives ox 320 and
// oy 64, so c is 1, r is 0, and the fields get 64 and 192.
void WorldMapFloater::UpdateCrosshair(int mouseX, int mouseY) {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Rml::Element* canvas = document->GetElementById("map-canvas");
    Rml::Element* crosshair = document->GetElementById("map-crosshair");
    if (!canvas || !crosshair) return;
    const float lx = static_cast<float>(mouseX) - canvas->GetAbsoluteLeft();
    const float ly = static_cast<float>(mouseY) - canvas->GetAbsoluteTop();
    PlaceAt(crosshair, lx, ly);
    float w, h;
    CanvasSize(w, h, 500.0f, 480.0f);
    const float t = static_cast<float>(tilePx);
    // Offsets from the top left corner of the current region's tile; UpdateTileDisplay places
    // tiles with the same formula, and the two must change together.
    const float ox = lx - ((w - t) * 0.5f + panX);
    const float oy = ly - ((h - t) * 0.5f - panY);
    const int c = static_cast<int>(std::floor(ox / t));
    // Screen y grows downwards and grid y upwards, hence the flip. floor, unlike a cast, also
    // rounds negative values down, so cells left of and below the current one come out right.
    const int r = static_cast<int>(std::floor(1.0f - oy / t));
    const int localX = std::clamp(static_cast<int>((ox - c * t) / t * 256.0f), 0, 255);
    const int localY = std::clamp(static_cast<int>((1.0f - (oy + r * t) / t) * 256.0f), 0, 255);
    if (auto* fx = FormControl(document, "map-coord-x")) fx->SetValue(std::to_string(localX));
    if (auto* fy = FormControl(document, "map-coord-y")) fy->SetValue(std::to_string(localY));
    std::lock_guard<std::mutex> lock(stateMutex);
    // The selection moves to the clicked cell, and the handle is rebuilt with it because the
    // teleport button sends the handle.
    selected.x = static_cast<uint16_t>(currentX + c);
    selected.y = static_cast<uint16_t>(currentY + r);
    selected.handle = MapCellHandle(selected.x, selected.y);
}

// The position is stored even while the window is hidden or not loaded; only the drawing is
// skipped.
void WorldMapFloater::UpdateAvatarMarker(float x, float y, float z) {
    avatarX = x;
    avatarY = y;
    avatarZ = z;
    Rml::ElementDocument* document = GetDocument();
    if (!document || !IsVisible() || !document->GetElementById("map-canvas")) return;
    Rml::Element* marker = document->GetElementById("map-avatar-marker");
    if (!marker) return;
    float w, h;
    CanvasSize(w, h, 500.0f, 480.0f);
    const float t = static_cast<float>(tilePx);
    // Regions are 256 units wide and y is flipped: (128, 64) on a 500 by 480 canvas with 256 pixel
    // tiles and no pan lands at (250, 304).
    PlaceAt(marker, (w - t) * 0.5f + panX + x * (1.0f / 256.0f) * t,
            (h - t) * 0.5f - panY + (256.0f - y) * (1.0f / 256.0f) * t);
}

float WorldMapFloater::ReadCoordField(const char* id, float fallback) const {
    Rml::ElementFormControl* field = FormControl(GetDocument(), id);
    if (!field) return fallback;
    const std::string value = field->GetValue();
    if (value.empty()) return fallback;
    return ParseCoordText(value, fallback);
}

// Missing, empty or unreadable fields fall back to the middle of the region at height 25, so a
// target can be built from an untouched form.
glm::vec3 WorldMapFloater::ReadCoords() const {
    return {ReadCoordField("map-coord-x", 128.0f), ReadCoordField("map-coord-y", 128.0f),
            ReadCoordField("map-coord-z", 25.0f)};
}

void WorldMapFloater::Search() {
    Rml::ElementFormControl* input = FormControl(GetDocument(), "map-search-input");
    if (!input || !onSearchRegion) return;
    const std::string value = input->GetValue();
    SetStatus("Searching grid...");
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Set before the callback, so a reply delivered from inside it already clears the old
        // list, and unlocked again because SetSearchResults takes the same mutex.
        clearResultsOnReply = true;
    }
    onSearchRegion(value);
}

void WorldMapFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    const std::string& type = event.GetType();
    if (type == "mousescroll") {
        // wheel_delta is read when wheel_delta_y is absent or zero. A negative delta enlarges the
        // tiles.
        float delta = event.GetParameter<float>("wheel_delta_y", 0.0f);
        if (delta == 0.0f) delta = event.GetParameter<float>("wheel_delta", 0.0f);
        if (delta < 0) SetTileSize(static_cast<int>(tilePx * 1.4f));
        if (delta > 0) SetTileSize(static_cast<int>(tilePx / 1.4f));
        event.StopPropagation();
        return;
    }
    if (type == "mousedown" || type == "mousemove" || type == "mouseup" || type == "mouseout") {
        const int mx = event.GetParameter<int>("mouse_x", 0);
        const int my = event.GetParameter<int>("mouse_y", 0);
        if (type == "mousedown") {
            Rml::ElementDocument* document = GetDocument();
            Rml::Element* canvas = document ? document->GetElementById("map-canvas") : nullptr;
            if (canvas) {
                const float cw = canvas->GetClientWidth(), ch = canvas->GetClientHeight();
                const float left = canvas->GetAbsoluteLeft(), top = canvas->GetAbsoluteTop();
                // A press outside the canvas's client area starts no drag. The right and bottom
                // edges count as outside.
                if (cw > 1 && ch > 1 &&
                    !(left <= mx && mx < left + cw && top <= my && my < top + ch))
                    return;
            }
            dragging = true;
            dragMoved = false;
            ignoreNextCanvasClick = false;
            dragStartX = mx;
            dragStartY = my;
            // The drag works from the pan at the press and the total distance, so rounding does
            // not add up over many moves.
            panStartX = panX;
            panStartY = panY;
        } else if (type == "mousemove" && dragging) {
            const int dx = mx - dragStartX;
            const int dy = my - dragStartY;
            // Up to 3 pixels of movement on both axes still count as a click; at 4 the press
            // becomes a drag and stays one until the button is released.
            if (std::abs(dx) > 3 || std::abs(dy) > 3) {
                dragMoved = true;
                panX = panStartX + static_cast<float>(dx);
                panY = panStartY - static_cast<float>(dy);
                std::lock_guard<std::mutex> lock(stateMutex);
                tilesDirty = true;
            }
        } else if (type == "mouseup") {
            if (dragging && !dragMoved) UpdateCrosshair(mx, my);
            // Must be worked out before the next line resets both flags; HandleAction uses it to
            // drop the click that follows a drag.
            ignoreNextCanvasClick = dragging && dragMoved;
            dragging = dragMoved = false;
        }
        return;
    }
    if (type != "click" && type != "change" && type != "keydown") return;
    Rml::Element* target = event.GetTargetElement();
    if (!target) return;
    if (type == "keydown") {
        const int key = event.GetParameter<int>("key_identifier", 0);
        // OnLoaded listens for keydown on the search field; any key but these two ends here, so
        // ordinary typing starts no search.
        if (key != 72 && key != 61) return;
    }
    HandleAction(event, target);
}

void WorldMapFloater::HandleAction(Rml::Event& event, Rml::Element* target) {
    const std::string& id = target->GetId();
    Rml::ElementDocument* document = GetDocument();
    if (id == "map-search-btn" || id == "map-search-input") {
        Search();
    } else if (id == "btn-center-me") {
        panX = panY = 0.0f;
        std::lock_guard<std::mutex> lock(stateMutex);
        tilesDirty = true;
    } else if (id == "btn-zoom-in") {
        SetTileSize(static_cast<int>(tilePx * 1.4f));
    } else if (id == "btn-zoom-out") {
        SetTileSize(static_cast<int>(tilePx / 1.4f));
    } else if (id == "btn-map-clear") {
        if (auto* input = FormControl(document, "map-search-input")) input->SetValue("");
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            results.clear();
        }
        RenderResults();
        SetStatus("Ready");
    } else if (id == "btn-map-teleport") {
        const glm::vec3 position = ReadCoords();
        MapRegionResult chosen;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            chosen = selected;
        }
        // A zero handle means no cell has been chosen, and the current region is used instead.
        const uint64_t handle =
            chosen.handle != 0 ? chosen.handle : MapCellHandle(currentX, currentY);
        if (onTeleport) {
            SetStatus("Initiating teleport to " +
                      (chosen.name.empty() ? currentRegionName : chosen.name) + "...");
            onTeleport(handle, position);
        }
    } else if (id == "btn-map-copy-link") {
        const glm::vec3 p = ReadCoords();
        std::string region;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            region = selected.name;
        }
        if (region.empty()) region = currentRegionName;
        const std::string link = MakeTeleportLink(region, p.x, p.y, p.z);
        std::string error;
        // setClipboard, when given, replaces the SDL clipboard altogether.
        const bool copied = setClipboard ? setClipboard(link, error) : SystemClipboard(link, error);
        if (!copied)
            std::cerr << "[WorldMap] Failed to copy teleport link to clipboard: " << error << "\n";
        SetStatus("Copied: " + link);
    } else if (HasSelfOrAncestorId(target,
                                   {"map-canvas", "map-tiles-layer", "map-view-container"})) {
        // Swallows a single click, so the next real one places the crosshair again.
        if (event.GetType() == "click" && ignoreNextCanvasClick) {
            ignoreNextCanvasClick = false;
        } else {
            UpdateCrosshair(event.GetParameter<int>("mouse_x", 0),
                            event.GetParameter<int>("mouse_y", 0));
        }
    } else {
        // Climbs from the clicked element to its row and stops at the list container.
        for (Rml::Element* e = target; e && e->GetId() != "map-search-results";
             e = e->GetParentNode()) {
            const std::string& eid = e->GetId();
            if (eid.rfind("mapres_", 0) != 0) continue;
            size_t index = 0;
            const auto [end, ec] = std::from_chars(eid.data() + 7, eid.data() + eid.size(), index);
            // Everything after the 7 characters of the prefix must be digits: "mapres_12" gives
            // 12, "mapres_1a" is ignored.
            if (ec != std::errc() || end != eid.data() + eid.size()) return;
            SelectResult(index);
            // Redraws the list to move the highlight. This replaces the rows, so neither e nor eid
            // may be used afterwards.
            RenderResults();
            event.StopPropagation();
            return;
        }
        // An event that matched nothing leaves without StopPropagation and travels on to other
        // listeners.
        return;
    }
    event.StopPropagation();
}

}  // namespace kt::ui
