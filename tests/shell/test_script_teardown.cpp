// The player's end and its language switch with the real script engine:
// the finalizers still pending then run while the content is loaded. A
// finalizer that reads a stored package file (whose bytes are the package
// buffer's) reads what the file holds, at every switch and at the end.
#include <gtest/gtest.h>

#include <string>

#include "pack.h"
#include "package/CTRL_File.h"
#include "platform/PLAT_Fake.h"
#include "script/LMP_Engine.h"
#include "shell/CTRL_Win32.h"

namespace {

// The demo configuration, init.lua as given and a stored data file, sealed
// with the demo key.
std::vector<uint8_t> package(const std::string &init) {
    std::vector<PackEntry> entries, chosen;
    std::string error;
    EXPECT_TRUE(PACK_collectDirectory(HALVORIN_SOURCE_DIR "/content/demo", &entries, &error)) << error;
    for (auto &e : entries)
        if (e.name == "config.xml") chosen.push_back(e);
    chosen.push_back(PackEntry{"init.lua", PackBytes(init.begin(), init.end())});
    const std::string data = "the bytes of a stored entry";
    chosen.push_back(PackEntry{"data.txt", PackBytes(data.begin(), data.end())});
    PackBytes records, sealed;
    PackKey key;
    EXPECT_TRUE(PACK_readKey(HALVORIN_SOURCE_DIR "/content/keys/demo.key", &key, &error)) << error;
    EXPECT_TRUE(PACK_makeRecords(chosen, true, &records, &error)) << error;
    EXPECT_TRUE(PACK_sealPackage(records, key, &sealed, &error)) << error;
    return sealed;
}

// The fake platform, a manual clock and the real script engine for one
// test; the shell's globals as they were afterwards.
struct RealEngineShell {
    PLAT_Fake fake;
    CTRL_ManualClock clock;
    CTRL_ScriptEngine *(*makeEngine)() = CTRL_gMakeEngine;
    RealEngineShell() {
        PLAT_iSet(&fake);
        CTRL_iSetClock(&clock);
        CTRL_gMakeEngine = [] { return static_cast<CTRL_ScriptEngine *>(new LMP_Engine()); };
    }
    ~RealEngineShell() {
        for (auto &w : fake.windows)
            if (w->alive) fake.destroyWindow(w.get());
        CTRL_gMakeEngine = makeEngine;
        CTRL_iSetClock(nullptr);
        PLAT_iSet(nullptr);
        CTRL_gShell = CTRL_ShellState{};
    }
};

TEST(ShellTeardown, FinalizersReadPackageFilesAtALanguageSwitchAndAtTheEnd) {
    RealEngineShell shell;
    PLAT_Fake &fake = shell.fake;
    CTRL_ManualClock &clock = shell.clock;
    fake.glAvailable = false;
    fake.registerClass(CTRL_WINDOW_CLASS, CTRL_iWndProc, &CTRL_gMenuBar);
    fake.resources[130] = package(R"lua(
        function startup()
          local f = io.open('data.txt')
          local scene = newScene()
          local o = newObject(scene)
          setmetatable({}, {__gc = function()
            print('read: ' .. tostring(f:read('*a')))
            print('made: ' .. tostring(newObject(scene)))
            o:setUserData({})
          end})
        end
    )lua");
    CTRL_DebugCapture log;
    auto loop = [&] {
        while (!fake.queue.empty()) {
            PLAT_Msg m = fake.queue.front();
            fake.queue.pop_front();
            if (m.message == PLAT_WM_QUIT) break;
            if (!CTRL_iTranslateAccelerator(CTRL_gShell.mainWindow, m)) fake.dispatchMessage(m);
        }
    };
    auto frame = [&] {
        clock.advanceSeconds(0.02);
        fake.post(CTRL_gShell.mainWindow, PLAT_WM_TIMER);
        loop();
    };
    ASSERT_TRUE(CTRL_iInitInstance(PLAT_SW_SHOWNORMAL));
    loop();
    frame();
    auto *c = static_cast<CTRL_Win32 *>(fake.getUserData(CTRL_gShell.mainWindow));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->stage, STAGE_RUNNING) << (c->message ? c->message : "");

    // Two switches, each ending a player whose finalizer is pending, then the end.
    for (uint32_t command : {32784u, 32789u}) {
        fake.post(CTRL_gShell.mainWindow, PLAT_WM_COMMAND, command);
        loop();
        frame();
    }
    fake.destroyWindow(CTRL_gShell.mainWindow);
    loop();
    const std::string &text = log.text();
    size_t reads = 0;
    for (size_t at = text.find("read: the bytes of a stored entry"); at != std::string::npos;
         at = text.find("read: the bytes of a stored entry", at + 1))
        reads++;
    EXPECT_EQ(reads, 3u) << text;
    EXPECT_EQ(text.find("made: newObject"), std::string::npos) << text;
    EXPECT_EQ(CTRL_Generic::liveControllers, 0);
}

}  // namespace
