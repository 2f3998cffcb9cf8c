// The work of ordering transparent triangles is bounded: below the budget
// the tree (its pieces and their order) is exactly what it always was,
// checked against digests of the tree and of the walk taken on random
// scenes and small crossing-slab scenes before the budget existed; past
// it, the rest of the triangles come out back to front by their centres.
#include "render/VIEW_BSP.h"

#include "base/CTRL_QuitPoll.h"
#include "render/VIEW_Scene3D.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// FNV-1a over the bytes of each value fed to it.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n)
    {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; i++) {
            h ^= c[i];
            h *= 1099511628211ull;
        }
    }
    void v(const v3& x) { bytes(&x, sizeof x); }
    void d(double x) { bytes(&x, sizeof x); }
    void i(int64_t x) { bytes(&x, sizeof x); }
};

// Every node, field by field (links included), then the walk's output.
uint64_t digestOf(const VIEW_Transparency& rec)
{
    Digest g;
    g.i(rec.nodes.count);
    for (int32_t n = 0; n < rec.nodes.count; n++) {
        const VIEW_BspNode& t = rec.nodes[n];
        for (int k = 0; k < 3; k++) {
            g.v(t.positions[k]);
            g.v(t.normals[k]);
            g.d(t.uvs[k][0]);
            g.d(t.uvs[k][1]);
            for (int c = 0; c < 4; c++) g.d(t.colours[k][c]);
        }
        g.v(t.planeNormal);
        g.i(int64_t(reinterpret_cast<uintptr_t>(t.material)));
        g.i(t.nearChild);
        g.i(t.farChild);
        g.i(t.nextCoplanar);
    }
    g.i(rec.materials.count);
    for (int32_t k = 0; k < rec.positions.count; k++) {
        g.v(rec.positions[k]);
        g.v(rec.normals[k]);
        g.d(rec.uvs[k].x);
        g.d(rec.uvs[k].y);
        g.d(rec.colours[k].r);
        g.d(rec.colours[k].g);
        g.d(rec.colours[k].b);
        g.d(rec.colours[k].a);
    }
    for (int32_t k = 0; k < rec.materials.count; k++)
        g.i(int64_t(reinterpret_cast<uintptr_t>(rec.materials[k])));
    return g.h;
}

const MDL_Material* fakeMaterial(int k)
{
    return reinterpret_cast<const MDL_Material*>(uintptr_t(k + 1) * 64);
}

// A mesh as the transparent pass reads it.
struct Mesh {
    std::vector<double> positions, normals, colours, uvs;
    std::vector<uint32_t> indices;
    bool doubleSided = true;
    const MDL_Material* material = nullptr;
    VIEW_MeshArrays arrays() const
    {
        VIEW_MeshArrays a;
        a.positions = positions.data();
        a.normals = normals.empty() ? nullptr : normals.data();
        a.colours = colours.empty() ? nullptr : colours.data();
        a.uvs = uvs.empty() ? nullptr : uvs.data();
        a.vertexCount = int32_t(positions.size() / 3);
        a.triangleCount = uint32_t(indices.size() / 3);
        a.indices = indices.data();
        return a;
    }
    uint32_t vertex(double x, double y, double z)
    {
        positions.insert(positions.end(), {x, y, z});
        return uint32_t(positions.size() / 3 - 1);
    }
};

// Uniform in [0, 1), from the generator's bits alone (the same on every
// standard library).
double unit(std::mt19937_64& rng)
{
    return double(rng() >> 11) * 0x1p-53;
}

