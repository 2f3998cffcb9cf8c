// docs/content.md against the player: the numbers the guide gives (body
// defaults, sleeping, mass from shape, text placement, the mixer's gains)
// are read out of the guide and checked against the running engine and the
// mixer, the walk-through's crate is dropped as the guide says and must
// sleep in the time it gives, and the guide's xpcall pattern must print a
// traceback. A change on either side fails here.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "physics/MDL_Scene.h"
#include "sound/VIEW_SoundWin32.h"
#include "tests/script/script_rig.h"

namespace {

std::string sourceFile(const std::string& path) {
  std::ifstream in(std::string(HALVORIN_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& guide() {
  static const std::string text = sourceFile("docs/content.md");
  return text;
}

// The guide's text with line breaks as spaces, for phrases that wrap.
std::string flatGuide() {
  std::string s = guide();
  for (char& c : s)
    if (c == '\n') c = ' ';
  return std::regex_replace(s, std::regex(" +"), " ");
}

// The number captured by the first group of a pattern in the guide; fails
// the test when the guide no longer says it.
double said(const std::string& pattern) {
  std::smatch m;
  static const std::string flat = flatGuide();
  if (!std::regex_search(flat, m, std::regex(pattern))) {
    ADD_FAILURE() << "the guide no longer says: " << pattern;
    return NAN;
  }
  return std::stod(std::regex_replace(m[1].str(), std::regex("\xE2\x88\x92"), "-"));  // U+2212 minus
}

// Numbers of a text: decimal numbers, a leading minus sign (ASCII or U+2212)
// kept.
std::vector<double> numbers(const std::string& text) {
  std::string t = std::regex_replace(text, std::regex("\xE2\x88\x92"), "-");
  std::vector<double> out;
  static const std::regex number("-?[0-9]+(\\.[0-9]+)?");
  for (std::sregex_iterator it(t.begin(), t.end(), number), end; it != end; ++it) out.push_back(std::stod(it->str()));
  return out;
}

// The rows of the table under the first line equal to `header`.
std::vector<std::vector<std::string>> table(const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(guide());
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == header;
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); i++) {
      if (line[i] == '|') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    rows.push_back(cells);
  }
  EXPECT_FALSE(rows.empty()) << "no table under " << header;
  return rows;
}

// A script engine over a package of the walk-through's files, with the
// scenes stepped as the player's frames step them.
class Guide : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.controller->stage = 3;
    lua_pushlightuserdata(rig.L, this);
    lua_pushcclosure(rig.L, &simulate, 1);
    lua_setglobal(rig.L, "simulate");
  }
  // simulate(seconds): frames of 1/60 s, each in sub-steps of at most
  // 0.002 s, then the frame's closing step.
  static int simulate(lua_State* L) {
    auto* t = static_cast<Guide*>(lua_touserdata(L, lua_upvalueindex(1)));
    int frames = int(std::lround(luaL_checknumber(L, 1) * 60));
    for (int f = 0; f < frames; ++f) {
      for (MDL_Scene* s : t->rig.controller->scenes) {
        for (int i = 0; i < 9; ++i) s->step(1.0 / 60 / 9, t->rig.engine);
        s->step(0, t->rig.engine);
        s->purgeDeleted();
      }
    }
    return 0;
  }
  void run(const std::string& code) {
    rig.controller->errors.clear();
    bool ok = rig.run(code);
    std::string errors;
    for (const auto& e : rig.controller->errors) errors += e + "\n";
    EXPECT_TRUE(ok && errors.empty()) << errors << "in:\n" << code;
  }
  double number(const std::string& expression) {
    run("result = " + expression);
    lua_getglobal(rig.L, "result");
    double v = lua_tonumber(rig.L, -1);
    lua_pop(rig.L, 1);
    return v;
  }

  static PackageFiles walkThrough(const std::string& fall) {
    PackageFiles files;
    for (const char* name : {"room.xml", "lit.lua", "label.lua"})
      files.push_back({name, sourceFile(std::string("docs/example/") + name)});
    files.push_back({"fall.lua", fall});
    return files;
  }
  std::string fall = sourceFile("docs/example/fall.lua");
  ScriptRig rig{walkThrough(fall), true};
};

