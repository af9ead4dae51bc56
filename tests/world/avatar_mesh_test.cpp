/*
 * Builds avatar mesh files byte by byte, loads them, and checks the resulting vertices, indices,
 * parts, joint bindings and log text. A spec is edited by a test, serialized in memory and written
 * below a temporary root. Then either the whole set of body files is loaded, which can fall back
 * to proxy boxes, or one file is loaded on its own. Captured standard output is part of what many
 * tests compare. The fixture redirects the diagnostics folder and resets the dump counter before
 * each test, so no test depends on an earlier one's loads.
 */
#include "world/avatar/avatar_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kt::avatar {
namespace {

namespace fs = std::filesystem;

// ---- A writer of base-mesh files, field by field as the loader reads them.

struct LlmSpec {
    // The explicit length keeps the two trailing NULs, since building from a plain C string would
    // stop at the first one. The text fills indices 0 to 21 and the NULs are 22 and 23, which
    // FileChecks relies on when it edits single bytes.
    std::string header = std::string("Avatar Binary Mesh 1.0\0\0", 24);
    bool detailTexCoords = true;
    glm::vec3 position{1, 2, 3};
    glm::vec3 rotation{0, 90, 0};
    uint8_t rotationOrder = 2;
    glm::vec3 scale{1, 1, 1};
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;             // filled with +Z when empty
    std::vector<glm::vec2> uvs;                 // filled with (0.25, 0.5) when empty
    std::optional<std::vector<float>> weights;  // present: the file has weights
    // Indices count from 0 within this file's own vertices. The writer does not check them, so a
    // test can name a vertex that does not exist.
    std::vector<std::array<uint16_t, 3>> faces;
    std::vector<std::string> joints;  // written into 64-byte fields, NUL-padded when shorter
};

class Bytes {
public:
    // Appends the object's bytes as they lie in memory, so the argument's type decides the field's
    // width. Callers cast counts and flags first: a bare size_t would put its full width where the
    // format has two bytes, shifting all that follows.
    template <typename T>
    void Put(const T& v) {
        // The test machines are little-endian, as the format is.
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), b, b + sizeof v);
    }
    void Vec3(const glm::vec3& v) {
        Put(v.x);
        Put(v.y);
        Put(v.z);
    }
    std::vector<uint8_t> out;
};

// Serializes a spec in a fixed order. Normals and uvs, when given, must have at least as many
// entries as positions, because they are indexed by vertex. Weights are written in full whatever
// the vertex count, so their number must match it or the later sections shift.
std::vector<uint8_t> WriteLlm(const LlmSpec& s) {
    Bytes b;
    b.out.assign(s.header.begin(), s.header.end());
    const size_t v = s.positions.size();
    b.Put(static_cast<uint8_t>(s.weights ? 1 : 0));
    b.Put(static_cast<uint8_t>(s.detailTexCoords ? 1 : 0));
    b.Vec3(s.position);
    b.Vec3(s.rotation);
    b.Put(s.rotationOrder);
    b.Vec3(s.scale);
    // Counts are 16 bits wide in the file, so a spec with more than 65535 vertices would wrap here
    // while the loops below still wrote them all.
    b.Put(static_cast<uint16_t>(v));
    for (const auto& p : s.positions) b.Vec3(p);
    for (size_t i = 0; i < v; ++i) b.Vec3(s.normals.empty() ? glm::vec3(0, 0, 1) : s.normals[i]);
    for (size_t i = 0; i < v; ++i) b.Vec3(glm::vec3(9, 9, 9));  // binormals, unused
    for (size_t i = 0; i < v; ++i) {
        const glm::vec2 uv = s.uvs.empty() ? glm::vec2(0.25f, 0.5f) : s.uvs[i];
        b.Put(uv.x);
        b.Put(uv.y);
    }
    // The weights come straight after this block, so a reader that failed to skip it would take
    // 7.0 for a weight, clamp to the end of the joint list and fail the joint checks.
    if (s.detailTexCoords) {
        for (size_t i = 0; i < v; ++i) {
            b.Put(7.0f);
            b.Put(7.0f);
        }
    }
    if (s.weights) {
        for (float w : *s.weights) b.Put(w);
    }
    b.Put(static_cast<uint16_t>(s.faces.size()));
    for (const auto& f : s.faces) {
        for (uint16_t n : f) b.Put(n);
    }
    // The joint section exists only in weighted files. Joint names in a spec without weights are
    // dropped, and the file ends after its faces.
    if (s.weights) {
        b.Put(static_cast<uint16_t>(s.joints.size()));
        for (const std::string& name : s.joints) {
            // A name of 64 characters or more fills the field and leaves no NUL, which is the case
            // SkinJointNamesAreReadWithinTheirField needs.
            std::string field = name.substr(0, 64);
            field.resize(64, '\0');
            b.out.insert(b.out.end(), field.begin(), field.end());
        }
    }
    return b.out;
}