// Triangles in the cube [-1, 1]^3, their corners on a lattice of quarters
// half the time (corners then lie exactly in other triangles' planes), with
// per-vertex normals, uvs and, for some meshes, colours.
Mesh randomMesh(std::mt19937_64& rng, int material)
{
    Mesh m;
    const int triangles = 5 + int(rng() % 60);
    const bool lattice = rng() & 1;
    for (int t = 0; t < 3 * triangles; t++) {
        double p[3];
        for (double& c : p) {
            c = 2 * unit(rng) - 1;
            if (lattice) c = std::floor(c * 4) / 4;
        }
        m.indices.push_back(m.vertex(p[0], p[1], p[2]));
    }
    const size_t nv = m.positions.size() / 3;
    for (size_t v = 0; v < nv; v++) {
        m.normals.insert(m.normals.end(), {unit(rng) - 0.5, unit(rng) - 0.5, 1.0});
        m.uvs.insert(m.uvs.end(), {unit(rng), unit(rng)});
    }
    if (rng() % 3 == 0)
        for (size_t v = 0; v < nv; v++) m.colours.insert(m.colours.end(), {unit(rng), unit(rng), unit(rng), unit(rng)});
    m.doubleSided = rng() % 4 != 0;
    m.material = fakeMaterial(material);
    return m;
}

// n thin slabs in planes x = const crossing n in planes y = const, two
// triangles each, as one double-sided mesh.
Mesh slabs(int n)
{
    Mesh m;
    const double lo = -1, hi = 1;
    for (int axis = 0; axis < 2; axis++)
        for (int i = 0; i < n; i++) {
            const double c = lo + (hi - lo) * (i + 0.5) / n;
            uint32_t q[4];
            for (int k = 0; k < 4; k++) {
                const double u = k == 1 || k == 2 ? hi : lo, w = k >= 2 ? hi : lo;
                q[k] = axis == 0 ? m.vertex(c, u, w) : m.vertex(u, c, w);
            }
            m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        }
    m.normals.assign(m.positions.size(), 0.0);
    m.material = fakeMaterial(0);
    return m;
}

// The eye: turned by the given angles about x and then z, then pushed back
// along -z by `distance`.
m44 eyeMatrix(double ax, double az, double distance)
{
    const double cx = std::cos(ax), sx = std::sin(ax), cz = std::cos(az), sz = std::sin(az);
    m44 e = m44::identity();
    // Rotation Rx(ax) * Rz(az), column-major.
    const double r[3][3] = {{cz, -sz, 0}, {cx * sz, cx * cz, -sx}, {sx * sz, sx * cz, cx}};
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) e.at(row, col) = r[row][col];
    e.at(2, 3) = -distance;
    return e;
}

void frame(VIEW_Transparency& rec, const std::vector<Mesh>& meshes, const m44& eye)
{
    VIEW_iBspClear(rec);
    m33 normals{{{eye.m[0], eye.m[1], eye.m[2]}, {eye.m[4], eye.m[5], eye.m[6]}, {eye.m[8], eye.m[9], eye.m[10]}}};
    for (const Mesh& m : meshes)
        VIEW_iCollectTransparentTriangles(rec, m.arrays(), m.doubleSided, m.material, eye, normals, false);
    VIEW_iBspClearOutput(rec);
    VIEW_iBspCollect(rec, 0);
}

