// Drawing one viewport's 3-D scene: lights, clears, the mirror, the opaque
// pass with its occluders, stencil shadows, the ordered transparent pass,
// and the overlays on top. Geometry goes to GL as doubles, from buffer
// objects on the buffer-object path and from client arrays otherwise.
#include <GL/glew.h>

#include "render/VIEW_OpenGL.h"

#include "base/CTRL_QuitPoll.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_Objects.h"
#include "model/MDL_Text.h"
#include "model/MDL_Viewport.h"
#include "package/CTRL_File.h"
#include "physics/MDL_Scene.h"
#include "render/VIEW_Scene3D.h"
#include "render/VIEW_Shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Two triangles covering the screen in normalised device coordinates.
const double SCREEN_QUAD[12] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};

// Leaves the matrix mode at mode, so callers that go on to issue other matrix calls must set the
// mode they need themselves.
void loadMatrix(GLenum mode, const m44& m)
{
    glMatrixMode(mode);
    glLoadMatrixd(m.m);
}

// Resets both matrices so that coordinates pass straight through as normalised device coordinates;
// the modelview matrix is left current.
void identityMatrices()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Client arrays that a draw of positions only must not leave enabled.
void positionsOnly()
{
    // Turns off every array besides positions and colour-material tracking, so that a draw that
    // follows takes its colour from the current colour alone.
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_COLOR_MATERIAL);
}

// Colour-only quad over the whole viewport: flat (2-D) or at a depth.
void screenQuad(bool flat, double depth = 0)
{
    positionsOnly();
    // The three-component copy carries the requested depth on every corner, since SCREEN_QUAD
    // itself holds only x and y.
    double quad[18];
    for (int i = 0; i < 6; i++) {
        quad[3 * i] = SCREEN_QUAD[2 * i];
        quad[3 * i + 1] = SCREEN_QUAD[2 * i + 1];
        quad[3 * i + 2] = depth;
    }
    // A flat quad uses the two-component table directly, so its z is 0.
    if (flat)
        glVertexPointer(2, GL_DOUBLE, 0, SCREEN_QUAD);
    else
        glVertexPointer(3, GL_DOUBLE, 0, quad);
    // Six vertices make the two triangles of SCREEN_QUAD.
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

MDL_Mesh* asMesh(MDL_Object* o)
{
    // Static and animated meshes both count as meshes here; a null object or any other type gives
    // null, so callers test the result before use.
    return o && (o->type == OBJECT_MESH || o->type == OBJECT_ANIMATED_MESH) ? static_cast<MDL_Mesh*>(o) : nullptr;
}

}   // namespace

// ---------------------------------------------------------------- set-up

void VIEW_OpenGL::setupLights(MDL_Scene* scene)
{
    // Every GL light is switched off first, so a lamp that was on last frame but is off now leaves
    // no light behind.
    for (int i = 0; i < VIEW_MAX_LIGHTS; i++)
        glDisable(GL_LIGHT0 + i);
    // The global ambient term is zeroed, so ambient light comes only from the lamps' own ambient
    // colours.
    const GLfloat none[4] = {0, 0, 0, 0};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);

    // GL light slots are handed out in lamp order to lamps that are on; once VIEW_MAX_LIGHTS slots
    // are used, later lamps are not lit at all.
    int32_t light = 0;
    for (int32_t i = 0; i < scene->lamps.count && light < VIEW_MAX_LIGHTS; i++) {
        MDL_Object* o = scene->lamps[i];
        if (!o || o->type != OBJECT_LAMP || !static_cast<MDL_Lamp*>(o)->on)
            continue;
        VIEW_LightParams p;
        VIEW_iLampParams(*static_cast<MDL_Lamp*>(o), p);
        GLenum l = GL_LIGHT0 + light++;
        glLightfv(l, GL_POSITION, p.position);
        glLightfv(l, GL_SPOT_DIRECTION, p.spotDirection);
        glLightf(l, GL_SPOT_CUTOFF, p.spotCutoff);
        glLightf(l, GL_SPOT_EXPONENT, p.spotExponent);
        glLightf(l, GL_CONSTANT_ATTENUATION, p.attenuation[0]);
        glLightf(l, GL_LINEAR_ATTENUATION, p.attenuation[1]);
        glLightf(l, GL_QUADRATIC_ATTENUATION, p.attenuation[2]);
        glLightfv(l, GL_DIFFUSE, p.diffuse);
        glLightfv(l, GL_SPECULAR, p.specular);
        glLightfv(l, GL_AMBIENT, p.ambient);
        glEnable(l);
    }
    // The shadow lamp and its light slot are stored in scene3D; drawScene reads the slot to dim
    // that GL light in the shadowed pass.
    scene3D.shadowLamp = VIEW_iFindShadowLamp(scene->lamps, &scene3D.shadowLight);
}