// A triangle fan of n vertices around `at`, every vertex weighted `weight` when weighted.
LlmSpec Fan(int n, glm::vec3 at, std::optional<float> weight,
            std::vector<std::string> joints = {}) {
    LlmSpec s;
    // Each vertex gets distinct values, so a mix-up shows. With n = 4 at (0, 0, 1.6), x runs from
    // 0 to 0.03, y alternates between 0 and 0.02, and the uvs run from (0, 1) to (0.3, 0.7). These
    // are the head bounds and uv ranges expected in the log.
    for (int i = 0; i < n; ++i) {
        s.positions.push_back(at + glm::vec3(0.01f * i, 0.02f * (i % 2), 0.0f));
        s.uvs.push_back(glm::vec2(0.1f * i, 1.0f - 0.1f * i));
    }
    // Gives n - 2 triangles that share vertex 0: for n = 4 they are (0, 1, 2) and (0, 2, 3). With
    // n below 3 there are none, and the caller has to add a face if the file is to load.
    for (int i = 1; i + 1 < n; ++i) {
        s.faces.push_back({0, static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1)});
    }
    if (weight) s.weights = std::vector<float>(static_cast<size_t>(n), *weight);
    s.joints = std::move(joints);
    return s;
}

// Gives each test its own root folder and environment. TearDown undoes both, so the process is
// left with the APPDATA value it started with, or with none.
class AvatarMeshTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("kt_avatar_mesh_" + std::to_string(rd()));
        fs::create_directories(root_);
        // Diagnostics go into this test's own per-user folder, not the user's.
        const char* old = std::getenv("APPDATA");
        // The value is copied because the pointer from getenv may stop being valid once setenv
        // changes the variable. An empty optional records that it was unset, which TearDown must
        // tell apart from an empty string.
        oldAppData_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("APPDATA", (root_ / "appdata").c_str(), 1);
        // The number of uv dumps is capped across loads in the process. Without the reset, loads
        // in earlier tests would use up part of the 60 that UvDiagnosticsGoToTheLogsFolder
        // expects.
        ResetUvDumpCount();
    }
    void TearDown() override {
        if (oldAppData_) {
            setenv("APPDATA", oldAppData_->c_str(), 1);
        } else {
            unsetenv("APPDATA");
        }
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Creates the character folder on first use, so a test that never writes a file runs without
    // that folder. The temporary stream closes at the end of its statement, so the bytes are on
    // disk before the path is returned. Writing the same name again replaces the file.
    fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories(root_ / "character");
        const fs::path path = root_ / "character" / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Five small files: head (4 vertices), upper body (5), lower body (6), hair (3), eye (3).
    void WriteAllFive() {
        Write("avatar_head.llm", WriteLlm(Fan(4, {0, 0, 1.6f}, 1.5f, {"mNeck", "mHead"})));
        Write("avatar_upper_body.llm", WriteLlm(Fan(5, {0, 0, 1.2f}, 0.0f, {"mTorso", "mChest"})));
        Write("avatar_lower_body.llm",
              WriteLlm(Fan(6, {0, 0, 0.5f}, 2.0f, {"mHipLeft", "mKneeLeft"})));
        Write("avatar_hair.llm", WriteLlm(Fan(3, {0, 0, 1.7f}, std::nullopt)));
        Write("avatar_eye.llm", WriteLlm(Fan(3, {0, 0, 0}, std::nullopt)));
    }

    // Loads the whole set from the root and returns what was printed. The loader gets the root
    // itself, not the character folder below it.
    std::string Load(AvatarMesh& mesh) {
        testing::internal::CaptureStdout();
        LoadAvatarMeshes(mesh, root_);
        return testing::internal::GetCapturedStdout();
    }

    fs::path root_;
    std::optional<std::string> oldAppData_;
};

