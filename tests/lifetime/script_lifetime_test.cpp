// Content that lives long or means harm, through the real engine: handlers
// and user data that must go with their objects, finalizers that run at the
// worst moments (inside a native loop, while a callback's arguments are
// pushed, while the player closes), callbacks fired with the heap full, and
// values whose metatable was swapped. The sanitizer build reports any read
// of freed memory or write out of bounds; the release build sees the wrong
// results and the aborts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "model/MDL_Object.h"
#include "model/MDL_Viewport.h"
#include "physics/MDL_Scene.h"
#include "tests/anim/anim_fixture.h"
#include "tests/script/script_rig.h"

namespace {

// A scene file with six objects at its root, a bone chain, and four
// locators with names of 3,000 letters.
std::string setFile()
{
    SG_Scene s;
    for (const char* name : {"Crate", "Post", "Door", "Spin", "Lid", "Arm"})
        s.objects.push_back({"None", name, {}, "", "", "", "", "", {}});
    for (char c : {'a', 'b', 'c', 'd'}) s.objects.push_back({"Locator", std::string(3000, c), {}, "", "", "", "", "", {}});
    s.objects.push_back(boneObject("UpperBone", rotZ(0, -2, 0, 0), "Arm"));
    s.objects.push_back(boneObject("LowerBone", rotZ(0, 2, 0, 0), "UpperBone"));
    return SG_iWriteScene(s);
}

// whileRunning(f, n, fn): fn runs from a finalizer at the n-th collection
// step taken while the function f is on the call stack (the first is the
// call itself). Until then the collector runs a whole cycle at every
// allocation, and the finalizer re-arms itself.
const char* kWhileRunning = R"lua(
function whileRunning(target, n, fn)
  collectgarbage('setpause', 0)
  collectgarbage('setstepmul', 1000000)
  collectgarbage()  -- the new pause applies from the end of a cycle
  local mt = {}
  mt.__gc = function()
    for level = 2, 50 do
      local info = debug.getinfo(level, 'f')
      if not info then break end
      if info.func == target then
        n = n - 1
        if n > 0 then break end
        collectgarbage('setpause', 100)
        collectgarbage('setstepmul', 300)
        fn()
        return
      end
    end
    setmetatable({}, mt)
  end
  setmetatable({}, mt)
end
)lua";

struct Rig : ScriptRig {
    Rig() : ScriptRig({{"set.xml", setFile()}, {"data.txt", "the bytes of a stored entry"}}, true)
    {
        controller->stage = STAGE_RUNNING;
        controller->started = 1;
    }
};

// A spawner that gives every new object a handler and user data and deletes
// it later must not grow the heap: each proxy gives its references back when
// it goes, whichever of its record and its script value goes first. The
// same for viewports, and for the objects of a deleted scene file.
TEST(ScriptReferences, GoWithTheirProxies)
{
    Rig rig;
    ASSERT_EQ(rig.reports(R"lua(
        scene = newScene()
        -- Every 4 KB string below is reachable only through a handler or
        -- user data.
        function spawn(n)
          for i = 1, n do
            local big = string.rep('x', 4096) .. i
            local o = newObject(scene)
            o:setCallback(CB_MOVED, function() return big end)
            o:setCallback(CB_MOUSE_CLICK, function() return big end)
            o:setUserData({big})
            o:delete()
          end
          local vp = newViewport(0, 0, 1, 1)
          local big = string.rep('v', 4096)
          vp:setCallback(CB_EVENT, function() return big end)
          vp:delete()
          local set = newModelsSet('set.xml')
          set:get('Crate'):setUserData(string.rep('s', 4096))
          set:get('Post'):setCallback(CB_MOVED, function() return set end)
          set:get('UpperBone'):setUserData(set)
          set:delete()
        end
    )lua"),
              "");
    auto round = [&](int i) {
        ASSERT_EQ(rig.reports("spawn(50)"), "");
        if (i % 2) {
            ASSERT_EQ(rig.reports("collectgarbage()"), "");  // script values go first
        }
        rig.controller->scenes[0]->purgeDeleted();
        ASSERT_EQ(rig.reports("collectgarbage() collectgarbage()"), "");
    };
    round(0);
    round(1);
    const size_t before = rig.engine->heapUsed();
    for (int i = 0; i < 20; i++) round(i);
    // Kept, these would be 20 x 50 x 2 strings of 4 KB: 8 MB.
    EXPECT_LT(rig.engine->heapUsed(), before + 64 * 1024);
}

