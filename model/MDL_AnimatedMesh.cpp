#include "model/MDL_Mesh.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "model/MDL_Bone.h"
#include "model/MDL_ModelsSet.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Animated meshes: bindings to bones, and skinning, with the paths that use
// 4-wide registers where the processor has them.

MDL_AnimatedMesh::MDL_AnimatedMesh()
{
    type = OBJECT_ANIMATED_MESH;
}

MDL_AnimatedMesh::MDL_AnimatedMesh(const MDL_AnimatedMesh& s)
    : MDL_Mesh(s), boxMin(s.boxMin), boxMax(s.boxMax), locked(s.locked)
{
    // The bindings name the source's groups and bones; a world's clone then
    // replaces the bones by their copies. A bone marked deleted is freed at
    // the end of the frame: the copy is not bound to it.
    if (s.vertexGroups && s.boneList && setBindings(s.boneCount)) {
        for (int32_t i = 0; i < boneCount; i++) {
            vertexGroups[i] = s.vertexGroups[i];
            boneList[i] = s.boneList[i] && !s.boneList[i]->deleted ? s.boneList[i] : nullptr;
        }
    }
    // The copy starts from the rest shape. Its box keeps the source's and
    // also covers that shape, so the copy can be picked before it is
    // skinned.
    resetSkin();
    if (s.skinnedPositions && skinnedPositions) {
        for (int k = 0; k < 3; k++) {
            (&boxMin.x)[k] = std::min((&boxMin.x)[k], (&s.boxMin.x)[k]);
            (&boxMax.x)[k] = std::max((&boxMax.x)[k], (&s.boxMax.x)[k]);
        }
    } else if (!skinnedPositions) {
        boxMin = s.boxMin;
        boxMax = s.boxMax;
    }
}

MDL_AnimatedMesh::~MDL_AnimatedMesh()
{
    std::free(vertexGroups);
    std::free(boneList);
    std::free(skinnedPositions);
    std::free(skinnedNormals);
    std::free(faces);
}

bool MDL_AnimatedMesh::load(const TiXmlElement* element)
{
    return MDL_Object::load(element);
}

bool MDL_AnimatedMesh::setBindings(int32_t k)
{
    std::free(vertexGroups);
    std::free(boneList);
    vertexGroups = nullptr;
    boneList = nullptr;
    boneCount = 0;
    if (k <= 0) return true;
    vertexGroups = static_cast<MDL_VertexGroup**>(std::calloc(size_t(k), sizeof(MDL_VertexGroup*)));
    boneList = static_cast<MDL_Bone**>(std::calloc(size_t(k), sizeof(MDL_Bone*)));
    if (!vertexGroups || !boneList) {
        std::free(vertexGroups);
        std::free(boneList);
        vertexGroups = nullptr;
        boneList = nullptr;
        return false;
    }
    boneCount = k;
    return true;
}

void MDL_AnimatedMesh::resetSkin()
{
    std::free(skinnedPositions);
    std::free(skinnedNormals);
    std::free(faces);
    skinnedPositions = skinnedNormals = nullptr;
    faces = nullptr;
    if (!meshData) return;
    if (meshData->vertexCount > 0 && meshData->positions) {
        skinnedPositions = static_cast<v3*>(std::malloc(sizeof(v3) * size_t(meshData->vertexCount)));
        if (skinnedPositions)
            std::memcpy(static_cast<void*>(skinnedPositions), meshData->positions,
                        sizeof(v3) * size_t(meshData->vertexCount));
    }
    if (meshData->normalCount > 0 && meshData->normals) {
        skinnedNormals = static_cast<v3*>(std::malloc(sizeof(v3) * size_t(meshData->normalCount)));
        if (skinnedNormals)
            std::memcpy(static_cast<void*>(skinnedNormals), meshData->normals,
                        sizeof(v3) * size_t(meshData->normalCount));
    }
    if (meshData->triangleCount > 0 && meshData->faces) {
        faces = static_cast<MDL_Face*>(std::malloc(sizeof(MDL_Face) * meshData->triangleCount));
        if (faces)
            std::memcpy(static_cast<void*>(faces), meshData->faces, sizeof(MDL_Face) * meshData->triangleCount);
    }
    boxMin = {meshData->boxMin[0], meshData->boxMin[1], meshData->boxMin[2]};
    boxMax = {meshData->boxMax[0], meshData->boxMax[1], meshData->boxMax[2]};
    if (skinnedPositions) fitBox();
}

