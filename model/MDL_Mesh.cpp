/*
 * Mesh objects share mesh data they do not own, and hold one reference to a material through
 * heldMaterial, either shared or a private copy made by setOwnMaterial. Every geometry read goes
 * through the virtual accessors, so a skinned mesh supplies its own positions and faces.
 * intersectRay first tests the line against the bounding box, then tests every triangle, keeping
 * the nearest hit in the caller's running distance. updateShadowGeometry moves the lamp into
 * mesh-local coordinates and hands the faces to VIEW_iBuildShadowVolume. It rebuilds only when the
 * mesh or the lamp moved, or the lamp changed.
 */
#include "model/MDL_Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "model/MDL_ModelsSet.h"
#include "model/MDL_Objects.h"
#include "base/VIEW_ShadowGeometry.h"

// Mesh objects: construction, picking by ray, and the shadow-volume geometry.

MDL_Mesh::MDL_Mesh()
{
    type = OBJECT_MESH;
}

MDL_Mesh::MDL_Mesh(const MDL_Mesh& s)
    : MDL_Object(s), meshData(s.meshData), ownMaterial(0), displayMode(s.displayMode)
{
    // The copy's material pointers start null and ownMaterial is 0, so setMaterial only adds a
    // reference to the shared material.
    setMaterial(s.material);
    // retainsSourceSet starts at 0, so nothing is released before the copy takes its own use of
    // the set.
    setSourceSet(s.sourceSet, true);
}

MDL_Mesh::~MDL_Mesh()
{
    // An owned material that differs from the held one is dropped separately. The held reference
    // is then dropped exactly once.
    if (ownMaterial && material && material != heldMaterial) MDL_Material::destroy(material);
    MDL_Material::destroy(heldMaterial);
    material = heldMaterial = nullptr;
    shadowSideQuads.resize(0);
    shadowCapIndices.resize(0);
    shadowFarPoints.resize(0);
    // The fields are cleared before the release, so the mesh no longer names the set while it is
    // released.
    MDL_ModelsSet* set = sourceSet;
    bool retained = retainsSourceSet;
    sourceSet = nullptr;
    retainsSourceSet = 0;
    if (retained) MDL_ModelsSet::releaseUse(set);
}

void MDL_Mesh::setMaterial(MDL_Material* m)
{
    // The retain comes first so that passing the material already held cannot drop its last
    // reference in between.
    MDL_Material::retain(m);
    if (ownMaterial && material && material != heldMaterial) MDL_Material::destroy(material);
    MDL_Material::destroy(heldMaterial);
    material = heldMaterial = m;
    ownMaterial = 0;
}

void MDL_Mesh::setSourceSet(MDL_ModelsSet* set, bool retain)
{
    if (retainsSourceSet) MDL_ModelsSet::releaseUse(sourceSet);
    sourceSet = set;
    // A null set is never retained, whatever retain says.
    retainsSourceSet = set && retain;
    if (retainsSourceSet) MDL_ModelsSet::retainUse(set);
}

const double* MDL_Mesh::getVertex(int32_t i)
{
    if (!meshData || !meshData->positions || i < 0 || i >= meshData->vertexCount) return nullptr;
    // Each vertex is an xyz triple, so i = 2 starts at positions + 6.
    return meshData->positions + 3 * size_t(i);
}

const double* MDL_Mesh::getNormal(int32_t i)
{
    if (!meshData || !meshData->normals || i < 0 || i >= meshData->normalCount) return nullptr;
    return meshData->normals + 3 * size_t(i);
}

MDL_Face* MDL_Mesh::getFaces()
{
    return meshData ? meshData->faces : nullptr;
}

const double* MDL_Mesh::getBoundingBoxMin()
{
    return meshData ? meshData->boxMin : nullptr;
}

const double* MDL_Mesh::getBoundingBoxMax()
{
    return meshData ? meshData->boxMax : nullptr;
}

