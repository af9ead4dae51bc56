/*
 * Turns the text listing of an object's contents into InventoryItem records in a single forward
 * pass. The item loop, the permissions reader and the block skipper share one TaskInventoryLines
 * cursor by reference, so each must consume its block through the closing brace, or the next one
 * starts in the wrong place. Keys and words are views into the caller's text, which must stay
 * alive during the parse; names and descriptions are copied into strings. Unknown keys are passed
 * over and bad values fall back to defaults, so malformed text does not stop the pass.
 */
#include "services/task_inventory.h"

#include <string>
#include <unordered_map>

#include "core/number_text.h"

namespace kt::inv {

namespace {

// The `index`-th word of a line (0 is the key), or empty. Words are separated by white space,
// whatever the process locale says; a line holds no '\n'.
std::string_view Word(std::string_view line, int index, size_t* end = nullptr) {
    // Each round skips white space and then takes one word. For "  type texture" and index 1, the
    // second round starts at 7 and ends at 14, which yields "texture" and 14 in `end`.
    size_t pos = 0;
    for (int i = 0;; ++i) {
        while (pos < line.size() && IsAsciiSpace(line[pos])) ++pos;
        size_t start = pos;
        while (pos < line.size() && !IsAsciiSpace(line[pos])) ++pos;
        // White space has just been skipped, so an empty word means the line has run out. This is
        // what ends the loop when the index is too high, and `end` keeps the caller's value.
        if (start == pos) return {};
        if (i == index) {
            if (end) *end = pos;
            return line.substr(start, pos - start);
        }
    }
}

std::string_view Key(std::string_view line, size_t* end = nullptr) { return Word(line, 0, end); }

// The value of "name" and "desc": the rest of the line after the key, up to the first '|', without
// the spaces and tabs around it.
std::string CutText(std::string_view line, size_t keyEnd) {
    std::string_view rest = line.substr(keyEnd);
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    rest = rest.substr(start);
    // Without a '|', find gives npos and substr keeps the whole rest. With "name  Red box |" the
    // key ends at 4 and the result is "Red box".
    rest = rest.substr(0, rest.find('|'));
    size_t last = rest.find_last_not_of(" \t");
    return std::string(last == std::string_view::npos ? std::string_view()
                                                      : rest.substr(0, last + 1));
}

// An unsigned number from the start of the word; 0 without digits, 0xFFFFFFFF when it does not
// fit in 32 bits.
uint32_t ReadNumber(std::string_view word, unsigned base) {
    // The prefix is dropped in base 16 alone. In base 10, "0x1F" reads as 0, because the 'x' ends
    // the number after its first digit.
    if (base == 16 && word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
    }
    uint64_t value = 0;
    for (char c : word) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        // This matters for bases below 10: in base 8 the digit 9 gets this far and must end the
        // number.
        if (digit >= base) break;
        value = value * base + digit;
        // Tested after each digit, so the value going into the next step fits in 32 bits and the
        // 64-bit product cannot wrap. In base 16, "100000000" reaches 0x100000000 at its ninth
        // digit and returns 0xFFFFFFFF.
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

Uuid ReadId(std::string_view line) { return Uuid::FromString(Word(line, 1)); }

const Uuid& ShadowKey() {
    // Parsed on the first call and kept, because decoding one shadow id asks for it in every round
    // of its byte loop.
    static const Uuid key = Uuid::FromString(kShadowIdKey);
    return key;
}

using NameTable = std::unordered_map<std::string_view, int8_t>;

// The tables' keys are views of string literals, which live as long as the program, so nothing is
// copied. No table holds a negative code, which leaves -1 free to mean "not found".
int8_t Lookup(const NameTable& table, std::string_view name) {
    auto it = table.find(name);
    return it == table.end() ? int8_t{-1} : it->second;
}

// A block's opening line ("{") follows its key line and is taken as read.
void SkipOpeningLine(TaskInventoryLines& lines) {
    std::string_view ignored;
    lines.Next(ignored);
}

}  // namespace

bool TaskInventoryLines::Next(std::string_view& line) {
    // The position can be one past the size after a last line without '\n': for "a\nb" it goes 0,
    // 2, 4 while the size is 3. Text that ends in '\n' gives no extra empty line.
    if (position >= text.size()) return false;
    size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(position, end - position);
    position = end + 1;
    return true;
}

int8_t AssetTypeFromName(std::string_view name) {
    // Built once, on first use; static initialisation is safe against concurrent first calls.
    static const NameTable table = {
        {"texture", 0},  {"sound", 1},     {"callcard", 2},  {"landmark", 3},  {"script", 4},
        {"clothing", 5}, {"object", 6},    {"notecard", 7},  {"category", 8},  {"lsltext", 10},
        {"lslbyte", 11}, {"txtr_tga", 12}, {"bodypart", 13}, {"snd_wav", 17},  {"img_tga", 18},
        {"jpeg", 19},    {"animatn", 20},  {"gesture", 21},  {"simstate", 22}, {"link", 24},
        {"link_f", 25},  {"mesh", 49},     {"settings", 56},
    };
    return Lookup(table, name);
}

int8_t InventoryTypeFromName(std::string_view name) {
    // These codes are numbered apart from the asset types: "script" is 10 here and 4 there, "mesh"
    // 22 against 49. The two results must not be mixed.
    static const NameTable table = {
        {"texture", 0},    {"sound", 1},     {"callcard", 2}, {"landmark", 3},
        {"object", 6},     {"notecard", 7},  {"category", 8}, {"root", 9},
        {"script", 10},    {"snapshot", 15}, {"attach", 17},  {"wearable", 18},
        {"animation", 19}, {"gesture", 20},  {"mesh", 22},    {"settings", 25},
    };
    return Lookup(table, name);
}

void ParsePermissionsBlock(TaskInventoryLines& lines, InventoryItem& item) {
    std::string_view line;
    while (lines.Next(line)) {
        std::string_view key = Key(line);
        // The end of the text also ends the block, and the fields read up to then stay in the
        // item.
        if (key == "}") return;
        std::string_view word = Word(line, 1);
        if (key == "base_mask") {
            item.baseMask = ReadNumber(word, 16);
        } else if (key == "owner_mask") {
            item.ownerMask = ReadNumber(word, 16);
        } else if (key == "group_mask") {
            item.groupMask = ReadNumber(word, 16);
        } else if (key == "everyone_mask") {
            item.everyoneMask = ReadNumber(word, 16);
        } else if (key == "next_owner_mask") {
            item.nextOwnerMask = ReadNumber(word, 16);
        } else if (key == "creator_id") {
            item.creatorId = Uuid::FromString(word);
        } else if (key == "owner_id") {
            item.ownerId = Uuid::FromString(word);
        } else if (key == "group_id") {
            item.groupId = Uuid::FromString(word);
        }
    }
}

void SkipInventoryBlock(TaskInventoryLines& lines) {
    // The caller has already read the opening brace, hence 1 and not 0. A nested block takes the
    // depth to 2 and back to 1, and the outer "}" brings it to 0.
    int depth = 1;
    std::string_view line;
    // The depth is tested before Next, so the line after the closing brace is left for the caller.
    while (depth > 0 && lines.Next(line)) {
        std::string_view key = Key(line);
        if (key == "{") {
            ++depth;
        } else if (key == "}") {
            --depth;
        }
    }
}

std::vector<InventoryItem> ParseTaskInventory(std::string_view text) {
    std::vector<InventoryItem> items;
    TaskInventoryLines lines{text};
    std::string_view line;
    while (lines.Next(line)) {
        // Lines outside an item block are dropped here one at a time, so headers and other blocks
        // need no handling of their own.
        if (Key(line) != "inv_item") continue;
        SkipOpeningLine(lines);
        // A fresh item for each block, so a missing key leaves the field's default and not the
        // previous item's value.
        InventoryItem item;
        while (lines.Next(line)) {
            size_t keyEnd = 0;
            std::string_view key = Key(line, &keyEnd);
            if (key == "}") break;
            if (key == "item_id") {
                item.itemId = ReadId(line);
            } else if (key == "parent_id") {
                item.parentId = ReadId(line);
            } else if (key == "asset_id") {
                item.assetId = ReadId(line);
            } else if (key == "shadow_id") {
                Uuid shadow = ReadId(line);
                // Both "asset_id" and "shadow_id" end up in assetId, so if a block gives both, the
                // later line wins.
                for (int i = 0; i < 16; ++i) shadow.bytes[i] ^= ShadowKey().bytes[i];
                item.assetId = shadow;
            } else if (key == "type") {
                item.assetType = AssetTypeFromName(Word(line, 1));
            } else if (key == "inv_type") {
                item.inventoryType = InventoryTypeFromName(Word(line, 1));
            } else if (key == "flags") {
                item.flags = ReadNumber(Word(line, 1), 16);
            } else if (key == "creation_date") {
                item.creationDate = ReadNumber(Word(line, 1), 10);
            } else if (key == "name") {
                item.name = CutText(line, keyEnd);
            } else if (key == "desc") {
                item.description = CutText(line, keyEnd);
            } else if (key == "permissions") {
                // The nested block has its own "}". Unless it is consumed here, the loop would
                // take it for the end of the item and lose the keys that follow.
                SkipOpeningLine(lines);
                ParsePermissionsBlock(lines, item);
            } else if (key == "sale_info") {
                SkipOpeningLine(lines);
                SkipInventoryBlock(lines);
            }
        }
        // An item cut short by the end of the text is still kept if its id had been read.
        if (!item.itemId.IsNull()) items.push_back(std::move(item));
    }
    return items;
}

}  // namespace kt::inv