// Box of n positions, component by component; a NaN component never wins.
static void MDL_iFitBoxPlain(const v3* p, int32_t n, v3& lo, v3& hi)
{
    for (int32_t i = 0; i < n; i++) {
        lo.x = p[i].x < lo.x ? p[i].x : lo.x;
        lo.y = p[i].y < lo.y ? p[i].y : lo.y;
        lo.z = p[i].z < lo.z ? p[i].z : lo.z;
        hi.x = p[i].x > hi.x ? p[i].x : hi.x;
        hi.y = p[i].y > hi.y ? p[i].y : hi.y;
        hi.z = p[i].z > hi.z ? p[i].z : hi.z;
    }
}

#if defined(__x86_64__)
// Four positions (twelve doubles) at a time in three 4-wide registers, whose
// lanes hold x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3; the lanes of each
// component are folded at the end.
__attribute__((target("arch=x86-64-v3"))) static void MDL_iFitBoxWide(const v3* p, int32_t n, v3& lo, v3& hi)
{
    typedef double d4 __attribute__((vector_size(32)));
    const int32_t blocks = n / 4;
    d4 mn[3], mx[3];
    for (int k = 0; k < 3; k++) {
        mn[k] = d4{DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
        mx[k] = -mn[k];
    }
    const double* d = &p[0].x;
    for (int32_t b = 0; b < blocks; b++, d += 12)
        for (int k = 0; k < 3; k++) {
            d4 v;
            std::memcpy(&v, d + 4 * k, sizeof v);
            mn[k] = v < mn[k] ? v : mn[k];
            mx[k] = v > mx[k] ? v : mx[k];
        }
    // Lane (register, index) of each component in the pattern above.
    static const int lanes[3][4][2] = {{{0, 0}, {0, 3}, {1, 2}, {2, 1}},
                                       {{0, 1}, {1, 0}, {1, 3}, {2, 2}},
                                       {{0, 2}, {1, 1}, {2, 0}, {2, 3}}};
    for (int c = 0; c < 3; c++)
        for (const auto& l : lanes[c]) {
            const double a = mn[l[0]][l[1]], z = mx[l[0]][l[1]];
            (&lo.x)[c] = a < (&lo.x)[c] ? a : (&lo.x)[c];
            (&hi.x)[c] = z > (&hi.x)[c] ? z : (&hi.x)[c];
        }
    MDL_iFitBoxPlain(p + 4 * blocks, n - 4 * blocks, lo, hi);
}
#endif

void MDL_AnimatedMesh::fitBox()
{
    const int32_t n = meshData ? meshData->vertexCount : 0;
    v3 lo{DBL_MAX, DBL_MAX, DBL_MAX}, hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        MDL_iFitBoxWide(skinnedPositions, n, lo, hi);
    else
#endif
        MDL_iFitBoxPlain(skinnedPositions, n, lo, hi);
    boxMin = lo;
    boxMax = hi;
}

// One bone's share: every entry of its group adds its rest position and
// normal, carried by (R, o) and weighted, to its vertex. The hot loop of
// skinning, written once for plain arithmetic and once for fused
// multiply-adds; the second is used where the processor has them.
#define MDL_SKIN_GROUP_BODY(MADD)                                                                     \
    const double r00 = R.c[0].x, r10 = R.c[0].y, r20 = R.c[0].z;                                      \
    const double r01 = R.c[1].x, r11 = R.c[1].y, r21 = R.c[1].z;                                      \
    const double r02 = R.c[2].x, r12 = R.c[2].y, r22 = R.c[2].z;                                      \
    for (int32_t n = 0; n < count; n++) {                                                             \
        /* Indices that name no vertex of this mesh (the 16-bit "none" index */                       \
        /* included) are dropped. */                                                                  \
        const uint32_t v = uint32_t(vertices[n]);                                                     \
        if (v >= nv) continue;                                                                        \
        const double w = weights[n];                                                                  \
        const v3 p = rp[n];                                                                           \
        v3& out = positions[v];                                                                       \
        out.x = MADD(MADD(r02, p.z, MADD(r01, p.y, MADD(r00, p.x, o.x))), w, out.x);                   \
        out.y = MADD(MADD(r12, p.z, MADD(r11, p.y, MADD(r10, p.x, o.y))), w, out.y);                   \
        out.z = MADD(MADD(r22, p.z, MADD(r21, p.y, MADD(r20, p.x, o.z))), w, out.z);                   \
        if (v < nn) {                                                                                 \
            const v3 q = rn[n];                                                                       \
            v3& nout = normals[v];                                                                    \
            nout.x = MADD(MADD(r02, q.z, MADD(r01, q.y, r00 * q.x)), w, nout.x);                       \
            nout.y = MADD(MADD(r12, q.z, MADD(r11, q.y, r10 * q.x)), w, nout.y);                       \
            nout.z = MADD(MADD(r22, q.z, MADD(r21, q.y, r20 * q.x)), w, nout.z);                       \
        }                                                                                             \
    }

#define MDL_SKIN_GROUP_ARGS                                                                              \
    const m33 &R, const v3 &o, int32_t count, const int32_t *vertices, const double *weights, const v3 *rp, \
        const v3 *rn, v3 *positions, v3 *normals, uint32_t nv, uint32_t nn

static inline double MDL_iMulAdd(double a, double b, double c)
{
    return a * b + c;
}

static void MDL_iSkinGroupPlain(MDL_SKIN_GROUP_ARGS)
{
    MDL_SKIN_GROUP_BODY(MDL_iMulAdd)
}

#if defined(__x86_64__)
// The fused body with one entry a step in 4-wide registers: lanes x, y, z
// and a spare, the columns of R against the entry's broadcast components.
// Lane by lane these are the very multiply-adds of the body above, in the
// same order, so the sums come out bit for bit the same. A sum is read and
// written as its x and y pair and its z alone, so that nothing beyond a
// vertex is touched.
__attribute__((target("arch=x86-64-v3"))) static inline __m256d MDL_iLoadV3(const double* at)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at)), _mm_load_sd(at + 2), 1);
}

