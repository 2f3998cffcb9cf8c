// Objects of a list found by name: the first object of the list whose name
// equals the wanted one without regard to ASCII case, which is what a walk
// of the list from the front finds, in constant time.
//
// The index is made from its list at the first look-up and then kept: the
// owner reports each object it appends, an object leaves it when it is
// freed, and a rename moves it (MDL_Object::setName). Each object records
// its index and its place in the list; the places only grow, so the list's
// order is theirs even after the list dropped objects from its middle.
// Should the index fail to keep up (no memory, or a list that changed
// behind its back), it is made again at the next look-up, and a look-up
// that cannot make it walks the list. Look-ups and removals allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
  // Names are kept with their ASCII letters lowered; a name as an object
  // holds it is looked up as it stands, lowered on the fly.
  struct Raw {
    const char* name;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const std::string& lowered) const;
    size_t operator()(Raw raw) const;
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return a == b; }
    bool operator()(const std::string& lowered, Raw raw) const;
    bool operator()(Raw raw, const std::string& lowered) const { return (*this)(lowered, raw); }
  };
  // The objects of one name by place.
  using Places = std::set<std::pair<uint64_t, MDL_Object*>>;

  bool rebuild();
  // Lets go of every object; the next look-up makes the index again.
  void drop();
  bool insert(MDL_Object* o);
  void erase(MDL_Object* o);

  const CTRL_Array<MDL_Object*>& list;
  std::unordered_map<std::string, Places, Hash, Equal> named;
  std::unordered_set<MDL_Object*> unnamed;
  size_t members = 0;  // objects of the list it holds, named or not
  uint64_t nextPlace = 0;
  bool built = false;
};
