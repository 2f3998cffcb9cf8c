#include "model/MDL_ModelsSet.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tinyxml.h>

#include "controller/CTRL_Generic.h"
#include "media/VIEW_Budget.h"
#include "media/VIEW_Texture.h"
#include "model/MDL_Bone.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_Object.h"
#include "model/MDL_Objects.h"
#include "model/MDL_Viewport.h"
#include "base/CTRL_QuitPoll.h"
#include "base/MDL_XmlParse.h"
#include "base/MDL_XmlValues.h"
#include "package/CTRL_File.h"
#include "package/CTRL_PackageLoad.h"

static char* MDL_iDup(const char* s)
{
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

template <typename T>
static T* MDL_iAllocZero(size_t n)
{
    if (n == 0) return nullptr;
    return static_cast<T*>(std::calloc(n, sizeof(T)));
}

MDL_VertexGroup::~MDL_VertexGroup()
{
    std::free(name);
    std::free(vertices);
    std::free(weights);
    std::free(restPositions);
    std::free(restNormals);
}

void MDL_AnimationData::freeKeys()
{
    std::free(times);
    std::free(locations);
    std::free(rotations);
    std::free(scales);
    times = nullptr;
    locations = rotations = scales = nullptr;
    keyCount = 0;
}

MDL_AnimationData::~MDL_AnimationData()
{
    freeKeys();
    std::free(name);
    LMP_iReleaseProxy(&proxy);
}

MDL_ModelsSet::MDL_ModelsSet(const char* fileName) : name(MDL_iDup(fileName)) {}

MDL_ModelsSet::~MDL_ModelsSet()
{
    destroy(this);
    std::free(name);
    name = nullptr;
    LMP_iReleaseProxy(&proxy);
}

void MDL_ModelsSet::destroy(MDL_ModelsSet* set)
{
    if (!set) return;
    // Objects first: a mesh's own material releases its textures.
    set->objects.deleteAll();
    for (MDL_Material* m : set->materials) MDL_Material::destroy(m);
    set->materials.resize(0);
    // A texture that a material outside the set still uses (a script gave
    // it to another mesh) goes to the controller's list, flagged: the
    // render pass frees it once no layer uses it.
    for (VIEW_Texture* t : set->textures) {
        if (t->users > 0 && set->controller && set->controller->listTexture(t)) {
            t->releaseRequested = 1;
            LMP_iReleaseProxy(&t->proxy);
        } else {
            delete t;
        }
    }
    set->textures.resize(0);
    set->meshData.deleteAll();
    set->vertexGroups.deleteAll();
    set->animationData.deleteAll();
}

MDL_Object* MDL_ModelsSet::getObject(MDL_ModelsSet* set, const char* name)
{
    if (!set) return nullptr;
    return set->objectNames.find(name);
}

namespace {
thread_local int MDL_gHolds = 0;
thread_local std::vector<MDL_ModelsSet*> MDL_gWaiting;  // given up while a hold was open
}  // namespace

// Nothing outside the set may go on naming its objects: scripts lose their
// proxies, viewports their camera or listener.
static void MDL_iForgetObjects(MDL_ModelsSet* set)
{
    for (MDL_Object* o : set->objects) LMP_iReleaseProxy(&o->proxy);
    if (!set->controller) return;
    for (MDL_Viewport* vp : set->controller->viewports) {
        if (vp->camera && set->objects.indexOf(vp->camera) >= 0) vp->camera = nullptr;
        if (vp->listener && set->objects.indexOf(vp->listener) >= 0) vp->listener = nullptr;
    }
}

// Frees the objects, first cutting the tree links that a script made to
// objects of other sets (objects outside every world may be re-parented
// among themselves), then the set when nothing uses its data.
static void MDL_iFreeObjects(MDL_ModelsSet* set)
{
    std::unordered_set<const MDL_Object*> own(set->objects.begin(), set->objects.end());
    for (MDL_Object* o : set->objects) {
        if (o->parent && !own.count(o->parent)) o->unlinkFromParent();
        for (MDL_Object* c = o->firstChild; c;) {
            MDL_Object* next = c->nextSibling;
            if (!own.count(c)) c->unlinkFromParent();
            c = next;
        }
    }
    set->objects.deleteAll();
    if (set->users == 0) {
        delete set;
        return;
    }
    set->released = 1;
}

void MDL_ModelsSet::release(MDL_ModelsSet* set)
{
    if (!set) return;
    LMP_iReleaseProxy(&set->proxy);
    MDL_iForgetObjects(set);
    // Waiting sets are not flagged released yet, so that no user's release
    // frees them before the hold closes.
    if (MDL_gHolds > 0) {
        MDL_gWaiting.push_back(set);
        return;
    }
    MDL_iFreeObjects(set);
}

MDL_SetHold::MDL_SetHold() { MDL_gHolds++; }

MDL_SetHold::~MDL_SetHold()
{
    if (--MDL_gHolds > 0) return;
    std::vector<MDL_ModelsSet*> waiting;
    waiting.swap(MDL_gWaiting);
    for (MDL_ModelsSet* set : waiting) MDL_iFreeObjects(set);
}

void MDL_ModelsSet::retainUse(MDL_ModelsSet* set)
{
    if (set) set->users++;
}

void MDL_ModelsSet::releaseUse(MDL_ModelsSet* set)
{
    if (!set || set->users == 0) return;
    if (--set->users == 0 && set->released) delete set;
}

// ---------------------------------------------------------------- helpers

static const TiXmlElement* MDL_iSection(const TiXmlDocument& doc, const char* name)
{
    return doc.FirstChildElement(name);
}

// A non-negative integer attribute; absent, malformed or negative gives 0.
static int64_t MDL_iCountAttribute(const TiXmlElement* e, const char* name)
{
    const char* v = e ? e->Attribute(name) : nullptr;
    int32_t n = 0;
    if (!v || MDL_iParseInteger(v, &n) != 1 || n < 0) return 0;
    return n;
}

// Attribute "size" of an array element, or the fallback when it is absent.
static int MDL_iSizeAttribute(const TiXmlElement* e, int fallback)
{
    const char* v = e->Attribute("size");
    int32_t n = 0;
    if (!v || MDL_iParseInteger(v, &n) != 1) return fallback;
    return n;
}

// Arrays are sized by the counts the file announces, whatever its text
// holds; what the text does not give stays zero. Their storage counts
// against the media budget while the file loads, so that a small file
// cannot announce gigabytes: a count whose arrays would pass the budget, or
// whose storage cannot be had, fails the whole file.
namespace {
struct MDL_LoadBudget {
    uint64_t reserved = 0;
    bool failed = false;
    ~MDL_LoadBudget() { VIEW_iBudgetRelease(reserved); }
};
thread_local MDL_LoadBudget* MDL_gBudget = nullptr;
}  // namespace

// Arrays of more values than this fail the file as storage that cannot be
// had, whatever the budget: positions in them stay countable in 32 bits.
static const int64_t MDL_kMostItems = INT32_MAX / 4;

// Storage for n values of T for an announced count, not cleared; null for
// n = 0, and null with the file failed when it cannot be had.
template <typename T>
static T* MDL_iAllocCounted(uint64_t n)
{
    MDL_LoadBudget* budget = MDL_gBudget;
    if (n == 0 || (budget && budget->failed)) return nullptr;
    const uint64_t bytes = n * sizeof(T);
    const bool reserved = n <= uint64_t(MDL_kMostItems) * 4 && VIEW_iBudgetReserve(bytes);
    T* p = reserved ? static_cast<T*>(std::malloc(size_t(bytes))) : nullptr;
    if (!p) {
        if (reserved) VIEW_iBudgetRelease(bytes);
        if (budget) budget->failed = true;
        return nullptr;
    }
    // Outside a load (nothing tracks it) the reservation only checks.
    if (budget) budget->reserved += bytes;
    else VIEW_iBudgetRelease(bytes);
    return p;
}

// Zeroes what a decoding left of n values after the first `got`.
template <typename T>
static void MDL_iZeroRest(T* values, size_t got, size_t n)
{
    if (values && got < n) std::memset(static_cast<void*>(values + got), 0, (n - got) * sizeof(T));
}

// The set's named textures sorted by name (ASCII case ignored) and, within
// a name, in file order: the first of a name is the one a walk of the
// textures from the front finds.
static std::vector<VIEW_Texture*> MDL_iSortTextures(const CTRL_Array<VIEW_Texture*>& textures)
{
    std::vector<VIEW_Texture*> sorted;
    sorted.reserve(size_t(textures.count));
    for (VIEW_Texture* t : textures)
        if (t->name) sorted.push_back(t);
    std::stable_sort(sorted.begin(), sorted.end(), [](const VIEW_Texture* a, const VIEW_Texture* b) {
        return MDL_iCompareNames(a->name, b->name) < 0;
    });
    return sorted;
}

static VIEW_Texture* MDL_iFindTexture(const std::vector<VIEW_Texture*>& sorted, const char* name)
{
    if (!name) return nullptr;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                               [](const VIEW_Texture* t, const char* n) { return MDL_iCompareNames(t->name, n) < 0; });
    return it != sorted.end() && MDL_iSameName((*it)->name, name) ? *it : nullptr;
}