void MDL_Mesh::setOwnMaterial()
{
    if (ownMaterial) return;
    // The copy starts with one reference, which becomes this mesh's held reference.
    MDL_Material* m = material ? new MDL_Material(*material) : new MDL_Material();
    MDL_Material::destroy(heldMaterial);  // the shared one stays with its other users
    material = heldMaterial = m;
    ownMaterial = 1;
}

namespace {

// The triangle test: corners a, b, c; only hits nearer than *best, and at
// t > 0 when positiveOnly. On a hit *best becomes its distance.
bool MDL_iRayTriangle(const v3& o, const v3& d, const v3& A, const v3& B, const v3& C, bool doubleSided,
                      bool positiveOnly, double* best)
{
    // n = (C - B) x (A - B). A zero den means the ray runs parallel to the plane. A positive den
    // means it meets the back side, which is rejected unless double-sided.
    v3 e1 = C - B, e2 = A - B, n;
    v3::cross(n, e1, e2);
    double den = v3::dot(n, d);
    if (den == 0.0) return false;
    if (den > 0.0 && !doubleSided) return false;
    // t solves n·(o + d t) = n·B, so it is measured in units of d.
    double t = (v3::dot(n, B) - v3::dot(n, o)) / den;
    // Farther hits are rejected before the costlier inside test; NaN t also fails here.
    if (!(t < *best)) return false;
    if (positiveOnly && t <= 0.0) return false;
    v3 q = o + d * t - B;
    double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    double qu, qv, e1u, e1v, e2u, e2v, w;
    // The axis where the normal is largest is dropped, projecting onto the plane least
    // foreshortened. For B = (0,0,0), C = (1,0,0), A = (0,1,0), n = (0,0,1), so z is dropped and w
    // = 1. At q = (0.25, 0.25), a = b = 0.25 and a + b = 0.5 ≤ 1, so the point is inside.
    if (ax > ay && ax > az) {
        qu = q.y; qv = q.z; e1u = e1.y; e1v = e1.z; e2u = e2.y; e2v = e2.z; w = n.x;
    } else if (ay > az) {
        qu = q.z; qv = q.x; e1u = e1.z; e1v = e1.x; e2u = e2.z; e2v = e2.x; w = n.y;
    } else {
        qu = q.x; qv = q.y; e1u = e1.x; e1v = e1.y; e2u = e2.x; e2v = e2.y; w = n.z;
    }
    double a = qu * e2v - qv * e2u;  // weight of edge C - B
    double b = e1u * qv - e1v * qu;  // weight of edge A - B
    // a and b are weights scaled by w, so the inequalities flip when w is negative.
    bool inside = w > 0 ? (a >= 0 && b >= 0 && a + b <= w) : (a <= 0 && b <= 0 && a + b >= w);
    if (!inside) return false;
    *best = t;
    return true;
}

}  // namespace

bool MDL_Mesh::intersectRay(const v3& p0, const v3& p1, double* distance, uint32_t* triangle)
{
    if (!meshData) return false;
    const double* lo = getBoundingBoxMin();
    const double* hi = getBoundingBoxMax();
    if (!lo || !hi) return false;
    const bool twoSided = meshData->doubleSided != 0;
    const v3 d = p1 - p0;

    // Box faces wound outwards, two triangles each.
    static const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    v3 corner[8];
    for (int i = 0; i < 8; i++)
        corner[i] = {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    bool boxHit = false;
    for (int f = 0; f < 6 && !boxHit; f++) {
        const int* q = quads[f];
        // best is reset for each triangle and positiveOnly is false. The box test is therefore
        // limited neither by the caller's distance nor by direction, and any t along the line
        // through p0 and p1 counts.
        double best = HUGE_VAL;
        boxHit = MDL_iRayTriangle(p0, d, corner[q[0]], corner[q[1]], corner[q[2]], twoSided, false, &best);
        best = HUGE_VAL;
        if (!boxHit)
            boxHit = MDL_iRayTriangle(p0, d, corner[q[0]], corner[q[2]], corner[q[3]], twoSided, false, &best);
    }
    if (!boxHit) return false;

    bool hit = false;
    const uint32_t* idx = meshData->indices;
    if (!idx) return false;
    // distance is the running best, so each accepted triangle is nearer than all before it;
    // *triangle ends on the nearest. Triangles naming missing vertices are skipped.
    for (uint32_t t = 0; t < meshData->triangleCount; t++) {
        const double* a = getVertex(int32_t(idx[3 * size_t(t)]));
        const double* b = getVertex(int32_t(idx[3 * size_t(t) + 1]));
        const double* c = getVertex(int32_t(idx[3 * size_t(t) + 2]));
        if (!a || !b || !c) continue;
        if (MDL_iRayTriangle(p0, d, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}, twoSided, true,
                             distance)) {
            hit = true;
            if (triangle) *triangle = t;
        }
    }
    return hit;
}

