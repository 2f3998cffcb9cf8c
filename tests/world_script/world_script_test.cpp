// The object, scene, lamp, camera and listener classes, run as small scripts
// through the real engine with a test controller that records error stops.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/CTRL_Generic.h"
#include "base/CTRL_Keys.h"
#include "package/CTRL_File.h"
#include "model/MDL_Object.h"
#include "model/MDL_Objects.h"
#include "physics/MDL_Contact.h"
#include "physics/MDL_Scene.h"
#include "script/LMP_Engine.h"
#include "script/LMP_ObjectClass.h"
#include "script/LMP_Proxy.h"

namespace {

// Records every error stop; tests clear the halt to go on.
class TestController : public CTRL_Generic {
 public:
  explicit TestController(LMP_Engine* engine) : CTRL_Generic(engine) {}
  // The message is formatted into a 2048-byte buffer, so longer reports are cut. Each report is
  // kept in order and halted is set, which run reads.
  void stopOnError(const char* format, ...) override {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    errors.push_back(buffer);
    halted = 1;
  }
  std::vector<std::string> errors;
};

// Checks that the engine defines each constant with the value the tests assume, and raises an
// error naming the first that differs. near compares numbers by the absolute difference and other
// values by the norm of their difference. Both helpers raise at level 2, so the message points at
// the calling line.
const char* kPrelude = R"lua(
  -- The constants the tests use, as the engine defines them.
  for name, value in pairs({REF_SELF = 1, REF_LOCAL = 2, REF_GLOBAL = 3, SCOPE_OBJECT = 1, SCOPE_RECURSE = 2,
                            AXIS_X = 1, AXIS_Y = 2, AXIS_Z = 3, INTERPOL_LINEAR = 0, INTERPOL_SIN = 1,
                            STATE_ACTIVE = 1, STATE_MOVABLE = 2, STATE_VISIBLE = 4, STATE_BACKGROUND = 16,
                            CB_MOUSE_DOWN = 3, CB_MOVED = 6, CB_MECHA = 7, CB_POST_INTEGRATION = 8,
                            CB_PRE_COLLISION = 9, CB_POST_COLLISION = 10}) do
    if _G[name] ~= value then error(name .. " is " .. tostring(_G[name])) end
  end
  function near(a, b, what)
    local d = a - b
    local n = type(d) == "number" and math.abs(d) or d:norm()
    if n > 1e-9 then error((what or "value") .. ": " .. tostring(a) .. " ~= " .. tostring(b), 2) end
  end
  function same(a, b, what)
    if a ~= b then error((what or "value") .. ": " .. tostring(a) .. " ~= " .. tostring(b), 2) end
  end
)lua";

class WorldScript : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = new LMP_Engine();
    controller = new TestController(engine);  // owns the engine from here
    controller->stage = 3;
    // The prelude runs before any test chunk, since the tests call near, same and the checked
    // constants.
    ASSERT_TRUE(run(kPrelude)) << lastError();
  }
  // The engine goes with the controller that owns it, so it is not deleted here.
  void TearDown() override { delete controller; }

  lua_State* L() { return engine->luaState(); }

  // Runs a chunk; false when it failed or halted the player.
  bool run(const std::string& code) {
    // A syntax error is recorded like an error stop, and its message is popped to keep the stack
    // balanced.
    if (luaL_loadbuffer(L(), code.data(), code.size(), "test") != LUA_OK) {
      controller->errors.push_back(lua_tostring(L(), -1));
      lua_pop(L(), 1);
      return false;
    }
    // A call can finish normally after a method has halted the player, so both must hold for
    // success.
    bool ok = engine->protectedCall(0, 0);
    return ok && !controller->halted;
  }

  // Runs a chunk that must halt the player with one message ending in text.
  void expectReport(const std::string& code, const std::string& text) {
    // Clearing first keeps messages from earlier chunks out of the match.
    controller->errors.clear();
    controller->halted = 0;
    run(code);
    ASSERT_FALSE(controller->errors.empty()) << "no report for: " << code;
    // The player shows the first stop; a method may report after the checker did.
    std::string got;
    // All messages are joined, so the text may match any report, not only the first.
    for (const std::string& e : controller->errors) got += e + "\n";
    EXPECT_NE(got.find(text), std::string::npos) << "code: " << code << "\ngot: " << got;
    // Cleared again so the following RUN starts without a halt.
    controller->errors.clear();
    controller->halted = 0;
  }

  std::string lastError() const { return controller->errors.empty() ? "" : controller->errors.back(); }

  void collect() { lua_gc(L(), LUA_GCCOLLECT, 0); }

  // Unchecked: i must be below scenes.count.
  MDL_Scene* sceneAt(int i) { return controller->scenes.data[i]; }

  // A zero-length step, then the purge that frees objects marked by delete, as a frame ends.
  void closeFrame() {
    for (MDL_Scene* s : controller->scenes) {
      s->step(0, engine);
      s->purgeDeleted();
    }
  }

  LMP_Engine* engine = nullptr;
  TestController* controller = nullptr;
};

// ASSERT ends the test at the first failing chunk, printing the last recorded error.
#define RUN(code) ASSERT_TRUE(run(code)) << lastError()