// ---------------------------------------------------------------- sections

void MDL_ModelsSet::readTextures(const TiXmlDocument& doc)
{
    const TiXmlElement* section = MDL_iSection(doc, "textures");
    if (!section) return;
    CTRL_QuitPoll quit;
    for (const TiXmlElement* e = section->FirstChildElement("texture"); e && !quit();
         e = e->NextSiblingElement("texture")) {
        VIEW_Texture* t = new VIEW_Texture();
        t->read(e);
        if (!textures.append(t)) delete t;
    }
}

void MDL_ModelsSet::readMaterials(const TiXmlDocument& doc)
{
    const TiXmlElement* section = MDL_iSection(doc, "materials");
    if (!section) return;
    const std::vector<VIEW_Texture*> textureNames = MDL_iSortTextures(textures);
    for (const TiXmlElement* e = section->FirstChildElement("material"); e;
         e = e->NextSiblingElement("material")) {
        MDL_Material* m = new MDL_Material();
        m->name = MDL_iDup(e->Attribute("name"));
        MDL_iGetChildNumbers(e, "ambient", m->ambient, 3);
        MDL_iGetChildNumbers(e, "diffuse", m->diffuse, 3);
        MDL_iGetChildNumbers(e, "specular", m->specular, 3);
        MDL_iGetChildNumbers(e, "shininess", &m->shininess, 1);
        MDL_iGetChildNumbers(e, "alpha", &m->diffuse[3], 1);
        MDL_iGetChildBool(e, "shadeless", &m->shadeless);
        MDL_iGetChildBool(e, "mirror", &m->mirror);
        MDL_iGetChildBool(e, "cast_shadows", &m->castShadows);
        for (const TiXmlElement* t = e->FirstChildElement("texture"); t; t = t->NextSiblingElement("texture"))
            m->appendLayer(MDL_TextureLayer::makeDefault(MDL_iFindTexture(textureNames, MDL_iElementText(t))));
        for (const TiXmlElement* c = e->FirstChildElement("color"); c; c = c->NextSiblingElement("color"))
            if (m->layers.count > 0) MDL_iParseNumbers(MDL_iElementText(c), m->layers[0].color, 4);
        if (!materials.append(m)) MDL_Material::destroy(m);
    }
}