TEST_F(Guide, BodyDefaultsAreThePlayers) {
  run("body = newRigidBody(newScene())");
  auto rows = table("| getter | value at first |");
  EXPECT_EQ(rows.size(), 7u);
  for (const auto& row : rows) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(row[0], m, std::regex("`(get[A-Za-z]+)\\(\\)`"))) << row[0];
    std::vector<double> want = numbers(row[1].substr(0, row[1].find('(')));  // a bracket is prose
    ASSERT_FALSE(want.empty()) << row[1];
    run("v = body:" + m[1].str() + "(); if type(v) ~= 'number' then v = {v:x(), v:y(), v:z()} else v = {v} end");
    EXPECT_EQ(number("#v"), double(want.size())) << row[0];
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_NEAR(number("v[" + std::to_string(i + 1) + "]"), want[i], 1e-6) << row[0];
  }
  // The damping's share lost in a second: 1 - exp(-0.2).
  EXPECT_NEAR(said("\\(the speed loses about ([0-9]+) % a second\\)") / 100, 1 - std::exp(-0.2), 0.005);
  EXPECT_NEAR(number("newScene():getGravity():z()"), -said("gravity ([0-9.]+) m/s"), 1e-5);
  // The floor holds a body by its collision volumes: one without falls through.
  run("local s = newScene(); held = newRigidBody(s); held:setPosition(v3(0, 0, 1))\n"
      "newCollisionVolume(held):setScale(v3(0.5, 0.5, 0.5))\n"
      "free = newRigidBody(s); free:setPosition(v3(3, 0, 1)); simulate(2)");
  EXPECT_NEAR(number("held:getPosition():z()"), 0.5, 0.01);
  EXPECT_LT(number("free:getPosition():z()"), -1);
}

// The rest thresholds and the delay, from the guide: just under both a body
// sleeps after the delay and not before; just over either it never does.
TEST_F(Guide, BodiesSleepBelowTheGivenSpeeds) {
  double speed = said("moved slower than ([0-9.]+) m/s");
  double turn = said("turned slower than ([0-9.]+) rad/s");
  double delay = said("longer than its still delay \\(([0-9.]+) s at first\\)");
  struct {
    double v, w;
    bool sleeps;
  } cases[] = {{speed * 0.98, turn * 0.98, true}, {speed * 1.02, 0, false}, {0, turn * 1.02, false}};
  for (const auto& c : cases) {
    std::ostringstream code;
    code << "local s = newScene(); s:setGravity(v3(0, 0, 0))\n"
         << "b = newRigidBody(s); b:setDamping(0); b:setAngularDamping(0)\n"
         << "b:setSpeed(v3(" << c.v << ", 0, 0)); b:setAngularSpeed(v3(0, 0, " << c.w << "))\n";
    run(code.str());
    run("simulate(" + std::to_string(delay * 0.95) + ")");
    EXPECT_EQ(number("b:getStill() and 1 or 0"), 0) << c.v << " " << c.w;
    run("simulate(" + std::to_string(delay * 0.1) + ")");
    EXPECT_EQ(number("b:getStill() and 1 or 0"), c.sleeps ? 1 : 0) << c.v << " " << c.w;
  }
}

// The mass of the box of the meshes that carry volumes, as the guide's
// example says; a volume straight under the body measures nothing.
TEST_F(Guide, MassComesFromTheBoxOfTheMeshesWithVolumes) {
  double radius = said("a sphere volume of radius ([0-9.]+) under a mesh");
  double span = said("under a mesh that spans ([0-9.]+) m");
  double mass = said("the mass of a [0-9.]+ m cube, ([0-9.]+) at density 1");
  run("set = newModelsSet('room.xml'); scene = newScene()");
  std::ostringstream code;
  code << "ball = newRigidBody(scene)\n"
       << "local m = newMesh(ball, set:get('Box')); m:setScale(v3(" << span << ", " << span << ", " << span << "))\n"
       << "local v = newCollisionVolume(m); v:setScale(v3(" << radius / span << ", 1, 1))\n"
       << "ball:computeMassAndInertia(1)\n"
       << "bare = newRigidBody(scene); newCollisionVolume(bare):setScale(v3(0.3, 0.3, 0.3))\n"
       << "bare:computeMassAndInertia(2)";
  run(code.str());
  EXPECT_NEAR(number("ball:getMass()"), mass, 1e-9);
  EXPECT_NEAR(number("ball:getInertia():x()"), mass / 12 * 2 * span * span, 1e-9);
  EXPECT_NEAR(number("bare:getMass()"), 2, 1e-9);  // a 1 m cube
  // The default inertia belongs to a body of mass 1 about this large.
  double across = said("The inertia 0.01 is that of a body of mass 1 about ([0-9.]+) m across");
  std::ostringstream small;
  small << "small = newRigidBody(scene)\n"
        << "local m = newMesh(small, set:get('Box')); m:setScale(v3(" << across << ", " << across << ", " << across
        << ")); newCollisionVolume(m)\n"
        << "small:computeMassAndInertia(" << 1 / (across * across * across) << ")";
  run(small.str());
  EXPECT_NEAR(number("small:getMass()"), 1, 1e-9);
  EXPECT_NEAR(number("small:getInertia():x()"), 0.01, 0.0005);
}