// Used after full, partial and proxy loads alike, because the joint positions must be filled
// whichever way the mesh was built.
void ExpectBindPositionsFilled(const AvatarMesh& mesh) {
    // Sums of the offsets along each chain, from the skeleton's listing.
    EXPECT_NEAR(mesh.jointBindPositions[8].x, -0.024875f, 1e-6);
    EXPECT_NEAR(mesh.jointBindPositions[8].y, 0.0f, 1e-6);
    EXPECT_NEAR(mesh.jointBindPositions[8].z, 1.682703f, 1e-6);
    EXPECT_NEAR(mesh.jointBindPositions[115].x, 0.115939f, 1e-6);
    EXPECT_NEAR(mesh.jointBindPositions[115].y, 0.082575f, 1e-6);
    EXPECT_NEAR(mesh.jointBindPositions[115].z, 0.005895f, 1e-6);
}

// Every index of a part names a vertex of that part's own range.
void ExpectPartsSelfContained(const AvatarMesh& mesh) {
    for (const AvatarMeshPart& part : mesh.parts) {
        // The range is checked first because the loop indexes with it. A failed ASSERT leaves only
        // this helper, and the calling test goes on.
        ASSERT_LE(static_cast<size_t>(part.firstIndex + part.indexCount), mesh.indices.size());
        for (int i = 0; i < part.indexCount; ++i) {
            const uint32_t v = mesh.indices[static_cast<size_t>(part.firstIndex + i)];
            ASSERT_LT(v, mesh.vertices.size());
            // The slot is stored on each vertex as a float. The comparison catches an index that
            // is valid for the whole mesh but lands in a part with another slot.
            EXPECT_EQ(mesh.vertices[v].part, static_cast<float>(part.slot));
        }
    }
}

std::vector<int> Slots(const AvatarMesh& mesh) {
    std::vector<int> slots;
    for (const auto& p : mesh.parts) slots.push_back(p.slot);
    return slots;
}

