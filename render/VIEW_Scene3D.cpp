/*
 * Sorts the meshes of a 3D scene into opaque, transparent and occluder passes and turns model data
 * into the values a fixed-function GL renderer needs. The material and mesh tests pick the pass.
 * VIEW_iMeshArrays gathers a visible mesh's arrays only after a bounds check of its indices, and
 * VIEW_IndexCache remembers each check's result by mesh-data address. Lamp, shininess and
 * object-matrix helpers clamp model values into GL's ranges. Mirror helpers find a mirror's world
 * plane and reflect frames across it, and the transparent collector moves each triangle to eye
 * space, culls it and inserts it into a BSP with VIEW_iBspInsert.
 */
#include "render/VIEW_Scene3D.h"

#include <cstdint>

#include <cstring>

#include <cstdlib>

#include "base/CTRL_QuitPoll.h"
#include "media/VIEW_Texture.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_Objects.h"

#include <cmath>

namespace {

// Strictly inside (0, 1): 0, 1 and NaN all give false, since NaN fails both comparisons.
bool between01(double a)
{
    return a > 0 && a < 1;
}

// Only the first layer takes part in the material tests; a null material or one with no layers
// gives null.
const MDL_TextureLayer* firstLayer(const MDL_Material* m)
{
    return m && m->layers.count > 0 ? &m->layers[0] : nullptr;
}

// A texture whose pixels are blended rather than alpha-tested.
bool blends(const VIEW_Texture* t)
{
    return t && t->transparent && !t->binaryAlpha;
}

// NaN and infinities give the fallback, and finite values are clamped, e.g. clampf(200, 0, 128, 0)
// gives 128.
float clampf(double v, double lo, double hi, double fallback)
{
    if (!std::isfinite(v))
        return (float)fallback;
    return (float)(v < lo ? lo : v > hi ? hi : v);
}

// The GL spot cutoff of a spot size in degrees.
float spotCutoff(double spotSize)
{
    // GL takes cutoffs from 0 to 90 and exactly 180 (light all round) and
    // refuses anything else, which would leave the light with the cutoff of
    // whichever lamp used it before. A spot wider than 90 degrees lights
    // more than a half-space, so it takes 180.
    if (std::isnan(spotSize))
        return 90;
    // Worked cases: 120 gives 180, 45 stays 45, and -5 gives 0.
    if (spotSize > 90)
        return 180;
    return spotSize < 0 ? 0.0f : (float)spotSize;
}

}   // namespace

// Mirrors are never translucent. An alpha of exactly 0 does not count here; VIEW_iIsOccluder takes
// that case.
bool VIEW_iIsTranslucent(const MDL_Material* m)
{
    if (!m || m->mirror)
        return false;
    if (between01(m->diffuse[3]))
        return true;
    const MDL_TextureLayer* l = firstLayer(m);
    return l && (between01(l->color[3]) || blends(l->texture));
}

// Every alpha must be at least 1, and the negated form makes a NaN alpha fail too. A mesh with no
// material draws opaque, while any translucent vertex colour, mirror or blending texture rules it
// out.
bool VIEW_iDrawsOpaque(const MDL_Mesh& mesh)
{
    if (!mesh.meshData || mesh.meshData->translucentColorCount > 0)
        return false;
    const MDL_Material* m = mesh.material;
    if (!m)
        return true;
    if (m->mirror || !(m->diffuse[3] >= 1))
        return false;
    const MDL_TextureLayer* l = firstLayer(m);
    return !l || (l->color[3] >= 1 && !blends(l->texture));
}

// Translucent vertex colours make a mesh transparent even under an opaque material, so no mesh
// passes both this test and VIEW_iDrawsOpaque.
bool VIEW_iDrawsTransparent(const MDL_Mesh& mesh)
{
    if (!mesh.meshData)
        return false;
    return mesh.meshData->translucentColorCount > 0 || VIEW_iIsTranslucent(mesh.material);
}