// The walk-through's crate, dropped by fall.lua as it stands, sleeps within
// the time the guide gives; with the defaults it is still moving then.
TEST_F(Guide, WalkThroughCrateSleepsWithTheMassOfItsShape) {
  double within = said("is asleep within ([0-9.]+) s of its drop");
  run("crate = require('fall').crate");
  run("simulate(" + std::to_string(within) + ")");
  EXPECT_EQ(number("crate:getStill() and 1 or 0"), 1);
  EXPECT_NEAR(number("crate:getPosition():z()"), 0.5, 0.01);
  EXPECT_NEAR(number("crate:getMass()"), 1, 1e-9);
  // The body, the copy of the box below it, its volume below that; the
  // room's box carries its volume too.
  run("box = crate:getChild(); shape = box:getChild(); roomShape = require('lit').box:getChild()");
  EXPECT_EQ(number("box:getType() == OBJECT_MESH and box:getName() == 'Box' and 1 or 0"), 1);
  EXPECT_EQ(number("shape:getType() == OBJECT_COLLISION_VOLUME and shape:getName() == 'BoxShape' and 1 or 0"), 1);
  EXPECT_EQ(number("roomShape:getType() == OBJECT_COLLISION_VOLUME and 1 or 0"), 1);
}

TEST(GuideDefaults, WalkThroughCrateWithTheDefaultsRocksOn) {
  std::string fall = sourceFile("docs/example/fall.lua");
  size_t at = fall.find("crate:computeMassAndInertia(1)");
  ASSERT_NE(at, std::string::npos);
  fall.erase(at, strlen("crate:computeMassAndInertia(1)"));
  PackageFiles files;
  for (const char* name : {"room.xml", "lit.lua", "label.lua"})
    files.push_back({name, sourceFile(std::string("docs/example/") + name)});
  files.push_back({"fall.lua", fall});
  ScriptRig rig(files, true);
  rig.controller->stage = 3;
  ASSERT_TRUE(rig.run("crate = require('fall').crate")) << rig.firstError();
  for (int f = 0; f < 60 * 6; ++f)
    for (MDL_Scene* s : rig.controller->scenes) {
      for (int i = 0; i < 9; ++i) s->step(1.0 / 60 / 9, rig.engine);
      s->step(0, rig.engine);
    }
  ASSERT_TRUE(rig.run("awake = not crate:getStill()"));
  EXPECT_EQ(rig.global("awake"), "true");
}

// Where text sits: the box around the baseline start and the line spacing,
// with the built-in font, as the guide gives them.
TEST_F(Guide, TextSitsOnItsBaselineAsTheGuideSays) {
  double above = said("reaches ([0-9.]+) × size above the baseline");
  double below = said("and ([0-9.]+) × size below it");
  double lines = said("lines are ([0-9.]+) × size apart");
  double size = said("size ([0-9.]+) needs y ≥");
  double least = said("needs y ≥ ([0-9.]+)");
  run("t = newText(newScene()); t:setSize(" + std::to_string(size) + "); t:setText('Hg')\n"
      "box = t:getBoundingBox()\n"
      "u = newText(newScene()); u:setSize(" + std::to_string(size) + "); u:setText('Hg\\nHg')\n"
      "box2 = u:getBoundingBox()");
  EXPECT_NEAR(-number("box[2]") / size, above, 0.005);
  EXPECT_NEAR(number("box[4]") / size, below, 0.005);
  EXPECT_NEAR((number("box2[4]") - number("box[4]")) / size, lines, 0.005);
  EXPECT_NEAR(least, above * size, 0.0005);
  EXPECT_GE(said("label:setPosition\\(v3\\(0.03, ([0-9.]+), 0.5\\)\\)"), -number("box[2]"));
  EXPECT_NE(sourceFile("docs/example/label.lua").find("label:setPosition(v3(0.03, 0.07, 0.5))"), std::string::npos);
}

