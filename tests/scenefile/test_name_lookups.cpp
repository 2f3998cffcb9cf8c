// Look-ups by name against a walk from the front of the list, on random
// names that repeat and differ in letter case: the textures that materials
// name at load, and objects found by name in scene files and worlds while
// scripts add, rename, delete and purge objects and scene files, from
// handlers and finalizers too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "SG_SceneWriter.h"
#include "media/VIEW_Texture.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_ModelsSet.h"
#include "model/MDL_Object.h"
#include "physics/MDL_Scene.h"
#include "tests/scenefile/script_rig.h"

namespace {

const std::vector<std::string> kNames = {"a", "A", "b", "B", "ab", "aB", "Ab", "c", "long name", "x1", "X1", "\xC3\xA9"};
// Other spellings of the names, and names nothing has.
const std::vector<std::string> kMisses = {"AB", "C", "LONG NAME", "\xC3\x89", "zz", "abc"};
// Names looked up: the pool, spellings of it in other cases, and misses.
const std::vector<std::string> kProbes = {"a",  "A",  "b",  "B",  "ab", "AB", "aB", "c", "C",        "long name",
                                          "LONG NAME", "x1", "X1", "\xC3\xA9", "\xC3\x89", "zz", "", "a ", "abc"};

bool sameIgnoringAsciiCase(const char* a, const char* b) {
  if (!a || !b) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (; lower(static_cast<unsigned char>(*a)) == lower(static_cast<unsigned char>(*b)); ++a, ++b)
    if (!*a) return true;
  return false;
}

template <class T>
T* walkFor(const CTRL_Array<T*>& list, const char* name) {
  for (T* item : list)
    if (sameIgnoringAsciiCase(item->name, name)) return item;
  return nullptr;
}

const std::string& pick(std::mt19937& rng, const std::vector<std::string>& from) { return from[rng() % from.size()]; }

TEST(NameLookups, MaterialTexturesAreTheFirstOfTheirName) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    SG_Scene s;
    const int textures = int(rng() % 40), materials = 1 + int(rng() % 20);
    for (int i = 0; i < textures; ++i) s.textures.push_back({pick(rng, kNames), {uint8_t(i)}, ""});
    std::vector<std::vector<std::string>> wanted;
    for (int i = 0; i < materials; ++i) {
      SG_Material m;
      m.name = "m" + std::to_string(i);
      for (int k = int(rng() % 4); k > 0; --k) m.textures.push_back(pick(rng, rng() % 5 ? kNames : kMisses));
      wanted.push_back(m.textures);
      s.materials.push_back(m);
    }
    std::string xml = SG_iWriteScene(s);
    MDL_ModelsSet* set = MDL_iLoadModelsSetFromText("t.xml", xml.c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->textures.count, textures);
    ASSERT_EQ(set->materials.count, materials);
    for (int i = 0; i < materials; ++i) {
      MDL_Material* m = set->materials.data[i];
      ASSERT_EQ(m->layers.count, int32_t(wanted[size_t(i)].size()));
      for (int32_t k = 0; k < m->layers.count; ++k)
        EXPECT_EQ(m->layers[k].texture, walkFor(set->textures, wanted[size_t(i)][size_t(k)].c_str()))
            << "seed " << seed << " material " << i << " layer " << k;
    }
    MDL_ModelsSet::destroy(set);
    delete set;
  }
}

// Every probe finds in the world and in each scene file what a walk finds.
void expectWalkedResults(CTRL_Generic* controller, const std::string& where) {
  for (const std::string& probe : kProbes) {
    const char* name = probe.c_str();
    for (MDL_Scene* scene : controller->scenes)
      ASSERT_EQ(scene->objectNames.find(name), walkFor(scene->objects, name)) << where << " world, " << probe;
    for (MDL_ModelsSet* set : controller->modelsSets)
      ASSERT_EQ(MDL_ModelsSet::getObject(set, name), walkFor(set->objects, name)) << where << " file, " << probe;
  }
}

PackageFiles namedLocators(unsigned seed) {
  std::mt19937 rng(seed);
  SG_Scene s;
  for (int i = 0; i < 40; ++i) s.objects.push_back({"Locator", rng() % 6 ? pick(rng, kNames) : "", {}, "", "", "", "", "", {}});
  return {{"s.xml", SG_iWriteScene(s)}};
}