// A diffuse alpha of exactly 0 makes a mesh neither opaque nor transparent by the tests above.
bool VIEW_iIsOccluder(const MDL_Mesh& mesh)
{
    const MDL_Material* m = mesh.material;
    return mesh.meshData && m && !m->mirror && m->diffuse[3] == 0;
}

// Valid when the largest index is below vertexCount, and an empty mesh is always valid. With 2
// triangles, total is 6: the unrolled loop takes indices 0 to 3 into w0 to w3, and the tail folds
// 4 and 5 into w0.
bool VIEW_iIndicesValid(const MDL_MeshData& d)
{
    if (d.triangleCount == 0)
        return true;
    if (!d.indices || d.vertexCount <= 0)
        return false;
    const uint32_t n = (uint32_t)d.vertexCount;
    const uint32_t* ix = d.indices;
    const size_t total = 3 * (size_t)d.triangleCount;
    // Four running maxima, so that the comparisons do not wait on each other.
    uint32_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    size_t i = 0;
    for (; i + 4 <= total; i += 4) {
        w0 = ix[i] > w0 ? ix[i] : w0;
        w1 = ix[i + 1] > w1 ? ix[i + 1] : w1;
        w2 = ix[i + 2] > w2 ? ix[i + 2] : w2;
        w3 = ix[i + 3] > w3 ? ix[i + 3] : w3;
    }
    for (; i < total; i++)
        w0 = ix[i] > w0 ? ix[i] : w0;
    return w0 < n && w1 < n && w2 < n && w3 < n;
}

// The slots come from calloc, and a null table is fine to free.
VIEW_IndexCache::~VIEW_IndexCache()
{
    std::free(slots);
}

// A null key marks a slot empty, so zeroing all mask + 1 slots empties the table and keeps its
// size.
void VIEW_IndexCache::clear()
{
    if (slots && count > 0)
        std::memset(static_cast<void*>(slots), 0, sizeof(Slot) * ((size_t)mask + 1));
    count = 0;
}

// Linear probing from the hashed pointer, stopping at the key or at the first empty slot. The
// pointer returned lives in the table and stays good only until an insert grows it.
const uint8_t* VIEW_IndexCache::find(const MDL_MeshData* key) const
{
    if (!slots || !key)
        return nullptr;
    // Pointer bits above the allocation alignment spread well enough.
    for (uint32_t i = (uint32_t)((uintptr_t)key >> 4) & mask;; i = (i + 1) & mask) {
        if (slots[i].key == key)
            return &slots[i].valid;
        if (!slots[i].key)
            return nullptr;
    }
}

// A key already present gets its value overwritten without being counted again. A null key or a
// failed allocation returns false and leaves the old table as it was.
bool VIEW_IndexCache::insert(const MDL_MeshData* key, uint8_t valid)
{
    if (!key)
        return false;
    // At most half full, so that a probe always meets an empty slot.
    if (!slots || (uint32_t)(count + 1) * 2 > mask + 1) {
        uint32_t n = slots ? 2 * (mask + 1) : 64;
        Slot* bigger = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
        if (!bigger)
            return false;
        Slot* old = slots;
        uint32_t oldSlots = slots ? mask + 1 : 0;
        slots = bigger;
        mask = n - 1;
        count = 0;
        // The old entries fill at most a quarter of the doubled table, so these recursive inserts
        // never grow it again.
        for (uint32_t i = 0; i < oldSlots; i++)
            if (old[i].key)
                insert(old[i].key, old[i].valid);
        std::free(old);
    }
    uint32_t i = (uint32_t)((uintptr_t)key >> 4) & mask;
    while (slots[i].key && slots[i].key != key)
        i = (i + 1) & mask;
    if (!slots[i].key)
        count++;
    slots[i] = {key, valid};
    return true;
}