// Reals of `per` components per item into an array of count x per, count
// as announced; values the text does not give are 0.
static double* MDL_iReadReals(const TiXmlElement* e, int size, int per, int32_t* count)
{
    const char* text = MDL_iElementText(e);
    *count = 0;
    const int64_t n = MDL_iCountAttribute(e, "count");
    double* out = MDL_iAllocCounted<double>(uint64_t(n) * per);
    if (!out) return nullptr;
    size_t got = 0;
    MDL_iDecodeDoubles(text, size, size_t(n) * per, out, &got, MDL_iElementTextEnd(e, text));
    MDL_iZeroRest(out, got, size_t(n) * per);
    *count = int32_t(n);
    return out;
}

static void MDL_iReadMesh(MDL_MeshData* d, const TiXmlElement* e)
{
    d->name = MDL_iDup(e->Attribute("name"));
    MDL_iGetChildNumbers(e, "min", d->boxMin, 3);
    MDL_iGetChildNumbers(e, "max", d->boxMax, 3);
    MDL_iGetChildBool(e, "double_sided", &d->doubleSided);

    // Sizes follow document order: an array element without "size" takes
    // the size of the array element before it (none before: nothing read).
    const TiXmlElement *vertices = nullptr, *normals = nullptr, *uvs = nullptr, *colors = nullptr;
    const TiXmlElement *triangles = nullptr, *neighbours = nullptr;
    int vSize = 0, nSize = 0, uSize = 0, tSize = 0, gSize = 0, last = 0;
    bool gSized = false;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* v = c->Value();
        if (!std::strcmp(v, "vertices") && !vertices) vertices = c, vSize = last = MDL_iSizeAttribute(c, last);
        else if (!std::strcmp(v, "normals") && !normals) normals = c, nSize = last = MDL_iSizeAttribute(c, last);
        else if (!std::strcmp(v, "uvs") && !uvs) uvs = c, uSize = last = MDL_iSizeAttribute(c, last);
        else if (!std::strcmp(v, "colors") && !colors) colors = c;
        else if (!std::strcmp(v, "triangles") && !triangles) triangles = c, tSize = last = MDL_iSizeAttribute(c, last);
        else if (!std::strcmp(v, "neighbours") && !neighbours) {
            neighbours = c;
            gSized = c->Attribute("size") != nullptr;
            gSize = last = MDL_iSizeAttribute(c, last);
        }
    }
    if (neighbours && !gSized) gSize = tSize;

    if (vertices) d->positions = MDL_iReadReals(vertices, vSize, 3, &d->vertexCount);
    if (normals) d->normals = MDL_iReadReals(normals, nSize, 3, &d->normalCount);
    if (uvs) d->uvs = MDL_iReadReals(uvs, uSize, 2, &d->uvCount);
    if (colors) {
        const char* text = MDL_iElementText(colors);
        const int64_t n = MDL_iCountAttribute(colors, "count");
        d->colors = MDL_iAllocCounted<double>(uint64_t(n) * 4);
        uint8_t* bytes = d->colors ? static_cast<uint8_t*>(std::malloc(size_t(n) * 4)) : nullptr;
        if (bytes) {
            size_t got = 0;
            MDL_iDecodeHex(text, size_t(n) * 4, bytes, &got, MDL_iElementTextEnd(colors, text));
            MDL_iZeroRest(bytes, got, size_t(n) * 4);
            d->colorCount = int32_t(n);
            for (size_t i = 0; i < size_t(n) * 4; i++) d->colors[i] = bytes[i] / 255.0;
            for (int32_t i = 0; i < d->colorCount; i++)
                if (bytes[4 * size_t(i) + 3] < 255) d->translucentColorCount++;
        } else {
            if (d->colors && MDL_gBudget) MDL_gBudget->failed = true;
            std::free(d->colors);
            d->colors = nullptr;
        }
        std::free(bytes);
    }

    if (triangles) {
        const char* text = MDL_iElementText(triangles);
        const int size = tSize == 2 || tSize == 4 ? tSize : 0;
        const int64_t n = MDL_iCountAttribute(triangles, "count");
        d->indices = MDL_iAllocCounted<uint32_t>(uint64_t(n) * 3);
        // Every face is written whole below: from the file's links or by
        // building them.
        d->faces = d->indices ? MDL_iAllocCounted<MDL_Face>(uint64_t(n)) : nullptr;
        if (d->faces) {
            size_t got = 0;
            MDL_iDecodeIndices(text, size, size_t(n) * 3, d->indices, &got, MDL_iElementTextEnd(triangles, text));
            MDL_iZeroRest(d->indices, got, size_t(n) * 3);
            d->triangleCount = uint32_t(n);
        } else {
            std::free(d->indices);
            d->indices = nullptr;
        }
    }

    // Triangles that name a vertex that is not there are dropped, so that
    // every later reader can trust the indices. Files as they are written
    // name none: the triangles before the first that does stay where they
    // are, found by a pass that moves nothing.
    const uint32_t vertexCount = uint32_t(d->vertexCount);
    uint32_t kept = 0;
    while (kept < d->triangleCount) {
        const uint32_t* tri = d->indices + 3 * size_t(kept);
        if (std::max(std::max(tri[0], tri[1]), tri[2]) >= vertexCount) break;
        kept++;
    }
    for (uint32_t t = kept; t < d->triangleCount; t++) {
        const uint32_t* tri = d->indices + 3 * size_t(t);
        if (tri[0] < vertexCount && tri[1] < vertexCount && tri[2] < vertexCount) {
            if (kept != t) std::memmove(d->indices + 3 * size_t(kept), tri, 3 * sizeof(uint32_t));
            kept++;
        }
    }
    const bool dropped = kept != d->triangleCount;
    d->triangleCount = kept;

    bool haveNeighbours = false;
    if (neighbours && !dropped && d->triangleCount > 0) {
        const char* text = MDL_iElementText(neighbours);
        std::vector<uint32_t> links(size_t(d->triangleCount) * 3, MDL_NO_FACE);
        size_t got = 0;
        MDL_iDecodeIndices(text, gSize, links.size(), links.data(), &got, MDL_iElementTextEnd(neighbours, text));
        if (got > 0) {
            haveNeighbours = true;
            for (uint32_t t = 0; t < d->triangleCount; t++) {
                d->faces[t].facing = 0;
                for (int k = 0; k < 3; k++) {
                    uint32_t v = links[3 * size_t(t) + k];
                    d->faces[t].neighbours[k] = v < d->triangleCount ? v : MDL_NO_FACE;
                }
            }
        }
    }
    if (haveNeighbours) d->computeFaceNormals();
    else d->buildFaces();
}

