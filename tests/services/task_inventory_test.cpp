/*
 * Checks how ParseTaskInventory turns the text listing of an object's contents into InventoryItem
 * values, along with the two type-name lookups. Input comes from FullListing, from OneItem, which
 * wraps a few body lines in a minimal item, or from literal text in a case table. The tables pair
 * a text with the fields expected from it, so rules on cutting, number reading and block skipping
 * stand as rows. The last test parses one listing on several threads at once and compares the
 * results.
 */
#include "services/task_inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kt::inv {
namespace {

const char* kItemA = "11111111-2222-3333-4444-555555555555";
const char* kItemB = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const char* kObject = "0f0f0f0f-0000-0000-0000-000000000001";
const char* kAsset = "01234567-89ab-cdef-0123-456789abcdef";

// A listing in the shape the simulator sends: tab-indented, a folder block first, then items with
// permissions and sale blocks.
std::string FullListing() {
    // The leading std::string is needed because a literal plus a const char* does not compile. The
    // masks come with and without 0x, group_id is malformed, and desc has blanks around it and
    // text after its bar.
    return std::string("\tinv_object\t0\n\t{\n\t\tobj_id\t") + kObject +
           "\n\t\tparent_id\t00000000-0000-0000-0000-000000000000\n\t\ttype\tcategory\n"
           "\t\tname\tContents|\n\t}\n"
           "\tinv_item\t0\n\t{\n\t\titem_id\t" +
           kItemA + "\n\t\tparent_id\t" + kObject +
           "\n\tpermissions 0\n\t{\n\t\tbase_mask\t7fffffff\n\t\towner_mask\t0x0008e000\n"
           "\t\tgroup_mask\t00000000\n\t\teveryone_mask\t00004000\n\t\tnext_owner_mask\t82000\n"
           "\t\tcreator_id\t" +
           kItemB + "\n\t\towner_id\t" + kObject + "\n\t\tlast_owner_id\t" + kItemB +
           "\n\t\tgroup_id\tnot-an-id\n\t}\n"
           "\t\tasset_id\t" +
           kAsset +
           "\n\t\ttype\tlsltext\n\t\tinv_type\tscript\n"
           "\t\tflags\t00000000\n\tsale_info\t0\n\t{\n\t\tsale_type\tnot\n\t\tsale_price\t10\n\t}\n"
           "\t\tname\tNew Script|\n\t\tdesc\t  a  description \t|trailing\n"
           "\t\tcreation_date\t1700000000\n\t}\n";
}

TEST(TaskInventoryTest, ReadsAFullItem) {
    std::vector<InventoryItem> items = ParseTaskInventory(FullListing());
    ASSERT_EQ(items.size(), 1u);
    const InventoryItem& it = items[0];
    EXPECT_EQ(it.itemId.ToString(), kItemA);
    EXPECT_EQ(it.parentId.ToString(), kObject);
    EXPECT_EQ(it.assetId.ToString(), kAsset);
    EXPECT_EQ(it.creatorId.ToString(), kItemB);
    EXPECT_EQ(it.ownerId.ToString(), kObject);
    EXPECT_TRUE(it.groupId.IsNull());
    EXPECT_EQ(it.name, "New Script");
    EXPECT_EQ(it.description, "a  description");
    // Both are 10 by separate routes: the asset table maps lsltext to 10, the inventory table maps
    // script to 10. As an asset type script would be 4, so the two lookups cannot be swapped.
    EXPECT_EQ(it.assetType, 10);
    EXPECT_EQ(it.inventoryType, 10);
    EXPECT_EQ(it.flags, 0u);
    EXPECT_EQ(it.creationDate, 1700000000u);
    EXPECT_EQ(it.baseMask, 0x7fffffffu);
    EXPECT_EQ(it.ownerMask, 0x0008e000u);
    EXPECT_EQ(it.groupMask, 0u);
    EXPECT_EQ(it.everyoneMask, 0x4000u);
    EXPECT_EQ(it.nextOwnerMask, 0x82000u);
}

// One item built from the given body lines (between the item's "{" and "}").
InventoryItem OneItem(const std::string& body) {
    // An item_id is written because an item without one is dropped. body must end with a newline,
    // or the closing brace would join its last line.
    std::string text = std::string("inv_item 0\n{\nitem_id ") + kItemA + "\n" + body + "}\n";
    std::vector<InventoryItem> items = ParseTaskInventory(text);
    // EXPECT, because ASSERT works only in functions returning void. After a failure the test goes
    // on, so the return below must not index an empty vector.
    EXPECT_EQ(items.size(), 1u) << body;
    return items.empty() ? InventoryItem{} : items[0];
}

TEST(TaskInventoryTest, CutsNamesAndDescriptions) {
    struct Case {
        std::string line;
        std::string name;
    };
    // The value is cut at the first bar, then trimmed at both ends: the second row leaves "Two
    // words" and drops rest and more. Without a bar it runs to the end of the line.
    const Case cases[] = {
        {"name\tBox|", "Box"},
        {"name  \t Two words \t |rest|more", "Two words"},
        {"name \t |", ""},
        {"name", ""},
        {"name   ", ""},
        {"name  whole line  ", "whole line"},
        {"  name\tindented|", "indented"},
        {"name |leading bar", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OneItem(c.line + "\n").name, c.name) << c.line;
        std::string desc = c.line;
        // Each row is used again for desc by replacing the key, the first "name" in the line. A
        // row without that word would make replace throw out_of_range.
        desc.replace(desc.find("name"), 4, "desc");
        EXPECT_EQ(OneItem(desc + "\n").description, c.name) << desc;
    }
}

TEST(TaskInventoryTest, ReadsNumbersAndTypeNames) {
    struct Case {
        std::string line;
        uint32_t flags;
        uint32_t date;
        int8_t assetType;
        int8_t inventoryType;
    };
    // Fields a row does not set keep their defaults: 0 for flags and date, -1 for both types.
    // Flags are read as hex and dates as decimal, up to the first character that does not fit:
    // 12zz gives 0x12, 12ab gives 12, and 0x10 as a date gives 0. Values past 32 bits, such as
    // 4294967296, stop at 0xFFFFFFFF instead of wrapping to 0. Names are case-sensitive, so Mesh
    // gives -1.
    const Case cases[] = {
        {"flags 8000", 0x8000, 0, -1, -1},
        {"flags 0x1F", 0x1F, 0, -1, -1},
        {"flags 12zz", 0x12, 0, -1, -1},
        {"flags", 0, 0, -1, -1},
        {"flags xyz", 0, 0, -1, -1},
        {"flags 100000000", 0xFFFFFFFF, 0, -1, -1},
        {"creation_date 42", 0, 42, -1, -1},
        {"creation_date 4294967295", 0, 4294967295u, -1, -1},
        {"creation_date 4294967296", 0, 0xFFFFFFFF, -1, -1},
        {"creation_date 12ab", 0, 12, -1, -1},
        {"creation_date 0x10", 0, 0, -1, -1},
        {"type mesh", 0, 0, 49, -1},
        {"inv_type mesh", 0, 0, -1, 22},
        {"type Mesh", 0, 0, -1, -1},
        {"type", 0, 0, -1, -1},
        {"type settings\ninv_type settings", 0, 0, 56, 25},
        {"type snd_wav\ninv_type snapshot", 0, 0, 17, 15},
        {"type animatn\ninv_type animation", 0, 0, 20, 19},
        {"type link_f\ninv_type root", 0, 0, 25, 9},
        {"type lsltext\ninv_type lsltext", 0, 0, 10, -1},
    };
    for (const auto& c : cases) {
        InventoryItem it = OneItem(c.line + "\n");
        EXPECT_EQ(it.flags, c.flags) << c.line;
        EXPECT_EQ(it.creationDate, c.date) << c.line;
        EXPECT_EQ(it.assetType, c.assetType) << c.line;
        EXPECT_EQ(it.inventoryType, c.inventoryType) << c.line;
    }
}

TEST(TaskInventoryTest, TypeNameTablesAreComplete) {
    // Each table also tries a name that only the other one knows: animation here and animatn below
    // both give -1.
    const std::pair<const char*, int> assets[] = {
        {"texture", 0},  {"sound", 1},     {"callcard", 2},  {"landmark", 3},  {"script", 4},
        {"clothing", 5}, {"object", 6},    {"notecard", 7},  {"category", 8},  {"lsltext", 10},
        {"lslbyte", 11}, {"txtr_tga", 12}, {"bodypart", 13}, {"snd_wav", 17},  {"img_tga", 18},
        {"jpeg", 19},    {"animatn", 20},  {"gesture", 21},  {"simstate", 22}, {"link", 24},
        {"link_f", 25},  {"mesh", 49},     {"settings", 56}, {"", -1},         {"animation", -1},
    };
    for (const auto& [name, code] : assets) EXPECT_EQ(AssetTypeFromName(name), code) << name;
    const std::pair<const char*, int> inventories[] = {
        {"texture", 0},   {"sound", 1},     {"callcard", 2},   {"landmark", 3}, {"object", 6},
        {"notecard", 7},  {"category", 8},  {"root", 9},       {"script", 10},  {"snapshot", 15},
        {"attach", 17},   {"wearable", 18}, {"animation", 19}, {"gesture", 20}, {"mesh", 22},
        {"settings", 25}, {"", -1},         {"animatn", -1},   {"Texture", -1},
    };
    for (const auto& [name, code] : inventories)
        EXPECT_EQ(InventoryTypeFromName(name), code) << name;
}

TEST(TaskInventoryTest, ShadowIdIsXoredWithTheKeyAndALaterAssetIdWins) {
    Uuid key = Uuid::FromString(kShadowIdKey);
    // A null key would leave an id unchanged under XOR, and the checks below could not tell
    // whether the parser had applied it.
    ASSERT_FALSE(key.IsNull());
    Uuid asset = Uuid::FromString(kAsset);
    // XOR undoes itself: shadow is asset XOR key, so the parser's XOR with the same key must give
    // asset back.
    Uuid shadow = asset;
    for (int i = 0; i < 16; ++i) shadow.bytes[i] ^= key.bytes[i];

    InventoryItem fromShadow = OneItem("shadow_id " + shadow.ToString() + "\n");
    EXPECT_EQ(fromShadow.assetId, asset);

    InventoryItem replaced =
        OneItem("shadow_id " + shadow.ToString() + "\nasset_id " + kItemB + "\n");
    EXPECT_EQ(replaced.assetId.ToString(), kItemB);

    // A malformed shadow id reads as the null id, which the key turns into the key itself.
    EXPECT_EQ(OneItem("shadow_id nonsense\n").assetId, key);
}

TEST(TaskInventoryTest, KeepsOnlyItemsWithIdsAndSkipsBlocks) {
    struct Case {
        std::string what;
        std::string text;
        std::vector<std::string> ids;  // item ids in the result, in order
        std::vector<std::string> names;
    };
    std::string a = kItemA, b = kItemB;
    // The malformed id is kItemA with a digit added, so it reads as null. In the nested sale row
    // braces are counted: the first closing brace ends extra, the second ends sale_info, and only
    // then does a name belong to the item. The line after inv_item is passed over whatever it
    // holds, so there b is lost and a is used. inv_itemx shows that the keyword must match in
    // full. Text that ends inside an item still yields that item.
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"no items", "inv_object 0\n{\n\tname\tx|\n}\n", {}, {}},
        {"null id dropped",
         "inv_item 0\n{\nitem_id 00000000-0000-0000-0000-000000000000\nname gone|\n}\n",
         {},
         {}},
        {"malformed id dropped", "inv_item 0\n{\nitem_id " + a + "0\nname gone|\n}\n", {}, {}},
        {"missing id dropped, next kept",
         "inv_item 0\n{\nname gone|\n}\ninv_item 0\n{\nitem_id " + b + "\nname kept|\n}\n",
         {b},
         {"kept"}},
        {"no closing brace", "inv_item 0\n{\nitem_id " + a + "\nname open|", {a}, {"open"}},
        {"nested sale block skipped",
         "inv_item 0\n{\nitem_id " + a +
             "\nsale_info 0\n{\nsale_type x\nextra 0\n{\nname inner|\n}\n"
             "}\nname outer|\n}\n",
         {a},
         {"outer"}},
        {"sale block to the end",
         "inv_item 0\n{\nitem_id " + a + "\nsale_info 0\n{\nname inner|\n",
         {a},
         {""}},
        {"permissions without brace end",
         "inv_item 0\n{\nitem_id " + a + "\npermissions 0\n{\nbase_mask 1\n",
         {a},
         {""}},
        {"brace line after inv_item is not read",
         "inv_item 0\nitem_id " + b + "\nitem_id " + a + "\n}\n",
         {a},
         {""}},
        {"blocks outside items add nothing",
         "inv_object 0\n{\nitem_id " + b + "\n}\nother\n{\ninv_itemx\nitem_id " + b + "\n}\n",
         {},
         {}},
        {"two items",
         "inv_item 0\n{\nitem_id " + a + "\nname one|\n}\n\n   \ninv_item 0\n{\nitem_id " + b +
             "\nname two|\n}\n",
         {a, b},
         {"one", "two"}},
        {"unknown keys ignored",
         "inv_item 0\n{\nitem_id " + a + "\n{\nfoo bar\nname x|\n}\n",
         {a},
         {"x"}},
    };
    for (const auto& c : cases) {
        std::vector<InventoryItem> items = ParseTaskInventory(c.text);
        // Must stop on a mismatch, because the loop indexes ids and names with positions from
        // items.
        ASSERT_EQ(items.size(), c.ids.size()) << c.what;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].itemId.ToString(), c.ids[i]) << c.what;
            EXPECT_EQ(items[i].name, c.names[i]) << c.what;
        }
    }
}