__attribute__((target("arch=x86-64-v3"))) static inline void MDL_iStoreV3(double* at, __m256d v)
{
    _mm_storeu_pd(at, _mm256_castpd256_pd128(v));
    _mm_store_sd(at + 2, _mm256_extractf128_pd(v, 1));
}

// Four entries whose vertices follow each other (v, v + 1, v + 2, v + 3),
// the usual case in a group built ring by ring: their rest data and their
// sums are twelve doubles each in a row, x0 y0 z0 x1 | y1 z1 x2 y2 |
// z2 x3 y3 z3. The rest data is turned into one register per component
// (lanes the four entries), carried by R and o there, turned back and added
// to the sums with whole-register loads and stores.
__attribute__((target("arch=x86-64-v3"))) static inline void MDL_iToComponents(__m256d a, __m256d b, __m256d c,
                                                                               __m256d& x, __m256d& y, __m256d& z)
{
    const __m256d xy = _mm256_blend_pd(a, b, 0b1100);        // x0 y0 x2 y2
    const __m256d yz = _mm256_blend_pd(b, c, 0b1100);        // y1 z1 y3 z3
    const __m256d zx = _mm256_permute2f128_pd(a, c, 0x21);   // z0 x1 z2 x3
    x = _mm256_shuffle_pd(xy, zx, 0b1010);
    y = _mm256_shuffle_pd(xy, yz, 0b0101);
    z = _mm256_shuffle_pd(zx, yz, 0b1010);
}

__attribute__((target("arch=x86-64-v3"))) static inline void MDL_iToEntries(__m256d x, __m256d y, __m256d z,
                                                                            __m256d& a, __m256d& b, __m256d& c)
{
    const __m256d xy = _mm256_shuffle_pd(x, y, 0b0000);      // x0 y0 x2 y2
    const __m256d yz = _mm256_shuffle_pd(y, z, 0b1111);      // y1 z1 y3 z3
    const __m256d zx = _mm256_shuffle_pd(z, x, 0b1010);      // z0 x1 z2 x3
    a = _mm256_permute2f128_pd(xy, zx, 0x20);
    b = _mm256_blend_pd(yz, xy, 0b1100);
    c = _mm256_permute2f128_pd(zx, yz, 0x31);
}

