// The "Memory:" line: what a session's loop holds, counted by owner, and the line read back the
// way the session benchmark reads the program's log.
#include "app/memory_report.h"

#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "session/session_state.h"

namespace kt::app {
namespace {

// No two figures are equal, so swapped fields cannot compare equal after the round trip. meshBytes
// is above 4294967295 and would come back changed if it passed through 32 bits.
MemoryFigures Distinct() {
    MemoryFigures f;
    f.frame = 240;
    f.gpuBlocks = 3;
    f.gpuBlockBytes = 201326592;
    f.gpuAllocations = 4411;
    f.gpuAllocationBytes = 150000001;
    f.textures = 17;
    f.textureBytes = 5592404;
    f.meshBytes = 9876543210ull;
    f.decodedMeshBytes = 123457;
    f.sceneRecords = 2024;
    f.documentElements = 913;
    f.heapBytes = 512000003;
    f.heapFreeBytes = 77;
    f.heapMappedBytes = 268435456;
    return f;
}

TEST(MemoryReport, TheLineReadsBackAsTheFiguresItWasMadeFrom) {
    const MemoryFigures f = Distinct();
    const std::string line = FormatMemoryLine(f);
    // rfind with position 0 can match at the start and nowhere else, so this is a prefix check.
    EXPECT_EQ(line.rfind("Memory: frame #240 gpuBlocks=3 gpuBlockBytes=201326592 ", 0), 0u);
    EXPECT_NE(line.find(" sceneRecords=2024 documentElements=913 heapBytes=512000003 "
                        "heapFreeBytes=77 heapMappedBytes=268435456"),
              std::string::npos);
    MemoryFigures read;
    ASSERT_TRUE(ParseMemoryLine(line, read));
    EXPECT_EQ(read, f);
    // A log line carries the logger's time in front.
    ASSERT_TRUE(ParseMemoryLine("[05:11:02.123] " + line, read));
    EXPECT_EQ(read, f);
}

// The cases include another log line, an empty one, lines cut before a field or right after its
// `=`, a misspelt key, a value that is no number and a negative frame.
TEST(MemoryReport, LinesThatAreNotWholeMemoryLinesAreRefusedAndLeaveTheFiguresAlone) {
    const std::string good = FormatMemoryLine(Distinct());
    const std::string cases[] = {
        "Renderer: presented frame #240 (image 1, terrainIndexCount=6, avatars=22)",
        "",
        "Memory: frame #",
        good.substr(0, good.find(" documentElements")),
        good.substr(0, good.find("=913") + 1),
        good.substr(0, good.find(" heapMappedBytes")),
        std::string(good).replace(good.find("textures="), 9, "texturez="),
        std::string(good).replace(good.find("=17"), 3, "=x7"),
        std::string(good).replace(good.find("#240"), 4, "#-24"),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        MemoryFigures read;
        // A marker value. A parser that stored fields while reading would leave 240 here for the
        // lines that are cut off near their end.
        read.frame = 7;
        EXPECT_FALSE(ParseMemoryLine(cases[i], read)) << cases[i];
        EXPECT_EQ(read.frame, 7u) << cases[i];
    }
}

TEST(MemoryReport, AHeadlessLoopCountsItsRecordsAndDecodedMeshesAndNoDeviceMemory) {
    session::SessionState state;
    {
        // The inner scope destroys the loop before the session's tasks are shut down.
        LoopState loop(state);
        // Three objects here, one more under key prefix 1 and two avatars make the 6 scene records
        // expected below.
        for (uint32_t id = 1; id <= 3; ++id) state.scene.objects[MakeObjectKey(0, id)].localId = id;
        state.scene.objects[MakeObjectKey(1, 9)].localId = 9;
        state.scene.avatars[MakeObjectKey(0, 50)].localId = 50;
        state.scene.avatars[MakeObjectKey(0, 51)].localId = 51;

        // Static and rigged vertices differ in type and are counted apart: 3 + 4 static, 5 rigged,
        // and 3 + 6 + 3 = 12 indices over both kinds.
        avatar::DecodedMesh mesh;
        mesh.staticFaces.resize(2);
        mesh.staticFaces[0].vertices.resize(3);
        mesh.staticFaces[0].indices = {0, 1, 2};
        mesh.staticFaces[1].vertices.resize(4);
        mesh.staticFaces[1].indices = {0, 1, 2, 2, 3, 0};
        mesh.riggedFaces.resize(1);
        mesh.riggedFaces[0].vertices.resize(5);
        mesh.riggedFaces[0].indices = {0, 1, 2};
        loop.caches.decodedMeshes[Uuid::Random()] = mesh;
        // Indexing creates an empty entry: it counts as one texture and holds no bytes.
        loop.caches.textureCache[Uuid::Random()];

        const MemoryFigures f = CollectMemoryFigures(loop);
        EXPECT_EQ(f.sceneRecords, 6u);
        EXPECT_EQ(f.decodedMeshBytes,
                  7 * sizeof(MeshVertex) + 5 * sizeof(RiggedMeshVertex) + 12 * sizeof(uint32_t));
        EXPECT_EQ(f.textures, 1u);
        EXPECT_EQ(f.textureBytes, 0u);
        EXPECT_EQ(f.meshBytes, 0u);
        EXPECT_EQ(f.gpuBlockBytes, 0u);
        EXPECT_EQ(f.documentElements, 0u);
        EXPECT_EQ(f.frame, 0u);
    }
    state.tasks.Shutdown();
}

}  // namespace
}  // namespace kt::app