// Results are keyed by address alone: a cached answer stays for that address until clear() runs,
// whatever data then sit there.
bool VIEW_iIndicesValid(const MDL_MeshData& d, VIEW_IndexCache* cache)
{
    if (!cache)
        return VIEW_iIndicesValid(d);
    if (const uint8_t* known = cache->find(&d))
        return *known;
    bool valid = VIEW_iIndicesValid(d);
    cache->insert(&d, valid);
    return valid;
}

// False for a hidden or empty mesh, or one with missing positions or bad indices. In that case out
// may already hold the positions.
bool VIEW_iMeshArrays(MDL_Mesh& mesh, VIEW_MeshArrays& out, VIEW_IndexCache* cache)
{
    const MDL_MeshData* d = mesh.meshData;
    if (!(mesh.state & STATE_VISIBLE) || !d || d->triangleCount == 0 || d->vertexCount <= 0)
        return false;
    out.positions = mesh.getVertex(0);
    if (!out.positions)
        return false;
    if (!VIEW_iIndicesValid(*d, cache))
        return false;
    out.vertexCount = d->vertexCount;
    out.triangleCount = d->triangleCount;
    out.indices = d->indices;
    // An optional array is passed only if it covers every vertex, so 100 vertices with 99 uvs give
    // no uvs at all.
    out.normals = d->normalCount >= d->vertexCount ? mesh.getNormal(0) : nullptr;
    out.colours = d->colorCount >= d->vertexCount ? d->colors : nullptr;
    out.uvs = d->uvCount >= d->vertexCount ? d->uvs : nullptr;
    return true;
}

void VIEW_iLampParams(MDL_Lamp& lamp, VIEW_LightParams& out)
{
    const MDL_Frame& f = lamp.getGlobalFrame();
    v3 z = f.basis.c[2];
    // If the z column cannot be normalised, spot and sun lamps keep the default directions below.
    bool zUsable = v3::normalize(z);

    // GL's defaults, so that a lamp that sets less leaves nothing behind
    // from whichever lamp used this light before.
    out.position[0] = 0;
    out.position[1] = 0;
    out.position[2] = 1;
    out.position[3] = 0;
    out.spotDirection[0] = 0;
    out.spotDirection[1] = 0;
    out.spotDirection[2] = -1;
    out.spotCutoff = 180;
    out.spotExponent = 0;
    out.attenuation[0] = 1;
    out.attenuation[1] = 0;
    out.attenuation[2] = 0;

    // Point and spot lamps are positional (w = 1), and a spot shines down its frame's -z. A sun is
    // directional (w = 0) along its frame's z. Any other type keeps the default, a directional
    // light along +z.
    switch (lamp.lampType) {
    case LAMP_POINT:
    case LAMP_SPOT:
        out.position[0] = (float)f.position.x;
        out.position[1] = (float)f.position.y;
        out.position[2] = (float)f.position.z;
        out.position[3] = 1;
        if (lamp.lampType == LAMP_SPOT) {
            if (zUsable) {
                out.spotDirection[0] = (float)-z.x;
                out.spotDirection[1] = (float)-z.y;
                out.spotDirection[2] = (float)-z.z;
            }
            out.spotCutoff = spotCutoff(lamp.spotSize);
            out.spotExponent = clampf(lamp.spotExponent, 0, 128, 0);
        }
        // Example: distance 10 with quad1 0.5 and quad2 1 gives linear 0.05 and quadratic 0.01.
        if (lamp.distance > 0 && std::isfinite(lamp.distance)) {
            out.attenuation[1] = clampf(lamp.quad1 / lamp.distance, 0, HUGE_VAL, 0);
            out.attenuation[2] = clampf(lamp.quad2 / (lamp.distance * lamp.distance), 0, HUGE_VAL, 0);
        }
        break;
    case LAMP_SUN:
        if (zUsable) {
            out.position[0] = (float)z.x;
            out.position[1] = (float)z.y;
            out.position[2] = (float)z.z;
        }
        break;
    default:
        break;
    }

    for (int i = 0; i < 3; i++) {
        // Energy scales each channel, so energy 2 with a channel of 0.5 gives 1.0. The noDiffuse
        // and noSpecular flags zero their own term.
        float c = (float)(lamp.energy * lamp.color[i]);
        out.diffuse[i] = lamp.noDiffuse ? 0.0f : c;
        out.specular[i] = lamp.noSpecular ? 0.0f : c;
    }
    out.diffuse[3] = out.specular[3] = 1;
    for (int i = 0; i < 4; i++)
        out.ambient[i] = (float)lamp.ambientColor[i];
}