// Digests of the tree and the walk, taken before the budget existed: 60
// random scenes (every one below the budget), then the crossing slabs, 1 by
// 1 to 12 by 12.
const uint64_t kDigests[] = {
    0x9a883f24cf81b63aull, 0xefa6a960a58fab9full, 0x73ffa6c314cdac68ull, 0xd278ae386f2c7e4eull,
    0x23c28e504fcd5042ull, 0x65c705f79bc4a373ull, 0x958abb95c3fe4967ull, 0xfe355480483480e2ull,
    0xc9487d09996e7cfcull, 0x313c6444d4e48ee0ull, 0x75030043fd9eb1abull, 0x929901f6bc1dd48dull,
    0x048d93787fed95dbull, 0x30623523126bc0ffull, 0xaf08eada5c5e6c0full, 0x6d19973c09f404b1ull,
    0x9253e01eb66d7e95ull, 0x1d6c70ab29de7d0eull, 0x1d0d6f7fbcedfa9eull, 0xb9df7d340b214e74ull,
    0x725401bd2e4622a5ull, 0x7279d402fcec6a91ull, 0x2570a680401da0ceull, 0x19db608c0114d72dull,
    0x99aaa6fe88acd113ull, 0x161de6ddf28113f8ull, 0xf7a73c46bf364202ull, 0x8880b8c5a280b4a9ull,
    0xb1a8d0a3b52f8287ull, 0xd4d6ac2cedd1930dull, 0xe03a966b049bb2e6ull, 0xc295e3b5cf04817aull,
    0xd29cc1cc89906ef3ull, 0xe9c1283615c9c65cull, 0x62212d4c5d128c74ull, 0x01340f241dfff04dull,
    0x8cd2c6810ff42f0cull, 0xcc036ce15a53b8cfull, 0x492ca34a42485c76ull, 0x4e335e61a7ce67d9ull,
    0xa3117a583586dc16ull, 0x87e0b2f5165bb8eaull, 0x85596b1f11050b6full, 0x27ee9e9ef1835891ull,
    0x1c4f90bf4fa4359eull, 0xbc6d0e7c1a9e3d79ull, 0x1315b9587fc7f7eaull, 0xa4d3c68fb4ec47a2ull,
    0x497cde2dd76cadb3ull, 0x1bb3c9d303f79d53ull, 0x9dd41b4f6faf40c9ull, 0xebd1bacbde13d996ull,
    0x152bfcca1c6f666full, 0x538ecc3ccdae21ccull, 0xa962656bcb31f448ull, 0xb5eba4ffd118c320ull,
    0x273c678afc5c0ba5ull, 0x8f546ba90b884e42ull, 0xd6b2eaf2d1f96070ull, 0x45186039bfa7371full,
    0xbaffde9e801f17dcull, 0x47eab3bc11987c15ull, 0x8a42a63262f73380ull, 0xd6965206ef5c79edull,
    0x1acd918ee9f620a0ull, 0xb6af7a6fd3e66be0ull, 0x98f07369ed271254ull, 0xe11e6d4ebc72ffe4ull,
    0x64258fa7aef539d0ull, 0x99a97915f36b5b75ull, 0x89f9aeefdc1bca25ull, 0x359c9bbd44d6719bull,
};

std::vector<Mesh> randomScene(std::mt19937_64& rng)
{
    std::vector<Mesh> meshes;
    const int count = 1 + int(rng() % 3);
    for (int k = 0; k < count; k++) meshes.push_back(randomMesh(rng, k));
    return meshes;
}

// Corners of the output triangles, in order.
double totalArea(const CTRL_Array<v3>& p, int32_t from, int32_t to)
{
    double a = 0;
    for (int32_t k = from; k < to; k += 3) {
        v3 n;
        v3::cross(n, p[k + 1] - p[k], p[k + 2] - p[k]);
        a += 0.5 * v3::length(n);
    }
    return a;
}

double inputArea(const std::vector<Mesh>& meshes, const m44& eye, VIEW_Transparency& rec)
{
    // Everything the pass offers, unsplit: a tree that gets only one
    // triangle at a time.
    double a = 0;
    for (const Mesh& m : meshes) {
        const VIEW_MeshArrays arrays = m.arrays();
        for (uint32_t t = 0; t < arrays.triangleCount; t++) {
            VIEW_MeshArrays one = arrays;
            one.indices = arrays.indices + 3 * t;
            one.triangleCount = 1;
            VIEW_iBspClear(rec);
            VIEW_iCollectTransparentTriangles(rec, one, m.doubleSided, m.material, eye, m33::identity(), false);
            VIEW_iBspClearOutput(rec);
            VIEW_iBspCollect(rec, 0);
            a += totalArea(rec.positions, 0, rec.positions.count);
        }
    }
    return a;
}

}  // namespace

TEST(BspBudget, BelowTheBudgetTheTreeIsAsItWas)
{
    std::mt19937_64 rng(2024);
    VIEW_Transparency rec;
    size_t k = 0;
    for (int scene = 0; scene < 60; scene++, k++) {
        const std::vector<Mesh> meshes = randomScene(rng);
        frame(rec, meshes, eyeMatrix(unit(rng) * 6.3, unit(rng) * 6.3, 3 + unit(rng) * 3));
        ASSERT_FALSE(rec.overBudget) << "scene " << scene;
        EXPECT_EQ(digestOf(rec), kDigests[k]) << "scene " << scene;
    }
    for (int n = 1; n <= 12; n++, k++) {
        frame(rec, {slabs(n)}, eyeMatrix(0.9, 0.5, 4));
        ASSERT_FALSE(rec.overBudget) << n << " slabs";
        EXPECT_EQ(digestOf(rec), kDigests[k]) << n << " slabs";
    }
    VIEW_iBspFree(rec);
}