// The mixer's gains by distance: the guide's table against the gain law the
// mixer uses, both sides summed for a sound straight ahead.
TEST(GuideSound, GainTableIsTheMixers) {
  auto rows = table("| distance (m) | gain g | dB |");
  EXPECT_GE(rows.size(), 8u);
  for (const auto& row : rows) {
    std::vector<double> n = numbers(row[0] + " " + row[1] + " " + row[2]);
    ASSERT_EQ(n.size(), 3u) << row[0];
    double source[3] = {0, n[0], 0}, listener[3] = {0, 0, 0}, axis[3] = {1, 0, 0};
    float left = 0, right = 0;
    VIEW_iSourceGains(source, listener, axis, 1, 1, &left, &right);
    EXPECT_FLOAT_EQ(left, right) << row[0];
    EXPECT_NEAR(left + right, n[1], 0.0005) << row[0];
    EXPECT_NEAR(20 * std::log10(double(left) + right), n[2], 0.05) << row[0];
  }
  // The louder sound 15 m away.
  double volume = said("sound:setVolume\\(([0-9.]+)\\)` brings a sound");
  double distance = said("brings a sound ([0-9.]+) m away");
  double gain = said("back to about ([0-9.]+),");
  double source[3] = {0, distance, 0}, listener[3] = {0, 0, 0}, axis[3] = {1, 0, 0};
  float left = 0, right = 0;
  VIEW_iSourceGains(source, listener, axis, 1, volume, &left, &right);
  EXPECT_NEAR(left + right, gain, 0.005);
  EXPECT_NEAR(20 * std::log10(double(left) + right), said("back to about [0-9.]+, ([^ ]+) dB"), 0.05);
}

// "config.xml and scene files must end with a line end": a scene file whose
// last line has none stops the player; with one it loads.
TEST(GuideFiles, SceneFileWithoutAFinalLineEndStopsThePlayer) {
  EXPECT_NE(flatGuide().find("`config.xml` and scene files must end with a line end"), std::string::npos);
  for (bool lineEnd : {true, false}) {
    ScriptRig rig{{"room.xml", std::string("<objects><object name=\"a\"/></objects>") + (lineEnd ? "\n" : "")}};
    rig.controller->stage = 3;
    rig.run("set = newModelsSet('room.xml')");
    EXPECT_EQ(rig.controller->halted != 0, !lineEnd);
    if (!lineEnd) {
      EXPECT_EQ(rig.firstError(), "No newline at end of file room.xml");
    }
  }
}

// The guide's xpcall pattern, run as the guide writes it over a module that
// fails: the debug log gets the message and a traceback.
TEST(GuideLog, XpcallPatternPrintsATraceback) {
  const std::string& text = guide();
  size_t from = text.find("\n    function startup()\n      local ok, message = xpcall(");
  ASSERT_NE(from, std::string::npos) << "the guide's xpcall pattern";
  size_t to = text.find("\n    end\n", from);
  ASSERT_NE(to, std::string::npos);
  std::string code = std::regex_replace(text.substr(from, to + 9 - from), std::regex("\n    "), "\n");
  ScriptRig rig{{"lit.lua", "local x = 1\nlocal y = x.field.other\n"}, {"label.lua", "return {}\n"}};
  rig.controller->stage = 3;
  ASSERT_TRUE(rig.run(code)) << rig.firstError();
  EXPECT_FALSE(rig.run("startup()"));
  EXPECT_NE(rig.log.text().find("lit.lua:2: attempt to index local 'x'"), std::string::npos) << rig.log.text();
  EXPECT_NE(rig.log.text().find("stack traceback:"), std::string::npos) << rig.log.text();
}

}  // namespace