TEST_F(WorldScript, ConstructorsPlaceNewAndClonedObjects) {
  // A child starts at its parent's world place and turn, with an identity local frame.
  // newObject(scene, parent) copies the whole subtree as a root standing on the parent's local
  // values. newObject(holder, child) copies under holder, and the copy's world position equals the
  // source's local one even though holder stands at (10, 0, 0). Child names are matched without
  // regard to case.
  RUN(R"lua(
    scene = newScene()
    parent = newObject(scene)
    parent:setPosition(v3(1, 2, 3))
    parent:rotate(v3(0, 0, 1), 90)
    local root = newObject(scene)
    near(root:getPosition(), v3(0, 0, 0), "root position")
    same(root:getParent(), nil, "root parent")
    local child = newObject(parent)
    near(child:getPosition(), v3(1, 2, 3), "child starts at the parent")
    near(child:getAxis(AXIS_X), v3(0, 1, 0), "child starts turned with the parent")
    near(child:getPosition(REF_LOCAL), v3(0, 0, 0), "child local")
    same(rawequal(child:getParent(), parent), true, "parent identity")
    same(parent:getChildrenCount(), 1)

    child:setName("kid")
    child:translate(v3(1, 0, 0), REF_LOCAL)
    local grand = newObject(child)
    grand:setName("grandkid")
    -- Clone of the parent's subtree as a root: the copy stands on its local
    -- frame, so it starts where the parent stands.
    local copy = newObject(scene, parent)
    same(copy:getParent(), nil, "clone is a root")
    near(copy:getPosition(), v3(1, 2, 3), "clone placement")
    same(copy:getChildrenCount(), 1, "clone children")
    near(copy:getChild("KID"):getPosition(), child:getPosition(), "cloned child placement")
    same(copy:getDescendant("grandkid") ~= nil, true, "grandchild cloned")
    same(rawequal(copy:getDescendant("grandkid"), grand), false, "a new object")
    -- Clone under a parent keeps the clone's world placement.
    local holder = newObject(scene)
    holder:setPosition(v3(10, 0, 0))
    local under = newObject(holder, child)
    near(under:getPosition(), child:getPosition(REF_LOCAL), "clone under parent")
    same(rawequal(under:getParent(), holder), true)
    same(under:getName(), "kid")
  )lua");
}

TEST_F(WorldScript, ConstructorErrors) {
  RUN("scene = newScene(); cam = newCamera(scene); lamp = newLamp(scene); obj = newObject(scene)");
  // Wrong classes are script argument errors.
  expectReport("newLamp(scene, cam)", "newLamp");
  expectReport("newObject(scene, lamp)", "newObject");
  expectReport("newCamera(42)", "newScene");
  expectReport("newObject(scene, obj, 3)", "Too much arguments for newObject");
  expectReport("newMike(scene, newMike(scene), 1)", "Too much arguments for newMike");
  // A parent that was deleted, and is freed at the end of the frame, takes no child.
  expectReport("local p = newObject(scene); local c = newObject(p); p:delete(); newObject(c)",
               "Unable to retreive Scene");
  expectReport("local p = newObject(scene); p:delete(); newObject(p)", "Unable to retreive Scene");
}

TEST_F(WorldScript, LampCameraAndListener) {
  // Energy is clamped into 0 to 100, with NaN taken as 0. A new camera has near 1 and far 100. A
  // new listener has gain 1 and is on. Spot getters return no values at all on a point lamp.
  RUN(R"lua(
    scene = newScene()
    local lamp = newLamp(scene)
    same(lamp:getType(), 1)
    same(lamp:getOn(), true); same(lamp:getShadow(), false)
    lamp:setEnergy(150); same(lamp:getEnergy(), 100)
    lamp:setEnergy(-1); same(lamp:getEnergy(), 0)
    lamp:setEnergy(0/0); same(lamp:getEnergy(), 0)
    lamp:setColor(color(0.5, 0.25, 1, 0.75))
    near(lamp:getColor():norm(), color(0.5, 0.25, 1, 0.75):norm(), "colour")
    lamp:setShadowType(7); same(lamp:getShadowType(), 7)
    lamp:setShadow(true); same(lamp:getShadow(), true)
    -- A point lamp ignores the spot settings.
    lamp:setSpotSize(20); lamp:setSpotExponent(3)
    same(select("#", lamp:getSpotSize()), 0, "no spot size on a point lamp")
    same(select("#", lamp:getSpotExponent()), 0)
    spot = lamp

    local cam = newCamera(scene)
    same(cam:getType(), 2)
    near(cam:getNearZ(), 1); near(cam:getFarZ(), 100)
    cam:setFOV(90)
    near(cam:getFOV(), 90, "fov")
    cam:setNearZ(0.5); same(cam:getNearZ(), 0.5)

    local mike = newMike(cam)
    same(mike:getType(), 11)
    same(mike:getGain(), 1); same(mike:getOn(), true)
    mike:setGain(3); mike:setOn(false)
    same(mike:getGain(), 3); same(mike:getOn(), false)
    local mike2 = newMike(scene, mike)
    same(mike2:getGain(), 3, "listener cloned with its settings")
    same(mike2:getOn(), false)
  )lua");
  MDL_Scene* s = sceneAt(0);
  MDL_Camera* cam = nullptr;
  // The camera is found among the scene's objects by type; if there were several, the last one
  // would win.
  for (MDL_Object* o : s->objects)
    if (o->type == OBJECT_CAMERA) cam = static_cast<MDL_Camera*>(o);
  ASSERT_NE(cam, nullptr);
  // The factor read after the script set a 90-degree field of view.
  EXPECT_NEAR(cam->projectionFactor, 1.0, 1e-12);
  // A spot lamp (as scene files make them) clamps its settings; its clone keeps them.
  static_cast<MDL_Lamp*>(s->lamps.data[0])->lampType = LAMP_SPOT;
  // Spot size is clamped into 0 to 90 and exponent into 0 to 128, with NaN taken as 0. The copy
  // keeps size 30 and the energy of 0 left by the NaN earlier.
  RUN(R"lua(
    spot:setSpotSize(120); same(spot:getSpotSize(), 90)
    spot:setSpotSize(0/0); same(spot:getSpotSize(), 0)
    spot:setSpotSize(30); same(spot:getSpotSize(), 30)
    spot:setSpotExponent(500); same(spot:getSpotExponent(), 128)
    spot:setSpotExponent(-4); same(spot:getSpotExponent(), 0)
    local copy = newLamp(scene, spot)
    same(copy:getSpotSize(), 30, "clone keeps the spot settings")
    same(copy:getEnergy(), 0)
  )lua");
  // The checker's message names the expected type tag, <N> for a number and <B> for a boolean.
  expectReport("spot:setEnergy('lots')", "Invalid type (string) for argument #1, <N> type argument(s) expected");
  expectReport("spot:setOn()", "Not enough arguments, <B> argument(s) expected");
}