// Scaled by the float 1.2, so 100 gives about 120, while 200 is clamped to 128.
float VIEW_iShininess(double shininess)
{
    return clampf(shininess * (double)1.2f, 0, 128, 0);
}

// Without a sprite the result is modelView times frame. A sprite keeps its frame's own rotation
// and scale, untouched by the view, and only its origin moves to the eye-space position.
void VIEW_iObjectMatrix(const m44& modelView, MDL_Object& object, m44& out)
{
    const MDL_Frame& f = object.getGlobalFrame();
    m44 frame;
    m44::fromFrame(frame, f);
    bool sprite = object.type == OBJECT_MESH
                  && static_cast<const MDL_Mesh&>(object).displayMode == DISPLAY_MODE_SPRITE;
    if (!sprite) {
        m44::multiply(out, modelView, frame);
        return;
    }
    v3 eye;
    m44::transformPoint(modelView, f.position, eye);
    out = frame;
    out.at(0, 3) = eye.x;
    out.at(1, 3) = eye.y;
    out.at(2, 3) = eye.z;
}

// The plane passes through the first vertex in world space. Its normal is the first vertex normal,
// or else the first face's normal. False when no vertex exists or the normal cannot be made a
// finite unit vector.
bool VIEW_iMirrorPlane(MDL_Mesh& mirror, VIEW_MirrorPlane& out)
{
    const MDL_MeshData* d = mirror.meshData;
    if (!d || d->vertexCount <= 0)
        return false;
    const double* p = mirror.getVertex(0);
    if (!p)
        return false;
    const MDL_Frame& f = mirror.getGlobalFrame();
    v3 local{p[0], p[1], p[2]};
    MDL_Frame::localToGlobalPoint(f, local, out.point);

    v3 n{0, 0, 0};
    const double* nn = d->normalCount > 0 ? mirror.getNormal(0) : nullptr;
    if (nn) {
        n = {nn[0], nn[1], nn[2]};
    } else if (d->triangleCount > 0 && VIEW_iIndicesValid(*d)) {
        // No normals: the first face's own normal.
        const double* a = mirror.getVertex((int32_t)d->indices[0]);
        const double* b = mirror.getVertex((int32_t)d->indices[1]);
        const double* c = mirror.getVertex((int32_t)d->indices[2]);
        if (a && b && c)
            v3::cross(n, v3{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v3{c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    }
    out.normal = m33::apply(f.basis, n);
    return v3::normalize(out.normal) && std::isfinite(out.normal.x + out.normal.y + out.normal.z);
}

// Needs a unit normal, as VIEW_iMirrorPlane gives. The position is reflected across the plane and
// each basis column across the parallel plane through the origin. With normal (0,0,1) through the
// origin, position (1,2,3) becomes (1,2,-3).
void VIEW_iReflectFrame(const VIEW_MirrorPlane& pl, MDL_Frame& f)
{
    const v3& n = pl.normal;
    f.position = f.position - n * (2 * v3::dot(f.position - pl.point, n));
    for (v3& r : f.basis.c)
        r = r - n * (2 * v3::dot(r, n));
    f.inverseDirty = 1;
}

// A permutation of the triangle order that takes turns among four quarter ranges. For count 8, k =
// 0..7 gives 0,3,4,7,1,2,5,6, and with count 10, triangles 8 and 9 keep their place.
uint32_t VIEW_iOfferedTriangle(uint32_t k, uint32_t count)
{
    uint32_t q = count / 4;
    if (k >= 4 * q)
        return k;
    uint32_t i = k / 4, r = k % 4;
    switch (r) {
    case 0:
        return i;
    case 1:
        return 2 * q - 1 - i;
    case 2:
        return 2 * q + i;
    default:
        return 4 * q - 1 - i;
    }
}

namespace {

// Column-major matrix with the translation in m[12..14]; the bottom row is ignored.
v3 affine(const m44& m, const double* p)
{
    return {m.m[0] * p[0] + m.m[4] * p[1] + m.m[8] * p[2] + m.m[12],
            m.m[1] * p[0] + m.m[5] * p[1] + m.m[9] * p[2] + m.m[13],
            m.m[2] * p[0] + m.m[6] * p[1] + m.m[10] * p[2] + m.m[14]};
}

}   // namespace

void VIEW_iCollectTransparentTriangles(VIEW_Transparency& rec, const VIEW_MeshArrays& a, bool doubleSided,
                                       const MDL_Material* material, const m44& eye, const m33& normalMatrix,
                                       bool mirrored)
{
    VIEW_BspNode t;
    t.material = material;
    t.nearChild = t.farChild = t.nextCoplanar = -1;
    // A mesh of millions of triangles stops when the user asks to quit.
    CTRL_QuitPoll quit(256);
    for (uint32_t k = 0; k < a.triangleCount && !quit(); k++) {
        const uint32_t* ix = a.indices + 3 * (size_t)VIEW_iOfferedTriangle(k, a.triangleCount);
        for (int i = 0; i < 3; i++)
            t.positions[i] = affine(eye, a.positions + 3 * (size_t)ix[i]);
        const v3 &p0 = t.positions[0], &p1 = t.positions[1], &p2 = t.positions[2];
        // The eye looks down -z, so only triangles wholly at z >= 0 are dropped; one partly in
        // front is kept whole.
        if (p0.z >= 0 && p1.z >= 0 && p2.z >= 0)
            continue;   // behind the eye

        // Seen from the eye (at the origin), a triangle that winds
        // counter-clockwise has a negative triple product. That is a front
        // face, unless the view is mirrored.
        v3 bc;
        v3::cross(bc, p1, p2);
        bool ccw = v3::dot(p0, bc) < 0;
        // Unmirrored, a clockwise triangle is a back face and is dropped. Mirrored, the
        // counter-clockwise ones are dropped instead.
        if (ccw == mirrored && !doubleSided)
            continue;
        // Plane normal pointing away from the eye.
        v3 n;
        // Swapping the two edges flips the cross product, so both windings give a normal facing
        // away from the eye.
        if (ccw)
            v3::cross(n, p2 - p0, p1 - p0);
        else
            v3::cross(n, p1 - p0, p2 - p0);
        if (!v3::normalize(n))
            continue;   // no area: nothing to draw, and no plane to split by
        t.planeNormal = n;

        for (int i = 0; i < 3; i++) {
            size_t v = ix[i];
            if (a.normals) {
                const double* nn = a.normals + 3 * v;
                // The normal matrix is applied without renormalising the result.
                t.normals[i] = m33::apply(normalMatrix, v3{nn[0], nn[1], nn[2]});
            } else {
                t.normals[i] = -n;   // facing the eye
            }
            t.uvs[i][0] = a.uvs ? a.uvs[2 * v] : 0;
            t.uvs[i][1] = a.uvs ? a.uvs[2 * v + 1] : 0;
            for (int c = 0; c < 4; c++)
                t.colours[i][c] = a.colours ? a.colours[4 * v + c] : (c == 3 ? -1 : 0);
        }
        VIEW_iBspInsert(rec, 0, t);
    }
}