void MDL_ModelsSet::readMeshes(const TiXmlDocument& doc)
{
    const TiXmlElement* section = MDL_iSection(doc, "meshes");
    if (!section) return;
    CTRL_QuitPoll quit;
    for (const TiXmlElement* e = section->FirstChildElement("mesh"); e && !quit(); e = e->NextSiblingElement("mesh")) {
        MDL_MeshData* d = new MDL_MeshData();
        MDL_iReadMesh(d, e);
        if (!meshData.append(d)) delete d;
    }
}

void MDL_ModelsSet::readAnimatedMeshes(const TiXmlDocument& doc)
{
    const TiXmlElement* section = MDL_iSection(doc, "animated_meshes");
    if (!section) return;
    for (const TiXmlElement* e = section->FirstChildElement("animated_mesh"); e;
         e = e->NextSiblingElement("animated_mesh")) {
        MDL_VertexGroup* g = new MDL_VertexGroup();
        g->name = MDL_iDup(e->Attribute("name"));
        int last = 0;
        if (const TiXmlElement* v = e->FirstChildElement("vertices")) {
            const char* text = MDL_iElementText(v);
            const int size = last = MDL_iSizeAttribute(v, last);
            const int64_t n = MDL_iCountAttribute(v, "count");
            uint32_t* vertices = MDL_iAllocCounted<uint32_t>(uint64_t(n));
            g->weights = vertices ? MDL_iAllocCounted<double>(uint64_t(n)) : nullptr;
            if (g->weights) {
                size_t got = 0;
                MDL_iDecodeIndices(text, size, size_t(n), vertices, &got, MDL_iElementTextEnd(v, text));
                MDL_iZeroRest(vertices, got, size_t(n));
                MDL_iZeroRest(g->weights, 0, size_t(n));
                g->vertices = reinterpret_cast<int32_t*>(vertices);
                g->count = int32_t(n);
            } else {
                std::free(vertices);
            }
        }
        if (const TiXmlElement* w = e->FirstChildElement("weights"); w && g->count > 0) {
            const char* text = MDL_iElementText(w);
            int size = MDL_iSizeAttribute(w, last);
            // One weight per listed vertex: no more than the group holds.
            int64_t n = MDL_iCountAttribute(w, "count");
            if (n > g->count) n = g->count;
            MDL_iDecodeDoubles(text, size, size_t(n), g->weights, nullptr, MDL_iElementTextEnd(w, text));
        }
        if (!vertexGroups.append(g)) delete g;
    }
}