void MDL_Mesh::updateShadowGeometry(MDL_Lamp* lamp)
{
    // With no lamp, no material, or a material that casts no shadows, the arrays are left as they
    // were.
    if (!lamp || !material || !material->castShadows) return;
    if (!moved && !lamp->moved && shadowLamp == lamp) return;
    shadowLamp = lamp;
    shadowSideQuads.reuse();
    shadowCapIndices.reuse();
    shadowFarPoints.reuse();
    // shadowLamp and moved are updated before the early returns below, so an empty mesh does not
    // retry every frame.
    moved = 0;

    MDL_Face* fs = getFaces();
    if (!meshData || !fs || !meshData->indices) return;
    const MDL_Frame& mesh = getGlobalFrame();
    const MDL_Frame& lampFrame = lamp->getGlobalFrame();
    MDL_Frame::validateInverse(mesh);
    v3 lampPos;
    MDL_Frame::globalToLocalPoint(mesh, lampFrame.position, lampPos);
    // The lamp's z axis is carried into mesh axes by the inverse basis.
    v3 lampZ = m33::apply(mesh.inverse, lampFrame.basis.c[2]);

    // A mesh scaled to nothing has no volume to extrude.
    const double scale = v3::length(mesh.basis.c[0]);
    // The length of the first basis column divides the lamp's shadowDepth into local units;
    // shadowDepth 100 at scale 2 extrudes 50. Zero, NaN and infinite scales stop here.
    if (!(scale > 0.0) || !std::isfinite(scale)) return;

    const uint32_t n = meshData->triangleCount;
    // Through the virtual accessor, a skinned mesh supplies its skinned positions.
    const double* positions = getVertex(0);
    if (!positions || n == 0) return;
    // Neighbours are read, and facing flags written, in the face records.
    VIEW_ShadowGeometry geometry;
    geometry.positions = positions;
    geometry.vertexCount = meshData->vertexCount;
    geometry.indices = meshData->indices;
    geometry.neighbours = fs[0].neighbours;
    geometry.neighbourStride = sizeof(MDL_Face);
    geometry.triangleCount = n;
    // Stored face normals are passed only when the faces and positions are the shared arrays and
    // the normals match those positions.
    if (fs == meshData->faces && positions == meshData->positions && meshData->faceNormalsCurrent) {
        geometry.faceNormals = &fs[0].normal.x;
        geometry.faceNormalStride = sizeof(MDL_Face);
    }
    VIEW_ShadowLight light;
    // A sun lamp shines along its own −z.
    light.directional = lamp->lampType == LAMP_SUN;
    light.position = lampPos;
    light.direction = -lampZ;
    light.extrusion = lamp->shadowDepth / scale;
    // Z-fail shadows pass true; the facing flags are written into each face record at a stride of
    // sizeof(MDL_Face).
    VIEW_iBuildShadowVolume(geometry, light, lamp->shadowType == SHADOW_ZFAIL,
                            {&shadowSideQuads, &shadowCapIndices, &shadowFarPoints}, &fs[0].facing, sizeof(MDL_Face));
}
