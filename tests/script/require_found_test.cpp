// require loads the module from the file its search opened: on random
// packages (names that repeat, modules that fail to parse or to run, missing
// modules) it gives what searching the path, then loading the found name
// anew and calling it give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/script/script_rig.h"

namespace {

// Stored names repeat across "./" and "lib/", so with the path "./?.lua;lib/?.lua" a name such as
// "b" can be found in either place, and "./b.lua" is tried first. "s.m" is searched as "s/m.lua"
// and "lib/s/m.lua". The same record name can be drawn more than once for one package.
const char* const kRecords[] = {"a.lua", "b.lua", "lib/b.lua", "lib/c.lua", "s/m.lua", "lib/s/m.lua", "c.lua"};
// "d" has no record, so both require and the two-step search must fail on it and report the same
// missing-module text.
const char* const kModules[] = {"a", "b", "c", "s.m", "d"};

// Each case is one kind of module body: a string value, the loader's arguments, a parse error, an
// empty chunk (which returns nil, counted as true), a runtime error, or a table followed by a
// second value. k tags the text so different records give different values.
std::string body(std::mt19937& rng, int k) {
  switch (rng() % 6) {
    case 0: return "return 'v" + std::to_string(k) + "'";
    case 1: return "return ...";
    case 2: return "return (";
    case 3: return "";
    case 4: return "error('boom" + std::to_string(k) + "')";
    default: return "return {n = " + std::to_string(k) + "}, 2";
  }
}

// Tables are compared by their n field because each load makes a new table. On failure, require's
// message only has to contain byName's text. The global found counts successful requires.
const char* kCompare = R"lua(
  package.path = "./?.lua;lib/?.lua"
  -- require's Lua searcher as two separate steps: the search, then a new
  -- load of the name it found.
  local function byName(name)
    local file, missing = package.searchpath(name, package.path)
    if not file then return false, missing end
    local f, e = loadfile(file)
    if not f then return false, "error loading module '" .. name .. "' from file '" .. file .. "':\n\t" .. e end
    local ok, v = pcall(f, name, file)
    if not ok then return false, v end
    if v == nil then v = true end
    return true, v
  end
  local function shown(v) return type(v) == "table" and "n=" .. tostring(v.n) or tostring(v) end
  function compare(name)
    local ok, v = pcall(require, name)
    local wok, wv = byName(name)
    if ok ~= wok then error(name .. ": " .. tostring(ok) .. " " .. tostring(v) .. " against " .. tostring(wv)) end
    if ok and shown(v) ~= shown(wv) then error(name .. ": " .. shown(v) .. " against " .. shown(wv)) end
    if not ok and not string.find(v, wv, 1, true) then error(name .. ": " .. v .. "\nagainst " .. wv) end
    found = (found or 0) + (ok and 1 or 0)
  end
)lua";

TEST(RequireFound, LoadsWhatSearchingThenLoadingByNameLoads) {
  unsetenv("LUA_PATH_5_2");
  unsetenv("LUA_PATH");
  int found = 0;
  // Each seed builds a new package and a new rig. Because require caches what it loads, each
  // module name is compared once per rig.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    PackageFiles files{{"init.lua", "function startup() end"}};
    // rng() % 12 can be 0, which leaves only init.lua, so every module is missing.
    for (int k = int(rng() % 12); k > 0; --k) files.push_back({kRecords[rng() % 7], body(rng, k)});
    ScriptRig rig(files, true);
    // With halting off, an error stop raised inside one compare does not halt the player, so the
    // later names still run.
    rig.controller->haltOnError = false;
    ASSERT_TRUE(rig.engine->start());
    ASSERT_TRUE(rig.run(kCompare)) << rig.firstError();
    std::vector<const char*> order(std::begin(kModules), std::end(kModules));
    std::shuffle(order.begin(), order.end(), rng);
    for (const char* m : order)
      ASSERT_TRUE(rig.run(std::string("compare('") + m + "')")) << "seed " << seed << ": " << rig.firstError();
    // An unset global reads as "nil", and atoi turns that into 0.
    found += std::atoi(rig.global("found").c_str());
  }
  // A total above the 60 seeds shows that successful loads were compared as well as failures.
  EXPECT_GT(found, 60);
}

}  // namespace