void MDL_ModelsSet::readAnimations(const TiXmlDocument& doc)
{
    const TiXmlElement* section = MDL_iSection(doc, "animations");
    if (!section) return;
    for (const TiXmlElement* e = section->FirstChildElement("animation"); e;
         e = e->NextSiblingElement("animation")) {
        MDL_AnimationData* a = new MDL_AnimationData();
        a->owner = this;
        a->name = MDL_iDup(e->Attribute("name"));
        if (const TiXmlElement* keys = e->FirstChildElement("keys")) {
            // Arrays for the announced count; keys past the last "key"
            // element stay zero.
            const int64_t n = MDL_iCountAttribute(keys, "count");
            a->freeKeys();
            a->times = MDL_iAllocCounted<double>(uint64_t(n));
            a->locations = a->times ? MDL_iAllocCounted<v3>(uint64_t(n)) : nullptr;
            a->rotations = a->locations ? MDL_iAllocCounted<v3>(uint64_t(n)) : nullptr;
            a->scales = a->rotations ? MDL_iAllocCounted<v3>(uint64_t(n)) : nullptr;
            if (a->scales) {
                MDL_iZeroRest(a->times, 0, size_t(n));
                MDL_iZeroRest(a->locations, 0, size_t(n));
                MDL_iZeroRest(a->rotations, 0, size_t(n));
                MDL_iZeroRest(a->scales, 0, size_t(n));
                a->keyCount = int32_t(n);
                int32_t i = 0;
                double time = 0.0;
                for (const TiXmlElement* k = keys->FirstChildElement("key"); k && i < a->keyCount;
                     k = k->NextSiblingElement("key"), i++) {
                    // A key without a time takes the time of the key before it.
                    if (const char* t = k->Attribute("time")) MDL_iParseNumbers(t, &time, 1);
                    a->times[i] = time;
                    a->scales[i] = {1, 1, 1};
                    MDL_iGetChildNumbers(k, "location", &a->locations[i].x, 3);
                    MDL_iGetChildNumbers(k, "rotation", &a->rotations[i].x, 3);
                    MDL_iGetChildNumbers(k, "scale", &a->scales[i].x, 3);
                }
            } else {
                a->freeKeys();
            }
        }
        if (!animationData.append(a)) delete a;
    }
}