TEST_F(AvatarMeshTest, AllFiveFilesLoad) {
    WriteAllFive();
    AvatarMesh mesh;
    const std::string log = Load(mesh);

    // Parts follow the load order, and slot 4 appears twice because the single eye file is placed
    // once per eye.
    EXPECT_EQ(Slots(mesh), (std::vector<int>{0, 1, 2, 3, 4, 4}));
    ASSERT_EQ(mesh.vertices.size(), 4u + 5 + 6 + 3 + 3 + 3);
    ASSERT_EQ(mesh.indices.size(), 3u * (2 + 3 + 4 + 1 + 1 + 1));
    // Running sums of three indices per triangle. The fans have 2, 3, 4, 1, 1 and 1 triangles, so
    // the parts take 6, 9, 12, 3, 3 and 3 indices.
    const int firstIndices[] = {0, 6, 15, 27, 30, 33};
    for (size_t i = 0; i < mesh.parts.size(); ++i) {
        EXPECT_EQ(mesh.parts[i].firstIndex, firstIndices[i]) << i;
    }
    EXPECT_EQ(mesh.parts[2].indexCount, 12);
    ExpectPartsSelfContained(mesh);
    ExpectBindPositionsFilled(mesh);

    // The upper body's first triangle is its own vertices 0, 1, 2, after the head's four.
    EXPECT_EQ(mesh.indices[6], 4u);
    EXPECT_EQ(mesh.indices[7], 5u);
    EXPECT_EQ(mesh.indices[8], 6u);

    // Head: joints {7, 8} give the list 7, 8 after the neck's parent 6: (6, 7, 8); weight 1.5.
    EXPECT_EQ(mesh.vertices[0].jointA, 7);
    EXPECT_EQ(mesh.vertices[0].jointB, 8);
    EXPECT_FLOAT_EQ(mesh.vertices[0].blend, 0.5f);
    EXPECT_EQ(mesh.vertices[0].uv, glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(mesh.vertices[0].normal, glm::vec3(0, 0, 1));
    // Hair has no weights: bound rigidly to the head joint.
    for (size_t v = 15; v < 18; ++v) {
        EXPECT_EQ(mesh.vertices[v].jointA, 8);
        EXPECT_EQ(mesh.vertices[v].jointB, 8);
        EXPECT_EQ(mesh.vertices[v].blend, 0.0f);
    }
    // The one eye file, placed twice.
    EXPECT_EQ(mesh.vertices[18].position, glm::vec3(0.065f, 0.036f, 1.762f));
    EXPECT_EQ(mesh.vertices[21].position, glm::vec3(0.065f, -0.036f, 1.762f));
    EXPECT_NEAR(mesh.vertices[22].position.x, 0.075f, 1e-6);
    EXPECT_NEAR(mesh.vertices[22].position.y, -0.016f, 1e-6);

    EXPECT_NE(log.find("Loaded full high-poly humanoid avatar mesh (24 vertices, 36 indices)\n"),
              std::string::npos);
    EXPECT_EQ(log.find("falling back"), std::string::npos);
    EXPECT_NE(log.find("[AvatarMesh] joint bind positions (mesh-derived vs guessed):\n"
                       "  mPelvis mesh=(0,0,1.06702) guessed=(0,0,1.06702)\n"),
              std::string::npos);
    const std::string head = (root_ / "character" / "avatar_head.llm").string();
    // The header's position and rotation are logged but do not move the vertices: the head bounds
    // checked below are still those of the fan as written.
    EXPECT_NE(log.find("[LoadLlmMesh] " + head +
                       " header pos=(1,2,3) rot=(0,90,0) rotOrder=2 scale=(1,1,1)\n"),
              std::string::npos);
    EXPECT_NE(log.find("[AvatarMesh] head bounds: min=(0,0,1.6) max=(0.03,0.02,1.6) vertCount=4\n"),
              std::string::npos);
    EXPECT_NE(log.find("[UvDiag] " + head + " slot=0 rawUvMin=(0,0.7) rawUvMax=(0.3,1) verts=4\n"),
              std::string::npos);
}

TEST_F(AvatarMeshTest, NoFolderGivesTheProxyBody) {
    AvatarMesh mesh;
    mesh.parts.push_back({9, 9, 9});  // cleared by the load
    const std::string log = Load(mesh);
    // Thirteen boxes, each with six faces of 4 vertices and 6 indices: 13 * 24 = 312 and 13 * 36 =
    // 468.
    EXPECT_EQ(mesh.vertices.size(), 312u);
    EXPECT_EQ(mesh.indices.size(), 468u);
    // With nothing but boxes the part list stays empty, unlike the mixed case in
    // MissingHeadAppendsBoxesWithPartsOfTheirOwn, where each box gets a part.
    EXPECT_TRUE(mesh.parts.empty());
    ExpectBindPositionsFilled(mesh);
    EXPECT_EQ(log, "character/*.llm not found; falling back to proxy box mesh...\n");

    // The head box's +x face: rectangle 2 of set A, corners from (X1, Y1, Z0).
    const AvatarVertex& v = mesh.vertices[0];
    EXPECT_EQ(v.position, glm::vec3(0.1f, 0.1f, 1.48f));
    EXPECT_EQ(v.normal, glm::vec3(1, 0, 0));
    EXPECT_EQ(v.uv, glm::vec2(0.25f, 0.75f));
    // Vertices 0 and 2 are opposite corners of the face, so together they pin down both corners of
    // its texture rectangle.
    EXPECT_EQ(mesh.vertices[2].uv, glm::vec2(0.75f, 0.22f));
    EXPECT_EQ(v.part, 0.0f);
    // The last box is the -y shin, -z face last: (X0, Y1, Z0) with rectangle 1 of set H.
    const AvatarVertex& last = mesh.vertices.back();
    EXPECT_EQ(last.position, glm::vec3(-0.07f, -0.03f, 0.0f));
    EXPECT_EQ(last.normal, glm::vec3(0, 0, -1));
    EXPECT_EQ(last.uv, glm::vec2(0.05f, 0.85f));
    EXPECT_EQ(last.part, 2.0f);
    // The last face owns vertices 308 to 311 and the last six indices, from 462. Each quad is
    // split along the diagonal from its first corner to its third.
    const uint32_t tail[] = {308, 309, 310, 308, 310, 311};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.indices[462 + static_cast<size_t>(i)], tail[i]);
}

