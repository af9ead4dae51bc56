/*
 * Pins down the values that freshly made inventory items and folders start with, and that copying
 * a folder copies its contents.
 */
#include "msg/inventory_records.h"

#include <gtest/gtest.h>

namespace kt::inv {
namespace {

// The types start at -1 because 0 would read as a set value. The three full masks have the lower
// 31 bits set, while everyone and group start with no bits at all.
TEST(InventoryRecordsTest, NewItemHasNoTypesAndFullBaseOwnerNextOwnerMasks) {
    InventoryItem item;
    EXPECT_TRUE(item.itemId.IsNull());
    EXPECT_TRUE(item.parentId.IsNull());
    EXPECT_TRUE(item.assetId.IsNull());
    EXPECT_TRUE(item.creatorId.IsNull());
    EXPECT_TRUE(item.ownerId.IsNull());
    EXPECT_TRUE(item.groupId.IsNull());
    EXPECT_EQ(item.name, "");
    EXPECT_EQ(item.description, "");
    EXPECT_EQ(item.assetType, -1);
    EXPECT_EQ(item.inventoryType, -1);
    EXPECT_EQ(item.flags, 0u);
    EXPECT_EQ(item.creationDate, 0u);
    EXPECT_EQ(item.baseMask, 0x7FFFFFFFu);
    EXPECT_EQ(item.ownerMask, 0x7FFFFFFFu);
    EXPECT_EQ(item.nextOwnerMask, 0x7FFFFFFFu);
    EXPECT_EQ(item.everyoneMask, 0u);
    EXPECT_EQ(item.groupMask, 0u);
}

// An empty folder and one not yet fetched look alike by their lists, so the fetched mark has to
// start false to tell them apart.
TEST(InventoryRecordsTest, NewFolderIsEmptyUnfetchedAndClosed) {
    InventoryFolder folder;
    EXPECT_TRUE(folder.folderId.IsNull());
    EXPECT_TRUE(folder.parentId.IsNull());
    EXPECT_EQ(folder.name, "");
    EXPECT_EQ(folder.typeDefault, -1);
    EXPECT_EQ(folder.version, 0);
    EXPECT_FALSE(folder.fetched);
    EXPECT_FALSE(folder.open);
    EXPECT_TRUE(folder.children.empty());
    EXPECT_TRUE(folder.items.empty());
}

TEST(InventoryRecordsTest, FoldersCopyTheirItemsByValue) {
    InventoryFolder folder;
    folder.items.emplace_back();
    folder.items[0].name = "Box";
    folder.children.push_back(Uuid::FromString("00010203-0405-0607-0809-0a0b0c0d0e0f"));
    InventoryFolder copy = folder;
    // Changed only after the copy was made: the copy must keep "Box", which it would not if both
    // folders shared their items.
    folder.items[0].name = "Changed";
    EXPECT_EQ(copy.items.at(0).name, "Box");
    EXPECT_EQ(copy.children.at(0).ToString(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
}

}  // namespace
}  // namespace kt::inv