// ---------------------------------------------------------------- objects

// Names compared without regard to ASCII case, as MDL_iSameName does, for
// the name indexes of the linking passes.
namespace {
int MDL_iLowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
struct MDL_NameHash {
    size_t operator()(std::string_view s) const
    {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : s) h = (h ^ uint64_t(MDL_iLowerAscii(c))) * 1099511628211ull;
        return size_t(h);
    }
};
struct MDL_NameEqual {
    bool operator()(std::string_view a, std::string_view b) const
    {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); i++)
            if (MDL_iLowerAscii(static_cast<unsigned char>(a[i])) != MDL_iLowerAscii(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};
// Position of the first item of each name in the set's array (what a linear
// search from the front finds); unnamed items are never found. The keys
// point into the items' own names, which outlive the passes.
using MDL_NameIndex = std::unordered_map<std::string_view, int32_t, MDL_NameHash, MDL_NameEqual>;

template <typename T>
void MDL_iIndexNames(MDL_NameIndex& index, const CTRL_Array<T*>& items)
{
    index.reserve(size_t(items.count));
    for (int32_t i = 0; i < items.count; i++)
        if (items.data[i]->name) index.emplace(items.data[i]->name, i);
}

int32_t MDL_iFindName(const MDL_NameIndex& index, const char* name)
{
    if (!name) return -1;
    auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}

template <typename T>
T* MDL_iLookUp(const MDL_NameIndex& index, const CTRL_Array<T*>& items, const char* name)
{
    int32_t at = MDL_iFindName(index, name);
    return at < 0 ? nullptr : items.data[at];
}
}  // namespace

// Objects made by pass 1, one entry per "object" element (null when the
// element made none, with its position in the set's objects); passes 2 and
// 3 walk the elements again with it, and look names up in the indexes.
namespace {
struct MDL_ObjectPasses {
    std::vector<const TiXmlElement*> elements;
    std::vector<MDL_Object*> made;
    std::vector<int32_t> slot;
    MDL_NameIndex objectNames, meshNames, materialNames, groupNames;
    // The trees linked so far, as sets of object positions: linking an
    // object (a root until then) under a parent of its own tree would close
    // a loop.
    std::vector<int32_t> tree;
    int32_t treeOf(int32_t i)
    {
        while (tree[size_t(i)] != i) i = tree[size_t(i)] = tree[size_t(tree[size_t(i)])];
        return i;
    }
};
thread_local MDL_ObjectPasses* MDL_gPasses = nullptr;
}  // namespace

static int32_t MDL_iVolumeShape(const char* text)
{
    if (!text) return 0;
    if (MDL_iSameName(text, "sphere")) return VOLUME_SPHERE;
    if (MDL_iSameName(text, "box")) return VOLUME_BOX;
    if (MDL_iSameName(text, "cylinder")) return VOLUME_CYLINDER;
    return 0;
}

void MDL_ModelsSet::readObjects(const TiXmlDocument& doc)
{
    const TiXmlElement* section = MDL_iSection(doc, "objects");
    if (!section || !MDL_gPasses) return;
    CTRL_QuitPoll quit;
    for (const TiXmlElement* e = section->FirstChildElement("object"); e && !quit();
         e = e->NextSiblingElement("object")) {
        MDL_gPasses->elements.push_back(e);
        MDL_gPasses->made.push_back(nullptr);
        MDL_gPasses->slot.push_back(-1);
        int32_t type = MDL_iObjectTypeFromName(e->Attribute("type"));
        if (type < 0) type = OBJECT_NONE;
        MDL_Object* o = nullptr;
        switch (type) {
        case OBJECT_NONE: o = new MDL_Object(); break;
        case OBJECT_LAMP: o = new MDL_Lamp(); break;
        case OBJECT_CAMERA: o = new MDL_Camera(); break;
        case OBJECT_MESH: o = new MDL_Mesh(); break;
        case OBJECT_SOUND: o = new MDL_Sound(); break;
        case OBJECT_BONE: o = new MDL_Bone(); break;
        case OBJECT_ANIMATED_MESH: o = new MDL_AnimatedMesh(); break;
        case OBJECT_LOCATOR: o = new MDL_Locator(); break;
        case OBJECT_COLLISION_VOLUME: {
            // An unusable shape makes no object; the elements after it are
            // still read.
            int32_t shape = MDL_iVolumeShape(MDL_iElementText(e->FirstChildElement("volume_type")));
            if (shape) o = new MDL_CollisionVolume(shape);
            break;
        }
        default: break;  // rigid bodies and overlay types are not built from files
        }
        if (!o) continue;
        o->load(e);
        if (MDL_Mesh* m = dynamic_cast<MDL_Mesh*>(o)) m->setSourceSet(this, false);
        if (!objects.append(o)) {
            delete o;
            continue;
        }
        MDL_gPasses->made.back() = o;
        MDL_gPasses->slot.back() = objects.count - 1;
    }
}

