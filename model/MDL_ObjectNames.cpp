/*
 * Keeps the name index of a list: each name, lowered, maps to a set of (place, object) pairs
 * ordered by place, and unnamed objects sit in a plain set so that members counts every object
 * held. A failed insert or a doubly indexed object makes the index drop everything and clear each
 * held object's nameIndex. find makes the index again when it is not built or its count differs
 * from the list's, and walks the list when that fails.
 */
#include "model/MDL_ObjectNames.h"

#include <new>

#include "model/MDL_Object.h"

namespace {

unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// FNV-1a over the lowered bytes.
struct NameHash {
  uint64_t h = 1469598103934665603ull;
  void add(unsigned char c) { h = (h ^ c) * 1099511628211ull; }
};

}  // namespace

size_t MDL_ObjectNames::Hash::operator()(const std::string& lowered) const {
  NameHash h;
  for (unsigned char c : lowered) h.add(c);
  return size_t(h.h);
}

// Lowering each byte as it is hashed gives the same value as hashing the stored lowered string, so
// "Box" and "box" land in the same bucket.
size_t MDL_ObjectNames::Hash::operator()(Raw raw) const {
  NameHash h;
  for (const char* p = raw.name; *p; ++p) h.add(lowerAscii(static_cast<unsigned char>(*p)));
  return size_t(h.h);
}

bool MDL_ObjectNames::Equal::operator()(const std::string& lowered, Raw raw) const {
  const char* p = raw.name;
  for (unsigned char c : lowered) {
    if (!*p || lowerAscii(static_cast<unsigned char>(*p)) != c) return false;
    ++p;
  }
  // The raw name must end exactly where the lowered key does: "box" against "Boxes" fails here.
  return !*p;
}

bool MDL_ObjectNames::insert(MDL_Object* o) {
  try {
    if (!o->name) {
      unnamed.insert(o);
    } else {
      auto it = named.find(Raw{o->name});
      if (it == named.end()) {
        std::string lowered(o->name);
        for (char& c : lowered) c = char(lowerAscii(static_cast<unsigned char>(c)));
        // The lowered key is built only for a name not yet present, so repeated names cost no
        // string.
        it = named.emplace(std::move(lowered), Places()).first;
      }
      it->second.insert({o->listPlace, o});
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void MDL_ObjectNames::erase(MDL_Object* o) {
  if (!o->name) {
    unnamed.erase(o);
    return;
  }
  auto it = named.find(Raw{o->name});
  if (it == named.end()) return;
  it->second.erase({o->listPlace, o});
  // An emptied entry is removed, so named keeps no names without objects.
  if (it->second.empty()) named.erase(it);
}

void MDL_ObjectNames::drop() {
  for (auto& entry : named)
    for (auto& place : entry.second) place.second->nameIndex = nullptr;
  for (MDL_Object* o : unnamed) o->nameIndex = nullptr;
  named.clear();
  unnamed.clear();
  members = 0;
  built = false;
}

bool MDL_ObjectNames::rebuild() {
  drop();
  for (int32_t i = 0; i < list.count; ++i) {
    MDL_Object* o = list.data[i];
    // An object listed twice, or kept by another index, cannot be placed.
    if (o->nameIndex) {
      drop();
      return false;
    }
    o->listPlace = uint64_t(i);
    if (!insert(o)) {
      drop();
      return false;
    }
    o->nameIndex = this;
    ++members;
  }
  // Objects reported later get places past every index, so they sort after the list's current
  // objects.
  nextPlace = uint64_t(list.count);
  built = true;
  return true;
}

void MDL_ObjectNames::added(MDL_Object* o) {
  if (!built) return;  // the next look-up makes the index with it
  if (o->nameIndex) {
    drop();
    return;
  }
  o->listPlace = nextPlace++;
  if (!insert(o)) {
    drop();
    return;
  }
  o->nameIndex = this;
  ++members;
}

void MDL_ObjectNames::removed(MDL_Object* o) {
  if (o->nameIndex != this) return;
  erase(o);
  o->nameIndex = nullptr;
  --members;
}

void MDL_ObjectNames::renaming(MDL_Object* o) {
  if (o->nameIndex == this) erase(o);
}

void MDL_ObjectNames::renamed(MDL_Object* o) {
  if (o->nameIndex != this) return;
  if (!insert(o)) {
    o->nameIndex = nullptr;
    --members;
    drop();
  }
}

MDL_Object* MDL_ObjectNames::find(const char* name) {
  if (!name) return nullptr;
  // A count mismatch catches list changes that were never reported: a list of 4 against 3 held
  // makes the index again.
  if ((!built || members != size_t(list.count)) && !rebuild()) {
    for (MDL_Object* o : list)
      if (MDL_iSameName(o->name, name)) return o;
    return nullptr;
  }
  auto it = named.find(Raw{name});
  // The set's first pair has the lowest place, which is the object a walk from the list's front
  // would meet first.
  return it == named.end() || it->second.empty() ? nullptr : it->second.begin()->second;
}