// Scene handlers are released with their scene's proxy at the end; while
// they are replaced, the old ones go at once.
TEST(ScriptReferences, ReplacedHandlersAndDataGoAtOnce)
{
    Rig rig;
    ASSERT_EQ(rig.reports("scene = newScene() o = newObject(scene) vp = newViewport(0, 0, 1, 1)"), "");
    ASSERT_EQ(rig.reports("collectgarbage() collectgarbage()"), "");
    const size_t before = rig.engine->heapUsed();
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(rig.reports("local big = string.rep('x', 4096) .. math.random()\n"
                              "scene:setCallback(CB_MECHA, function() return big end) scene:setUserData({big})\n"
                              "o:setCallback(CB_MOVED, function() return big end) o:setUserData({big})\n"
                              "vp:setCallback(CB_EVENT, function() return big end)\n"
                              "collectgarbage()"),
                  "");
    EXPECT_LT(rig.engine->heapUsed(), before + 64 * 1024);
}

// getNames pushes a string per object of the scene file: a finalizer that
// deletes the file at one of those pushes must not free what the loop is
// reading. The names come out whole and the file is gone afterwards. (A
// collection step runs once enough has been allocated since the last one:
// the long names make every push after the first take a step.)
TEST(ScriptFinalizers, DeletingTheSceneFileInsideGetNames)
{
    Rig rig;
    ASSERT_EQ(rig.reports(kWhileRunning), "");
    ASSERT_EQ(rig.reports(R"lua(
        set = newModelsSet('set.xml')
        local crate = set:get('Crate')
        -- The steps of getNames: its call, then its second name.
        whileRunning(newModelsSet.getNames, 2, function() set:delete() deleted = true end)
        names = set:getNames(OBJECT_LOCATOR)
        assert(deleted, 'the finalizer did not run inside getNames')
        assert(#names == 4, #names)
        for i, c in ipairs({'a', 'b', 'c', 'd'}) do assert(names[i] == string.rep(c, 3000)) end
        assert(not crate:exist() and set:get('Crate') == nil)
    )lua"),
              "");
}

// Every callback of every class, fired from native code as the frame does,
// when its handler fails, when the heap is full while its arguments are
// pushed, and when a finalizer raises an error during those pushes: the
// error goes to the error stop like any script error (never the panic
// handler), the call answers false and the stack is as it was.
TEST(ScriptCallbacks, FailuresWhilePushingOrCallingAreScriptErrors)
{
    struct Fire {
        const char* what;
        const char* setUp;  // the handler is the global `handler`
        bool (*fire)(Rig& rig);
        bool pushesAllocate;  // false: only the handler's own failure applies
    };
    static MDL_Object* hit;
    static v3 point;
    static CTRL_Event zoom;
    const Fire fires[] = {
        {"object CB_MOVED", "o:setCallback(CB_MOVED, function(...) return handler(...) end)",
         [](Rig& rig) {
             MDL_Object* o = rig.controller->scenes[0]->objects[0];
             return LMP_iFireCallback(&o->proxy, rig.engine, CB_MOVED);
         },
         true},
        {"object CB_MOUSE_CLICK", "o:setCallback(CB_MOUSE_CLICK, function(...) return handler(...) end)",
         [](Rig& rig) {
             MDL_Object* o = rig.controller->scenes[0]->objects[0];
             hit = o;
             point = {1, 2, 3};
             return LMP_iFireCallback(&o->proxy, rig.engine, CB_MOUSE_CLICK, hit, &point);
         },
         true},
        {"scene CB_MECHA", "scene:setCallback(CB_MECHA, function(...) return handler(...) end)",
         [](Rig& rig) {
             MDL_Scene* s = rig.controller->scenes[0];
             return LMP_iFireCallback(&s->proxy, rig.engine, CB_MECHA, 0.01);
         },
         false},
        {"scene CB_PRE_COLLISION", "scene:setCallback(CB_PRE_COLLISION, function(...) return handler(...) end)",
         [](Rig& rig) {
             MDL_Scene* s = rig.controller->scenes[0];
             MDL_Object* o = s->objects[0];
             point = {1, 2, 3};
             return LMP_iFireCallback(&s->proxy, rig.engine, CB_PRE_COLLISION, &point, &point, 0.5, o, o,
                                      static_cast<MDL_Object*>(nullptr), static_cast<MDL_Object*>(nullptr));
         },
         true},
        {"viewport CB_EVENT", "vp:setCallback(CB_EVENT, function(...) return handler(...) end)",
         [](Rig& rig) {
             static v2 at{0.25, 0.25};
             zoom = CTRL_Event{};
             zoom.type = EVENT_ZOOM;
             zoom.amount = 1;
             zoom.point = &at;
             return LMP_iFireCallback(&rig.controller->viewports[0]->proxy, rig.engine, CB_EVENT, &zoom);
         },
         true},
    };
    enum Failure { HANDLER_FAILS, HEAP_FULL, FINALIZER_FAILS };
    for (const Fire& f : fires) {
        for (Failure failure : {HANDLER_FAILS, HEAP_FULL, FINALIZER_FAILS}) {
            if (failure != HANDLER_FAILS && !f.pushesAllocate) continue;
            SCOPED_TRACE(std::string(f.what) + " / failure " + std::to_string(failure));
            Rig rig;
            rig.controller->haltOnError = false;
            ASSERT_EQ(rig.reports(std::string("scene = newScene() o = newObject(scene) vp = newViewport(0, 0, 1, 1)\n"
                                              "called = 0 function handler() called = called + 1 return true end\n") +
                                  f.setUp),
                      "");
            // Drop the script values, so that firing has to make new ones.
            ASSERT_EQ(rig.reports("vp = nil o = nil scene = nil collectgarbage()"), "");
            ASSERT_TRUE(f.fire(rig));
            ASSERT_EQ(rig.global("called"), "1");
            switch (failure) {
                case HANDLER_FAILS:
                    ASSERT_EQ(rig.reports("function handler() error('handler fails') end collectgarbage()"), "");
                    break;
                case HEAP_FULL:
                    // Not even the chunk that ran last is left to collect.
                    lua_gc(rig.L, LUA_GCCOLLECT, 0);
                    rig.engine->setHeapLimit(rig.engine->heapUsed());
                    break;
                case FINALIZER_FAILS:
                    // The collector takes a whole cycle at the next allocation.
                    // (The second collection runs no finalizer: a finalizer
                    // that runs puts off the next step.)
                    ASSERT_EQ(rig.reports("collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000000)\n"
                                          "collectgarbage() collectgarbage()\n"
                                          "setmetatable({}, {__gc = function() error('finalizer fails') end})"),
                              "");
                    break;
            }
            const int top = lua_gettop(rig.L);
            rig.controller->errors.clear();
            EXPECT_FALSE(f.fire(rig));
            EXPECT_EQ(lua_gettop(rig.L), top);
            ASSERT_EQ(rig.controller->errors.size(), 1u);
            const char* expected = failure == HANDLER_FAILS ? "handler fails"
                                   : failure == HEAP_FULL   ? "not enough memory"
                                                            : "finalizer fails";
            EXPECT_NE(rig.controller->errors[0].find(expected), std::string::npos) << rig.controller->errors[0];
            rig.engine->setHeapLimit(0);
            EXPECT_EQ(rig.reports("collectgarbage('setpause', 100) collectgarbage('setstepmul', 300)"
                                  " assert(called == 1)"),
                      "");
        }
    }
}

// At teardown the script state closes before anything a finalizer can reach
// is freed: a finalizer still reads a stored package entry (whose bytes are
// the package buffer's), and what it asks of the script API then does no
// harm: no new script values, no handlers run, nothing left behind (the
// sanitizer build checks for leaks).
TEST(ScriptFinalizers, RunBeforeTheControllerFreesAnything)
{
    Rig rig;
    ASSERT_EQ(rig.reports(R"lua(
        local f = io.open('data.txt')
        local set = newModelsSet('set.xml')
        local scene = newScene()
        local o = newObject(scene)
        o:setCallback(CB_MOVED, function() print('a handler ran') end)
        local vp = newViewport(0, 0, 1, 1)
        vp:setCamera(newCamera(scene))
        local bone = set:get('LowerBone')
        bone:setCallback(CB_MOVED, function() print('a handler ran') end)
        setmetatable({}, {__gc = function()
          print('read: ' .. tostring(f:read('*a')))
          local function try(f, ...) print(select(2, pcall(f, ...))) end
          print('new scene: ' .. tostring(newScene()))
          print('new object: ' .. tostring(newObject(scene)))
          print('fetched: ' .. tostring(set:get('Crate')))
          try(function() newObject(newScene()) end)
          try(function() o:setCallback(CB_MOUSE_DOWN, print) end)
          try(function() o:setUserData({}) end)
          try(function() o:setPosition(v3(1, 2, 3)) end)
          try(function() vp:setCallback(CB_EVENT, print) end)
          try(function() newViewport(0, 0, 1, 1) end)
          try(function() newModelsSet('set.xml') end)
          try(function() bone:movePoint(v3(0, 0, 0), v3(1, 1, 1)) end)
          try(function() set:delete() end)
          print('finalizer done')
        end})
    )lua"),
              "");
    delete rig.controller;
    rig.controller = nullptr;
    const std::string& log = rig.log.text();
    EXPECT_NE(log.find("read: the bytes of a stored entry"), std::string::npos) << log;
    EXPECT_NE(log.find("new scene: nil"), std::string::npos) << log;
    EXPECT_NE(log.find("new object: nil"), std::string::npos) << log;
    EXPECT_NE(log.find("fetched: nil"), std::string::npos) << log;
    EXPECT_NE(log.find("finalizer done"), std::string::npos) << log;
    EXPECT_EQ(log.find("a handler ran"), std::string::npos) << log;
}

// Values whose metatable was swapped for that of another type (or of a
// file) are refused with the usual argument error, wherever a value is
// taken: the value types' own methods, the argument checker's letters, the
// io library's file methods.
TEST(ScriptValues, ForgedValuesAreRefused)
{
    struct Case {
        const char* what;
        const char* code;
        const char* error;
    } cases[] = {
        {"v2 as m33, reset", "local v = v2(1, 2) debug.setmetatable(v, getmetatable(m33())) v:reset()",
         "m33 expected, got userdata"},
        {"v2 as m33, product", "local v = v2(1, 2) debug.setmetatable(v, getmetatable(m33())) local p = m33() * v",
         "m33 expected, got userdata"},
        {"v3 as color, setA", "local v = v3(1, 2, 3) debug.setmetatable(v, getmetatable(color())) v:setA(1)",
         "color expected, got userdata"},
        {"v2 as v3, argument of a class method",
         "local v = v2(1, 2) debug.setmetatable(v, getmetatable(v3())) newObject(newScene()):setPosition(v)",
         "v3 expected, got userdata"},
        {"color as m33, argument of a class method",
         "local v = color() debug.setmetatable(v, getmetatable(m33())) newObject(newScene()):setBasis(v)",
         "m33 expected, got userdata"},
        {"m33 as v3, taken by a v3 method",
         "local v = m33() debug.setmetatable(v, getmetatable(v3())) v3(1, 0, 0):rotate(v, 90)",
         "v3 expected, got userdata"},
        {"v3 as a file, closed", "local v = v3(1, 2, 3) debug.setmetatable(v, getmetatable(io.stdout)) v:close()",
         "FILE* expected, got userdata"},
        {"v2 as a file, read", "local v = v2(1, 2) debug.setmetatable(v, getmetatable(io.stdout)) v:read('*a')",
         "FILE* expected, got userdata"},
        {"v2 as the default output", "local v = v2(1, 2) debug.setmetatable(v, getmetatable(io.stdout))\n"
                                     "debug.getregistry()._IO_output = v io.write('x')",
         "standard output file is closed"},
        {"a file as v2",
         "local f = io.open('data.txt') local mt = getmetatable(f) debug.setmetatable(f, getmetatable(v2()))\n"
         "local ok, e = pcall(f.setX, f, 1) debug.setmetatable(f, mt) f:close() error(e)",
         "v2 expected, got userdata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::string got = rig.reports(c.code);
        EXPECT_NE(got.find(c.error), std::string::npos) << got;
    }
}

}  // namespace
