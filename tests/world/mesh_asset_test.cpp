/*
 * Feeds hand-built mesh assets to DecodeMeshAsset and compares the decoded faces, joints and
 * matrices with worked-out numbers. The helpers write LLSD blocks for geometry and skin, compress
 * them and join them behind an asset header; the decoder looks for compressed streams in those
 * bytes, takes the geometry block with the most vertices and applies the skin to it when there is
 * one. Smaller tests call DecodeMeshWeights and SkipBinaryLlsdValue directly. Damaged, cut and
 * oversized input is covered as well, where the decoder must return without leaving an index out
 * of range.
 */
#include "world/mesh_asset.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "grid/mesh_asset_writer.h"

namespace kt {
namespace {

using test::ByteVec;
using test::SubmeshSpec;

using test::Strip;

// The id is fixed because WritesTheTextureCoordinateDiagnostic searches the log for it.
avatar::DecodedMesh Decode(const ByteVec& bytes) {
    return DecodeMeshAsset(bytes.data(), bytes.size(),
                           Uuid::FromString("0123abcd-0000-4000-8000-00000000beef"));
}

using test::StaticAsset;

// Points APPDATA at a folder of this process before the first test of the suite, since decoding
// writes a log below it. The process id in the name keeps parallel test runs apart. The path is
// static because setup and teardown run once for the suite, without a test object.
class MeshAssetTest : public ::testing::Test {
protected:
    // Diagnostics go below a private per-user folder.
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() /
               ("kt_mesh_asset_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("APPDATA", dir_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // This overload reports a failed removal through ec instead of throwing a filesystem error
        // out of the teardown.
        std::filesystem::remove_all(dir_, ec);
    }
    static std::filesystem::path dir_;
};
std::filesystem::path MeshAssetTest::dir_;

TEST_F(MeshAssetTest, WritesTheTextureCoordinateDiagnostic) {
    SubmeshSpec s = Strip(3);
    s.hasTexDomain = true;
    s.texMin = {0.0f, 0.0f};
    s.texMax = {2.0f, 1.0f};
    ASSERT_TRUE(Decode(StaticAsset({s})).valid);
    // The log is read right after the decode, so the line must have reached the file by then.
    std::ifstream file(dir_ / "RodarEzaded" / "logs" / "uvdiag.txt");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("[UvDomainDiag] assetId=0123abcd-0000-4000-8000-00000000beef asset="),
              std::string::npos)
        << text.str();
    // The domain maps the first vertex to (0, 1): x at its minimum, y at its maximum. Without a
    // domain the same vertex of a strip is (-0.5, 0.5), as StaticAssetDecodesExactly expects.
    EXPECT_NE(
        text.str().find(" face=0 found=YES tcMin=(0.0000,0.0000) tcMax=(2.0000,1.0000) verts=3 "
                        "uv0=(0.0000,1.0000)\n"),
        std::string::npos)
        << text.str();
}

TEST_F(MeshAssetTest, StaticAssetDecodesExactly) {
    SubmeshSpec a = Strip(5);
    a.hasPositionDomain = true;
    a.positionMin = {-2.0f, -1.0f, 0.0f};
    a.positionMax = {2.0f, 1.0f, 4.0f};
    // Raw 16-bit values run from the domain's minimum at 0 to its maximum at 65535. So 65535 gives
    // x = 2, 32768 gives y just above 0, and 16384 gives z = 4 * 16384 / 65535, about 1.
    a.positions[4] = {65535, 32768, 16384};
    SubmeshSpec b = Strip(4);
    avatar::DecodedMesh mesh = Decode(StaticAsset({a, b}));
    ASSERT_TRUE(mesh.valid);
    EXPECT_FALSE(mesh.rigged);
    EXPECT_TRUE(mesh.riggedFaces.empty());
    ASSERT_EQ(mesh.staticFaces.size(), 2u);
    const MeshFace& f0 = mesh.staticFaces[0];
    EXPECT_EQ(f0.face, 0u);
    EXPECT_EQ(f0.vertices.size(), 5u);
    EXPECT_EQ(f0.indices, (std::vector<uint32_t>{0, 1, 2, 1, 2, 3, 2, 3, 4}));
    const float step = 4.0f / 65535.0f;  // one quantisation step of the widest axis
    EXPECT_NEAR(f0.vertices[4].position.x, 2.0f, step);
    EXPECT_NEAR(f0.vertices[4].position.y, 0.0f, step);
    EXPECT_NEAR(f0.vertices[4].position.z, 1.0f, step);
    EXPECT_NEAR(f0.vertices[0].position.x, -2.0f, step);
    EXPECT_NEAR(f0.vertices[0].normal.x, 1.0f, 1e-4f);
    EXPECT_NEAR(f0.vertices[0].normal.y, 0.0f, 1e-4f);
    // No texture domain: -0.5..0.5 on both axes.
    EXPECT_NEAR(f0.vertices[0].uv.y, 0.5f, 1e-6f);
    EXPECT_NEAR(f0.vertices[0].uv.x, -0.5f, 1e-6f);
    EXPECT_EQ(f0.vertices[0].color, glm::vec4(1.0f));
    EXPECT_EQ(f0.vertices[0].layerBlend, 0.0f);
    const MeshFace& f1 = mesh.staticFaces[1];
    EXPECT_EQ(f1.face, 1u);
    EXPECT_EQ(f1.vertices.size(), 4u);
    EXPECT_EQ(f1.indices.size(), 6u);
    // Default position domain -0.5..0.5.
    EXPECT_NEAR(f1.vertices[0].position.x, -0.5f, 1e-6f);
    EXPECT_EQ(mesh.bindShapeMatrix, glm::mat4(1.0f));
}

TEST_F(MeshAssetTest, FaceNumbersCountSubmeshesWithoutTriangles) {
    // Submeshes 1 and 2 yield no face but keep their numbers, so the last strip stays face 3. The
    // face number is the place in the asset's array, not the index into staticFaces.
    SubmeshSpec noTriangles = Strip(3);
    noTriangles.omitTriangles = true;
    SubmeshSpec noPositions = Strip(3);
    noPositions.omitPositions = true;
    avatar::DecodedMesh mesh = Decode(StaticAsset({Strip(3), noTriangles, noPositions, Strip(4)}));
    ASSERT_EQ(mesh.staticFaces.size(), 2u);
    EXPECT_EQ(mesh.staticFaces[0].face, 0u);
    EXPECT_EQ(mesh.staticFaces[1].face, 3u);
}

TEST_F(MeshAssetTest, NonMapElementsAlsoTakeAFaceNumber) {
    test::LlsdWriter w;
    // An integer and a string come before the map, so the submesh has number 2. The count given to
    // ArrayBegin has to include them.
    w.ArrayBegin(3).Integer(7).String("x");
    test::WriteSubmesh(w, Strip(3));
    w.ArrayEnd();
    avatar::DecodedMesh mesh = Decode(test::Concat({test::AssetHeader(), test::Zlib(w.Bytes())}));
    ASSERT_EQ(mesh.staticFaces.size(), 1u);
    EXPECT_EQ(mesh.staticFaces[0].face, 2u);
}

TEST_F(MeshAssetTest, BlockWithMostVerticesWinsAndTheFirstOfEqualOnes) {
    // The blocks hold 100, 200 + 200 and 400 vertices. The sum over the submeshes counts, so the
    // second and third tie and the earlier one wins. The second number given to Strip comes back
    // as the raw z, here 2, which tells the blocks apart.
    const ByteVec asset =
        test::Concat({test::AssetHeader(), test::Zlib(test::GeometryBlock({Strip(100, 1)})),
                      test::Zlib(test::GeometryBlock({Strip(200, 2), Strip(200, 2)})),
                      test::Zlib(test::GeometryBlock({Strip(400, 3)}))});
    avatar::DecodedMesh mesh = Decode(asset);
    ASSERT_TRUE(mesh.valid);
    ASSERT_EQ(mesh.staticFaces.size(), 2u);  // the first block of 400 vertices
    EXPECT_EQ(mesh.staticFaces[0].vertices[0].position.z, -0.5f + 2.0f / 65535.0f);
}

TEST_F(MeshAssetTest, QuantisationAndStreamEdges) {
    // A Position stream of 13 bytes gives 2 vertices; indices past them drop their triangles.
    test::LlsdWriter w;
    // A position takes 6 bytes, so 13 bytes hold two of them and one byte is left over.
    ByteVec position(13, 0);
    ByteVec triangles;
    for (uint16_t i : {0, 1, 1, 1, 0, 2, 0, 1})
        test::PutU16(triangles, i);  // (0,1,1) kept, (1,0,2) dropped, 2 left over
    w.ArrayBegin(1)
        .MapBegin(2)
        .Key("Position")
        .Binary(position)
        .Key("TriangleList")
        .Binary(triangles)
        .MapEnd()
        .ArrayEnd();
    avatar::DecodedMesh mesh = Decode(test::Concat({test::AssetHeader(), test::Zlib(w.Bytes())}));
    ASSERT_EQ(mesh.staticFaces.size(), 1u);
    EXPECT_EQ(mesh.staticFaces[0].vertices.size(), 2u);
    // A triangle that uses a vertex twice is kept; it is an index past the last vertex that drops
    // one.
    EXPECT_EQ(mesh.staticFaces[0].indices, (std::vector<uint32_t>{0, 1, 1}));
    // Missing normal and texture streams give (0, 0, 1) and (0, 0).
    EXPECT_EQ(mesh.staticFaces[0].vertices[1].normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(mesh.staticFaces[0].vertices[1].uv, glm::vec2(0, 0));
}

TEST_F(MeshAssetTest, TextureDomainRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        bool has;
        glm::vec2 min, max;
        glm::vec2 uvAtZero, uvAtFull;
    };
    // One unusable component replaces the whole domain by -0.5..0.5: a NaN, a limit of 100 or an
    // empty span in x discards the y limits too. A maximum of zero on both axes counts as missing,
    // although -1..0 would be a proper range. Other negative limits are accepted, as -3..-1 shows.
    const std::vector<Case> cases = {
        {"missing", false, {}, {}, {-0.5f, -0.5f}, {0.5f, 0.5f}},
        {"usable", true, {0, 0}, {2, 1}, {0, 0}, {2, 1}},
        {"negative usable", true, {-3, -1}, {-1, 1}, {-3, -1}, {-1, 1}},
        {"max zero", true, {-1, -1}, {0, 0}, {-0.5f, -0.5f}, {0.5f, 0.5f}},
        {"both zero", true, {0, 0}, {0, 0}, {-0.5f, -0.5f}, {0.5f, 0.5f}},
        {"not finite", true, {nan, 0}, {1, 1}, {-0.5f, -0.5f}, {0.5f, 0.5f}},
        {"too large", true, {0, 0}, {100, 1}, {-0.5f, -0.5f}, {0.5f, 0.5f}},
        {"empty span", true, {0.5f, 0}, {0.5f, 1}, {-0.5f, -0.5f}, {0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubmeshSpec s = Strip(3);
        // Vertex 0 holds the lowest raw value and vertex 1 the highest, so together they show both
        // ends of the domain.
        s.texCoords = {{0, 0}, {65535, 65535}, {0, 0}};
        s.hasTexDomain = c.has;
        s.texMin = c.min;
        s.texMax = c.max;
        avatar::DecodedMesh mesh = Decode(StaticAsset({s}));
        ASSERT_EQ(mesh.staticFaces.size(), 1u);
        const auto& v = mesh.staticFaces[0].vertices;
        EXPECT_NEAR(v[0].uv.x, c.uvAtZero.x, 1e-5f);
        EXPECT_NEAR(v[0].uv.y, c.uvAtZero.y, 1e-5f);
        EXPECT_NEAR(v[1].uv.x, c.uvAtFull.x, 1e-5f);
        EXPECT_NEAR(v[1].uv.y, c.uvAtFull.y, 1e-5f);
    }
}

TEST_F(MeshAssetTest, NonFinitePositionDomainFallsBackToTheDefault) {
    SubmeshSpec s = Strip(3);
    s.hasPositionDomain = true;
    // x alone is infinite; mapping a raw 0 through that limit would end in infinity or NaN, so the
    // default range has to take over.
    s.positionMin = {-std::numeric_limits<float>::infinity(), 0, 0};
    s.positionMax = {1, 1, 1};
    avatar::DecodedMesh mesh = Decode(StaticAsset({s}));
    ASSERT_EQ(mesh.staticFaces.size(), 1u);
    for (const MeshVertex& v : mesh.staticFaces[0].vertices) {
        EXPECT_TRUE(std::isfinite(v.position.x));
        EXPECT_GE(v.position.x, -0.5f);
        EXPECT_LE(v.position.x, 0.5f);
    }
}

TEST(MeshWeights, DecodeTable) {
    struct Case {
        std::string name;
        ByteVec bytes;
        size_t vertices;
        std::vector<glm::ivec4> joints;
        std::vector<glm::vec4> weights;
    };
    // An influence is a joint byte and a 16-bit weight, low byte first; 0xFF in place of a joint
    // ends the vertex early. Weights are scaled to a sum of 1: 0xFF 0x7F is 32767 of 65535, about
    // 0.5, and a lone 0.001 becomes 1. After four influences the next byte already belongs to the
    // next vertex. A vertex that was begun but got no influence has weight 1 on joint -1, while
    // one the stream never reached keeps zero weights.
    const std::vector<Case> cases = {
        {"one influence, terminated", {5, 0xFF, 0xFF, 0xFF}, 1, {{5, -1, -1, -1}}, {{1, 0, 0, 0}}},
        {"two influences then the next vertex",
         {1, 0xFF, 0x7F, 2, 0xFF, 0x7F, 0xFF, 3, 0xFF, 0xFF, 0xFF},
         2,
         {{1, 2, -1, -1}, {3, -1, -1, -1}},
         {{0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}}},
        {"four influences need no terminator",
         {0, 0xFF, 0x3F, 1, 0xFF, 0x3F, 2, 0xFF, 0x3F, 3, 0xFF, 0x3F, 9, 0xFF, 0xFF},
         2,
         {{0, 1, 2, 3}, {9, -1, -1, -1}},
         {{0.25f, 0.25f, 0.25f, 0.25f}, {1, 0, 0, 0}}},
        {"zero weight is raised to 0.001", {4, 0, 0, 0xFF}, 1, {{4, -1, -1, -1}}, {{1, 0, 0, 0}}},
        {"terminator only: first weight 1, joint -1",
         {0xFF},
         1,
         {{-1, -1, -1, -1}},
         {{1, 0, 0, 0}}},
        {"stream ends: later vertices stay empty",
         {7, 0xFF, 0xFF, 0xFF},
         3,
         {{7, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
         {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"weight cut short", {7, 0xFF}, 1, {{-1, -1, -1, -1}}, {{1, 0, 0, 0}}},
        {"empty stream", {}, 1, {{-1, -1, -1, -1}}, {{0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VertexWeights> out =
            DecodeMeshWeights(c.bytes.data(), c.bytes.size(), c.vertices);
        ASSERT_EQ(out.size(), c.vertices);
        for (size_t v = 0; v < c.vertices; ++v) {
            EXPECT_EQ(out[v].joints, c.joints[v]) << v;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(out[v].weights[k], c.weights[v][k], 1e-4f) << v << "," << k;
        }
    }
}

// Weights with a single influence on `joint` at full weight.
ByteVec SingleJointWeights(const std::vector<uint8_t>& joints) {
    ByteVec out;
    // Joint 0xFF cannot be written this way, since the decoder reads it as the terminator.
    for (uint8_t j : joints) out.insert(out.end(), {j, 0xFF, 0xFF, 0xFF});
    return out;
}

std::vector<std::string> JointNames(size_t n) {
    std::vector<std::string> names;
    // These names contain neither "chest" nor "head", so a test decides itself where an anchor
    // joint sits.
    for (size_t i = 0; i < n; ++i) names.push_back("mJoint" + std::to_string(i));
    return names;
}

TEST_F(MeshAssetTest, RiggedAssetJointsAndBindShape) {
    std::vector<std::string> names = JointNames(10);
    names[3] = "mChest";
    names[6] = "CHEST";  // the last chest name is the anchor
    const std::vector<glm::mat4> inverseBinds(10, glm::mat4(1.0f));
    // Applied to a point, this scales by 2 first and then moves by (1, 2, 3).
    const glm::mat4 bindShape = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                                glm::scale(glm::mat4(1.0f), glm::vec3(2, 2, 2));
    SubmeshSpec s = Strip(5);
    // Vertex 0 names joint 40 (no earlier vertex: anchor), vertex 1 joint 2, vertex 2 joint 40
    // (copies vertex 1), vertex 3 joints 4 and 5 at equal weight, vertex 4 joint 9.
    s.weights = {40, 0xFF, 0xFF, 0xFF, 2,    0xFF, 0xFF, 0xFF, 40,   0xFF, 0xFF, 0xFF,
                 4,  0xFF, 0x7F, 5,    0xFF, 0x7F, 0xFF, 9,    0xFF, 0xFF, 0xFF};
    const ByteVec asset = test::Concat({test::AssetHeader(),
                                        test::Zlib(test::SkinBlock(names, inverseBinds, bindShape)),
                                        test::Zlib(test::GeometryBlock({s}))});
    avatar::DecodedMesh mesh = Decode(asset);
    ASSERT_TRUE(mesh.valid);
    EXPECT_TRUE(mesh.rigged);
    EXPECT_EQ(mesh.jointNames, names);
    EXPECT_EQ(mesh.inverseBindMatrices.size(), 10u);
    EXPECT_EQ(mesh.bindShapeMatrix, bindShape);
    ASSERT_TRUE(mesh.staticFaces.empty());
    ASSERT_EQ(mesh.riggedFaces.size(), 1u);
    const auto& v = mesh.riggedFaces[0].vertices;
    ASSERT_EQ(v.size(), 5u);
    // Joint 40 lies past the ten names, so the anchor at 6 stands in; "CHEST" counts in spite of
    // its case. Unused slots hold joint 0 with weight 0 instead of the -1 that DecodeMeshWeights
    // gives, so they remain valid as array indices.
    EXPECT_EQ(v[0].joints, glm::ivec4(6, 0, 0, 0));
    EXPECT_EQ(v[0].weights, glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(v[1].joints, glm::ivec4(2, 0, 0, 0));
    EXPECT_EQ(v[2].joints, glm::ivec4(2, 0, 0, 0));
    EXPECT_EQ(v[3].joints, glm::ivec4(4, 5, 0, 0));
    EXPECT_NEAR(v[3].weights.x, 0.5f, 1e-5f);
    EXPECT_NEAR(v[3].weights.y, 0.5f, 1e-5f);
    EXPECT_EQ(v[3].weights.z, 0.0f);
    EXPECT_EQ(v[4].joints, glm::ivec4(9, 0, 0, 0));
    // Position through the bind shape: x = 2 * (-0.5) + 1.
    EXPECT_NEAR(v[0].position.x, 0.0f, 1e-5f);
    // z goes the same way: 2 * (-0.5) + 3 = 2.
    EXPECT_NEAR(v[0].position.z, 2.0f, 1e-5f);
    // Normal through the inverse transpose (uniform scale 2 gives 0.5), not renormalised.
    EXPECT_NEAR(v[0].normal.x, 0.5f, 1e-4f);
    EXPECT_EQ(mesh.riggedFaces[0].indices.size(), 9u);
}

TEST_F(MeshAssetTest, UsableJointCountIsTheSmallestOfNamesMatricesAndPalette) {
    struct Case {
        std::string name;
        size_t names;
        size_t matrices;
        uint8_t joint;
        int expected;
    };
    // The palette holds 160 joints: 159 is accepted and 170 is not. An anchor has to pass the same
    // limit as the joint it replaces, and 0 is the last resort.
    const std::vector<Case> cases = {
        {"inside all", 10, 10, 7, 7},
        {"past the matrices", 10, 4, 7, 0},  // anchor: mHead at 8 is past 4, so 0
        {"past the names", 6, 10, 7, 0},
        {"past the palette", 200, 200, 170, 8},  // anchor mHead at 8
        {"last of the palette", 200, 200, 159, 159},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names = JointNames(c.names);
        if (names.size() > 8) names[8] = "mHead";
        SubmeshSpec s = Strip(3);
        // The three vertices carry the same joint, so a refused one finds no usable earlier vertex
        // to copy and the anchor decides.
        s.weights = SingleJointWeights({c.joint, c.joint, c.joint});
        const ByteVec asset = test::Concat(
            {test::AssetHeader(),
             test::Zlib(test::SkinBlock(names, std::vector<glm::mat4>(c.matrices, glm::mat4(1.0f)),
                                        glm::mat4(1.0f))),
             test::Zlib(test::GeometryBlock({s}))});
        avatar::DecodedMesh mesh = Decode(asset);
        ASSERT_EQ(mesh.riggedFaces.size(), 1u);
        for (const RiggedMeshVertex& v : mesh.riggedFaces[0].vertices) {
            EXPECT_EQ(v.joints, glm::ivec4(c.expected, 0, 0, 0));
            EXPECT_EQ(v.weights, glm::vec4(1, 0, 0, 0));
        }
    }
}

TEST_F(MeshAssetTest, SingularBindShapeLeavesNormalsUntransformed) {
    SubmeshSpec s = Strip(3);
    s.weights = SingleJointWeights({0, 0, 0});
    const ByteVec asset = test::Concat(
        {test::AssetHeader(),
         test::Zlib(test::SkinBlock({"mPelvis"}, {glm::mat4(1.0f)}, glm::mat4(1.0f), 12)),
         test::Zlib(test::GeometryBlock({s}))});
    avatar::DecodedMesh mesh = Decode(asset);
    // Twelve numbers: the fourth column stays all zeros.
    EXPECT_EQ(mesh.bindShapeMatrix[3], glm::vec4(0.0f));
    EXPECT_EQ(mesh.bindShapeMatrix[0], glm::vec4(1, 0, 0, 0));
    ASSERT_EQ(mesh.riggedFaces.size(), 1u);
    // A matrix with a zero column has no inverse, so the normal comes through unchanged.
    EXPECT_NEAR(mesh.riggedFaces[0].vertices[0].normal.x, 1.0f, 1e-4f);

    glm::mat4 flat(1.0f);
    flat[2][2] = 0.0f;  // squashes z: no inverse
    const ByteVec flatAsset = test::Concat(
        {test::AssetHeader(), test::Zlib(test::SkinBlock({"mPelvis"}, {glm::mat4(1.0f)}, flat)),
         test::Zlib(test::GeometryBlock({s}))});
    avatar::DecodedMesh flatMesh = Decode(flatAsset);
    ASSERT_EQ(flatMesh.riggedFaces.size(), 1u);
    for (const RiggedMeshVertex& v : flatMesh.riggedFaces[0].vertices) {
        EXPECT_NEAR(v.normal.x, 1.0f, 1e-4f);
        // Dividing by a zero determinant would show up here as infinity or NaN.
        EXPECT_TRUE(std::isfinite(v.normal.y) && std::isfinite(v.normal.z));
        // Positions still go through the flat matrix, which sets z to 0.
        EXPECT_EQ(v.position.z, 0.0f);
    }
}

TEST_F(MeshAssetTest, WeightsWithoutSkinGiveStaticFacesButRigged) {
    SubmeshSpec s = Strip(3);
    s.weights = SingleJointWeights({1, 1, 1});
    avatar::DecodedMesh mesh = Decode(StaticAsset({s}));
    ASSERT_TRUE(mesh.valid);
    // The flag follows the weights and not the skin, so rigged does not mean that riggedFaces is
    // filled.
    EXPECT_TRUE(mesh.rigged);
    EXPECT_EQ(mesh.staticFaces.size(), 1u);
    EXPECT_TRUE(mesh.riggedFaces.empty());
}

TEST_F(MeshAssetTest, SkinWithoutGeometryIsInvalidButKeepsTheSkin) {
    const ByteVec asset = test::Concat(
        {test::AssetHeader(),
         test::Zlib(test::SkinBlock({"mPelvis", "mTorso"}, {glm::mat4(2.0f)}, glm::mat4(3.0f)))});
    avatar::DecodedMesh mesh = Decode(asset);
    EXPECT_FALSE(mesh.valid);
    // Two names stay beside one matrix: the lists are handed over as read and can differ in
    // length, so code that indexes both must keep to the shorter.
    EXPECT_EQ(mesh.jointNames, (std::vector<std::string>{"mPelvis", "mTorso"}));
    ASSERT_EQ(mesh.inverseBindMatrices.size(), 1u);
    EXPECT_EQ(mesh.inverseBindMatrices[0], glm::mat4(2.0f));
    EXPECT_EQ(mesh.bindShapeMatrix, glm::mat4(3.0f));
}

TEST_F(MeshAssetTest, HeaderLineAndUncompressedAssets) {
    // This text line stands in front of the binary data inside the compressed stream; the decoder
    // has to step over it to reach the array.
    ByteVec withHeader = {'<', '?', ' ', 'L', 'L', 'S', 'D', '/', 'B',
                          'i', 'n', 'a', 'r', 'y', ' ', '?', '>', '\n'};
    const ByteVec block = test::GeometryBlock({Strip(6)});
    withHeader.insert(withHeader.end(), block.begin(), block.end());
    avatar::DecodedMesh compressed =
        Decode(test::Concat({test::AssetHeader(), test::Zlib(withHeader)}));
    ASSERT_EQ(compressed.staticFaces.size(), 1u);
    EXPECT_EQ(compressed.staticFaces[0].vertices.size(), 6u);
    // No compressed stream at all: the whole input is the block.
    avatar::DecodedMesh plain = Decode(block);
    ASSERT_EQ(plain.staticFaces.size(), 1u);
    // Six vertices make a strip of four triangles, so 12 indices.
    EXPECT_EQ(plain.staticFaces[0].indices.size(), 12u);
}

TEST_F(MeshAssetTest, ShortOrNullInputIsInvalid) {
    // Null is refused even with a length of 100, and 15 bytes are too few although they begin a
    // valid asset. The 64 equal bytes further down hold neither a compressed stream nor a geometry
    // block.
    EXPECT_FALSE(DecodeMeshAsset(nullptr, 100, Uuid{}).valid);
    const ByteVec asset = StaticAsset({Strip(3)});
    EXPECT_FALSE(DecodeMeshAsset(asset.data(), 15, Uuid{}).valid);
    ByteVec junk(64, 0x41);
    EXPECT_FALSE(Decode(junk).valid);
}

TEST_F(MeshAssetTest, OnlyTwelveStreamsAreInflated) {
    std::vector<ByteVec> parts = {test::AssetHeader()};
    // The twelve blocks grow from 10 to 21 vertices, so the largest one allowed is the twelfth.
    // The block of 500 would win if it were inflated.
    for (int i = 0; i < 12; ++i)
        parts.push_back(test::Zlib(test::GeometryBlock({Strip(uint16_t(10 + i))})));
    parts.push_back(test::Zlib(test::GeometryBlock({Strip(500)})));  // the thirteenth: never read
    ByteVec asset;
    for (const ByteVec& p : parts) asset.insert(asset.end(), p.begin(), p.end());
    avatar::DecodedMesh mesh = Decode(asset);
    ASSERT_EQ(mesh.staticFaces.size(), 1u);
    EXPECT_EQ(mesh.staticFaces[0].vertices.size(), 21u);
}

TEST_F(MeshAssetTest, DecompressionBombFailsWithinTheCap) {
    // A gigabyte of zeros compresses to roughly a thousandth of its size, so the compressed length
    // gives no warning; the limit has to act on the output while inflating.
    const ByteVec bomb = test::ZlibOfZeros(size_t{1} << 30);
    const ByteVec asset =
        test::Concat({test::AssetHeader(), bomb, test::Zlib(test::GeometryBlock({Strip(8)}))});
    avatar::DecodedMesh mesh = Decode(asset);
    // The bomb is refused; the scan goes on to the real block behind it.
    ASSERT_TRUE(mesh.valid);
    EXPECT_EQ(mesh.staticFaces[0].vertices.size(), 8u);
}

TEST(MeshAssetLlsd, SkipperBoundsAndDepth) {
    struct Case {
        std::string name;
        ByteVec bytes;
        size_t pos;
        size_t expected;
    };
    // The result is the position just after the value. Lengths and counts take 4 bytes, high byte
    // first. The array is 5 bytes of head, 5 for the integer, 1 for '!' and 1 for ']', so 12; the
    // map has 5 of head, 6 for its key, 5 for the integer and the closing brace, so 17. What would
    // pass the end stops at the end, and a trailing 'x' shows that a skip does not run on.
    const std::vector<Case> cases = {
        {"integer", {'i', 0, 0, 0, 1, 'x'}, 0, 5},
        {"real", {'r', 0, 0, 0, 0, 0, 0, 0, 0, 'x'}, 0, 9},
        {"uuid", ByteVec(18, 'u'), 0, 17},
        {"string", {'s', 0, 0, 0, 2, 'a', 'b', 'x'}, 0, 7},
        {"string past the end", {'s', 0, 0, 0, 9, 'a'}, 0, 6},
        {"length field cut", {'b', 0, 0}, 0, 3},
        {"unknown type", {'!', 'x'}, 0, 1},
        {"array", {'[', 0, 0, 0, 2, 'i', 0, 0, 0, 1, '!', ']', 'x'}, 0, 12},
        {"map", {'{', 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'a', 'i', 0, 0, 0, 1, '}', 'x'}, 0, 17},
        {"huge count stops at the end", {'[', 0xFF, 0xFF, 0xFF, 0xFF, '!'}, 0, 6},
        {"position at the end", {'i'}, 1, 1},
        {"position past the end", {'i'}, 7, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SkipBinaryLlsdValue(c.bytes.data(), c.pos, c.bytes.size()), c.expected) << c.name;
    }
    // Deep nesting stops at the depth limit instead of exhausting the stack.
    ByteVec deep;
    // Arrays of one element are nested 200000 deep at 5 bytes a level, so the input is 1000000
    // bytes long. At the depth limit the skipper answers with the end of the data, which also ends
    // the levels above it.
    for (int i = 0; i < 200000; ++i) deep.insert(deep.end(), {'[', 0, 0, 0, 1});
    EXPECT_EQ(SkipBinaryLlsdValue(deep.data(), 0, deep.size()), deep.size());
    // The same nesting goes through the whole decoder, here as plain input and below inside a
    // compressed stream.
    avatar::DecodedMesh mesh = DecodeMeshAsset(deep.data(), deep.size(), Uuid{});
    EXPECT_FALSE(mesh.valid);
    const ByteVec nested = test::Concat({test::AssetHeader(), test::Zlib(deep)});
    EXPECT_FALSE(Decode(nested).valid);
}

TEST_F(MeshAssetTest, EveryPrefixAndRandomFlipsDecodeSafely) {
    std::vector<std::string> names = JointNames(4);
    SubmeshSpec s = Strip(12);
    s.weights = SingleJointWeights({0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3});
    s.hasTexDomain = true;
    s.hasPositionDomain = true;
    const ByteVec skin =
        test::SkinBlock(names, std::vector<glm::mat4>(4, glm::mat4(1.0f)), glm::mat4(1.0f));
    const ByteVec geometry = test::GeometryBlock({s, Strip(5)});
    // Two forms are damaged. In the compressed one zlib's checksum stops most changes before they
    // are parsed; the bare geometry block has no checksum, so changed bytes reach the LLSD reader
    // itself.
    for (const ByteVec& asset :
         {test::Concat({test::AssetHeader(), test::Zlib(skin), test::Zlib(geometry)}), geometry}) {
        ASSERT_TRUE(Decode(asset).valid);
        // n runs from 0 to the full size, so the input is cut once after each byte.
        for (size_t n = 0; n <= asset.size(); ++n) {
            avatar::DecodedMesh mesh = DecodeMeshAsset(asset.data(), n, Uuid{});
            for (const MeshFace& f : mesh.staticFaces) {
                for (uint32_t i : f.indices) ASSERT_LT(i, f.vertices.size());
            }
            for (const RiggedMeshFace& f : mesh.riggedFaces) {
                for (uint32_t i : f.indices) ASSERT_LT(i, f.vertices.size());
            }
        }
        // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
        std::mt19937 rng(7);
        for (int round = 0; round < 3000; ++round) {
            ByteVec flipped = asset;
            // One to four bits are flipped; two flips may hit the same bit and cancel out.
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f)
                flipped[rng() % flipped.size()] ^= uint8_t(1u << (rng() % 8));
            avatar::DecodedMesh mesh = Decode(flipped);
            for (const MeshFace& f : mesh.staticFaces) {
                for (uint32_t i : f.indices) ASSERT_LT(i, f.vertices.size());
            }
            for (const RiggedMeshFace& f : mesh.riggedFaces) {
                for (uint32_t i : f.indices) ASSERT_LT(i, f.vertices.size());
                for (const RiggedMeshVertex& v : f.vertices) {
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_GE(v.joints[k], 0);
                        // Joints must fit the list of names. The floor of 1 still allows joint 0
                        // when the damage has left no names.
                        ASSERT_LT(size_t(v.joints[k]), std::max<size_t>(1, mesh.jointNames.size()));
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kt
