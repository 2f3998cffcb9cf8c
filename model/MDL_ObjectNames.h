// Objects of a list found by name: the first object of the list whose name
// equals the wanted one without regard to ASCII case, which is what a walk
// of the list from the front finds, in logarithmic time.
//
// The index is made from its list at the first look-up and then kept: the
// owner reports each object it appends, an object leaves it when it is
// freed, and a rename moves it (MDL_Object::setName). Each object records
// its index and its place in the list; the places only grow, so the list's
// order is theirs even after the list dropped objects from its middle.
// Should the index fail to keep up (no memory, or a list that changed
// behind its back), it is made again at the next look-up, and a look-up
// that cannot make it walks the list.
#pragma once

#include <cstdint>
#include <set>

#include "base/CTRL_Array.h"

class MDL_Object;

class MDL_ObjectNames {
 public:
  explicit MDL_ObjectNames(const CTRL_Array<MDL_Object*>& objects) : list(objects) {}
  MDL_ObjectNames(const MDL_ObjectNames&) = delete;
  MDL_ObjectNames& operator=(const MDL_ObjectNames&) = delete;
  ~MDL_ObjectNames() { drop(); }

  // The list gained o at its end.
  void added(MDL_Object* o);
  // First object of the list with the name; null when none (or no name).
  MDL_Object* find(const char* name);

  // For MDL_Object: o is freed, or its name changes between the two calls.
  void removed(MDL_Object* o);
  void renaming(MDL_Object* o);
  void renamed(MDL_Object* o);

 private:
  // A name and a place to search from.
  struct Probe {
    const char* name;
    uint64_t place;
  };
  // By name (unnamed objects first, never found), then by place.
  struct Order {
    using is_transparent = void;
    bool operator()(const MDL_Object* a, const MDL_Object* b) const;
    bool operator()(const MDL_Object* a, const Probe& b) const;
    bool operator()(const Probe& a, const MDL_Object* b) const;
  };

  bool rebuild();
  // Lets go of every object; the next look-up makes the index again.
  void drop();
  bool insert(MDL_Object* o);

  const CTRL_Array<MDL_Object*>& list;
  std::set<MDL_Object*, Order> entries;  // every object of the list, named or not
  uint64_t nextPlace = 0;
  bool built = false;
};