// The carried rest data of four entries (one register per component),
// weighted by the entry weights laid out as the doubles are
// (w0 w0 w0 w1 | ...), added to the twelve doubles at out.
__attribute__((target("arch=x86-64-v3"))) static inline void MDL_iAddRun(double* out, __m256d x, __m256d y,
                                                                         __m256d z, const __m256d w[3])
{
    __m256d e[3];
    MDL_iToEntries(x, y, z, e[0], e[1], e[2]);
    for (int k = 0; k < 3; k++)
        _mm256_storeu_pd(out + 4 * k, _mm256_fmadd_pd(e[k], w[k], _mm256_loadu_pd(out + 4 * k)));
}

// The rest data streams in from memory, four arrays side by side: each is
// asked for this many bytes of rest positions ahead (the other arrays as
// many entries ahead).
#ifndef MDL_SKIN_AHEAD
#define MDL_SKIN_AHEAD 2048
#endif
__attribute__((target("arch=x86-64-v3"))) static void MDL_iSkinGroupFused(MDL_SKIN_GROUP_ARGS)
{
    const __m256d c0 = _mm256_setr_pd(R.c[0].x, R.c[0].y, R.c[0].z, 0.0);
    const __m256d c1 = _mm256_setr_pd(R.c[1].x, R.c[1].y, R.c[1].z, 0.0);
    const __m256d c2 = _mm256_setr_pd(R.c[2].x, R.c[2].y, R.c[2].z, 0.0);
    const __m256d ov = _mm256_setr_pd(o.x, o.y, o.z, 0.0);
    const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
    int32_t n = 0;
    while (n < count) {
        const char* ahead = reinterpret_cast<const char*>(rp + n) + MDL_SKIN_AHEAD;
        _mm_prefetch(ahead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(rn + n) + MDL_SKIN_AHEAD, _MM_HINT_T0);
        // Indices that name no vertex of this mesh (the 16-bit "none" index
        // included) are dropped.
        const uint32_t v = uint32_t(vertices[n]);
        if (n + 4 <= count && nn >= 4 && v <= nn - 4 &&
            _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vertices + n)),
                                              _mm_add_epi32(_mm_set1_epi32(int32_t(v)), step))) == 0xFFFF) {
            _mm_prefetch(ahead + 64, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(rn + n) + MDL_SKIN_AHEAD + 64, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(weights + n) + MDL_SKIN_AHEAD / 3, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(vertices + n) + MDL_SKIN_AHEAD / 6, _MM_HINT_T0);
            const __m256d w4 = _mm256_loadu_pd(weights + n);
            const __m256d w[3] = {_mm256_permute4x64_pd(w4, 0x40), _mm256_permute4x64_pd(w4, 0xA5),
                                  _mm256_permute4x64_pd(w4, 0xFE)};
            __m256d x, y, z;
            const double* p = &rp[n].x;
            MDL_iToComponents(_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4), _mm256_loadu_pd(p + 8), x, y, z);
            MDL_iAddRun(&positions[v].x,
                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[2].x), z,
                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[1].x), y,
                                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[0].x), x,
                                                                        _mm256_set1_pd(o.x)))),
                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[2].y), z,
                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[1].y), y,
                                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[0].y), x,
                                                                        _mm256_set1_pd(o.y)))),
                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[2].z), z,
                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[1].z), y,
                                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[0].z), x,
                                                                        _mm256_set1_pd(o.z)))),
                        w);
            const double* q = &rn[n].x;
            MDL_iToComponents(_mm256_loadu_pd(q), _mm256_loadu_pd(q + 4), _mm256_loadu_pd(q + 8), x, y, z);
            MDL_iAddRun(&normals[v].x,
                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[2].x), z,
                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[1].x), y,
                                                        _mm256_mul_pd(_mm256_set1_pd(R.c[0].x), x))),
                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[2].y), z,
                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[1].y), y,
                                                        _mm256_mul_pd(_mm256_set1_pd(R.c[0].y), x))),
                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[2].z), z,
                                        _mm256_fmadd_pd(_mm256_set1_pd(R.c[1].z), y,
                                                        _mm256_mul_pd(_mm256_set1_pd(R.c[0].z), x))),
                        w);
            n += 4;
            continue;
        }
        if (v < nv) {
            const __m256d w = _mm256_broadcast_sd(weights + n);
            const double* p = &rp[n].x;
            __m256d t = _mm256_fmadd_pd(c0, _mm256_broadcast_sd(p), ov);
            t = _mm256_fmadd_pd(c1, _mm256_broadcast_sd(p + 1), t);
            t = _mm256_fmadd_pd(c2, _mm256_broadcast_sd(p + 2), t);
            double* out = &positions[v].x;
            MDL_iStoreV3(out, _mm256_fmadd_pd(t, w, MDL_iLoadV3(out)));
            if (v < nn) {
                const double* q = &rn[n].x;
                __m256d u = _mm256_mul_pd(c0, _mm256_broadcast_sd(q));
                u = _mm256_fmadd_pd(c1, _mm256_broadcast_sd(q + 1), u);
                u = _mm256_fmadd_pd(c2, _mm256_broadcast_sd(q + 2), u);
                double* nout = &normals[v].x;
                MDL_iStoreV3(nout, _mm256_fmadd_pd(u, w, MDL_iLoadV3(nout)));
            }
        }
        n++;
    }
}