// One random change to a world or to the scene files, made by the script;
// finalizers and the world's step handler make more of them.
const char* kChanges = R"lua(
  names = {"a", "A", "b", "B", "ab", "aB", "Ab", "c", "long name", "x1", "X1", "\195\169"}
  objs = {}
  function pick(t) return t[math.random(#t)] end
  -- A finalizer that frees the scene file while one of its objects is being
  -- pushed is the proxy layer's to survive, not the index's: scene-file
  -- objects are fetched with the collector stopped.
  function get(name)
    collectgarbage("stop")
    local o = set:get(name)
    collectgarbage("restart")
    return o
  end
  function live() local o = objs[math.random(#objs)]; if o:exist() then return o end end
  function change(depth)
    if finished then return end
    local r = math.random(12)
    if r <= 3 then
      local parent = #objs > 0 and math.random(3) == 1 and live() or scene
      local o = newLocator(parent)
      objs[#objs + 1] = o
      if math.random(4) > 1 then o:setName(pick(names)) end
    elseif r <= 5 and #objs > 0 then
      local o = live()
      if o then if math.random(5) == 1 then o:setName(nil) else o:setName(pick(names)) end end
    elseif r == 6 and #objs > 0 then
      local o = live()
      if o then o:delete() end
    elseif r == 7 and set then
      local o = get(pick(names))
      if o then o:setName(pick(names)) end
    elseif r == 8 and set then
      local source = get(pick(names))
      if source then objs[#objs + 1] = newLocator(scene, source) end
    elseif r == 9 then
      if set and math.random(3) == 1 then set:delete(); set = nil else set = newModelsSet("s.xml") end
    elseif depth < 3 then
      setmetatable({}, {__gc = function() pcall(change, depth + 1) end})
    end
  end
  scene = newScene("w")
  set = newModelsSet("s.xml")
  scene:setCallback(CB_MECHA, function() for i = 1, 3 do pcall(change, 1) end end)
)lua";

TEST(NameLookups, ObjectsByNameFollowEveryChange) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    ScriptRig rig(namedLocators(seed), true);
    rig.controller->haltOnError = false;
    ASSERT_TRUE(rig.run("math.randomseed(" + std::to_string(seed) + ")")) << rig.firstError();
    ASSERT_TRUE(rig.run(kChanges)) << rig.firstError();
    MDL_Scene* world = rig.controller->scenes.data[0];
    for (int step = 0; step < 60; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      ASSERT_TRUE(rig.run("for i = 1, 6 do pcall(change, 0) end if math.random(3) == 1 then collectgarbage() end"))
          << rig.firstError();
      expectWalkedResults(rig.controller, where);
      if (step % 4 == 3) {
        world->step(0.01, rig.engine);
        expectWalkedResults(rig.controller, where + " after the step");
        world->purgeDeleted();
        expectWalkedResults(rig.controller, where + " after the purge");
      }
    }
    // Finalizers still pending when the player closes change nothing.
    ASSERT_TRUE(rig.run("finished = true collectgarbage() collectgarbage()")) << rig.firstError();
  }
}

// An index that cannot place an object (one listed twice) or that a list
// outgrew behind its back still answers as the walk does.
TEST(NameLookups, ListsTheIndexCannotFollowAreWalked) {
  MDL_Scene world("w");
  MDL_Object* a = new MDL_Object();
  MDL_Object* b = new MDL_Object();
  a->setName("same");
  b->setName("SAME");
  world.addObject(a);
  EXPECT_EQ(world.objectNames.find("Same"), a);
  // Appended without the world's knowledge, then named before a.
  world.objects.append(b);
  std::swap(world.objects.data[0], world.objects.data[1]);
  EXPECT_EQ(world.objectNames.find("same"), b);
  world.objects.append(a);  // a twice: the index gives up and walks
  EXPECT_EQ(world.objectNames.find("same"), b);
  b->setName("other");
  EXPECT_EQ(world.objectNames.find("same"), a);
  EXPECT_EQ(world.objectNames.find("OTHER"), b);
  world.objects.resize(2);
}

}  // namespace