TEST_F(AvatarMeshTest, MissingHeadAppendsBoxesWithPartsOfTheirOwn) {
    WriteAllFive();
    fs::remove(root_ / "character" / "avatar_head.llm");
    AvatarMesh mesh;
    const std::string log = Load(mesh);
    // The first five entries are the files that did load: upper body, lower body, hair and two
    // eyes. All thirteen boxes follow, including those for slots 1 and 2, whose files were
    // present.
    EXPECT_EQ(Slots(mesh),
              (std::vector<int>{1, 2, 3, 4, 4, 0, 1, 1, 1, 2, 1, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(mesh.vertices.size(), 5u + 6 + 3 + 3 + 3 + 312);
    // Starts at the first box, so the first comparison also checks that the boxes continue
    // directly from the second eye's indices.
    for (size_t i = 5; i < mesh.parts.size(); ++i) {
        EXPECT_EQ(mesh.parts[i].indexCount, 36);
        EXPECT_EQ(mesh.parts[i].firstIndex,
                  mesh.parts[i - 1].firstIndex + mesh.parts[i - 1].indexCount);
    }
    EXPECT_EQ(static_cast<size_t>(mesh.parts.back().firstIndex + 36), mesh.indices.size());
    ExpectPartsSelfContained(mesh);
    ExpectBindPositionsFilled(mesh);
    EXPECT_NE(log.find("character/*.llm not found; falling back to proxy box mesh...\n"),
              std::string::npos);
    // The bind position comparison and the head bounds are not logged when the head is missing.
    EXPECT_EQ(log.find("joint bind positions"), std::string::npos);
    EXPECT_EQ(log.find("[AvatarMesh] head bounds"), std::string::npos);
}

TEST_F(AvatarMeshTest, BodyFaceNamingAMissingVertexFallsBackToBoxes) {
    WriteAllFive();
    LlmSpec bad = Fan(4, {0, 0, 0.5f}, std::nullopt);
    // Four vertices are numbered 0 to 3, so 4 is the first index out of range. One such face
    // rejects the whole part.
    bad.faces.push_back({0, 3, 4});
    Write("avatar_lower_body.llm", WriteLlm(bad));
    AvatarMesh mesh;
    const std::string log = Load(mesh);
    EXPECT_EQ(Slots(mesh).size(), 5u + 13u);
    // Slot 3 directly after slot 1 shows that the rejected lower body left no part behind.
    EXPECT_EQ(Slots(mesh)[1], 1);
    EXPECT_EQ(Slots(mesh)[2], 3);
    ExpectPartsSelfContained(mesh);
    const std::string path = (root_ / "character" / "avatar_lower_body.llm").string();
    EXPECT_NE(log.find("[LoadLlmMesh] " + path + " face names vertex 4 of 4; part skipped\n"),
              std::string::npos);
}

// Joint list for the skin {mPelvis, mTorso, mChest, mNeck}: 0, 0, 3, 6, 7.
TEST_F(AvatarMeshTest, WeightsPickJointsFromTheJointList) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The whole part of a weight picks an entry in the joint list, the next entry is the second
    // joint, and the fraction is the blend: 2.25 gives entries 2 and 3, joints 3 and 6, blend
    // 0.25. Past the end both joints are the last entry with blend 0. NaN and both infinities give
    // the first entry with blend 0, so positive infinity differs from 1e30.
    const struct {
        float weight;
        int jointA, jointB;
        float blend;
    } cases[] = {
        {2.25f, 3, 6, 0.25f}, {4.6f, 7, 7, 0.0f},   {3.5f, 6, 7, 0.5f}, {0.75f, 0, 0, 0.75f},
        {-0.5f, 0, 0, 0.5f},  {1e30f, 7, 7, 0.0f},  {nan, 0, 0, 0.0f},  {inf, 0, 0, 0.0f},
        {-inf, 0, 0, 0.0f},   {-1e30f, 0, 0, 0.0f},
    };
    // The odd capitals check that bone names match regardless of case. The 0.0 weight only makes
    // the file weighted, and each vertex gets its own value below.
    LlmSpec spec = Fan(static_cast<int>(std::size(cases)), {0, 0, 1}, 0.0f,
                       {"mPelvis", "mTorso", "MCHEST", "mNeck"});
    for (size_t i = 0; i < std::size(cases); ++i) (*spec.weights)[i] = cases[i].weight;
    const fs::path path = Write("weights.llm", WriteLlm(spec));
    AvatarMesh mesh;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadLlmMesh(path, 2, mesh, glm::vec3(0), -1));
    testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(mesh.vertices[i].jointA, cases[i].jointA) << cases[i].weight;
        EXPECT_EQ(mesh.vertices[i].jointB, cases[i].jointB) << cases[i].weight;
        EXPECT_FLOAT_EQ(mesh.vertices[i].blend, cases[i].blend) << cases[i].weight;
    }
}