static bool MDL_gFusedMultiplyAdd = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif

bool MDL_iSetWideSkinning(bool allow)
{
#if defined(__x86_64__)
    MDL_gFusedMultiplyAdd = allow && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return MDL_gFusedMultiplyAdd;
#else
    (void)allow;
    return false;
#endif
}

// Face normals (P1 - P0) x (P2 - P0) of the skinned positions; triangles
// with an index outside the vertices keep theirs.
#define MDL_FACE_NORMALS_BODY(MADD)                                                                   \
    for (uint32_t t = 0; t < triangles; t++) {                                                        \
        const uint32_t i0 = idx[3 * size_t(t)], i1 = idx[3 * size_t(t) + 1], i2 = idx[3 * size_t(t) + 2]; \
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;                                               \
        const v3 p0 = positions[i0];                                                                  \
        const v3 a = positions[i1] - p0, c = positions[i2] - p0;                                      \
        faces[t].normal = {MADD(a.y, c.z, -(a.z * c.y)), MADD(a.z, c.x, -(a.x * c.z)),                \
                           MADD(a.x, c.y, -(a.y * c.x))};                                             \
    }

#define MDL_FACE_NORMALS_ARGS \
    const v3 *positions, const uint32_t *idx, MDL_Face *faces, uint32_t triangles, uint32_t nv

static void MDL_iFaceNormalsPlain(MDL_FACE_NORMALS_ARGS)
{
    MDL_FACE_NORMALS_BODY(MDL_iMulAdd)
}

#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v3"))) static void MDL_iFaceNormalsScalarFused(MDL_FACE_NORMALS_ARGS)
{
    MDL_FACE_NORMALS_BODY(__builtin_fma)
}

// One triangle a step in 4-wide registers: a corner is read as four doubles
// (its x y z and the next vertex's x, unused), so a triangle naming the
// last vertex takes the body above. a (yzx) - (yzx) c gives the cross
// product's z x y, each by the multiply-add of the body above.
__attribute__((target("arch=x86-64-v3"))) static void MDL_iFaceNormalsFused(MDL_FACE_NORMALS_ARGS)
{
    const double* p = &positions[0].x;
    for (uint32_t t = 0; t < triangles; t++) {
        const uint32_t* ix = idx + 3 * size_t(t);
        const uint32_t top = std::max(std::max(ix[0], ix[1]), ix[2]);
        if (top >= nv) continue;
        if (top + 1 == nv) {
            MDL_iFaceNormalsScalarFused(positions, ix, faces + t, 1, nv);
            continue;
        }
        const __m256d p0 = _mm256_loadu_pd(p + 3 * size_t(ix[0]));
        const __m256d a = _mm256_sub_pd(_mm256_loadu_pd(p + 3 * size_t(ix[1])), p0);
        const __m256d c = _mm256_sub_pd(_mm256_loadu_pd(p + 3 * size_t(ix[2])), p0);
        const __m256d zxy =
            _mm256_fmsub_pd(a, _mm256_permute4x64_pd(c, 0xC9), _mm256_mul_pd(_mm256_permute4x64_pd(a, 0xC9), c));
        MDL_iStoreV3(&faces[t].normal.x, _mm256_permute4x64_pd(zxy, 0xC9));
    }
}
#endif

