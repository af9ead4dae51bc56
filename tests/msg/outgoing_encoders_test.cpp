/*
 * Checks the byte layout of the encoders that build outgoing message bodies, comparing their
 * output with hand-counted sizes and offsets. One table covers the total length of many messages
 * and the agent and session ids at their front, and a second test then looks at chosen bytes
 * inside a few of them. Further tests follow the variable data block of object updates and the
 * split between names that are refused and free texts that are cut. Fixed ids shared by the tests
 * make the expected bytes predictable. Offsets are absolute positions in the body, so a field
 * inserted into a layout shifts the later numbers here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msg/object_requests.h"
#include "msg/user_requests.h"
#include "grid/byte_builder.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::IdOf;

// The agent and session ids differ, so an encoder that writes them in the wrong order fails the
// comparison with AgentBlock.
const Uuid kAgent = IdOf(0xA1);
const Uuid kSession = IdOf(0x5E);

// Two 16-byte ids, agent first, make the 32 bytes that open the bodies marked agentBlock. Later
// offsets such as 32 + 1 + 16 count from the end of this block.
std::vector<uint8_t> AgentBlock() { return ByteBuilder().Id(kAgent).Id(kSession); }

// Copies n bytes starting at from. The range must lie inside body, because the iterators are not
// checked; callers test the size first or use a body whose length is known.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& body, size_t from, size_t n) {
    return std::vector<uint8_t>(body.begin() + static_cast<long>(from),
                                body.begin() + static_cast<long>(from + n));
}

// One encoded body with its expected length. The body is computed while the table is built, so the
// loop afterwards merely compares.
struct Row {
    const char* name;
    std::vector<uint8_t> body;
    // Written as a sum where texts vary the length: 114 + 3 + 2 is the fixed part of an instant
    // message plus the letters of "Ann" and "hi".
    size_t size;
    // False for messages that do not start with the agent and session ids, such as
    // UUIDNameRequest, whose 33 bytes are a count byte and two ids.
    bool agentBlock;
};

TEST(OutgoingEncodersTest, SizesAndAgentBlocks) {
    SurfaceInfo surface;
    surface.face = -1;
    // Three ids at 5 bytes apiece give the 15 in the RequestMultipleObjects row; the ObjectSelect
    // row passes a span of the first one alone.
    const uint32_t ids[] = {1, 2, 3};
    const Uuid names[] = {IdOf(1), IdOf(2)};
    kt::inv::InventoryItem item;
    // The name's 3 letters and the description's 4 are the "+ 3 + 4" in the UpdateTaskInventory
    // and RezScript rows, so changing either text changes those sizes.
    item.name = "Box";
    item.description = "Nice";
    const std::string params[] = {kAgent.ToString()};
    // Rows whose encoder returns an EncodeResult take its body. A refused RequestXfer has an empty
    // body, so a refusal of that kind would show up here as a size mismatch.
    const Row rows[] = {
        {"AgentRequestSit", EncodeAgentRequestSit(kAgent, kSession, IdOf(3)), 60, true},
        {"RequestGodlikePowers", EncodeRequestGodlikePowers(kAgent, kSession, true), 49, true},
        {"RequestMultipleObjects", EncodeRequestMultipleObjects(kAgent, kSession, ids), 33 + 15,
         true},
        {"ObjectSelect", EncodeObjectSelection(kAgent, kSession, std::span(ids, 1)), 37, true},
        {"ObjectGrab", EncodeObjectGrab(kAgent, kSession, 7, surface), 113, true},
        {"ObjectDeGrab", EncodeObjectDeGrab(kAgent, kSession, 7, surface), 101, true},
        {"MultipleObjectUpdate",
         EncodeMultipleObjectUpdate(kAgent, kSession, 7, 7, {}, {1, 0, 0, 0}, {}), 75, true},
        {"RequestTaskInventory", EncodeRequestTaskInventory(kAgent, kSession, 7), 36, true},
        {"UUIDNameRequest", EncodeUuidNameRequest(names), 33, false},
        {"TransferRequest", EncodeTransferRequest(IdOf(9), 100.0f, {}), 130, false},
        {"RequestXfer", EncodeRequestXfer(5, "a").body, 32, false},
        {"ConfirmXferPacket", EncodeConfirmXferPacket(5, 1), 12, false},
        {"ChatFromViewer", EncodeChatFromViewer(kAgent, kSession, "hi", ChatType::Shout, 0), 42,
         true},
        {"ImprovedInstantMessage",
         EncodeImprovedInstantMessage(kAgent, kSession, IdOf(3), "hi", "Ann", {}).body, 114 + 3 + 2,
         true},
        {"ImGroupSessionStart", EncodeImGroupSessionStart(kAgent, kSession, IdOf(3), "Ann").body,
         114 + 3, true},
        {"ImSessionLeave", EncodeImSessionLeave(kAgent, kSession, IdOf(3), "Ann").body, 114 + 3,
         true},
        {"GenericMessage",
         EncodeGenericMessage(kAgent, kSession, "requestonlinenotification", params, {}).body, 130,
         true},
        {"AvatarPickerRequest", EncodeAvatarPickerRequest(kAgent, kSession, IdOf(4), "bob").body,
         53, true},
        {"MoneyBalanceRequest", EncodeMoneyBalanceRequest(kAgent, kSession), 48, true},
        {"MoneyTransferRequest",
         EncodeMoneyTransferRequest(kAgent, kSession, IdOf(3), 10, 5001, "tip"), 80, true},
        {"MapBlockRequest", EncodeMapBlockRequest(kAgent, kSession, 1, 2, 3, 4, 0), 49, true},
        {"MapNameRequest", EncodeMapNameRequest(kAgent, kSession, "Ahern").body, 48, true},
        {"TeleportLocationRequest", EncodeTeleportLocationRequest(kAgent, kSession, 1, {}, {}), 68,
         true},
        {"ParcelPropertiesRequest", EncodeParcelPropertiesRequest(kAgent, kSession, 1, 2, 3, 4), 53,
         true},
        {"CreateInventoryItem",
         EncodeCreateInventoryItem(kAgent, kSession, IdOf(2), IdOf(3), 10, 10, "S", "D").body,
         79 + 2, true},
        {"UpdateTaskInventory", EncodeUpdateTaskInventory(kAgent, kSession, 7, item, IdOf(3)).body,
         177 + 3 + 4, true},
        {"RezScript", EncodeRezScript(kAgent, kSession, 7, item, IdOf(3)).body, 193 + 3 + 4, true},
        {"ScriptDialogReply", EncodeScriptDialogReply(kAgent, kSession, IdOf(3), -5, 1, "Yes").body,
         61, true},
        {"ScriptAnswerYes", EncodeScriptAnswerYes(kAgent, kSession, IdOf(3), IdOf(4), 0x10), 68,
         true},
        {"GetScriptRunning", EncodeGetScriptRunning(IdOf(3), IdOf(4)), 32, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.body.size(), row.size) << row.name;
        // The length is tested again because EXPECT_EQ does not stop the loop; without this guard
        // a body that came out too short would be sliced past its end.
        if (row.agentBlock && row.body.size() >= 32) {
            EXPECT_EQ(Slice(row.body, 0, 32), AgentBlock()) << row.name;
        }
    }
}

TEST(OutgoingEncodersTest, KeyBytes) {
    // Transfer request: channel 2, source 3, priority, a 100-byte parameter block.
    TransferRequestParams p;
    // The parameter block starts at byte 30, after 16 + 4 + 4 + 4 + 2 bytes. The asset id is
    // expected 80 bytes into it, at 110, and the asset type fills its last four bytes, 126 to 129.
    p.assetId = IdOf(0x77);
    p.assetType = 20;
    std::vector<uint8_t> tr = EncodeTransferRequest(IdOf(9), 100.0f, p);
    EXPECT_EQ(Slice(tr, 16, 4), (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(Slice(tr, 20, 4), (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(Slice(tr, 24, 4), std::vector<uint8_t>(ByteBuilder().F32(100.0f)));
    // The block's length, 100 = 0x64, is a two-byte count with the low byte first.
    EXPECT_EQ(Slice(tr, 28, 2), (std::vector<uint8_t>{0x64, 0x00}));
    EXPECT_EQ(Slice(tr, 110, 16), std::vector<uint8_t>(ByteBuilder().Id(IdOf(0x77))));
    EXPECT_EQ(Slice(tr, 126, 4), (std::vector<uint8_t>{20, 0, 0, 0}));

    // RequestXfer with a one-letter name ends in the null id and FF FF.
    std::vector<uint8_t> xfer = EncodeRequestXfer(5, "a").body;
    // The name follows the 8-byte transfer id. Its count is 2 for one letter because the closing
    // NUL is counted.
    EXPECT_EQ(Slice(xfer, 8, 3), (std::vector<uint8_t>{2, 'a', 0}));
    EXPECT_EQ(Slice(xfer, 14, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(Slice(xfer, 30, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

    // The direct-message session id is the agent and recipient ids combined by exclusive-or.
    Uuid one, three;
    // These ids hold a value in the last byte alone, so the combination can be worked out by hand:
    // 1 xor 3 = 2, which is the id built as two below.
    one.bytes[15] = 1;
    three.bytes[15] = 3;
    std::vector<uint8_t> im = EncodeImprovedInstantMessage(one, kSession, three, "", "A", {}).body;
    Uuid written;
    // The sum is 83, the offset of the session id; the later checks use 83 directly.
    std::memcpy(written.bytes, im.data() + 32 + 1 + 16 + 4 + 16 + 12 + 2, 16);
    Uuid two;
    two.bytes[15] = 2;
    EXPECT_EQ(written, two);
    // With an id passed as the last argument, that id is written unchanged in place of the
    // combined one.
    std::vector<uint8_t> given =
        EncodeImprovedInstantMessage(one, kSession, three, "", "A", IdOf(0x42)).body;
    std::memcpy(written.bytes, given.data() + 83, 16);
    EXPECT_EQ(written, IdOf(0x42));
    // An empty text is a count of 1 and a NUL; the binary bucket is 00 00; the estate id follows.
    EXPECT_EQ(Slice(im, im.size() - 9, 9), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A group notice: subject|body as one text, the null id.
    std::vector<uint8_t> notice =
        EncodeImGroupNotice(kAgent, kSession, IdOf(3), "Ann", "A", "B").body;
    // Byte 82 is the one just before the session id at 83.
    EXPECT_EQ(notice[82], 32);
    EXPECT_EQ(Slice(notice, 83, 16), std::vector<uint8_t>(16, 0));
    // The sender name starts at 103 and takes 5 bytes: its count, "Ann" and a NUL. The text then
    // has a two-byte count of 4 for "A|B" and its NUL.
    EXPECT_EQ(Slice(notice, 103 + 5, 6), (std::vector<uint8_t>{4, 0, 'A', '|', 'B', 0}));

    // GenericMessage's method field starts with the count 26.
    const std::string params[] = {kAgent.ToString()};
    std::vector<uint8_t> generic =
        EncodeGenericMessage(kAgent, kSession, "requestonlinenotification", params, {}).body;
    // The method name has 25 letters and the NUL makes 26. With the count byte the field takes 27
    // bytes, a 16-byte id follows, and the number of parameters is at 48 + 27 + 16 = 91.
    EXPECT_EQ(generic[48], 26);
    EXPECT_EQ(generic[48 + 27 + 16], 1);
    // The parameter's own count is at 92, so its 36 characters run from 93 up to, but not
    // including, 129.
    EXPECT_EQ(std::string(generic.begin() + 48 + 27 + 17 + 1, generic.begin() + 48 + 27 + 17 + 37),
              kAgent.ToString());

    // MapBlockRequest writes the x range, then the y range.
    std::vector<uint8_t> map = EncodeMapBlockRequest(kAgent, kSession, 1000, 1001, 1000, 1001, 0);
    // The arguments 1000, 1001, 1000, 1001 come out as 1000, 1000, 1001, 1001: the first and third
    // form the first pair written, the second and fourth the other. Callers must pass them in that
    // interleaved order.
    EXPECT_EQ(Slice(map, 41, 8),
              std::vector<uint8_t>(ByteBuilder().U16(1000).U16(1000).U16(1001).U16(1001)));
    EXPECT_EQ(Slice(EncodeParcelPropertiesRequest(kAgent, kSession, 1, 2, 3, 4), 32, 4),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    std::vector<uint8_t> tp =
        EncodeTeleportLocationRequest(kAgent, kSession, 7, {1, 2, 3}, {0, 1, 0});
    EXPECT_EQ(Slice(tp, 64, 4), std::vector<uint8_t>(4, 0));

    // RezScript's item type and inventory type bytes are both 10.
    kt::inv::InventoryItem script = NewScriptItem(kAgent, IdOf(2), "New Script", 0);
    std::vector<uint8_t> rez = EncodeRezScript(kAgent, kSession, 7, script, IdOf(3)).body;
    // Start of the item data, byte 53. The two type bytes sit 117 and 118 bytes further on, after
    // five ids, five 4-byte values, one byte and another id.
    const size_t block = 32 + 16 + 4 + 1;
    EXPECT_EQ(rez[block + 5 * 16 + 5 * 4 + 1 + 16], 10);
    EXPECT_EQ(rez[block + 5 * 16 + 5 * 4 + 1 + 17], 10);
    EXPECT_EQ(script.creatorId, kAgent);
    EXPECT_EQ(script.nextOwnerMask, 0x7FFFFFFFu);
    // Comparing the length, and below the text after the first 19 characters, leaves the digits of
    // the date and time open.
    EXPECT_EQ(script.description.size(), std::string("2026-01-31 18:05:09 Script").size());
    EXPECT_EQ(script.description.substr(19), " Script");
}

TEST(OutgoingEncodersTest, MultipleObjectUpdateData) {
    struct Case {
        uint32_t type;
        uint8_t count;
    };
    // The bits of 1, 2 and 4 add 12 bytes apiece, three floats, so 3 gives 24 and 7 gives 36. The
    // value 8 adds no data, yet the type byte is still written.
    const Case cases[] = {{1, 12}, {2, 12}, {3, 24}, {7, 36}, {8, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> body = EncodeMultipleObjectUpdate(kAgent, kSession, 7, c.type,
                                                               {1, 2, 3}, {1, 0, 0, 0}, {4, 5, 6});
        EXPECT_EQ(body[37], static_cast<uint8_t>(c.type));
        EXPECT_EQ(body[38], c.count);
        // The 39 bytes before the data are the agent block, one byte, the 4-byte object id, the
        // type and the data length.
        EXPECT_EQ(body.size(), 39u + c.count);
    }
    // Position, then the rotation's x, y, z; a rotation with negative w is sent negated and one
    // that is not unit length is normalised first.
    auto floats = [](const std::vector<uint8_t>& b, size_t from, size_t n) {
        std::vector<float> out(n);
        std::memcpy(out.data(), b.data() + from, n * 4);
        return out;
    };
    // glm::quat takes w first. Here (-2, 0, 0, 0) becomes a unit rotation with w = 1 and a zero
    // vector part; a negative zero left by the sign change still compares equal to 0.
    std::vector<uint8_t> body = EncodeMultipleObjectUpdate(kAgent, kSession, 7, 3, {1, 2, 3},
                                                           glm::quat(-2.0f, 0.0f, 0.0f, 0.0f), {});
    EXPECT_EQ(floats(body, 39, 6), (std::vector<float>{1, 2, 3, 0, 0, 0}));
    body = EncodeMultipleObjectUpdate(kAgent, kSession, 7, 2, {},
                                      glm::quat(-0.8f, 0.0f, 0.6f, 0.0f), {});
    std::vector<float> xyz = floats(body, 39, 3);
    // The input already has length 1, as 0.64 + 0.36 = 1, so the sign change is what turns y from
    // 0.6 into -0.6. Float comparison with tolerance allows for rounding in the normalisation.
    EXPECT_FLOAT_EQ(xyz[0], 0.0f);
    EXPECT_FLOAT_EQ(xyz[1], -0.6f);
    EXPECT_FLOAT_EQ(xyz[2], 0.0f);
    // Twice a half turn about y, with nothing in w: normalised to the unit vector part.
    body = EncodeMultipleObjectUpdate(kAgent, kSession, 7, 2, {}, glm::quat(0.0f, 0.0f, 2.0f, 0.0f),
                                      {});
    EXPECT_EQ(floats(body, 39, 3), (std::vector<float>{0, 1, 0}));
}

TEST(OutgoingEncodersTest, IdentifiersTooLongAreRefused) {
    // With its NUL this name needs a count of 256, one more than a single byte holds; 254 letters
    // need 255 and still fit.
    const std::string longName(255, 'n');
    EncodeResult xfer = EncodeRequestXfer(1, longName);
    EXPECT_FALSE(xfer.ok);
    EXPECT_TRUE(xfer.body.empty());
    EXPECT_EQ(xfer.error, "RequestXfer: file name too long (255 bytes)");
    EXPECT_TRUE(EncodeRequestXfer(1, std::string(254, 'n')).ok);
    EXPECT_FALSE(EncodeImprovedInstantMessage(kAgent, kSession, IdOf(3), "hi", longName, {}).ok);
    EXPECT_FALSE(EncodeScriptDialogReply(kAgent, kSession, IdOf(3), 0, 0, longName).ok);
    EXPECT_FALSE(EncodeMapNameRequest(kAgent, kSession, longName).ok);
    // Free texts are shortened instead: a long chat line still goes out, cut at a character.
    std::string chat(70000, 'c');
    std::vector<uint8_t> body = EncodeChatFromViewer(kAgent, kSession, chat, ChatType::Normal, 0);
    // 65535 is the largest value of the two-byte count, which is stored low byte first.
    EXPECT_EQ(body[32] | (body[33] << 8), 65535);
    // The same long text is accepted in an instant message, while a sender name of 255 letters was
    // refused above.
    EncodeResult im = EncodeImprovedInstantMessage(kAgent, kSession, IdOf(3), chat, "Ann", {});
    EXPECT_TRUE(im.ok);
}

}  // namespace
}  // namespace kt::msg