TEST(TaskInventoryTest, PermissionsBlockKeepsDefaultsForMissingMasks) {
    // Unlike in a sale block, an inner opening brace is not counted here: the single closing brace
    // ends permissions, so the name line after it belongs to the item again.
    InventoryItem it =
        OneItem("permissions 0\n{\n{\nowner_mask 0\nunknown_mask 5\n}\nname after|\n");
    EXPECT_EQ(it.ownerMask, 0u);
    // The block has no base_mask or next_owner_mask line, so both keep 0x7FFFFFFF, while
    // everyoneMask starts at 0.
    EXPECT_EQ(it.baseMask, 0x7FFFFFFFu);
    EXPECT_EQ(it.nextOwnerMask, 0x7FFFFFFFu);
    EXPECT_EQ(it.everyoneMask, 0u);
    EXPECT_EQ(it.name, "after");
}

}  // namespace
}  // namespace kt::inv

namespace kt::inv {
namespace {

TEST(TaskInventoryConcurrencyTest, FirstCallsFromManyThreadsAgree) {
    // In a fresh process the type tables and the shadow key are made by whichever call comes
    // first; several threads arrive together here.
    const std::string listing = FullListing() + "inv_item 0\n{\nitem_id " + kItemB +
                                "\nshadow_id " + kAsset + "\ntype mesh\ninv_type mesh\n}\n";
    // Sized before any thread starts, because each thread holds a reference to its own slot, which
    // growth would invalidate. With one writer per slot no lock is needed.
    std::vector<std::vector<InventoryItem>> results(6);
    std::vector<std::thread> threads;
    for (auto& out : results)
        threads.emplace_back([&out, &listing] { out = ParseTaskInventory(listing); });
    for (auto& t : threads) t.join();
    for (const auto& items : results) {
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].assetType, 10);
        EXPECT_EQ(items[1].assetType, 49);
        EXPECT_EQ(items[1].inventoryType, 22);
        EXPECT_EQ(items[1].assetId, results[0][1].assetId);
        // The second item's shadow_id is kAsset itself, so getting kAsset back would mean that a
        // thread parsed without the key applied.
        EXPECT_NE(items[1].assetId.ToString(), kAsset);
    }
}

}  // namespace
}  // namespace kt::inv