void VIEW_OpenGL::loadObjectMatrix(MDL_Object* object)
{
    m44 m;
    // The object matrix is built from the camera's modelView, so it already maps object
    // coordinates to eye space.
    VIEW_iObjectMatrix(modelView, *object, m);
    loadMatrix(GL_MODELVIEW, m);
}

// ---------------------------------------------------------------- buffers

VIEW_BufferPair* VIEW_OpenGL::bufferPairOf(MDL_Mesh* mesh)
{
    // Null means draw from client arrays: this happens off the buffer-object path, for animated
    // meshes, for meshes without data, and when no pair matches the data's current serial.
    if (renderPath != RENDER_PATH_VBO || mesh->type != OBJECT_MESH || !mesh->meshData)
        return nullptr;
    VIEW_BufferPair** p = bufferObjects.find(mesh->meshData);
    if (!p || !*p || (*p)->serial != mesh->meshData->serial)
        return nullptr;
    return *p;
}

void VIEW_OpenGL::dropBufferPair(MDL_MeshData* data)
{
    // A map entry holding a null pair is also removed, so it cannot block a later upload.
    VIEW_BufferPair** p = bufferObjects.find(data);
    if (!p)
        return;
    VIEW_BufferPair* pair = *p;
    if (pair) {
        // The GL buffers are deleted before the pair that holds their names is freed.
        glDeleteBuffers(1, &pair->indexBuffer);
        glDeleteBuffers(1, &pair->vertexBuffer);
        delete pair;
    }
    bufferObjects.remove(data);
}

void VIEW_OpenGL::updateBufferObjects(MDL_Scene* scene)
{
    // Off the buffer-object path no pairs are built, and bufferPairOf never returns one.
    if (renderPath != RENDER_PATH_VBO)
        return;
    for (int32_t i = 0; i < scene->meshes.count; i++) {
        MDL_Object* o = scene->meshes[i];
        if (!o || o->type != OBJECT_MESH)
            continue;
        MDL_Mesh* mesh = static_cast<MDL_Mesh*>(o);
        MDL_MeshData* d = mesh->meshData;
        if (!d)
            continue;
        VIEW_BufferPair** found = bufferObjects.find(d);
        // A pair made for other mesh data that lived at this address, or
        // for geometry that has changed since, is dropped.
        if (found && (!*found || (*found)->serial != d->serial || mesh->geometryChanged)) {
            dropBufferPair(d);
            found = nullptr;
        }
        // The change flag is cleared whether or not an upload follows, so a changed mesh is
        // re-uploaded at most once for each change.
        mesh->geometryChanged = 0;
        // Only static meshes in normal display mode with at least one triangle and one vertex get
        // buffers; a pair that is still valid is kept as it is.
        if (found || mesh->displayMode != DISPLAY_MODE_NORMAL || d->triangleCount == 0 || d->vertexCount <= 0)
            continue;
        const double* positions = mesh->getVertex(0);
        // Indices are checked before upload, and the result is cached in scene3D.checkedIndices
        // for the rest of the frame.
        if (!positions || !VIEW_iIndicesValid(*d, &scene3D.checkedIndices))
            continue;

        // Negative normal, colour and uv counts are treated as zero, so those sections take no
        // room in the buffer.
        const size_t v = (size_t)d->vertexCount, n = d->normalCount > 0 ? (size_t)d->normalCount : 0,
                     c = d->colorCount > 0 ? (size_t)d->colorCount : 0, t = d->uvCount > 0 ? (size_t)d->uvCount : 0;
        // The layout is positions (3 doubles, 24 bytes), then normals (24), colours (4 doubles,
        // 32) and uvs (2 doubles, 16), one after another. For example, v = 100, n = 100, c = 0, t
        // = 100 gives 2400 + 2400 + 0 + 1600 = 6400 bytes.
        const size_t bytes = v * 24 + n * 24 + c * 32 + t * 16;
        const double* normals = n ? mesh->getNormal(0) : nullptr;

        // Up to 16 pending GL errors are drained, so the check after the upload mostly sees errors
        // raised by this upload alone.
        for (int k = 0; k < 16 && glGetError() != GL_NO_ERROR; k++) {
        }
        VIEW_BufferPair* pair = new VIEW_BufferPair{};
        pair->serial = d->serial;
        glGenBuffers(1, &pair->vertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, pair->vertexBuffer);
        // The full size is reserved first and then filled section by section, so a section whose
        // source pointer is null is left unfilled but still keeps its offset.
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_COPY);
        size_t at = 0;
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(v * 24), positions);
        at += v * 24;
        if (n && normals)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)at, (GLsizeiptr)(n * 24), normals);
        // The offset moves past each section even when nothing was written to it, which keeps
        // drawMesh's computed offsets valid.
        at += n * 24;
        if (c && d->colors)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)at, (GLsizeiptr)(c * 32), d->colors);
        at += c * 32;
        if (t && d->uvs)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)at, (GLsizeiptr)(t * 16), d->uvs);
        glGenBuffers(1, &pair->indexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, pair->indexBuffer);
        // Each triangle takes 12 bytes: three 32-bit indices, matching GL_UNSIGNED_INT in the
        // draws.
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(12 * (size_t)d->triangleCount), d->indices,
                     GL_DYNAMIC_COPY);
        // Both targets are unbound, so later client-array draws read from memory and not from
        // these buffers.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        VIEW_BufferPair** slot = nullptr;
        // Only an out-of-memory error keeps the pair from being stored; any other error still
        // leads to insertion.
        if (glGetError() != GL_OUT_OF_MEMORY)
            slot = bufferObjects.insert(d);
        if (!slot) {
            // Drawn from memory this frame; the upload is tried again next frame.
            glDeleteBuffers(1, &pair->indexBuffer);
            glDeleteBuffers(1, &pair->vertexBuffer);
            delete pair;
            continue;
        }
        *slot = pair;
    }
}