TEST_F(AvatarMeshTest, SkinJointNamesAreReadWithinTheirField) {
    const std::string full(64, 'x');  // fills the field: no NUL of its own
    // The full field sits directly before "mChest", so a reader that looked for a NUL beyond 64
    // bytes would run the two names together, and the logged name would not match.
    LlmSpec spec = Fan(3, {0, 0, 0}, 1.5f, {"NoSuchBone", full, "mChest"});
    const fs::path path = Write("names.llm", WriteLlm(spec));
    AvatarMesh mesh;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadLlmMesh(path, 1, mesh, glm::vec3(0), -1));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[LoadLlmMesh] " + path.string() +
                       " SkinJoints entry \"NoSuchBone\" doesn't resolve to a known bone\n"),
              std::string::npos);
    EXPECT_NE(log.find(" SkinJoints entry \"" + full + "\" doesn't resolve to a known bone\n"),
              std::string::npos);
    // Only the chest resolved: the list is (3, 6), and 1.5 clamps to its last entry.
    EXPECT_EQ(mesh.vertices[0].jointA, 6);
    EXPECT_EQ(mesh.vertices[0].jointB, 6);
}

TEST_F(AvatarMeshTest, NoUsableWeightsBindToTheFixedJoint) {
    // Without a usable joint list, both joints are the fixed joint passed by the caller and the
    // blend is 0. A fixed joint of -1 means none was given, and joint 0 is used.
    const struct {
        const char* what;
        std::optional<float> weight;
        std::vector<std::string> joints;
        int fixed;
        int want;
    } cases[] = {
        {"no weights, head", std::nullopt, {}, 8, 8},
        {"no weights, none", std::nullopt, {}, -1, 0},
        {"weights, no joints", 1.0f, {}, 8, 8},
        {"weights, nothing resolves", 1.0f, {"nothing"}, 5, 5},
    };
    for (const auto& c : cases) {
        const fs::path path = Write("fixed.llm", WriteLlm(Fan(3, {0, 0, 0}, c.weight, c.joints)));
        AvatarMesh mesh;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(LoadLlmMesh(path, 3, mesh, glm::vec3(0), c.fixed)) << c.what;
        testing::internal::GetCapturedStdout();
        for (const AvatarVertex& v : mesh.vertices) {
            EXPECT_EQ(v.jointA, c.want) << c.what;
            EXPECT_EQ(v.jointB, c.want) << c.what;
            EXPECT_EQ(v.blend, 0.0f) << c.what;
        }
    }
}