void MDL_ModelsSet::linkObjects(const TiXmlDocument&)
{
    if (!MDL_gPasses) return;
    MDL_ObjectPasses& passes = *MDL_gPasses;
    MDL_iIndexNames(passes.objectNames, objects);
    MDL_iIndexNames(passes.meshNames, meshData);
    MDL_iIndexNames(passes.materialNames, materials);
    passes.tree.resize(size_t(objects.count));
    for (int32_t i = 0; i < objects.count; i++) passes.tree[size_t(i)] = i;
    for (size_t i = 0; i < passes.elements.size(); i++) {
        MDL_Object* o = passes.made[i];
        if (!o) continue;
        const TiXmlElement* e = passes.elements[i];
        if (const TiXmlElement* pe = e->FirstChildElement("parent")) {
            int32_t at = MDL_iFindName(passes.objectNames, MDL_iElementText(pe));
            // A parent that is the object itself or one of its descendants
            // (its own tree: the object is that tree's root) would close a
            // loop in the tree: it is ignored.
            int32_t mine = passes.treeOf(passes.slot[i]);
            if (at >= 0 && passes.treeOf(at) != mine && !o->parent) {
                MDL_Object* p = objects.data[at];
                passes.tree[size_t(mine)] = passes.treeOf(at);
                // The object's descendants were all linked earlier in this
                // pass, which left their global frames stale and their moved
                // flags set, and nothing here validates a frame: only the
                // object itself lets go of its global frame.
                o->parent = p;
                o->globalValid = 0;
                p->linkFirstChild(o);
            }
        }
        // Only mesh objects carry mesh data and materials.
        if (MDL_Mesh* m = dynamic_cast<MDL_Mesh*>(o)) {
            if (const TiXmlElement* me = e->FirstChildElement("mesh"))
                m->meshData = MDL_iLookUp(passes.meshNames, meshData, MDL_iElementText(me));
            if (const TiXmlElement* ma = e->FirstChildElement("material"))
                m->setMaterial(MDL_iLookUp(passes.materialNames, materials, MDL_iElementText(ma)));
            if (MDL_AnimatedMesh* am = dynamic_cast<MDL_AnimatedMesh*>(m)) am->resetSkin();
        }
    }
}