// ---------------------------------------------------------------- meshes

void VIEW_OpenGL::drawMesh(MDL_Mesh* mesh, const VIEW_MeshArrays& a)
{
    loadObjectMatrix(mesh);
    // Double-sided meshes are drawn with culling off, so their back faces show.
    if (mesh->meshData->doubleSided)
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);

    const MDL_Material* material = mesh->material;
    const MDL_MeshData* d = mesh->meshData;
    // Shadeless materials are drawn without the normal array, even when the mesh has normals.
    const bool normals = a.normals && !(material && material->shadeless);
    VIEW_BufferPair* pair = bufferPairOf(mesh);
    // With buffer objects the array "pointers" are byte offsets into the
    // bound buffer, made from integers (arithmetic on a null pointer is
    // undefined).
    auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(bytes)); };
    const void* indices = a.indices;
    const void *pos = a.positions, *nrm = a.normals, *col = a.colours, *uv = a.uvs;
    if (pair) {
        // Pushing the client vertex-array state lets the pop at the end undo the array enables
        // made for the buffer draw.
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glBindBuffer(GL_ARRAY_BUFFER, pair->vertexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, pair->indexBuffer);
        const size_t v = (size_t)d->vertexCount, n = (size_t)std::max(d->normalCount, 0),
                     c = (size_t)std::max(d->colorCount, 0);
        pos = offset(0);
        // The offsets repeat the layout of updateBufferObjects: normals follow v positions,
        // colours follow n normals, and uvs follow c colours, with negative counts clamped to zero
        // in the same way.
        nrm = offset(v * 24);
        col = offset((v + n) * 24);
        uv = offset((v + n) * 24 + c * 32);
        // A null index pointer means offset 0 into the bound element buffer.
        indices = nullptr;
    }
    glVertexPointer(3, GL_DOUBLE, 0, pos);
    if (normals) {
        glNormalPointer(GL_DOUBLE, 0, nrm);
        glEnableClientState(GL_NORMAL_ARRAY);
    } else {
        // The current normal is undefined after an array draw: fix it.
        glDisableClientState(GL_NORMAL_ARRAY);
        glNormal3d(0, 0, 1);
    }
    if (a.colours) {
        glEnable(GL_COLOR_MATERIAL);
        glColorPointer(4, GL_DOUBLE, 0, col);
        glEnableClientState(GL_COLOR_ARRAY);
    } else {
        glDisable(GL_COLOR_MATERIAL);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    if (a.uvs) {
        glTexCoordPointer(2, GL_DOUBLE, 0, uv);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }

    // Each material layer is a separate pass over the same arrays; with no material, or a material
    // with no layers, there is one pass.
    const int32_t layers = material && material->layers.count > 0 ? material->layers.count : 1;
    for (int32_t l = 0; l < layers; l++) {
        applyMaterial(const_cast<MDL_Material*>(material), l, false, false);
        glDrawElements(GL_TRIANGLES, (GLsizei)(3 * a.triangleCount), GL_UNSIGNED_INT, indices);
    }
    if (pair) {
        glPopClientAttrib();
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}

// Depth only: no material, positions only.
void VIEW_OpenGL::drawMeshDepth(MDL_Mesh* mesh, const VIEW_MeshArrays& a)
{
    // This draw writes depth only: the mirror uses it in drawScene, and occluders use it in
    // drawOpaque.
    loadObjectMatrix(mesh);
    if (mesh->meshData->doubleSided)
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    positionsOnly();
    VIEW_BufferPair* pair = bufferPairOf(mesh);
    // Only the positions section is read here, which starts at offset 0 of the vertex buffer.
    if (pair) {
        glBindBuffer(GL_ARRAY_BUFFER, pair->vertexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, pair->indexBuffer);
        glVertexPointer(3, GL_DOUBLE, 0, nullptr);
        glDrawElements(GL_TRIANGLES, (GLsizei)(3 * a.triangleCount), GL_UNSIGNED_INT, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    } else {
        glVertexPointer(3, GL_DOUBLE, 0, a.positions);
        glDrawElements(GL_TRIANGLES, (GLsizei)(3 * a.triangleCount), GL_UNSIGNED_INT, a.indices);
    }
}

void VIEW_OpenGL::drawOpaque(MDL_Scene* scene)
{
    glEnable(GL_DEPTH_TEST);
    // LEQUAL lets a later pass over the same geometry at equal depth succeed, as in the shadowed
    // redraw in drawScene.
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glCullFace(GL_BACK);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_NORMALIZE);
    VIEW_MeshArrays a;
    // Scenes of very many meshes stop drawing when the user asks to quit.
    CTRL_QuitPoll quit;
    // If a quit is seen, the loop stops and the meshes after it are left undrawn this frame.
    for (int32_t i = 0; i < scene->meshes.count && !quit(); i++) {
        MDL_Mesh* mesh = asMesh(scene->meshes[i]);
        if (mesh && VIEW_iDrawsOpaque(*mesh) && VIEW_iMeshArrays(*mesh, a, &scene3D.checkedIndices))
            drawMesh(mesh, a);
    }
    // Occluders: depth without colour.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // Occluders come after the visible meshes and write depth only, so they hide whatever is drawn
    // behind them later, such as transparent triangles.
    for (int32_t i = 0; i < scene->meshes.count && !quit(); i++) {
        MDL_Mesh* mesh = asMesh(scene->meshes[i]);
        if (mesh && VIEW_iIsOccluder(*mesh) && VIEW_iMeshArrays(*mesh, a, &scene3D.checkedIndices))
            drawMeshDepth(mesh, a);
    }
    // The colour mask is restored for the passes that follow.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// ---------------------------------------------------------------- shadows

void VIEW_OpenGL::drawShadowVolumes(MDL_Scene* scene, bool zFail)
{
    // Volumes touch only the stencil buffer: colour and depth writes are off, and lighting,
    // blending and texturing are disabled.
    glEnable(GL_CULL_FACE);
    glDisable(GL_NORMALIZE);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // The stencil test always passes; only the stencil operations below count surfaces.
    glStencilFunc(GL_ALWAYS, 1, ~0u);
    positionsOnly();

    // Runs draw on each shadow caster whose volume was built for this frame's shadow lamp, with
    // that caster's object matrix loaded.
    auto each = [&](auto&& draw) {
        for (int32_t i = 0; i < scene->meshes.count; i++) {
            MDL_Object* o = scene->meshes[i];
            // Only volumes built for this frame's shadow lamp.
            if (!VIEW_iCastsShadow(o) || static_cast<MDL_Mesh*>(o)->shadowLamp != scene3D.shadowLamp)
                continue;
            loadObjectMatrix(o);
            draw(static_cast<MDL_Mesh*>(o));
        }
    };
    auto arrayOf = [](const CTRL_Array<v3>& a) {
        // An empty side-quad array draws nothing.
        if (a.count <= 0)
            return;
        glVertexPointer(3, GL_DOUBLE, 0, a.data);
        glDrawArrays(GL_TRIANGLES, 0, a.count);
    };
    // The caps' corners are the mesh's own positions (front) and its far
    // points (back); a volume built for other geometry than the mesh has
    // now (a far point for every vertex) draws no caps.
    auto capOf = [](MDL_Mesh* m, bool front) {
        const CTRL_Array<uint32_t>& ix = m->shadowCapIndices;
        // A cap is drawn only when cap indices exist and there is one far point for each current
        // vertex.
        if (ix.count <= 0 || !m->meshData || m->shadowFarPoints.count != m->meshData->vertexCount)
            return;
        // The near cap takes the mesh's current vertex positions; the far cap reads the far points
        // as packed x, y, z doubles.
        const double* corners = front ? m->getVertex(0) : &m->shadowFarPoints.data[0].x;
        if (!corners)
            return;
        glVertexPointer(3, GL_DOUBLE, 0, corners);
        glDrawElements(GL_TRIANGLES, ix.count, GL_UNSIGNED_INT, ix.data);
    };

    // Depth-pass counting uses two passes: front-facing side quads that pass depth add 1, and
    // back-facing ones subtract 1. Stencil is nonzero where more volume fronts than backs lie in
    // front of the scene.
    if (!zFail) {
        glDepthFunc(GL_LEQUAL);
        glFrontFace(GL_CCW);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
        each([&](MDL_Mesh* m) { arrayOf(m->shadowSideQuads); });
        // Culling stays on GL_BACK, so switching the front face to clockwise makes the second pass
        // draw the faces the first pass culled.
        glFrontFace(GL_CW);
        glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
        each([&](MDL_Mesh* m) { arrayOf(m->shadowSideQuads); });
        return;
    }
    // Depth-fail counting increments on the faces drawn with a clockwise front face and decrements
    // on the others, but only where they fail the depth test. The caps close the volume so the
    // count also holds when the camera is inside a volume.
    glDepthFunc(GL_LESS);
    glStencilOp(GL_KEEP, GL_INCR, GL_KEEP);
    each([&](MDL_Mesh* m) {
        glFrontFace(GL_CW);
        capOf(m, true);
        arrayOf(m->shadowSideQuads);
        glFrontFace(GL_CCW);
        // The far cap is drawn with the opposite front-face setting from the near cap, since both
        // caps use the same indices.
        capOf(m, false);
    });
    glStencilOp(GL_KEEP, GL_DECR, GL_KEEP);
    each([&](MDL_Mesh* m) {
        glFrontFace(GL_CCW);
        capOf(m, true);
        arrayOf(m->shadowSideQuads);
        glFrontFace(GL_CW);
        capOf(m, false);
    });
}

// Volumes are drawn for the lamp that composites them: a caster whose volume
// was built for another lamp, or without the caps that depth-fail counting
// needs, is rebuilt now.
void VIEW_OpenGL::refreshShadowVolumes(MDL_Scene* scene, MDL_Lamp* lamp, bool zFail)
{
    CTRL_QuitPoll quit;
    // If a quit is seen, the remaining casters keep their old volumes, and drawShadowVolumes skips
    // any built for another lamp.
    for (int32_t i = 0; i < scene->meshes.count && !quit(); i++) {
        MDL_Object* o = scene->meshes[i];
        if (!VIEW_iCastsShadow(o))
            continue;
        MDL_Mesh* m = static_cast<MDL_Mesh*>(o);
        // Depth-fail needs caps: a volume that has side quads but no cap indices is rebuilt even
        // for the same lamp.
        bool capsMissing = zFail && m->shadowSideQuads.count > 0 && m->shadowCapIndices.count == 0;
        if (m->shadowLamp == lamp && !capsMissing)
            continue;
        // The mark is cleared before the rebuild; if updateShadowGeometry leaves it unset,
        // drawShadowVolumes skips the mesh.
        m->shadowLamp = nullptr;
        m->updateShadowGeometry(lamp);
    }
}

// ---------------------------------------------------------------- transparency

void VIEW_OpenGL::drawTransparent(MDL_Scene* scene)
{
    VIEW_Transparency& rec = transparency;
    // The ordering record is emptied each time, so it holds only the triangles of this pass.
    VIEW_iBspClear(rec);
    // A reflected camera turns space inside out.
    m33 view{{{modelView.m[0], modelView.m[1], modelView.m[2]},
              {modelView.m[4], modelView.m[5], modelView.m[6]},
              {modelView.m[8], modelView.m[9], modelView.m[10]}}};
    // The determinant of the view's 3×3 part is negative under a reflected camera; it is passed on
    // as mirrored so facing can be judged the other way round.
    const bool mirrored = m33::determinant(view) < 0;
    VIEW_MeshArrays a;
    CTRL_QuitPoll quit;
    for (int32_t i = 0; i < scene->meshes.count && !quit(); i++) {
        MDL_Mesh* mesh = asMesh(scene->meshes[i]);
        if (!mesh || !VIEW_iDrawsTransparent(*mesh) || !VIEW_iMeshArrays(*mesh, a, &scene3D.checkedIndices))
            continue;
        m44 eye;
        // Triangles are collected already transformed to eye space, which is why the draw below
        // loads an identity modelview.
        VIEW_iObjectMatrix(modelView, *mesh, eye);
        m33 normals{{{eye.m[0], eye.m[1], eye.m[2]}, {eye.m[4], eye.m[5], eye.m[6]}, {eye.m[8], eye.m[9], eye.m[10]}}};
        // The budget state before this mesh is kept, so a log line names only the mesh during
        // which the budget was first passed, and each mesh is logged at most once.
        const bool wasOver = rec.overBudget;
        VIEW_iCollectTransparentTriangles(rec, a, mesh->meshData->doubleSided, mesh->material, eye, normals, mirrored);
        if (rec.overBudget && !wasOver && !mesh->orderingBudgetLogged && !CTRL_gQuitSeen) {
            mesh->orderingBudgetLogged = 1;
            CTRL_iDebugLog("Mesh %s passed the budget of transparency ordering; the rest is drawn by distance",
                           mesh->name ? mesh->name : "");
        }
    }
    // The ordered output is built from the tree starting at node 0, and then the triangles that
    // were over budget are appended.
    VIEW_iBspClearOutput(rec);
    VIEW_iBspCollect(rec, 0);
    VIEW_iBspCollectRest(rec);
    // With no transparent triangles, none of the GL state below is changed.
    if (rec.positions.count == 0)
        return;

    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    // Depth is tested but not written, so transparent triangles stay hidden behind opaque ones
    // without hiding one another; their order comes from the collection above.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_NORMALIZE);
    loadMatrix(GL_PROJECTION, projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glVertexPointer(3, GL_DOUBLE, 0, rec.positions.data);
    glNormalPointer(GL_DOUBLE, 0, rec.normals.data);
    glEnableClientState(GL_NORMAL_ARRAY);
    glTexCoordPointer(2, GL_DOUBLE, 0, rec.uvs.data);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The colour pointer is set here, but the colour array is enabled only for coloured runs.
    glColorPointer(4, GL_DOUBLE, 0, rec.colours.data);

    const int32_t triangles = rec.materials.count;
    for (int32_t first = 0; first < triangles;) {
        // A run: one material, and vertex colours throughout or nowhere
        // (meshes sharing a material may differ there).
        const MDL_Material* material = rec.materials[first];
        // A negative alpha on a triangle's first vertex colour marks a triangle without vertex
        // colours.
        const bool coloured = rec.colours[3 * first].a >= 0;
        int32_t end = first + 1;
        // For example, materials A, A, B with colour flags yes, yes, yes give the runs [0, 2) and
        // [2, 3); A, A with flags yes, no gives two runs of one triangle each.
        while (end < triangles && rec.materials[end] == material && (rec.colours[3 * end].a >= 0) == coloured)
            end++;
        const int32_t layers = material && material->layers.count > 0 ? material->layers.count : 1;
        for (int32_t l = 0; l < layers; l++) {
            applyMaterial(const_cast<MDL_Material*>(material), l, false, true);
            if (coloured) {
                glEnable(GL_COLOR_MATERIAL);
                glEnableClientState(GL_COLOR_ARRAY);
            } else {
                glDisable(GL_COLOR_MATERIAL);
                glDisableClientState(GL_COLOR_ARRAY);
            }
            // Runs are counted in triangles, so the first vertex and the vertex count are both
            // three times the triangle figures.
            glDrawArrays(GL_TRIANGLES, 3 * first, 3 * (end - first));
        }
        first = end;
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_COLOR_MATERIAL);
}

// ---------------------------------------------------------------- the scene

void VIEW_OpenGL::drawScene(MDL_Viewport* viewport, const v2& position, const v2& size)
{
    if (!viewport || !viewport->camera)
        return;
    MDL_Camera* camera = viewport->camera;
    MDL_Scene* scene = camera->scene;
    if (!scene)
        return;
    // The index-check cache is emptied at the start of each frame, so indices are checked again
    // against this frame's data.
    scene3D.checkedIndices.clear();

    // Buffers are refreshed before any drawing, so this frame's static meshes can already use
    // them.
    updateBufferObjects(scene);
    MDL_Mesh* mirror = nullptr;
    VIEW_MeshArrays mirrorArrays;
    // The search runs from the end of the list, so the last visible mesh with a mirror material is
    // chosen; its material is then known to be non-null.
    for (int32_t i = scene->meshes.count - 1; i >= 0 && !mirror; i--) {
        MDL_Mesh* m = asMesh(scene->meshes[i]);
        if (m && (m->state & STATE_VISIBLE) && m->material && m->material->mirror)
            mirror = m;
    }
    // A mirror whose arrays cannot be built is treated as no mirror at all.
    if (mirror && !VIEW_iMeshArrays(*mirror, mirrorArrays, &scene3D.checkedIndices))
        mirror = nullptr;

    // A camera whose frame cannot be inverted sees nothing.
    const bool sees = std::fabs(m33::determinant(camera->getGlobalFrame().basis)) > 0;
    setupCamera(camera, position, size);
    setupLights(scene);

    const double* bg = viewport->background;
    // The scissor test is on only around the clears, so they affect only the scissor box.
    glEnable(GL_SCISSOR_TEST);
    glClearStencil(0);
    glDepthMask(GL_TRUE);
    // A background with zero alpha leaves the colour buffer as it was, and only depth and stencil
    // are cleared.
    if (bg[3] > 0) {
        glClearColor((GLfloat)bg[0], (GLfloat)bg[1], (GLfloat)bg[2], (GLfloat)bg[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);

    if (sees) {
        VIEW_MirrorPlane plane;
        if (mirror && VIEW_iMirrorPlane(*mirror, plane)) {
            MDL_Frame saved = camera->getGlobalFrame();
            // The camera is reflected in the mirror plane for this pass, and its frame is restored
            // once the reflected scene has been drawn.
            VIEW_iReflectFrame(plane, camera->globalFrame);
            setupCamera(camera, position, size);
            setupLights(scene);
            // The clip plane n·x − n·p ≥ 0 keeps only what lies on the normal's side of the
            // mirror. For example, normal (0, 0, 1) through point (0, 0, 2) gives (0, 0, 1, −2),
            // which keeps z ≥ 2.
            const GLdouble clip[4] = {plane.normal.x, plane.normal.y, plane.normal.z,
                                      -v3::dot(plane.normal, plane.point)};
            glDisable(GL_STENCIL_TEST);
            glClipPlane(GL_CLIP_PLANE0, clip);
            glEnable(GL_CLIP_PLANE0);
            // A reflection reverses triangle winding, so the front face is swapped while the
            // reflected scene is drawn.
            glFrontFace(GL_CW);
            drawOpaque(scene);
            drawTransparent(scene);
            glFrontFace(GL_CCW);
            glDisable(GL_CLIP_PLANE0);
            camera->globalFrame = saved;
            setupCamera(camera, position, size);
            setupLights(scene);

            // The mirror's own depth, then the background again around it.
            glDepthMask(GL_TRUE);
            glEnable(GL_SCISSOR_TEST);
            // The reflected scene's depth is discarded, so the real scene is depth-tested against
            // the mirror surface alone.
            glClear(GL_DEPTH_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glDisable(GL_BLEND);
            drawMeshDepth(mirror, mirrorArrays);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            if (bg[3] > 0) {
                identityMatrices();
                glDisable(GL_LIGHTING);
                glDisable(GL_TEXTURE_2D);
                glColor4d(bg[0], bg[1], bg[2], bg[3]);
                glDepthFunc(GL_LESS);
                // With depth GL_LESS, this quad near the far plane repaints the background
                // wherever depth is still at its cleared value, covering reflected pixels that
                // fall outside the mirror. The mirror's depth keeps the reflection inside it.
                screenQuad(false, (double)0.99995f);
                loadMatrix(GL_PROJECTION, projection);
                loadMatrix(GL_MODELVIEW, modelView);
            }
        } else {
            // Without a usable plane there is no reflection pass, and the mirror is also not drawn
            // as a blended surface below.
            mirror = nullptr;
        }

        glDisable(GL_STENCIL_TEST);
        drawOpaque(scene);
        // A mirror whose diffuse alpha is above zero is blended over its reflection; with zero
        // alpha only the reflection shows.
        const bool mirrorShows = mirror && mirror->material->diffuse[3] > 0;
        if (mirrorShows) {
            glEnable(GL_BLEND);
            drawMesh(mirror, mirrorArrays);
        }

        MDL_Lamp* lamp = scene3D.shadowLamp;
        if (lamp) {
            const bool zFail = lamp->shadowType == SHADOW_ZFAIL;
            refreshShadowVolumes(scene, lamp, zFail);
            drawShadowVolumes(scene, zFail);
            // The volume passes may leave a clockwise front face, so counter-clockwise is restored
            // for the drawing that follows.
            glFrontFace(GL_CCW);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glEnable(GL_STENCIL_TEST);
            // Stencil was cleared to 0, so a nonzero count marks pixels in shadow, and only those
            // are drawn next.
            glStencilFunc(GL_NOTEQUAL, 0, ~0u);
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
            const double c = lamp->shadowCoeff;
            // In the 2-D mode a black quad with alpha c darkens the shadowed pixels; at c ≥ 1
            // blending is off and the pixels turn fully black.
            if (viewport->shadowRendering == SHADOW_2D) {
                glDepthMask(GL_FALSE);
                glDisable(GL_DEPTH_TEST);
                if (c < 1)
                    glEnable(GL_BLEND);
                else
                    glDisable(GL_BLEND);
                glDisable(GL_LIGHTING);
                glDisable(GL_TEXTURE_2D);
                glColor4d(0, 0, 0, c);
                identityMatrices();
                screenQuad(true);
                loadMatrix(GL_PROJECTION, projection);
                loadMatrix(GL_MODELVIEW, modelView);
            } else {
                // Otherwise the shadowed pixels are drawn again with the shadow lamp's diffuse
                // light scaled by 1 − c and its specular light removed. For example, c = 0.6 with
                // diffuse 1 gives 0.4.
                const GLenum l = GL_LIGHT0 + scene3D.shadowLight;
                GLfloat diffuse[4], specular[4];
                glGetLightfv(l, GL_DIFFUSE, diffuse);
                glGetLightfv(l, GL_SPECULAR, specular);
                const GLfloat k = (GLfloat)(1 - c);
                const GLfloat dim[4] = {k * diffuse[0], k * diffuse[1], k * diffuse[2], 1};
                const GLfloat dark[4] = {0, 0, 0, 1};
                glLightfv(l, GL_DIFFUSE, dim);
                glLightfv(l, GL_SPECULAR, dark);
                // Depth writes are on again, and LEQUAL lets the repeated geometry pass at its own
                // depth.
                glDepthMask(GL_TRUE);
                drawOpaque(scene);
                if (mirrorShows) {
                    glEnable(GL_BLEND);
                    drawMesh(mirror, mirrorArrays);
                }
                // The lamp's colours are restored, so later frames start from the values that
                // setupLights set.
                glLightfv(l, GL_DIFFUSE, diffuse);
                glLightfv(l, GL_SPECULAR, specular);
            }
        }

        // Transparent triangles are drawn over both lit and shadowed pixels without the stencil
        // limit.
        glDisable(GL_STENCIL_TEST);
        drawTransparent(scene);
    }

    // Overlays are drawn even when the camera sees nothing.
    drawOverlays(scene->overlays, position, size);
}
