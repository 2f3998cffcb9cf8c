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

struct Rig : ScriptRig {
    Rig() : ScriptRig({{"set.xml", setFile()}, {"data.txt", "the bytes of a stored entry"}}, true)
    {
        controller->stage = STAGE_RUNNING;
        controller->started = 1;
    }
    // Runs code and answers the error stops it made, one per line; the
    // player is running again afterwards.
    std::string reports(const std::string& code)
    {
        controller->errors.clear();
        if (!run(code)) controller->errors.push_back("(the chunk failed)");
        std::string all;
        for (const std::string& e : controller->errors) all += e + "\n";
        controller->errors.clear();
        controller->halted = 0;
        return all;
    }
};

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
