/*
 * Materials are reference-counted records whose texture layers each hold a retain on their
 * texture. Every path that adds or replaces a layer retains the new texture, and every path that
 * drops one releases it, so the destructor's release loop balances them. A copy duplicates the
 * name and re-appends each layer, giving shared textures one more use, but takes no proxy link and
 * starts with its own count of one. isTransparent sorts a material by its diffuse alpha, then by
 * its first layer.
 */
#include "model/MDL_Mesh.h"

#include <cstdlib>
#include <cstring>

#include "media/VIEW_Texture.h"

// Materials: texture layers, copies, and whether a material draws with the
// transparent triangles.

static char* MDL_iCopyName(const char* s)
{
    // A null name gives a null copy; a failed allocation also returns null.
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

MDL_TextureLayer MDL_TextureLayer::makeDefault(VIEW_Texture* texture)
{
    MDL_TextureLayer layer;
    layer.texture = texture;
    // White and opaque, so the layer leaves the material colour unchanged.
    layer.color[0] = layer.color[1] = layer.color[2] = layer.color[3] = 1.0;
    layer.uvTransform.position = {0, 0, 0};
    layer.uvTransform.basis = m33::identity();
    // The inverse is zeroed and flagged dirty so it is worked out from the identity basis before
    // first use.
    std::memset(&layer.uvTransform.inverse, 0, sizeof layer.uvTransform.inverse);
    layer.uvTransform.inverseDirty = 1;
    return layer;
}

MDL_Material::MDL_Material(const MDL_Material& s)
    : name(MDL_iCopyName(s.name)), shininess(s.shininess), shadeless(s.shadeless),
      castShadows(s.castShadows), mirror(s.mirror)
{
    // Going through appendLayer retains each texture once more, matching the release this copy's
    // destructor makes.
    for (int32_t i = 0; i < s.layers.count; i++) appendLayer(s.layers[i]);
    std::memcpy(ambient, s.ambient, sizeof ambient);
    std::memcpy(diffuse, s.diffuse, sizeof diffuse);
    std::memcpy(specular, s.specular, sizeof specular);
}

MDL_Material::~MDL_Material()
{
    // Each layer's texture is released before the array is emptied, while the pointers can still
    // be read.
    for (int32_t i = 0; i < layers.count; i++) VIEW_Texture::release(layers[i].texture);
    layers.resize(0);
    std::free(name);
    name = nullptr;
    LMP_iReleaseProxy(&proxy);
}

void MDL_Material::destroy(MDL_Material* material)
{
    // The count is decremented first; only the holder of the last reference deletes.
    if (material && --material->refs == 0) delete material;
}

void MDL_Material::retain(MDL_Material* material)
{
    if (material) material->refs++;
}

bool MDL_Material::appendLayer(const MDL_TextureLayer& layer)
{
    // The texture is retained only after the append succeeds, so a failed append leaves its use
    // count unchanged.
    if (!layers.append(layer)) return false;
    VIEW_Texture::retain(layer.texture);
    return true;
}

void MDL_Material::setLayerTexture(int32_t index, VIEW_Texture* texture)
{
    if (index < 0 || index >= layers.count) return;
    // Retaining before releasing keeps the texture alive when the layer is set to the texture it
    // already has.
    VIEW_Texture::retain(texture);
    VIEW_Texture::release(layers[index].texture);
    layers[index].texture = texture;
}

void MDL_Material::deleteLayer(int32_t index)
{
    if (index < 0 || index >= layers.count) return;
    VIEW_Texture::release(layers[index].texture);
    layers.removeAt(index);
}

bool MDL_Material::isTransparent(const MDL_Material* m)
{
    // A mirror is never transparent. An alpha of exactly 0 or 1 does not count, for example 0.5
    // counts and 1.0 does not.
    if (!m || m->mirror) return false;
    if (m->diffuse[3] > 0.0 && m->diffuse[3] < 1.0) return true;
    if (m->layers.count == 0) return false;
    const MDL_TextureLayer& first = m->layers[0];
    if (first.color[3] > 0.0 && first.color[3] < 1.0) return true;
    // Only the first layer decides; a transparent texture counts only while it has no raw pixels.
    return first.texture && first.texture->transparent && !first.texture->rawPixels;
}