static void MDL_iFaceNormals(MDL_FACE_NORMALS_ARGS)
{
#if defined(__x86_64__)
    if (MDL_gFusedMultiplyAdd) {
        MDL_iFaceNormalsFused(positions, idx, faces, triangles, nv);
        return;
    }
#endif
    MDL_iFaceNormalsPlain(positions, idx, faces, triangles, nv);
}

static void MDL_iSkinGroup(MDL_SKIN_GROUP_ARGS)
{
#if defined(__x86_64__)
    if (MDL_gFusedMultiplyAdd) {
        MDL_iSkinGroupFused(R, o, count, vertices, weights, rp, rn, positions, normals, nv, nn);
        return;
    }
#endif
    MDL_iSkinGroupPlain(R, o, count, vertices, weights, rp, rn, positions, normals, nv, nn);
}

void MDL_AnimatedMesh::update(bool force)
{
    if (!force) {
        if (locked || boneCount < 1 || !boneList) return;
        bool any = false;
        for (int32_t i = 0; i < boneCount && !any; i++) any = boneList[i] && boneList[i]->moved;
        if (!any) return;
    }
    // A mesh without geometry (made by a script, or whose mesh name matched
    // nothing) has nothing to skin.
    if (!meshData || !skinnedPositions) return;
    moved = 1;
    const int32_t vertexCount = meshData->vertexCount;
    // Normals exist only as far as the mesh data has them.
    const int32_t normalCount =
        skinnedNormals ? (meshData->normalCount < vertexCount ? meshData->normalCount : vertexCount) : 0;
    std::memset(static_cast<void*>(skinnedPositions), 0, sizeof(v3) * size_t(vertexCount));
    if (normalCount > 0) std::memset(static_cast<void*>(skinnedNormals), 0, sizeof(v3) * size_t(normalCount));

    // Locals for the arrays: stores through them cannot then be taken to
    // change the members, which the loops would otherwise reload.
    v3* const positions = skinnedPositions;
    v3* const normals = skinnedNormals;
    const uint32_t nv = uint32_t(vertexCount), nn = uint32_t(normalCount);
    const MDL_Frame& mesh = getGlobalFrame();
    MDL_Frame::validateInverse(mesh);
    for (int32_t b = 0; b < boneCount && vertexGroups && boneList; b++) {
        const MDL_VertexGroup* g = vertexGroups[b];
        MDL_Bone* bone = boneList[b];
        if (!g || !bone || !g->restPositions || !g->restNormals || !g->vertices || !g->weights) continue;
        const MDL_Frame& bf = bone->getGlobalFrame();
        const v3 o = m33::apply(mesh.inverse, bf.position - mesh.position);
        m33 R;
        m33::multiply(R, mesh.inverse, bf.basis);
        MDL_iSkinGroup(R, o, g->count, g->vertices, g->weights, g->restPositions, g->restNormals, positions,
                       normals, nv, nn);
    }

    fitBox();

    if (faces && meshData->indices)
        MDL_iFaceNormals(positions, meshData->indices, faces, meshData->triangleCount, nv);
}

double MDL_AnimatedMesh::vertexWeight(int32_t binding, int32_t vertex) const
{
    if (binding < 0 || binding >= boneCount || !vertexGroups) return 0.0;
    const MDL_VertexGroup* g = vertexGroups[binding];
    if (!g || !g->vertices || !g->weights) return 0.0;
    double w = 0.0;
    for (int32_t n = 0; n < g->count; n++)
        if (g->vertices[n] == vertex) w += g->weights[n];
    return w;
}

const double* MDL_AnimatedMesh::getVertex(int32_t i)
{
    if (!skinnedPositions || !meshData || i < 0 || i >= meshData->vertexCount) return nullptr;
    return &skinnedPositions[i].x;
}

const double* MDL_AnimatedMesh::getNormal(int32_t i)
{
    if (!skinnedNormals || !meshData || i < 0 || i >= meshData->normalCount) return nullptr;
    return &skinnedNormals[i].x;
}

MDL_Face* MDL_AnimatedMesh::getFaces()
{
    return faces;
}

const double* MDL_AnimatedMesh::getBoundingBoxMin()
{
    return &boxMin.x;
}

const double* MDL_AnimatedMesh::getBoundingBoxMax()
{
    return &boxMax.x;
}