// Crossing slabs that would cut each other into billions of pieces, and a
// chain of parallel triangles that each insertion walks to its end: the
// tree stops at the piece or the step budget, and every triangle still
// comes out, whole or in pieces that cover it exactly; the ones left over
// come after the tree, farthest centre first.
TEST(BspBudget, PastTheBudgetTheRestComesOutByDistance)
{
    // One triangle a mesh, so that they are offered in this order, each
    // nearer than the last.
    std::vector<Mesh> chain;
    for (int i = 0; i < 8000; i++) {
        Mesh m;
        const double z = 0.001 * i;
        m.indices = {m.vertex(-1, -1, z), m.vertex(1, -1, z), m.vertex(0, 1, z)};
        m.normals.assign(9, 0.0);
        m.material = fakeMaterial(1);
        chain.push_back(m);
    }
    const struct {
        const char* what;
        std::vector<Mesh> meshes;
        bool pieces;  // stopped by the pieces, else by the steps
    } cases[] = {
        {"30 by 30 slabs", {slabs(30)}, true},
        {"60 by 60 slabs and more", {slabs(60), slabs(7)}, true},
        {"a chain", chain, false},
    };
    VIEW_Transparency rec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const m44 eye = eyeMatrix(0.9, 0.5, 4);
        frame(rec, c.meshes, eye);
        ASSERT_TRUE(rec.overBudget);
        EXPECT_LE(rec.nodes.count, VIEW_BSP_PIECE_BUDGET);
        EXPECT_LE(rec.steps, VIEW_BSP_STEP_BUDGET + 1);
        if (c.pieces)
            EXPECT_EQ(rec.nodes.count, VIEW_BSP_PIECE_BUDGET);
        else
            EXPECT_LT(rec.nodes.count, 8000);
        ASSERT_GT(rec.rest.count, 0);
        const int32_t treeEnd = 3 * rec.nodes.count;
        VIEW_iBspCollectRest(rec);
        ASSERT_EQ(rec.materials.count, rec.nodes.count + rec.rest.count);
        // Far to near among the rest.
        double last = HUGE_VAL;
        for (int32_t k = treeEnd; k < rec.positions.count; k += 3) {
            const v3 centre = (rec.positions[k] + rec.positions[k + 1] + rec.positions[k + 2]) / 3.0;
            const double d = v3::dot(centre, centre);
            ASSERT_LE(d, last) << k;
            last = d;
        }
        const double out = totalArea(rec.positions, 0, rec.positions.count);
        const double in = inputArea(c.meshes, eye, rec);
        EXPECT_NEAR(out, in, 1e-6 * in);
    }
    VIEW_iBspFree(rec);
}

// Asked to quit, the tree stops growing within a few thousand steps; the
// next frame (after the request was turned down) is whole again.
TEST(BspBudget, ARequestToQuitStopsTheTree)
{
    static bool answer;
    answer = true;
    CTRL_gQuitCheck = [] { return answer; };
    CTRL_iQuitReset();
    VIEW_Transparency rec;
    // The request came a while ago: the first look sees it.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(2 * CTRL_QUIT_INTERVAL_NS)) {}
    frame(rec, {slabs(30)}, eyeMatrix(0.9, 0.5, 4));
    EXPECT_TRUE(rec.overBudget);
    EXPECT_LE(rec.steps, 4096);

    answer = false;
    CTRL_iQuitReset();
    frame(rec, {slabs(12)}, eyeMatrix(0.9, 0.5, 4));
    EXPECT_FALSE(rec.overBudget);
    EXPECT_EQ(digestOf(rec), kDigests[60 + 11]);
    CTRL_gQuitCheck = nullptr;
    VIEW_iBspFree(rec);
}