void MDL_ModelsSet::linkSkeletons(const TiXmlDocument&)
{
    if (!MDL_gPasses) return;
    MDL_iIndexNames(MDL_gPasses->groupNames, vertexGroups);
    // Rest data are taken with the bones in their original pose.
    for (MDL_Object* o : objects)
        if (o->type == OBJECT_BONE) static_cast<MDL_Bone*>(o)->swapRestFrame();

    for (size_t i = 0; i < MDL_gPasses->elements.size(); i++) {
        MDL_AnimatedMesh* a = dynamic_cast<MDL_AnimatedMesh*>(MDL_gPasses->made[i]);
        const TiXmlElement* section = MDL_gPasses->elements[i]->FirstChildElement("animated_meshes");
        if (!a || !section) continue;
        int32_t k = 0;
        for (const TiXmlElement* b = section->FirstChildElement("animated_mesh"); b;
             b = b->NextSiblingElement("animated_mesh"))
            k++;
        if (!a->setBindings(k)) continue;
        MDL_MeshData* d = a->meshData;
        const int32_t vertexCount = d && d->positions ? d->vertexCount : 0;
        std::vector<double> sum(size_t(vertexCount), 0.0);

        int32_t j = 0;
        for (const TiXmlElement* b = section->FirstChildElement("animated_mesh"); b && j < k;
             b = b->NextSiblingElement("animated_mesh"), j++) {
            MDL_VertexGroup* g = MDL_iLookUp(MDL_gPasses->groupNames, vertexGroups, MDL_iElementText(b));
            MDL_Object* bo =
                MDL_iLookUp(MDL_gPasses->objectNames, objects, MDL_iElementText(b->FirstChildElement("bone")));
            MDL_Bone* bone = bo && bo->type == OBJECT_BONE ? static_cast<MDL_Bone*>(bo) : nullptr;
            a->vertexGroups[j] = g;
            a->boneList[j] = bone;
            if (!g || !bone || g->restPositions || g->count <= 0 || vertexCount == 0) continue;
            g->restPositions = MDL_iAllocZero<v3>(size_t(g->count));
            g->restNormals = MDL_iAllocZero<v3>(size_t(g->count));
            if (!g->restPositions || !g->restNormals) continue;
            const MDL_Frame& bf = bone->getGlobalFrame();
            const MDL_Frame& af = a->getGlobalFrame();
            MDL_Frame::validateInverse(bf);
            m33 R;
            m33::multiply(R, bf.inverse, af.basis);
            v3 off = m33::apply(bf.inverse, af.position - bf.position);
            for (int32_t n = 0; n < g->count; n++) {
                int32_t v = g->vertices[n];
                if (v < 0 || v >= vertexCount) continue;  // names no vertex of this mesh
                sum[size_t(v)] += g->weights[n];
                const double* p = d->positions + 3 * size_t(v);
                g->restPositions[n] = m33::apply(R, {p[0], p[1], p[2]}) + off;
                if (d->normals && v < d->normalCount) {
                    const double* q = d->normals + 3 * size_t(v);
                    g->restNormals[n] = m33::apply(R, {q[0], q[1], q[2]});
                }
            }
        }
        // Each group's weights are divided by the vertex sums once, even when
        // the group is bound twice.
        for (int32_t b = 0; b < a->boneCount; b++) {
            MDL_VertexGroup* g = a->vertexGroups[b];
            if (!g || g->normalized || !g->restPositions) continue;
            g->normalized = 1;
            for (int32_t n = 0; n < g->count; n++) {
                int32_t v = g->vertices[n];
                if (v >= 0 && v < vertexCount && sum[size_t(v)] != 0.0) g->weights[n] /= sum[size_t(v)];
            }
        }
    }

    for (MDL_Object* o : objects)
        if (o->type == OBJECT_BONE) static_cast<MDL_Bone*>(o)->swapRestFrame();
}

// ---------------------------------------------------------------- loading

MDL_ModelsSet* MDL_iLoadModelsSetFromText(const char* fileName, const char* text)
{
    if (!text || !*text) return nullptr;
    // A text nested deeper than any scene needs is refused as unreadable
    // (the parser recurses once per element level).
    MDL_ModelsSet* set = new MDL_ModelsSet(fileName);
    // A long text is parsed aside, so that a request to quit is seen while
    // it is parsed; such a request ends the load, and the set is not made.
    const std::shared_ptr<const TiXmlDocument> parsed = MDL_iParseXmlAside(text, MDL_iParseXml);
    if (!parsed || CTRL_QuitPoll()()) {
        delete set;
        return nullptr;
    }
    const TiXmlDocument& doc = *parsed;
    MDL_ObjectPasses passes;
    MDL_ObjectPasses* outer = MDL_gPasses;
    MDL_gPasses = &passes;
    MDL_LoadBudget budget;
    MDL_LoadBudget* outerBudget = MDL_gBudget;
    MDL_gBudget = &budget;
    set->readTextures(doc);
    set->readMaterials(doc);
    set->readMeshes(doc);
    if (!budget.failed) set->readAnimatedMeshes(doc);
    if (!budget.failed) set->readAnimations(doc);
    if (!budget.failed) {
        set->readObjects(doc);
        set->linkObjects(doc);
        set->linkSkeletons(doc);
    }
    MDL_gBudget = outerBudget;
    MDL_gPasses = outer;
    if (budget.failed)
        CTRL_iDebugLog("Scene file %s: its arrays pass the media budget or memory; not loaded",
                       fileName ? fileName : "");
    if (budget.failed || CTRL_gQuitSeen) {
        delete set;
        return nullptr;
    }
    return set;
}

MDL_ModelsSet* MDL_iLoadModelsSet(CTRL_Generic* controller, const char* fileName)
{
    if (!controller || !fileName) return nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bool owned = CTRL_iReadPackageFile(controller, fileName, &data, &size, true);
    if (!data) return nullptr;
    MDL_ModelsSet* set = size > 0 ? MDL_iLoadModelsSetFromText(fileName, reinterpret_cast<const char*>(data)) : nullptr;
    if (owned) std::free(data);
    if (!set) return nullptr;
    set->controller = controller;
    if (!controller->modelsSets.append(set)) {
        delete set;
        return nullptr;
    }
    return set;
}