TEST_F(AvatarMeshTest, FileChecks) {
    const struct {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each case can carry
        // its own edit of the spec.
        void (*change)(LlmSpec&);
        bool loads;
    } cases[] = {
        {"well formed", [](LlmSpec&) {}, true},
        {"bytes 23 and 24 not compared",
         [](LlmSpec& s) {
             // Indices 22 and 23 are the two NULs after the version text. Index 21, changed in the
             // next case, is the last character that must match.
             s.header[22] = 'X';
             s.header[23] = 'Y';
         },
         true},
        {"other header", [](LlmSpec& s) { s.header[21] = '1'; }, false},
        {"no vertices",
         [](LlmSpec& s) {
             s.positions.clear();
             s.uvs.clear();
             // The weights must be cleared along with the positions, because the writer would
             // still emit them and push the face count out of place.
             s.weights->clear();
         },
         false},
        {"no faces", [](LlmSpec& s) { s.faces.clear(); }, false},
        {"face past the vertices",
         [](LlmSpec& s) {
             // The spec has five vertices, so 5 is one past the last, while 4 in the next case is
             // the highest index allowed.
             s.faces.push_back({0, 1, 5});
         },
         false},
        {"face at the last vertex",
         [](LlmSpec& s) {
             s.faces.push_back({0, 1, 4});
         },
         true},
        {"no detail coordinates", [](LlmSpec& s) { s.detailTexCoords = false; }, true},
    };
    for (const auto& c : cases) {
        LlmSpec spec = Fan(5, {0, 0, 0}, 0.5f, {"mHead"});
        c.change(spec);
        const fs::path path = Write("check.llm", WriteLlm(spec));
        AvatarMesh mesh;
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadLlmMesh(path, 0, mesh, glm::vec3(0), -1), c.loads) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(mesh.parts.size(), c.loads ? 1u : 0u) << c.what;
        // A rejected file must add nothing to the mesh, not even the vertices that were read
        // before the fault was found.
        if (!c.loads) {
            EXPECT_TRUE(mesh.vertices.empty()) << c.what;
            EXPECT_TRUE(mesh.indices.empty()) << c.what;
        } else {
            // Head list (7, 8); 0.5 blends between them.
            EXPECT_EQ(mesh.vertices[0].jointA, 7) << c.what;
            EXPECT_EQ(mesh.vertices[0].jointB, 8) << c.what;
            EXPECT_NEAR(mesh.vertices[4].uv.x, 0.4f, 1e-6) << c.what;
            EXPECT_NEAR(mesh.vertices[4].uv.y, 0.6f, 1e-6) << c.what;
        }
    }
    AvatarMesh mesh;
    EXPECT_FALSE(LoadLlmMesh(root_ / "character" / "absent.llm", 0, mesh, glm::vec3(0), -1));
}

TEST_F(AvatarMeshTest, ShortFileReadsAsZeros) {
    LlmSpec spec = Fan(3, {0, 0, 0}, std::nullopt);
    // No weights means no joint section, so the faces are the last bytes and the cut below falls
    // inside them. The second face (1, 2, 1) then reads as (1, 0, 0).
    spec.faces = {{0, 1, 2}, {1, 2, 1}};
    std::vector<uint8_t> bytes = WriteLlm(spec);
    bytes.resize(bytes.size() - 4);  // the second face keeps only its first number
    const fs::path path = Write("short.llm", bytes);
    AvatarMesh mesh;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadLlmMesh(path, 0, mesh, glm::vec3(0), -1));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 1, 0, 0}));

    // A weighted file cut before its skin joints has an empty list: the fixed joint binds.
    LlmSpec weighted = Fan(3, {0, 0, 0}, 1.0f, {"mHead"});
    bytes = WriteLlm(weighted);
    // Removes the 2-byte joint count and the single 64-byte name. The count then reads as zero.
    bytes.resize(bytes.size() - 66);
    AvatarMesh rigid;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadLlmMesh(Write("cut.llm", bytes), 3, rigid, glm::vec3(0), 8));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rigid.vertices[0].jointA, 8);
}