// Placement by reference frame against values computed by hand: a parent at
// (1, 0, 0) turned 90 degrees about z, the child at local (1, 0, 0), so at
// world (1, 1, 0) with its x axis along world y.
TEST_F(WorldScript, PlacementByReferenceFrame) {
  // Worked case: the child's x axis is world y and its y axis is world -x. setPosition((0, 2, 0),
  // REF_SELF) adds 2 along the child's own y to its local (1, 0, 0), giving local (1, 2, 0). That
  // local is written back into the argument, and world becomes (1, 0, 0) + (-2, 1, 0) = (-1, 1,
  // 0). With REF_LOCAL the local is (0, 2, 0), so world is (1, 0, 0) + (-2, 0, 0) = (-1, 0, 0). A
  // global translate by (1, 0, 0) gives (2, 1, 0).
  RUN(R"lua(
    scene = newScene()
    function fresh()
      local p = newObject(scene)
      p:setPosition(v3(1, 0, 0)); p:rotate(v3(0, 0, 1), 90)
      local c = newObject(p)
      c:setPosition(v3(1, 0, 0), REF_LOCAL)
      return c
    end
    local c = fresh()
    near(c:getPosition(), v3(1, 1, 0), "start")

    local cases = {
      -- method, argument, reference, expected world position, expected argument afterwards
      {"setPosition", v3(0, 2, 0), REF_SELF, v3(-1, 1, 0), v3(1, 2, 0)},
      {"setPosition", v3(0, 2, 0), REF_LOCAL, v3(-1, 0, 0), v3(0, 2, 0)},
      {"setPosition", v3(0, 2, 0), REF_GLOBAL, v3(0, 2, 0), v3(0, 2, 0)},
      {"setPosition", v3(0, 2, 0), nil, v3(0, 2, 0), v3(0, 2, 0)},
      {"translate", v3(1, 0, 0), REF_SELF, v3(1, 2, 0), v3(1, 0, 0)},
      {"translate", v3(1, 0, 0), REF_LOCAL, v3(1, 2, 0), v3(1, 0, 0)},
      {"translate", v3(1, 0, 0), REF_GLOBAL, v3(2, 1, 0), v3(1, 0, 0)},
    }
    for i, k in ipairs(cases) do
      local obj = fresh()
      local arg = k[2]
      if k[3] then obj[k[1]](obj, arg, k[3]) else obj[k[1]](obj, arg) end
      near(obj:getPosition(), k[4], "case " .. i .. " position")
      near(arg, k[5], "case " .. i .. " argument written back")
    end

    -- A child turned about its own z axis, in its own frame, by 90 degrees,
    -- then rotations by each frame.
    local r = fresh(); r:rotate(v3(0, 0, 1), 90, REF_SELF)
    near(r:getAxis(AXIS_X), v3(-1, 0, 0), "self rotate")
    local axis = v3(1, 0, 0)
    r = fresh(); r:rotate(axis, 90, REF_SELF)
    near(axis, v3(1, 0, 0), "self axis in parent frame (child has identity local basis)")
    near(r:getAxis(AXIS_Y), v3(0, 0, 1), "self rotate about x")
    r = fresh(); r:rotate(v3(1, 0, 0), 90, REF_GLOBAL)
    near(r:getAxis(AXIS_X), v3(0, 0, 1), "global rotate about x")
    near(r:getAxis(AXIS_Y), v3(-1, 0, 0), "an axis along x stays")
    near(r:getPosition(), v3(1, 1, 0), "rotation keeps the position")
    r = fresh(); r:rotate(v3(1, 0, 0), 90, REF_LOCAL)
    near(r:getAxis(AXIS_Z), v3(1, 0, 0), "local rotate about the parent's x (world y)")
    near(r:getAxis(AXIS_Z, REF_LOCAL), v3(0, -1, 0))

    local b = fresh()
    local m = m33(); m:set(0, 0, 2)
    b:setBasis(m, REF_SELF)
    near(b:getScale(), v3(2, 1, 1), "self basis")
    b:setScale(v3(1, 3, 1), REF_LOCAL)
    near(b:getScale(REF_LOCAL), v3(1, 3, 1), "local scale")
    b:scale(v3(2, 2, 2))
    near(b:getScale(), v3(2, 6, 2), "scale multiplies the local columns")

    local e = fresh()
    local pa, pb = v3(0, 0, 0), v3(0, 0, 4)
    e:interpolatePosition(pa, pb, 0.5, INTERPOL_SIN)
    near(e:getPosition(), v3(0, 0, 2), "sine easing at 0.5 is 0.5")
    e:interpolatePosition(pa, pb, 0.25, 7)
    near(e:getPosition(), v3(0, 0, 1), "unknown mode is linear")
    e:interpolatePosition(v3(0, 0, 0), v3(0, 0, 4), 0.25, INTERPOL_LINEAR, REF_LOCAL)
    near(e:getPosition(REF_LOCAL), v3(0, 0, 1))

    local g = fresh()
    near(g:localToGlobalPoint(v3(1, 0, 0)), v3(1, 2, 0), "local to global point")
    near(g:globalToLocalPoint(v3(1, 2, 0)), v3(1, 0, 0), "global to local point")
    near(g:localToGlobalVector(v3(1, 0, 0)), v3(0, 1, 0))
    near(g:globalToLocalVector(v3(0, 1, 0)), v3(1, 0, 0))

    near(g:getPosition(REF_SELF), v3(0, 0, 0)); near(g:getScale(REF_SELF), v3(1, 1, 1))
    near(g:getAxis(AXIS_Z, REF_SELF), v3(0, 0, 1))
    near(g:getBasis(REF_SELF):getColumn(1), v3(1, 0, 0))
    same(#g:getBoundingBox(), 6); same(g:getBoundingBox()[4], 0)
    obj = g
  )lua");
  // setScale refuses REF_SELF although setBasis took it. Axis ids above 3 and reference ids 0 and
  // 9 are refused, and a call with both wrong reports the axis.
  expectReport("obj:setScale(v3(1, 1, 1), REF_SELF)", "Invalid reference ID");
  expectReport("obj:getAxis(4)", "Invalid axis ID");
  expectReport("obj:getAxis(4, 9)", "Invalid axis ID");
  expectReport("obj:getAxis(1, 9)", "Invalid reference ID");
  expectReport("obj:rotateAxis(0, 10)", "Invalid axis ID");
  expectReport("obj:translate(v3(1, 1, 1), 0)", "Invalid reference ID");
  expectReport("obj:setPosition(1)", "v3 expected");
  expectReport("obj:setName({})", "Wrong usage of setName");
}

TEST_F(WorldScript, StateScopesAndNames) {
  // Worked states: a starts at 4 and setState on a alone gives 1. enableState(2) spreads by
  // default, so a = 3, b = 6 and c = 6. Toggling 5 gives a = 3 xor 5 = 6 and c = 3. Disabling 2 on
  // b alone gives b = 1 and leaves c at 3. hasState(3) needs every bit of 3. Name lookups ignore
  // case, and a number given as a name is stored as its text.
  RUN(R"lua(
    scene = newScene()
    local a = newObject(scene); local b = newObject(a); local c = newObject(b)
    same(a:getState(), STATE_VISIBLE)
    a:setState(STATE_ACTIVE, SCOPE_OBJECT)
    same(a:getState(), STATE_ACTIVE); same(b:getState(), STATE_VISIBLE, "scope object")
    a:enableState(STATE_MOVABLE)
    same(b:getState(), STATE_VISIBLE + STATE_MOVABLE, "recursive by default"); same(c:getState(), 6)
    a:toggleState(STATE_VISIBLE + STATE_ACTIVE)
    same(a:getState(), STATE_MOVABLE + STATE_VISIBLE); same(c:getState(), STATE_MOVABLE + STATE_ACTIVE)
    b:disableState(STATE_MOVABLE, SCOPE_OBJECT)
    same(b:getState(), STATE_ACTIVE); same(c:getState(), 3)
    same(c:hasState(3), true); same(c:hasState(7), false)
    a:setMaxMouseMove(0.5, SCOPE_OBJECT)

    b:setName("Middle"); same(a:getChild("middle") ~= nil, true)
    same(a:getDescendant("MIDDLE") ~= nil, true)
    same(select("#", a:getChild("nobody")), 0)
    b:setName(12); same(b:getName(), "12")
    same(rawequal(a:getChild(), b), true, "first child without a name")
    same(rawequal(a:getChild(), a:getChild()), true)
    same(c:isDescendant(a), true); same(a:isDescendant(c), false)
    same(c:isDescendant(), false); same(c:isDescendant(c), false)
    same(c:isDescendant(scene), false)
    named = b
  )lua");
  // nil fails the checker (which reports) and still clears the name.
  expectReport("named:setName(nil)", "Invalid type (nil) for argument #1, <S>");
  // The nil call reported, yet the name is gone: getName returns no values.
  RUN(R"lua(same(select("#", named:getName()), 0, "nil clears the name"))lua");
}

// Re-parenting, and the moves that would corrupt the tree.
TEST_F(WorldScript, SetParent) {
  // c stands at world (6, 0, 0); under q at (0, 5, 0) its local is (6, -5, 0). setParent() keeps
  // those local values as its world place. Refusals leave the old parent in place, and an object
  // marked deleted with its ancestor counts as deleted.
  RUN(R"lua(
    scene = newScene(); other = newScene()
    local p = newObject(scene); p:setPosition(v3(5, 0, 0))
    local q = newObject(scene); q:setPosition(v3(0, 5, 0))
    local c = newObject(p); c:translate(v3(1, 0, 0))
    c:setParent(q)
    near(c:getPosition(), v3(6, 0, 0), "keeps its world place")
    same(rawequal(c:getParent(), q), true); same(p:getChildrenCount(), 0)
    c:setParent()
    same(c:getParent(), nil)
    near(c:getPosition(), v3(6, -5, 0), "a new root stands on its local values")
    c:setParent(q); c:setParent(scene)
    same(c:getParent(), nil, "a scene argument makes a root")

    -- Refused: cycles, a deleted parent, a parent marked deleted.
    local top = newObject(scene); local mid = newObject(top); local low = newObject(mid)
    top:setParent(low)
    same(top:getParent(), nil, "no cycle"); same(rawequal(low:getParent(), mid), true)
    top:setParent(top)
    same(top:getParent(), nil)
    local gone = newObject(scene); gone:delete()
    low:setParent(gone)
    same(rawequal(low:getParent(), mid), true, "no deleted parent")
    local inner = newObject(mid); local doomed = newObject(inner)
    inner:delete()   -- doomed is marked deleted with it
    local d2 = newObject(scene)
    low:setParent(doomed)
    same(rawequal(low:getParent(), mid), true, "no parent marked deleted")
    same(mid:getChildrenCount(), 1)

    -- A parent of another world is taken: the object stays in its own
    -- world's lists and follows the parent, keeping its place.
    local foreign = newObject(other); foreign:setPosition(v3(0, 0, 3))
    low:setPosition(v3(1, 1, 1))
    low:setParent(foreign)
    same(rawequal(low:getParent(), foreign), true, "a parent of another world")
    same(mid:getChildrenCount(), 0); same(foreign:getChildrenCount(), 1)
    same(rawequal(low:getScene(), scene), true)
    near(low:getPosition(), v3(1, 1, 1))
    foreign:translate(v3(2, 0, 0))
    near(low:getPosition(), v3(3, 1, 1), "follows its parent")
    same(low:isDescendant(foreign), true)
    foreign:setParent(low)
    same(foreign:getParent(), nil, "no cycle across worlds")
  )lua");
  // The other world holds only its own object; ours holds the child.
  ASSERT_EQ(sceneAt(1)->objects.count, 1);
  // Counts the first scene's objects whose parent is the other scene's only object; low is the one
  // expected.
  int underOther = 0;
  for (MDL_Object* o : sceneAt(0)->objects) underOther += o->parent == sceneAt(1)->objects.data[0];
  EXPECT_EQ(underOther, 1);
}

// delete, exist, the end-of-frame purge and proxies held across collections.
TEST_F(WorldScript, DeleteAndPurgeLifecycle) {
  // Dropping the only script reference to kid and collecting twice must lose neither its user data
  // nor its record: root still reaches it by name. delete marks the object and its descendants but
  // keeps them findable until the purge.
  RUN(R"lua(
    scene = newScene("life")
    root = newObject(scene); root:setName("root")
    kid = newObject(root); kid:setName("kid")
    kid2 = newObject(root)
    grand = newObject(kid); grand:setName("grand")
    kid:setUserData({tag = "kept"})
    kid:setCallback(CB_MOVED, function(o) moved = (moved or 0) + 1 end)
    kid = nil
    collectgarbage(); collectgarbage()
    local again = root:getChild("kid")
    same(again:getUserData().tag, "kept", "user data survives the collection")
    grandRef = again:getChild()
    again:delete()
    same(again:exist(), false); same(grandRef:exist(), false, "descendants are marked too")
    again:delete()   -- a second delete does nothing
    same(root:getChildrenCount(), 1)
    same(rawequal(root:getChild(), kid2), true, "sibling chain intact")
    same(scene:getObject("grand") ~= nil, true, "marked objects are found until the purge")
  )lua");
  MDL_Scene* s = sceneAt(0);
  // Before the frame ends the scene still holds root, kid2 and the marked kid and grand; the purge
  // leaves root and kid2.
  EXPECT_EQ(s->objects.count, 4);
  closeFrame();
  EXPECT_EQ(s->objects.count, 2);
  // grandRef outlives its record: it still reports not existing, and its methods answer no values.
  RUN(R"lua(
    same(grandRef:exist(), false)
    same(select("#", grandRef:getName()), 0, "a gone record answers nothing")
    same(select("#", scene:getObject("grand")), 0)
    grandRef = nil
    collectgarbage()
    same(root:getChildrenCount(), 1)
  )lua");
}

TEST_F(WorldScript, ObjectCallbacks) {
  RUN(R"lua(
    scene = newScene()
    obj = newObject(scene); hit = newObject(obj)
    calls = {}
    obj:setCallback(CB_MOUSE_DOWN, function(owner, target, point)
      calls[#calls + 1] = {rawequal(owner, obj), rawequal(target, hit), point}
    end)
    obj:setCallback(CB_MOVED, function(o) calls[#calls + 1] = "moved" end)
  )lua");
  MDL_Object* obj = sceneAt(0)->objects.data[0];
  MDL_Object* hit = sceneAt(0)->objects.data[1];
  v3 point{1, 2, 3};
  // Fires from C++ through the object's proxy; the handler receives owner, target and point, and
  // true means a handler ran.
  EXPECT_TRUE(LMP_iFireCallback(&obj->proxy, engine, CB_MOUSE_DOWN, hit, &point));
  EXPECT_TRUE(LMP_iFireCallback(&obj->proxy, engine, CB_MOVED));
  // No handler is set for mouse-up, so firing it answers false.
  EXPECT_FALSE(LMP_iFireCallback(&obj->proxy, engine, CB_MOUSE_UP, hit, &point)) << "no handler";
  RUN(R"lua(
    same(#calls, 2)
    same(calls[1][1], true); same(calls[1][2], true); near(calls[1][3], v3(1, 2, 3))
    same(calls[2], "moved")
    obj:setCallback(CB_MOVED, nil)
    obj:setCallback(99, function() end)   -- outside the table: ignored
    obj:setCallback(0, function() end)
  )lua");
  // Setting nil removed the CB_MOVED handler; ids 99 and 0 were taken without an error.
  EXPECT_FALSE(LMP_iFireCallback(&obj->proxy, engine, CB_MOVED));
  // A handler that fails halts the player and answers false.
  RUN("obj:setCallback(CB_MOVED, function() error('boom') end)");
  EXPECT_FALSE(LMP_iFireCallback(&obj->proxy, engine, CB_MOVED));
  EXPECT_TRUE(controller->halted);
}

// Replacing user data or a callback releases the reference it replaces.
TEST_F(WorldScript, ReplacedReferencesAreReleased) {
  RUN("scene = newScene(); obj = newObject(scene)");
  // The proxy is reached through the model object to read the reference numbers it stores.
  auto* proxy = static_cast<LMP_Object*>(sceneAt(0)->objects.data[0]->proxy);
  RUN("obj:setUserData({}); obj:setCallback(CB_MOVED, function() end)");
  // The numbers held after the first replacement, the bound for the repeats below.
  uint32_t data = proxy->userData, cb = proxy->callbacks.get(CB_MOVED);
  for (int i = 0; i < 5; ++i) RUN("obj:setUserData({}); obj:setCallback(CB_MOVED, function() end)");
  // Released references are reused, so the numbers stay among the first few.
  EXPECT_LE(proxy->userData, std::max(data, cb) + 1);
  EXPECT_LE(proxy->callbacks.get(CB_MOVED), std::max(data, cb) + 1);
  // Storing nil gives back one nil value, while an object never given user data returns no values
  // at all.
  RUN("obj:setUserData(nil); same(obj:getUserData(), nil); same(select('#', obj:getUserData()), 1)");
  RUN("local o = newObject(scene); same(select('#', o:getUserData()), 0)");
}

// setUserData keeps its last argument, on objects and on scenes alike; with
// no argument at all it keeps nil.
TEST_F(WorldScript, UserDataKeepsTheLastArgument) {
  // The same sequence runs on an object and a scene, so both classes must agree.
  RUN(R"lua(
    scene = newScene(); obj = newObject(scene)
    for _, holder in ipairs({obj, scene}) do
      holder:setUserData("first", "second")
      same(holder:getUserData(), "second")
      local t = {}
      holder:setUserData(1, 2, t)
      same(rawequal(holder:getUserData(), t), true)
      holder:setUserData("kept", nil)
      same(holder:getUserData(), nil); same(select("#", holder:getUserData()), 1)
      holder:setUserData("again")
      holder:setUserData()
      same(holder:getUserData(), nil); same(select("#", holder:getUserData()), 1)
    end
  )lua");
}

TEST_F(WorldScript, SceneSettings) {
  // The defaults are single-precision values read back as doubles: gravity -9.81, step 0.002,
  // friction 0.8, elasticity 0.6. Bounds default to the largest double with both signs, the fifth
  // being 0. setBounds reads six entries through the metatable: the numeric string becomes 3, nil
  // and a table become 0, and the sixth comes from __index. Steps of 0, -1 and NaN are refused.
  // getObject(7) finds the object named "7".
  RUN(R"lua(
    local s = newScene()
    near(s:getGravity(), v3(0, 0, -9.8100004196167))
    same(s:getIntegrationStep(), 0.0020000000949949026)
    same(s:getFriction(), 0.80000001192092896); same(s:getElasticity(), 0.60000002384185791)
    same(s:getActive(), true)
    local b = s:getBounds()
    for k, v in ipairs({-1.7976931348623157e308, 1.7976931348623157e308, -1.7976931348623157e308,
                        1.7976931348623157e308, 0, 1.7976931348623157e308}) do
      same(b[k], v, "default bound " .. k)
    end
    s:setBounds(setmetatable({1, 2, "3", nil, {}}, {__index = function(t, k) return k == 6 and 6 or nil end}))
    local got = s:getBounds()
    for k, v in ipairs({1, 2, 3, 0, 0, 6}) do same(got[k], v, "bound " .. k) end
    s:setBounds(5)
    same(s:getBounds()[6], 6, "a non-table changes nothing")
    s:setIntegrationStep(0.01); same(s:getIntegrationStep(), 0.01)
    s:setIntegrationStep(0); s:setIntegrationStep(-1); s:setIntegrationStep(0/0)
    same(s:getIntegrationStep(), 0.01, "a step that is not positive is refused")
    s:setGravity(v3(0, 0, -1)); near(s:getGravity(), v3(0, 0, -1))
    s:setActive(false); same(s:getActive(), false)
    s:setFriction(0.25); same(s:getFriction(), 0.25)
    s:setUserData("mine"); same(s:getUserData(), "mine")

    local named = newScene(12)
    local o = newObject(named); o:setName("7")
    same(rawequal(named:getObject(7), o), true, "numbers look up their text")
    same(select("#", named:getObject("8")), 0)
    scene = named
  )lua");
  // A scene made with the number 12 is named "12"; one made without a name keeps a null name.
  EXPECT_STREQ(sceneAt(1)->name, "12");
  EXPECT_EQ(sceneAt(0)->name, nullptr);
  expectReport("scene:getObject()", "Object name ommited");
  expectReport("scene:getObject({})", "Object name ommited");
  expectReport("scene:setFriction('x')", "<N>");
}

TEST_F(WorldScript, SceneClearKeepsSettings) {
  // clear marks the objects, lamps, cameras and the listener under the camera as gone, yet keeps
  // the scene's settings; the second clear raises no error.
  RUN(R"lua(
    scene = newScene()
    scene:setFriction(0.5)
    local a = newObject(scene); local b = newObject(a); local c = newLamp(scene)
    local cam = newCamera(scene); newMike(cam)
    objs = {a, b, c, cam}
    scene:clear()
    for i, o in ipairs(objs) do same(o:exist(), false, "object " .. i) end
    same(scene:getFriction(), 0.5)
    scene:clear()   -- nothing left to detach
    local d = newObject(scene)
    same(d:exist(), true)
  )lua");
  closeFrame();
  // After the frame ends only d remains.
  EXPECT_EQ(sceneAt(0)->objects.count, 1);
}

// The step fires its callbacks in order through the scene's proxy; the
// collision callbacks follow the accept/reject rules.
TEST_F(WorldScript, SceneCallbacks) {
  RUN(R"lua(
    scene = newScene()
    log = {}
    scene:setCallback(CB_POST_INTEGRATION, function(dt) log[#log + 1] = "integration " .. dt end)
    scene:setCallback(CB_MECHA, function(dt)
      log[#log + 1] = "mecha " .. dt
      -- Handlers may add objects while the world steps.
      for i = 1, 200 do newObject(scene) end
    end)
  )lua");
  // Each step fires post-integration, then mecha, with its dt; the mecha handler adds 200 objects
  // during each of the two steps, 400 in all.
  MDL_Scene* s = sceneAt(0);
  s->step(0.5, engine);
  s->step(0, engine);
  EXPECT_EQ(s->objects.count, 400);
  RUN(R"lua(
    same(table.concat(log, ", "), "integration 0.5, mecha 0.5, integration 0, mecha 0")
  )lua");

  v3 point{1, 2, 3}, normal{0, 0, 1};
  MDL_Object* a = s->objects.data[0];
  // No handler: every contact is accepted; the other ids answer false.
  EXPECT_TRUE(LMP_iFireCallback(&s->proxy, engine, CB_PRE_COLLISION, &point, &normal, 0.5, a, nullptr,
                                nullptr, nullptr));
  EXPECT_FALSE(LMP_iFireCallback(&s->proxy, engine, CB_POST_COLLISION, &point, &normal, 0.5, a, nullptr,
                                 nullptr, nullptr));
  RUN(R"lua(
    scene:setCallback(CB_PRE_COLLISION, function(sc, p, n, depth, bodyA, volA, bodyB, volB)
      seen = {rawequal(sc, scene), p, n, depth, bodyA ~= nil, volA, bodyB, volB}
      return answer
    end)
    scene:setCallback(CB_POST_COLLISION, function(sc, p, n, impulse) impulseSeen = impulse end)
  )lua");
  struct Case {
    const char* answer;
    bool accepted;
  };
  // The pre-collision answer follows Lua truth: nil and false reject, and any other value, 0 and a
  // string included, accepts.
  const Case cases[] = {{"nil", false}, {"false", false}, {"true", true}, {"0", true}, {"'no'", true}};
  for (const Case& c : cases) {
    RUN(std::string("answer = ") + c.answer);
    EXPECT_EQ(LMP_iFireCallback(&s->proxy, engine, CB_PRE_COLLISION, &point, &normal, 0.5, a, nullptr,
                                nullptr, nullptr),
              c.accepted)
        << c.answer;
  }
  // bodyA arrives as an object, and the null volume pointers arrive as nil.
  RUN(R"lua(
    same(seen[1], true); near(seen[2], v3(1, 2, 3)); near(seen[3], v3(0, 0, 1)); same(seen[4], 0.5)
    same(seen[5], true); same(seen[6], nil); same(seen[8], nil)
  )lua");
  // With a handler set, post-collision answers true and hands the impulse 2.5 to the script.
  EXPECT_TRUE(LMP_iFireCallback(&s->proxy, engine, CB_POST_COLLISION, &point, &normal, 2.5, nullptr, nullptr,
                                nullptr, nullptr));
  RUN("same(impulseSeen, 2.5)");
  // A handler that fails rejects the contact and halts the player.
  RUN("scene:setCallback(CB_PRE_COLLISION, function() error('bad contact') end)");
  EXPECT_FALSE(LMP_iFireCallback(&s->proxy, engine, CB_PRE_COLLISION, &point, &normal, 0.5, nullptr, nullptr,
                                 nullptr, nullptr));
  EXPECT_TRUE(controller->halted);
  // Once halted, nothing fires.
  EXPECT_FALSE(LMP_iFireCallback(&s->proxy, engine, CB_MECHA, 0.0));
}

// A chain of objects far deeper than any stack of calls per level: built
// child by child, moved at its root, searched, given a state, cloned and
// deleted.
TEST_F(WorldScript, DeepChainsMoveSearchCloneAndDelete) {
  // Worked place: root at (1, 2, 3) turned 90 degrees about z sends the leaf's local (1, 0, 0) to
  // world (0, 1, 0), so the leaf is at (1, 3, 3). Moving the copy's root to the origin puts the
  // copy's leaf at (0, 1, 0) and leaves the original alone.
  RUN(R"lua(
    scene = newScene()
    root = newObject(scene)
    local o = root
    for i = 1, 300000 do o = newObject(o) end
    o:setName("leaf")
    leaf = o
    root:setPosition(v3(1, 2, 3))
    near(leaf:getPosition(), v3(1, 2, 3), "the leaf follows its root")
    root:rotate(v3(0, 0, 1), 90)
    leaf:translate(v3(1, 0, 0), REF_LOCAL)
    near(leaf:getPosition(), v3(1, 3, 3), "the leaf turned with its root")
    same(rawequal(root:getDescendant("LEAF"), leaf), true, "found by name")
    same(root:getDescendant("nothing"), nil)
    root:enableState(STATE_MOVABLE)
    same(leaf:getState(), STATE_VISIBLE + STATE_MOVABLE, "the state reaches the leaf")
    copy = newObject(scene, root)
    copyLeaf = copy:getDescendant("leaf")
    near(copyLeaf:getPosition(), v3(1, 3, 3), "the copy's leaf")
    copy:setPosition(v3(0, 0, 0))
    near(copyLeaf:getPosition(), v3(0, 1, 0), "the copy moves on its own")
    near(leaf:getPosition(), v3(1, 3, 3), "the original stays")
    root:delete()
  )lua");
  closeFrame();
  // 300001 objects remain, the copy's root and its 300000 descendants; the original chain was
  // purged.
  EXPECT_EQ(sceneAt(0)->objects.count, 300001);
  RUN(R"lua(
    same(leaf:exist(), false)
    same(copyLeaf:exist(), true)
    copy:delete()
  )lua");
  closeFrame();
  EXPECT_EQ(sceneAt(0)->objects.count, 0);
}

// Listeners and polylines below a copied object are left out of the copy;
// their own classes still copy them as the copy's root.
TEST_F(WorldScript, CopiesTakeListenersAndPolylinesOnlyAsTheirOwnClass) {
  // base carries a listener, a polyline with its own listener, and a lamp; its copy takes only the
  // lamp. The type numbers read back are 1 for the lamp, 11 for the listener and 12 for the
  // polyline.
  RUN(R"lua(
    scene = newScene()
    base = newObject(scene)
    ear = newMike(base)
    ear:setGain(0.5)
    line = newPolyline(base)
    line:addPoints({v2(0, 0), v2(1, 1)})
    newMike(line)
    lamp = newLamp(base)
    local copy = newObject(scene, base)
    same(copy:getChildrenCount(), 1, "only the lamp is copied")
    same(copy:getChild():getType(), 1)
    local ear2 = newMike(scene, ear)
    same(ear2:getType(), 11)
    same(ear2:getGain(), 0.5, "the listener copies its source")
    local line2 = newPolyline(scene, line)
    same(line2:getType(), 12)
    same(line2:getPointsCount(), 2, "the polyline copies its source")
    same(line2:getChildrenCount(), 0, "without the listener below it")
    local lamp2 = newLamp(scene, lamp)
    same(lamp2:getChildrenCount(), 0)
  )lua");
  // One overlay from the script's polyline and one from its copy.
  EXPECT_EQ(sceneAt(0)->overlays.count, 2);
}

// The demo's world script builds, turns, clones and prunes a tree; its log
// lines show the placements.
TEST_F(WorldScript, DemoWorldScriptRuns) {
  std::ifstream file(std::string(HALVORIN_SOURCE_DIR) + "/content/demo/world.lua");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  // The capture starts before the script runs, so its log lines are kept.
  CTRL_DebugCapture log;
  RUN(text.str());
  const std::string& out = log.text();
  EXPECT_NE(out.find("world: lamp at (0.00, 2.00, 2.00) after turning the base"), std::string::npos) << out;
  EXPECT_NE(out.find("world: copy's lamp at (0.00, 7.00, 2.00), original still at (0.00, 2.00, 2.00)"), std::string::npos) << out;
  EXPECT_NE(out.find("world: copy has 0 children after deleting its arm; its lamp exists: false, "
                     "the original's: true"),
            std::string::npos)
      << out;
}

}  // namespace

// A contact pass with a script takes anew, after each pair, only the volumes
// that the response or the handlers changed, and tests the rest of the list
// in short spans. Over random worlds of nested bodies carrying several
// volumes, with handlers that move, turn, rescale, reparent, re-layer and
// delete volumes and bodies, every frame comes out bit for bit as when every
// slot is taken anew; the last worlds are crowds where every volume touches
// every other.
TEST_F(WorldScript, ContactPassTakesAnewOnlyWhatChanged) {
  // SEED and SPREAD are set as globals before this chunk runs. rnd is a linear congruential
  // generator, so a seed gives the same world and the same handler choices in both runs. From seed
  // 1 the first value is (1103515245 + 12345) % 2147483648 = 1103527590, about 0.514. Below 0.23
  // the pre-collision handler edits the world and accepts; otherwise it accepts with chance 0.95.
  const char* world = R"lua(
    local seed = SEED
    local function rnd() seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648 end
    local function any(t) return t[math.floor(rnd() * #t) + 1] end
    local function offset(r) return v3((rnd() - 0.5) * r, (rnd() - 0.5) * r, (rnd() - 0.5) * r) end
    scene = newScene()
    bodies, volumes = {}, {}
    for i = 1, 40 do
      local parent = scene
      if #bodies > 0 and rnd() < 0.3 then parent = any(bodies) end
      local b = newRigidBody(parent)
      b:setPosition(offset(SPREAD))
      b:setSpeed(offset(4))
      b:setAngularSpeed(offset(2))
      bodies[#bodies + 1] = b
      for k = 1, 1 + math.floor(rnd() * 3) do
        local v = newCollisionVolume(b)
        v:setPosition(b:getPosition() + offset(1))
        local s = 0.3 + rnd() * 0.7
        v:setScale(v3(s, s, s))
        volumes[#volumes + 1] = v
      end
    end
    for k = 1, 6 do
      local v = newCollisionVolume(scene)
      v:setPosition(offset(6))
      volumes[#volumes + 1] = v
    end
    local function live(t)
      local o = any(t)
      if o and o:exist() then return o end
    end
    edits = 0
    scene:setCallback(CB_PRE_COLLISION, function(sc, p, n, depth, bodyA, volA, bodyB, volB)
      local r = rnd()
      local v, b = live(volumes), live(bodies)
      if r < 0.06 and volA and volA:exist() then volA:translate(offset(0.2))
      elseif r < 0.10 and b then b:setPosition(offset(5))
      elseif r < 0.12 and b then b:rotate(v3(0, 0, 1), 30)
      elseif r < 0.14 and v then v:setCollisionLayer(math.floor(rnd() * 4))
      elseif r < 0.16 and v then v:setCollisionMask(math.floor(rnd() * 4))
      elseif r < 0.18 and v and b then v:setParent(b)
      elseif r < 0.19 and v then v:setParent()
      elseif r < 0.20 and b then b:setParent(live(bodies))
      elseif r < 0.21 and v then v:delete()
      elseif r < 0.215 and b then b:delete()
      elseif r < 0.23 and v then local s = 0.2 + rnd(); v:setScale(v3(s, s, s))
      else return rnd() > 0.05 end
      edits = edits + 1
      return true
    end)
    scene:setCallback(CB_POST_COLLISION, function(sc, p, n, impulse)
      local b = live(bodies)
      if b and rnd() < 0.1 then b:translate(offset(0.3)); edits = edits + 1 end
    end)
  )lua";
  // Prints the edit count, then each live body's and volume's position and basis columns, and
  // speeds for bodies, with %.17g so a difference in any bit of a double shows; deleted entries
  // print their index.
  const char* dump = R"lua(
    local out = {string.format("edits %d", edits)}
    local function put(v) out[#out + 1] = string.format("%.17g %.17g %.17g", v:x(), v:y(), v:z()) end
    for _, group in ipairs({bodies, volumes}) do
      for i, o in ipairs(group) do
        if o:exist() then
          put(o:getPosition())
          local m = o:getBasis()
          put(m:getColumn(1)); put(m:getColumn(2)); put(m:getColumn(3))
          if o.getSpeed then put(o:getSpeed()); put(o:getAngularSpeed()) end
        else
          out[#out + 1] = "gone " .. i
        end
      end
    end
    result = table.concat(out, "\n")
  )lua";
  // TearDown and SetUp give each run a fresh engine and controller, so both modes start alike. The
  // global switch picks the mode and is cleared after the 40 frames. On a failing chunk the lambda
  // returns the error text instead of the frames.
  auto play = [&](bool everySlot, int seed, int& edits) {
    TearDown();
    SetUp();
    MDL_contactRetakesEverySlot = everySlot;
    std::string frames;
    // Seeds 13 and 14 pack the world into a spread of 0.3: the crowds where every volume touches
    // every other.
    const char* spread = seed > 12 ? "0.3" : "5";
    if (!run("SEED = " + std::to_string(seed) + " SPREAD = " + spread) || !run(world)) return lastError();
    // 40 frames of 1/60 s, each ended by the purge and then dumped.
    for (int f = 0; f < 40; ++f) {
      sceneAt(0)->step(1.0 / 60, engine);
      sceneAt(0)->purgeDeleted();
      if (!run(dump)) return lastError();
      lua_getglobal(L(), "result");
      frames += lua_tostring(L(), -1);
      lua_pop(L(), 1);
    }
    MDL_contactRetakesEverySlot = false;
    lua_getglobal(L(), "edits");
    edits = int(lua_tointeger(L(), -1));
    lua_pop(L(), 1);
    return frames;
  };
  int edited = 0;
  for (int seed = 1; seed <= 14; ++seed) {
    int editsEvery = 0, editsChanged = 0;
    // The same seed played taking every slot anew and taking only what changed must give identical
    // text and the same edit count.
    std::string every = play(true, seed, editsEvery), changed = play(false, seed, editsChanged);
    EXPECT_TRUE(every == changed) << "seed " << seed << ": the frames differ";
    EXPECT_EQ(editsEvery, editsChanged) << "seed " << seed;
    edited += editsEvery;
  }
  // Summed over the 14 seeds, more than 100 edits show that the handlers changed the worlds enough
  // for the comparison to mean something.
  EXPECT_GT(edited, 100) << "the handlers changed too little to tell";
}
