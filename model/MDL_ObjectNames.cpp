#include "model/MDL_ObjectNames.h"

#include <new>

#include "model/MDL_Object.h"

bool MDL_ObjectNames::Order::operator()(const MDL_Object* a, const MDL_Object* b) const {
  int c = MDL_iCompareNames(a->name, b->name);
  return c != 0 ? c < 0 : a->listPlace < b->listPlace;
}

bool MDL_ObjectNames::Order::operator()(const MDL_Object* a, const Probe& b) const {
  int c = MDL_iCompareNames(a->name, b.name);
  return c != 0 ? c < 0 : a->listPlace < b.place;
}

bool MDL_ObjectNames::Order::operator()(const Probe& a, const MDL_Object* b) const {
  int c = MDL_iCompareNames(a.name, b->name);
  return c != 0 ? c < 0 : a.place < b->listPlace;
}

bool MDL_ObjectNames::insert(MDL_Object* o) {
  try {
    entries.insert(o);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void MDL_ObjectNames::drop() {
  for (MDL_Object* o : entries) o->nameIndex = nullptr;
  entries.clear();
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
  }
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
}

void MDL_ObjectNames::removed(MDL_Object* o) {
  if (o->nameIndex != this) return;
  entries.erase(o);
  o->nameIndex = nullptr;
}

void MDL_ObjectNames::renaming(MDL_Object* o) {
  if (o->nameIndex == this) entries.erase(o);
}

void MDL_ObjectNames::renamed(MDL_Object* o) {
  if (o->nameIndex != this) return;
  if (!insert(o)) {
    o->nameIndex = nullptr;
    drop();
  }
}

MDL_Object* MDL_ObjectNames::find(const char* name) {
  if (!name) return nullptr;
  if ((!built || entries.size() != size_t(list.count)) && !rebuild()) {
    for (MDL_Object* o : list)
      if (MDL_iSameName(o->name, name)) return o;
    return nullptr;
  }
  auto it = entries.lower_bound(Probe{name, 0});
  return it != entries.end() && MDL_iSameName((*it)->name, name) ? *it : nullptr;
}