// A count larger than the bytes left after it is refused before anything is read for it: a file
// of a few bytes that declares 65535 vertices would otherwise be read as a mountain of padding.
TEST_F(AvatarMeshTest, CountsLargerThanTheBytesLeftAreRefused) {
    const LlmSpec weighted = Fan(3, {0, 0, 0}, 1.0f, {"mHead"});
    const std::vector<uint8_t> whole = WriteLlm(weighted);
    // Flags (2), position, rotation (12 each), rotation order (1), scale (12); then the counts.
    const size_t vertexAt = weighted.header.size() + 39;
    // Each vertex takes 56 bytes: position, normal and binormal of 12 each, uv and detail uv of 8
    // each, and a weight of 4.
    const size_t faceAt = vertexAt + 2 + 3 * (12 + 12 + 12 + 8 + 8 + 4);
    const size_t jointAt = faceAt + 2 + weighted.faces.size() * 6;
    // Confirms that the offsets worked out here agree with the writer. If the layout changed, the
    // patches below would otherwise overwrite something other than the counts.
    ASSERT_EQ(whole.size(), jointAt + 2 + 64);
    // Copies the first keep bytes and overwrites the count at the given offset, low byte first:
    // 1000 becomes E8 03. keep must be at least at + 2, or the patch would write outside the
    // vector.
    auto withCount = [&](size_t at, uint16_t count, size_t keep) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(keep));
        bytes[at] = static_cast<uint8_t>(count & 0xff);
        bytes[at + 1] = static_cast<uint8_t>(count >> 8);
        return bytes;
    };
    // The count itself is compared with the bytes left, not count times record size. The file is
    // 307 bytes and the vertex count sits at 63, so 242 bytes follow it and the second case
    // declares 243. That is also why ShortFileReadsAsZeros still loads: its two faces are fewer
    // than the 8 bytes left.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"65535 vertices and nothing after", withCount(vertexAt, 65535, vertexAt + 2), false},
        {"vertices one more than the bytes left",
         withCount(vertexAt, static_cast<uint16_t>(whole.size() - vertexAt - 1), whole.size()),
         false},
        {"faces past the bytes left", withCount(faceAt, 1000, whole.size()), false},
        {"joints past the bytes left", withCount(jointAt, 1000, whole.size()), false},
        {"the whole file", whole, true},
    };
    for (const auto& c : cases) {
        AvatarMesh mesh;
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadLlmMesh(Write("counts.llm", c.bytes), 3, mesh, glm::vec3(0), 8), c.loads)
            << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(mesh.vertices.size(), c.loads ? 3u : 0u) << c.what;
    }
}

TEST_F(AvatarMeshTest, UvDiagnosticsGoToTheLogsFolder) {
    LlmSpec spec = Fan(2, {0, 0, 0}, std::nullopt);
    // A fan of two vertices has no triangles, and a file without faces is refused, so a degenerate
    // face is added by hand.
    spec.faces = {{0, 1, 1}};
    spec.uvs = {{0.25f, 0.5f}, {1.0f / 3.0f, -2.0f}};
    const fs::path path = Write("uv.llm", WriteLlm(spec));
    AvatarMesh mesh;
    testing::internal::CaptureStdout();
    // All loads append to the same mesh, yet each dump must list only the two vertices of the file
    // just read, numbered from 0.
    for (int i = 0; i < 61; ++i) ASSERT_TRUE(LoadLlmMesh(path, 3, mesh, glm::vec3(0), -1));
    testing::internal::GetCapturedStdout();

    std::ifstream in(root_ / "appdata" / "RodarEzaded" / "logs" / "uvdiag.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string dump = "[UvAll] " + path.string() +
                             " slot=3 verts=2\n"
                             "  v0=(0.250000,0.500000)\n"
                             "  v1=(0.333333,-2.000000)\n";
    std::string want;
    for (int i = 0; i < 60; ++i) want += dump;  // the 61st load is not dumped
    EXPECT_EQ(text.str(), want);
}

TEST_F(AvatarMeshTest, LogPartBoundsSkipsAnEmptyRange) {
    AvatarMesh mesh;
    AddProxyBox(mesh, {-1, -2, -3}, {1, 2, 3}, 1, {});
    testing::internal::CaptureStdout();
    // The box has 24 vertices, so a range starting at 24 is empty and must print nothing, rather
    // than bounds that no vertex has set.
    LogPartBounds(mesh, 24, "none");
    // From vertex 20 only the last four remain. They form the -z face, so z is -3 in both the
    // minimum and the maximum.
    LogPartBounds(mesh, 20, "tail");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AvatarMesh] tail bounds: min=(-1,-2,-3) max=(1,2,-3) vertCount=4\n");
}

}  // namespace
}  // namespace kt::avatar
