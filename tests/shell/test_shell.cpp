// The window controller and the window procedure against the fake platform:
// messages in, platform calls and controller state out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pack.h"
#include "package/CTRL_File.h"
#include "platform/PLAT_Fake.h"
#include "script/LMP_Engine.h"
#include "shell/CTRL_Win32.h"
#include "shell_fixture.h"

namespace {

// Holds the engine most recently made by makeScripted, so tests read its events, start count and
// consume flag for the player they just started; each rebuild of the player replaces it.
ScriptedEngine *g_lastEngine = nullptr;
// Factory installed as CTRL_gMakeEngine in SetUp; it returns each new ScriptedEngine and also
// records it in g_lastEngine.
CTRL_ScriptEngine *makeScripted() { return g_lastEngine = new ScriptedEngine(); }

// Packs x into the low 16 bits and y into the next 16, the layout the mouse messages carry:
// point(19, 29) is 19 | 29 << 16, which the shell reads back as mouse (19, 29); negative
// coordinates keep only their low 16 bits.
intptr_t point(int x, int y) { return static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }

// The demo package's configuration, sealed with the demo key.
std::vector<uint8_t> goodPackage() {
    std::vector<PackEntry> entries;
    std::string error;
    // Failures are reported through EXPECT and the function still returns, so a broken content
    // directory or key shows up as failed expectations rather than an abort.
    EXPECT_TRUE(PACK_collectDirectory(HALVORIN_SOURCE_DIR "/content/demo", &entries, &error)) << error;
    PackBytes records, package;
    PackKey key;
    EXPECT_TRUE(PACK_readKey(HALVORIN_SOURCE_DIR "/content/keys/demo.key", &key, &error)) << error;
    EXPECT_TRUE(PACK_makeRecords(entries, false, &records, &error)) << error;
    // Sealing with the demo key gives bytes the player accepts; the damaged-package test flips a
    // single byte of this output to get a rejection.
    EXPECT_TRUE(PACK_sealPackage(records, key, &package, &error)) << error;
    return package;
}

// The demo configuration with init.lua as given, sealed with the demo key.
std::vector<uint8_t> packageWithInit(const std::string &init) {
    std::vector<PackEntry> entries;
    std::string error;
    EXPECT_TRUE(PACK_collectDirectory(HALVORIN_SOURCE_DIR "/content/demo", &entries, &error)) << error;
    // Only config.xml is kept from the demo directory, so the package's scripts are exactly the
    // given init.lua and nothing else from the demo runs.
    std::vector<PackEntry> chosen;
    for (auto &e : entries)
        if (e.name == "config.xml") chosen.push_back(e);
    chosen.push_back(PackEntry{"init.lua", PackBytes(init.begin(), init.end())});
    PackBytes records, package;
    PackKey key;
    EXPECT_TRUE(PACK_readKey(HALVORIN_SOURCE_DIR "/content/keys/demo.key", &key, &error)) << error;
    EXPECT_TRUE(PACK_makeRecords(chosen, false, &records, &error)) << error;
    EXPECT_TRUE(PACK_sealPackage(records, key, &package, &error)) << error;
    return package;
}

// Each test gets a fresh fake platform and a manual clock; SetUp installs the platform before
// registering the class and clock, and TearDown unhooks them in the reverse order after every
// window is gone.
struct Shell : ::testing::Test {
    PLAT_Fake fake;
    CTRL_ManualClock clock;

    void SetUp() override {
        PLAT_iSet(&fake);
        CTRL_gMakeEngine = makeScripted;
        fake.glAvailable = false;  // no GL in unit tests: frames draw nothing
        // Registers the window class with the real window procedure and menu bar, so windows the
        // shell creates dispatch their messages through CTRL_iWndProc.
        fake.registerClass(CTRL_WINDOW_CLASS, CTRL_iWndProc, &CTRL_gMenuBar);
        // With the manual clock, time moves only when a test calls advanceSeconds, so frame timing
        // is fixed by the test.
        CTRL_iSetClock(&clock);
    }
    void TearDown() override {
        // Windows still alive are destroyed while the fake is still installed, so their
        // controllers are released through the platform before PLAT_iSet(nullptr).
        for (auto &w : fake.windows)
            if (w->alive) fake.destroyWindow(w.get());
        CTRL_iSetClock(nullptr);
        PLAT_iSet(nullptr);
        // Resets the global shell state so no main window or setting leaks into the next test.
        CTRL_gShell = CTRL_ShellState{};
    }
    // Starts the player; with a package the first frame starts the scripts.
    CTRL_Win32 *start(bool withPackage = true) {
        // With withPackage false, resource 130 stays as the test set it, so a test can supply its
        // own package or none.
        if (withPackage) fake.resources[130] = goodPackage();
        EXPECT_TRUE(CTRL_iInitInstance(PLAT_SW_SHOWNORMAL));
        // Draining the queue runs what window creation posted, so the player is fully started when
        // start returns.
        loop();
        return controller();
    }
    CTRL_Win32 *controller() {
        // The controller lives in the main window's user data, so after a rebuild this names the
        // new window's controller.
        return static_cast<CTRL_Win32 *>(fake.getUserData(CTRL_gShell.mainWindow));
    }
    PLAT_Window *window() { return CTRL_gShell.mainWindow; }
    // The message loop of the program, until the queue is empty.
    void loop() {
        while (!fake.queue.empty()) {
            PLAT_Msg m = fake.queue.front();
            fake.queue.pop_front();
            // Quit ends the loop without being dispatched; later messages stay queued.
            if (m.message == PLAT_WM_QUIT) break;
            // As in the program's loop, the accelerator table sees each message first; a message
            // it takes is not dispatched, which is how Escape and Ctrl+Q act without reaching the
            // window procedure as keys.
            if (!CTRL_iTranslateAccelerator(CTRL_gShell.mainWindow, m)) fake.dispatchMessage(m);
        }
    }
    // Posting and then draining means the message, anything queued before it and anything it posts
    // are all handled before send returns.
    void send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
        fake.post(window(), message, wParam, lParam);
        loop();
    }
};

TEST_F(Shell, StartUpOpensTheTitledWindowWithA1024By768ClientArea) {
    CTRL_Win32 *c = start();
    ASSERT_NE(c, nullptr);
    PLAT_Window *w = window();
    EXPECT_EQ(w->className, "zivozezavorozo");
    EXPECT_EQ(w->title, "Halvorin");
    // The style is compared as a whole value; the fullscreen test checks this same value comes
    // back when fullscreen ends.
    EXPECT_EQ(w->style, 0x06CF0000u);
    EXPECT_EQ(w->exStyle, 0x00040100u);
    PLAT_Rect client;
    fake.getClientRect(w, &client);
    EXPECT_EQ(client.right, 1024);
    EXPECT_EQ(client.bottom, 768);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->menu, &CTRL_gMenuBar);
    EXPECT_TRUE(fake.called("drawMenuBar w1"));
    // Brought to the front, the window is activated and its timer paced to
    // the 60 Hz display.
    EXPECT_EQ(w->timers.at(0), 15u);
    EXPECT_FALSE(c->halted);
    EXPECT_EQ(c->package != nullptr, true);
}

// The menu bar is a static table, checked without starting the player; each item is flattened to
// its text and command id so order, accelerator hints after the tab and ids are compared together.
TEST_F(Shell, MenuHoldsItsTextsAndCommands) {
    const PLAT_MenuBar &m = CTRL_gMenuBar;
    ASSERT_EQ(m.count, 4u);
    std::vector<std::string> got;
    for (size_t p = 0; p < m.count; p++) {
        got.push_back(m.popups[p].text);
        for (size_t i = 0; i < m.popups[p].count; i++)
            got.push_back(std::string("  ") + m.popups[p].items[i].text + " " +
                          std::to_string(m.popups[p].items[i].command));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"&File", "  E&xit\tCtrl+Q 101", "Langage", "  French 32784",
                                             "  English 32790", "View", "  Fullscreen\tAlt+Enter 32779", "&Help",
                                             "  &About ...\tF1 100"}));
}

TEST_F(Shell, MissingOrDamagedPackageHaltsWithTheOpeningMessage) {
    // Round 0 gives no package resource, round 1 a sealed package with byte 40 flipped; both must
    // halt with the same message, window shown and engine never started.
    for (int damaged = 0; damaged < 2; damaged++) {
        if (damaged) {
            fake.resources[130] = goodPackage();
            // XOR with a nonzero value always changes the byte, so the seal sees exactly one
            // damaged byte.
            fake.resources[130][40] ^= 0x5A;
        }
        CTRL_Win32 *c = start(false);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->halted);
        EXPECT_STREQ(c->message,
                     "Error opening the file, the file is corrupted.\nPlease check with your content provider.");
        EXPECT_TRUE(window()->visible);
        EXPECT_EQ(g_lastEngine->starts, 0);
        // The window is destroyed before the next round so start creates a fresh player.
        fake.destroyWindow(window());
    }
}

TEST_F(Shell, TimerIntervalFollowsTheRefreshRate) {
    struct Case {
        bool read;
        int32_t hz;
        uint32_t ms;
    } cases[] = {{true, 60, 15}, {true, 75, 12}, {true, 100, 10}, {true, 144, 10}, {true, 30, 32},
                 {true, 1, 999}, {true, 0, 16},   {false, 60, 16}, {true, -5, 16}};
    // From the table the interval is 1000 / hz rounded down, minus 1, but never below 10: 60 Hz
    // gives 16 - 1 = 15, 75 Hz gives 13 - 1 = 12, 100 and 144 Hz both give 10; an unread rate or a
    // rate of zero or below gives 16.
    for (const Case &k : cases) EXPECT_EQ(CTRL_iTimerInterval(k.read, k.hz), k.ms) << k.hz;

    CTRL_Win32 *c = start();
    fake.displays[0].refreshHz = 144;
    // A running controller picks up a changed refresh rate each time startFrameTimer runs; timer 0
    // is the frame timer.
    c->startFrameTimer(window());
    EXPECT_EQ(window()->timers.at(0), 10u);
    fake.displaysReadable = false;
    c->startFrameTimer(window());
    EXPECT_EQ(window()->timers.at(0), 16u);
}

TEST_F(Shell, MinimumSizeRuleMovesTheDraggedEdgesOnly) {
    // Frame 16 x 59; proposed window rectangle; result.
    struct Case {
        uint32_t edge;
        PLAT_Rect in, out;
    } cases[] = {
        {1, {500, 100, 616, 900}, {350, 100, 616, 900}},   // left edge to client width 100
        {2, {500, 100, 616, 900}, {500, 100, 766, 900}},   // right edge
        {3, {0, 800, 1040, 900}, {0, 653, 1040, 900}},     // top edge: 59 + 187.5 rounds to 247
        {6, {0, 0, 100, 100}, {0, 0, 266, 247}},            // bottom edge
        {4, {100, 100, 200, 200}, {-66, -47, 200, 200}},    // top-left corner
        {8, {0, 0, 2000, 1500}, {0, 0, 2000, 1500}},        // large enough: unchanged
    };
    for (const Case &k : cases) {
        PLAT_Rect r = k.in;
        // With frame 16 x 59 the minimum client is 250 x 187.5, so the minimum window is 266 x
        // 247: left edge case 616 - 266 = 350; top edge case 900 - 247 = 653; top-left moves both,
        // 200 - 266 = -66 and 200 - 247 = -47; only the dragged edges move.
        CTRL_iApplyMinimumSize(k.edge, 16, 59, &r);
        EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<int>{k.out.left, k.out.top, k.out.right, k.out.bottom}))
            << "edge " << k.edge;
    }
    start();
    PLAT_Rect r{500, 100, 616, 900};
    // WM_SIZING applies the same rule in place to the rectangle passed in lParam and returns 1.
    EXPECT_EQ(fake.sendMessage(window(), PLAT_WM_SIZING, 1, reinterpret_cast<intptr_t>(&r)), 1);
    EXPECT_EQ(r.left, 350);  // client width 250, right edge in place
    EXPECT_EQ(r.right, 616);
}

TEST_F(Shell, KeysMarkTheTableAndReachTheScriptsUnlessHalted) {
    CTRL_Win32 *c = start();
    send(PLAT_WM_KEYDOWN, 0x141);  // above 255: the low 8 bits
    // The key table is indexed by the low 8 bits while the event keeps the full code 0x141.
    EXPECT_EQ(c->currentKeys[0x41], 1);
    ASSERT_EQ(g_lastEngine->events.size(), 1u);
    EXPECT_EQ(g_lastEngine->events[0].type, EVENT_KEY_DOWN);
    EXPECT_EQ(g_lastEngine->events[0].code, 0x141);
    send(PLAT_WM_KEYUP, 0x41);
    EXPECT_EQ(c->currentKeys[0x41], 0);
    EXPECT_EQ(g_lastEngine->events.back().type, EVENT_KEY_UP);

    // F1 has no accelerator: it is a key like any other.
    send(PLAT_WM_KEYDOWN, 0x70);
    EXPECT_EQ(g_lastEngine->events.back().code, 0x70);
    EXPECT_EQ(fake.count("dialogBox"), 0u);

    // After stopOnError the player is halted: keys still mark the table but no event reaches the
    // engine.
    c->stopOnError("x");
    size_t before = g_lastEngine->events.size();
    send(PLAT_WM_KEYDOWN, 0x42);
    EXPECT_EQ(c->currentKeys[0x42], 1);
    EXPECT_EQ(g_lastEngine->events.size(), before);
}

TEST_F(Shell, QueuedTimerTicksAndMouseMovesCollapse) {
    CTRL_Win32 *c = start();
    fake.clearCalls();
    // Two timer ticks queued back to back give one paint and one tick.
    fake.post(window(), PLAT_WM_TIMER, 0);
    fake.post(window(), PLAT_WM_TIMER, 0);
    loop();
    EXPECT_EQ(fake.count("beginPaint"), 1u);
    EXPECT_EQ(c->tick, 1);
    // A size message sets the tick count back to 0.
    send(PLAT_WM_SIZE);
    EXPECT_EQ(c->tick, 0);

    // Ten queued moves collapse to the last one, (19, 29); previousMouse stays at its start
    // because only one move was handled.
    for (int i = 0; i < 10; i++) fake.post(window(), PLAT_WM_MOUSEMOVE, 0, point(10 + i, 20 + i));
    loop();
    EXPECT_EQ(c->mouse.x, 19);
    EXPECT_EQ(c->mouse.y, 29);
    EXPECT_EQ(c->previousMouse.x, 0);  // one move only
}

TEST_F(Shell, CloseIsVetoedByTheScriptsOrDestroysThePlayer) {
    CTRL_Win32 *c = start();
    // With consume set the engine reports the close event as handled, which vetoes the close:
    // window, controller and renderer all stay.
    g_lastEngine->consume = true;
    send(PLAT_WM_CLOSE);
    EXPECT_TRUE(fake.isWindow(window()));
    EXPECT_EQ(controller(), c);
    EXPECT_NE(c->renderer, nullptr);
    EXPECT_EQ(g_lastEngine->events.back().type, EVENT_CLOSE);

    g_lastEngine->consume = false;
    // Unconsumed, close destroys the window and controller and posts quit.
    send(PLAT_WM_CLOSE);
    EXPECT_FALSE(fake.isWindow(window()));
    EXPECT_EQ(CTRL_Generic::liveControllers, 0);
    EXPECT_TRUE(fake.quitPosted);
}

TEST_F(Shell, ClosingAHaltedPlayerAsksNobody) {
    start(false);
    // A halted player closes without sending EVENT_CLOSE, so this veto is never asked for.
    g_lastEngine->consume = true;  // would veto, if it were asked
    send(PLAT_WM_CLOSE);
    EXPECT_FALSE(fake.isWindow(window()));  // the engine went with the player
}

TEST_F(Shell, EscapeAndAltEnterToggleFullscreenOnTheDisplayHoldingTheCentre) {
    PLAT_Display second;
    second.x = 1920;
    second.width = 1280;
    second.height = 1024;
    second.refreshHz = 75;
    // The twin covers the same rectangle, so the window's centre lies in two displays at once and
    // the result must still be that rectangle.
    PLAT_Display twin = second;  // a second display at the same place
    fake.displays.push_back(second);
    fake.displays.push_back(twin);
    CTRL_Win32 *c = start();
    // Moves the window to x 2100 without resizing, putting its centre on the displays at x 1920.
    fake.setWindowPos(window(), 2100, 200, 0, 0, PLAT_SWP_NOSIZE);
    PLAT_Rect before = window()->rect;

    fake.post(window(), PLAT_WM_KEYDOWN, 0x1B);  // Escape, through the accelerator
    loop();
    EXPECT_EQ(c->fullscreen, 1);
    EXPECT_EQ(window()->style, 0x90080000u);
    EXPECT_EQ(window()->menu, nullptr);
    EXPECT_EQ((std::vector<int>{window()->rect.left, window()->rect.top, window()->rect.right, window()->rect.bottom}),
              (std::vector<int>{1920, 0, 3200, 1024}));
    EXPECT_EQ(c->tick, 0);

    send(PLAT_WM_SYSCOMMAND, PLAT_SC_KEYMENU, 13);  // Alt+Enter
    EXPECT_EQ(c->fullscreen, 0);
    EXPECT_EQ(window()->style, 0x06CF0000u);
    EXPECT_EQ(window()->menu, &CTRL_gMenuBar);
    // Leaving fullscreen restores the window rectangle saved on entry.
    EXPECT_EQ(window()->rect.left, before.left);
    EXPECT_EQ(window()->rect.right, before.right);
    // The fake logs each setWindowPos with its flags; this call, with zero position and size, is
    // made on the way back to the windowed style.
    EXPECT_TRUE(fake.called("setWindowPos w1 0 0 0 0 27"));

    // Outside mode 1 neither key does anything.
    c->mode = 0;
    fake.post(window(), PLAT_WM_KEYDOWN, 0x1B);
    loop();
    send(PLAT_WM_SYSCOMMAND, PLAT_SC_KEYMENU, 13);
    EXPECT_EQ(c->fullscreen, 0);

    // No display holds the centre: nothing changes.
    c->mode = 1;
    // Far off every display, no display holds the centre, so the fullscreen command leaves style
    // and menu alone.
    fake.setWindowPos(window(), -5000, -5000, 0, 0, PLAT_SWP_NOSIZE);
    send(PLAT_WM_COMMAND, CMD_FULLSCREEN);
    EXPECT_EQ(c->fullscreen, 0);
    EXPECT_EQ(window()->menu, &CTRL_gMenuBar);
}

TEST_F(Shell, CtrlQExitsAndEscapeWithModifiersDoesNot) {
    CTRL_Win32 *c = start();
    // keysDown sets which keys the fake reports as held, here Shift, so the accelerator skips
    // Escape.
    fake.keysDown = {0x10};
    fake.post(window(), PLAT_WM_KEYDOWN, 0x1B);
    loop();
    EXPECT_EQ(c->fullscreen, 0);  // Shift+Escape is a key for the scripts
    fake.keysDown = {0x11};
    fake.post(window(), PLAT_WM_KEYDOWN, 'Q');
    loop();
    EXPECT_FALSE(fake.isWindow(window()));
    EXPECT_TRUE(fake.quitPosted);
}

TEST_F(Shell, LanguageChoiceRebuildsThePlayerAtTheOldRectangle) {
    start();
    PLAT_Window *old = window();
    // Places the window at (300, 200) with size 900 x 700, so the rebuilt players must land at
    // right 1200 and bottom 900.
    fake.setWindowPos(old, 300, 200, 900, 700, 0);
    // French twice, then 32789, which is not among the menu's items; each command still destroys
    // the player and builds a new one at the old rectangle with one controller alive and no quit.
    for (uint32_t command : {32784u, 32784u, 32789u}) {
        PLAT_Window *before = window();
        send(PLAT_WM_COMMAND, command);
        ASSERT_NE(window(), before);
        EXPECT_FALSE(fake.isWindow(before));
        EXPECT_EQ(window()->rect.left, 300);
        EXPECT_EQ(window()->rect.top, 200);
        EXPECT_EQ(window()->rect.right, 1200);
        EXPECT_EQ(window()->rect.bottom, 900);
        EXPECT_EQ(window()->title, "Halvorin");
        EXPECT_EQ(CTRL_Generic::liveControllers, 1);
        EXPECT_FALSE(fake.quitPosted);
        EXPECT_FALSE(controller()->halted);
    }
    char code[8];
    controller()->getLanguage(code);
    // After the last command the language code is ZH.
    EXPECT_STREQ(code, "ZH");
}

TEST_F(Shell, MenuLoopStopsTheTimerAndMarksFullscreen) {
    CTRL_Win32 *c = start();
    send(PLAT_WM_ENTERMENULOOP);
    // Entering the menu loop kills frame timer 0, resets the tick and sets the fullscreen item's
    // check, here unchecked; leaving the loop starts the timer again.
    EXPECT_EQ(window()->timers.count(0), 0u);
    EXPECT_TRUE(fake.called("checkMenuItem w1 32779 0"));
    EXPECT_EQ(c->tick, 0);
    send(PLAT_WM_EXITMENULOOP);
    EXPECT_EQ(window()->timers.count(0), 1u);
    send(PLAT_WM_COMMAND, CMD_ABOUT);
    EXPECT_TRUE(fake.called("dialogBox w1 \"About Halvorin\""));
}

TEST_F(Shell, RawInputBecomesDeviceEventsWhenItsSizeIsSound) {
    start();
    // The report's size and count are what the header claims per report; h.size is then set to the
    // header plus the bytes really given.
    auto record = [](uint32_t device, uint32_t size, uint32_t count, std::vector<uint8_t> report) {
        PLAT_RawInputHeader h{PLAT_RIM_TYPEHID, 0, device, size, count};
        h.size = static_cast<uint32_t>(sizeof h + report.size());
        std::vector<uint8_t> r(sizeof h);
        memcpy(r.data(), &h, sizeof h);
        r.insert(r.end(), report.begin(), report.end());
        return r;
    };
    // Claims 4 × 2 = 8 bytes and holds 8, so it becomes one device event of length 8.
    fake.rawInputs[1] = record(7, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    // Claims 64 × 4 = 256 bytes against the 2 held, so it is dropped without an event.
    fake.rawInputs[2] = record(7, 64, 4, {1, 2});  // claims more than it holds
    send(PLAT_WM_INPUT, 0, 1);
    send(PLAT_WM_INPUT, 0, 2);
    send(PLAT_WM_INPUT, 0, 3);  // unknown: size cannot be read
    ASSERT_EQ(g_lastEngine->events.size(), 1u);
    const CTRL_Event &e = g_lastEngine->events[0];
    EXPECT_EQ(e.type, EVENT_DEVICE);
    EXPECT_EQ(e.code, 7);
    EXPECT_EQ(e.length, 8);
}

TEST_F(Shell, DeviceServicesGoThroughTheLayer) {
    CTRL_Win32 *c = start();
    auto device = [](uint16_t v, uint16_t p, const char *path) {
        PLAT_HidInfo d;
        d.vendor = v;
        d.product = p;
        snprintf(d.path, sizeof d.path, "%s", path);
        return d;
    };
    // Two listed devices share vendor 1 and product 2; the third argument picks among the matches,
    // so index 1 is /dev/c and index 2 is out of range.
    fake.hidDevices = {device(1, 2, "/dev/a"), device(3, 4, "/dev/b"), device(1, 2, "/dev/c")};
    int32_t second = c->registerDevice(1, 2, 1);
    EXPECT_NE(second, 0);
    EXPECT_TRUE(fake.called("registerHidDevice 0001 0002 /dev/c"));
    EXPECT_EQ(c->registerDevice(1, 2, 2), 0);
    EXPECT_EQ(c->registerDevice(9, 9, 0), 0);
    const uint8_t bytes[3] = {1, 2, 3};
    // sendToDevice returns the byte count written, and 0 for an unknown handle or a failed write;
    // a failing device list makes registerDevice return 0.
    EXPECT_EQ(c->sendToDevice(second, bytes, 3), 3);
    EXPECT_TRUE(fake.called("writeHidDevice /dev/c 3"));
    EXPECT_EQ(c->sendToDevice(99, bytes, 3), 0);
    fake.hidWriteFails = true;
    EXPECT_EQ(c->sendToDevice(second, bytes, 3), 0);
    fake.hidListFails = true;
    EXPECT_EQ(c->registerDevice(1, 2, 0), 0);
}

TEST_F(Shell, CursorLanguageAndUrlServices) {
    CTRL_Win32 *c = start();
    struct Case {
        int32_t shape;
        PLAT_Cursor cursor;
    } cases[] = {{1, PLAT_CURSOR_SIZEALL}, {0, PLAT_CURSOR_ARROW}, {2, PLAT_CURSOR_HAND}, {3, PLAT_CURSOR_HAND},
                 {7, PLAT_CURSOR_HAND}};
    for (const Case &k : cases) {
        c->setCursor(k.shape);
        EXPECT_EQ(fake.cursor, k.cursor) << k.shape;
    }

    fake.post(window(), PLAT_WM_MOUSEMOVE, 0, point(1, 1));
    // Warping removes the pending mouse move from the queue and drops the fraction, 100.7 giving
    // 100, placed relative to the window rectangle.
    c->warpCursor(window(), v2{100.7, 50.2});
    EXPECT_TRUE(fake.queue.empty());
    EXPECT_EQ(fake.cursorX, 100 + window()->rect.left + 8);

    fake.language = "fr";
    char code[8];
    c->getLanguage(code);
    EXPECT_STREQ(code, "fr");
    fake.language = "toolongcode";
    // Clearing the cached code makes getLanguage read the desktop again; a code too long for the
    // buffer gives an empty string.
    c->language[0] = 0;
    c->getLanguage(code);
    EXPECT_STREQ(code, "");

    c->openURL("http://example.org/?q=1");
    // openURL hands the link on asynchronously, so the test polls under the fake's mutex, 200
    // times 5 ms, about a second.
    for (int i = 0; i < 200; i++) {
        {
            std::lock_guard<std::mutex> lock(fake.urlMutex);
            if (!fake.urls.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(fake.urlMutex);
    EXPECT_EQ(fake.urls, (std::vector<std::string>{"http://example.org/?q=1"}));
}

// Hardware keycodes (X, evdev numbering) of the keys the tables use.
enum : uint32_t {
    kTab = 23, kDigit1 = 10, kDigit2 = 11, kDigit5 = 14, kDigit7 = 16, kDigit9 = 18, kDigit0 = 19, kMinus = 20,
    kQ = 24, kBracket = 34, kEnter = 36, kCtrl = 37, kA = 38, kSemicolon = 47, kShift = 50, kZ = 52, kY = 29,
    kM = 58, kComma = 59, kAlt = 64, kF10 = 76, kKeypad1 = 87, kAltGr = 108, kUp = 111,
};

TEST_F(Shell, KeyCodesFollowThePhysicalKeyInEveryLayout) {
    struct Case {
        uint32_t keycode, keysym, vk;  // keysym: what the key types unshifted in the layout
    };
    struct Layout {
        const char *name;
        std::vector<Case> cases;
    } layouts[] = {
        {"us",
         {{kDigit1, '1', '1'}, {kDigit0, '0', '0'}, {kQ, 'q', 'Q'}, {kA, 'a', 'A'}, {kSemicolon, ';', 0xBA},
          {kComma, ',', 0xBC}, {kTab, 0xFF09, 0x09}, {kUp, 0xFF52, 0x26}}},
        {"fr",
         {{kDigit1, '&', '1'}, {kDigit2, 0xE9 /* é */, '2'}, {kDigit5, '(', '5'}, {kDigit7, 0xE8 /* è */, '7'},
          {kDigit9, 0xE7 /* ç */, '9'}, {kDigit0, 0xE0 /* à */, '0'}, {kQ, 'a', 'A'}, {kA, 'q', 'Q'},
          {kZ, 'w', 'W'}, {kSemicolon, 'm', 'M'}, {kComma, ';', 0xBC}}},
        {"de",
         {{kY, 'z', 'Z'}, {kZ, 'y', 'Y'}, {kSemicolon, 0xF6 /* ö */, 0xBA}, {kBracket, 0xFC /* ü */, 0xDB},
          {kMinus, 0xDF /* ß */, 0xBD}, {kDigit1, '1', '1'}}},
        {"ru",
         {{kQ, 0x6CA /* й */, 'Q'}, {kA, 0x6C6 /* ф */, 'A'}, {kM, 0x6D8 /* ь */, 'M'},
          {kSemicolon, 0x6D6 /* ж */, 0xBA}, {kDigit1, '1', '1'}}},
    };
    CTRL_Win32 *c = start();
    // Shift's keysym stays installed across layouts; each layout then adds its own keys and erases
    // them afterwards.
    fake.layout[kShift] = 0xFFE1;
    for (const Layout &layout : layouts) {
        for (const Case &k : layout.cases) fake.layout[k.keycode] = k.keysym;
        for (const Case &k : layout.cases) {
            SCOPED_TRACE(std::string(layout.name) + " keycode " + std::to_string(k.keycode));
            // Unshifted; shifted; pressed with Shift and released without.
            for (int way = 0; way < 3; way++) {
                g_lastEngine->events.clear();
                if (way >= 1) fake.key(window(), kShift, true);
                fake.key(window(), k.keycode, true);
                if (way == 2) fake.key(window(), kShift, false);
                loop();
                EXPECT_EQ(c->currentKeys[k.vk], 1);
                fake.key(window(), k.keycode, false);
                if (way == 1) fake.key(window(), kShift, false);
                loop();
                EXPECT_EQ(c->currentKeys[k.vk], 0);
                std::vector<int32_t> codes;
                for (const CTRL_Event &e : g_lastEngine->events)
                    if (e.code != 0x10) codes.push_back(e.type == EVENT_KEY_DOWN ? e.code : -e.code);
                EXPECT_EQ(codes, (std::vector<int32_t>{int32_t(k.vk), -int32_t(k.vk)})) << "way " << way;
            }
        }
        for (const Case &k : layout.cases) fake.layout.erase(k.keycode);
    }
}

// A key held down repeats its key-down event (the desktop's auto-repeat:
// presses without releases) with its first code, and one key-up ends it; the
// key tables see one press, so only the first frame after it finds the key
// just pressed.
TEST_F(Shell, AHeldKeyRepeatsItsKeyDownButIsJustPressedOnce) {
    CTRL_Win32 *c = start();
    fake.layout = {{kA, 'a'}};
    g_lastEngine->events.clear();
    // A key counts as just pressed when it is down in the current table and was up in the previous
    // one.
    auto justPressed = [&] { return c->currentKeys['A'] == 1 && c->previousKeys['A'] == 0; };
    fake.key(window(), kA, true);
    loop();
    EXPECT_TRUE(justPressed());
    for (int repeat = 0; repeat < 3; repeat++) {
        // A frame turns the tables over, so previousKeys takes the state of currentKeys and the
        // repeat no longer looks like a new press.
        send(PLAT_WM_TIMER);  // a frame: the tables turn over
        fake.key(window(), kA, true);
        loop();
        EXPECT_FALSE(justPressed()) << repeat;
        EXPECT_EQ(c->currentKeys['A'], 1);
    }
    fake.key(window(), kA, false);
    loop();
    std::vector<int32_t> codes;
    for (const CTRL_Event &e : g_lastEngine->events) codes.push_back(e.type == EVENT_KEY_DOWN ? e.code : -e.code);
    EXPECT_EQ(codes, (std::vector<int32_t>{'A', 'A', 'A', 'A', -'A'}));
}

TEST_F(Shell, KeypadFollowsNumLockAloneAndFocusLossReleasesEveryKey) {
    CTRL_Win32 *c = start();
    fake.layout = {{kShift, 0xFFE1}, {kKeypad1, 0xFF9C}, {kA, 'a'}};
    fake.numLock = true;
    fake.key(window(), kKeypad1, true);
    fake.key(window(), kShift, true);  // Shift while the key is down changes nothing
    fake.key(window(), kKeypad1, false);
    loop();
    EXPECT_EQ(g_lastEngine->events.back().type, EVENT_KEY_UP);
    // With Num Lock on, the keypad key is NUMPAD1 at press and release even though Shift went down
    // between, and neither it nor End stays marked.
    EXPECT_EQ(g_lastEngine->events.back().code, 0x61);  // KEY_NUMPAD1 both ways
    EXPECT_EQ(c->currentKeys[0x61], 0);
    EXPECT_EQ(c->currentKeys[0x23], 0);
    fake.key(window(), kShift, false);
    fake.numLock = false;
    fake.key(window(), kKeypad1, true);
    loop();
    EXPECT_EQ(g_lastEngine->events.back().code, 0x23);  // KEY_END

    // Keys still down when the focus goes are released, each with an event.
    fake.key(window(), kShift, true);
    fake.key(window(), kA, true);
    loop();
    g_lastEngine->events.clear();
    // Losing focus releases every key still down with a key-up, here in the order pressed: End
    // from the keypad, Shift, then A.
    fake.loseFocus(window());
    loop();
    std::vector<int32_t> released;
    for (const CTRL_Event &e : g_lastEngine->events)
        if (e.type == EVENT_KEY_UP) released.push_back(e.code);
    EXPECT_EQ(released, (std::vector<int32_t>{0x23, 0x10, 'A'}));
    for (int vk = 0; vk < 256; vk++) EXPECT_EQ(c->currentKeys[vk], 0) << vk;
}

TEST_F(Shell, AltAndF10StayWithTheSystemAndAltEnterTogglesFullscreen) {
    CTRL_Win32 *c = start();
    fake.layout = {{kAlt, 0xFFE9}, {kF10, 0xFFC7}, {kEnter, 0xFF0D}, {kAltGr, 0xFE03}, {kDigit0, 0xE0},
                   {kCtrl, 0xFFE3}, {kA, 'q'}};
    // Alt and F10 stay with the system: neither marks the table nor reaches the scripts.
    for (uint32_t key : {kAlt, kF10}) {
        fake.key(window(), key, true);
        fake.key(window(), key, false);
    }
    loop();
    EXPECT_TRUE(g_lastEngine->events.empty());
    EXPECT_EQ(c->currentKeys[0x12], 0);
    EXPECT_EQ(c->currentKeys[0x79], 0);

    // Alt+Enter pressed as keys toggles fullscreen without sending either key to the scripts.
    fake.key(window(), kAlt, true);
    fake.key(window(), kEnter, true);
    loop();
    EXPECT_EQ(c->fullscreen, 1);
    EXPECT_TRUE(g_lastEngine->events.empty());
    fake.key(window(), kEnter, false);
    fake.key(window(), kAlt, false);
    loop();

    // AltGr is no Alt: what it types is a key for the scripts.
    g_lastEngine->events.clear();
    fake.key(window(), kAltGr, true);
    fake.key(window(), kDigit0, true);
    loop();
    // AltGr and 0 give two events, AltGr's own and then '0'.
    ASSERT_EQ(g_lastEngine->events.size(), 2u);
    EXPECT_EQ(g_lastEngine->events[1].code, '0');
    fake.key(window(), kDigit0, false);
    fake.key(window(), kAltGr, false);

    // Ctrl+Q goes by the key's code: on an AZERTY keyboard the key that types q.
    fake.key(window(), kCtrl, true);
    fake.key(window(), kA, true);
    loop();
    EXPECT_FALSE(fake.isWindow(window()));
    EXPECT_TRUE(fake.quitPosted);
}

// getLanguage in the content: the desktop's code (the locale's ISO 639 code,
// here set on the fake) until the Language menu picks one, then the menu's
// code; each pick starts the content again.
TEST_F(Shell, ScriptsSeeTheDesktopLanguageUntilTheMenuPicksOne) {
    // The real Lua engine runs the package's init.lua, and print output is read through the debug
    // capture.
    CTRL_gMakeEngine = [] { return static_cast<CTRL_ScriptEngine *>(new LMP_Engine()); };
    fake.language = "en";
    fake.resources[130] = packageWithInit("function startup() print('language ' .. getLanguage()) end");
    CTRL_DebugCapture log;
    start(false);
    auto frame = [this] {
        clock.advanceSeconds(0.02);
        send(PLAT_WM_TIMER);
    };
    frame();
    for (uint32_t command : {32784u, 32790u}) {
        send(PLAT_WM_COMMAND, command);
        frame();
    }
    std::string seen;
    // Every occurrence of "language " in the log gives the two characters after it, so the three
    // startups read en, FR and US in order.
    for (size_t at = log.text().find("language "); at != std::string::npos; at = log.text().find("language ", at + 1))
        seen += log.text().substr(at + 9, 2) + " ";
    EXPECT_EQ(seen, "en FR US ") << log.text();
    // Restores the scripted factory for later code in this test run.
    CTRL_gMakeEngine = makeScripted;
}

TEST_F(Shell, ARunawayScriptStopsWhenTheUserQuits) {
    CTRL_gMakeEngine = [] { return static_cast<CTRL_ScriptEngine *>(new LMP_Engine()); };
    fake.glAvailable = false;

    // Content that merely runs long is never stopped.
    fake.resources[130] = packageWithInit(
        "function startup() setCallback(CB_UPDATE, function() local n = 0 for i = 1, 5000000 do n = n + i end "
        "print('long update done') end) end");
    CTRL_Win32 *c = start(false);
    auto tick = [this] {
        clock.advanceSeconds(0.02);
        send(PLAT_WM_TIMER);
    };
    for (int i = 0; i < 3; i++) tick();
    // A long update still lets the platform collect events, so the window stays responsive and the
    // player is not halted.
    EXPECT_GT(fake.collected, 0);
    EXPECT_FALSE(c->halted);
    fake.destroyWindow(window());

    // A loop that never ends, even behind pcall, ends with the window's close.
    fake.resources[130] = packageWithInit(
        "function startup() setCallback(CB_UPDATE, function() while true do pcall(function() while true do end "
        "end) end end) end");
    fake.collected = 0;
    fake.quitPosted = false;
    // On the third event collection a close is posted; handling it must end the endless loop, even
    // behind pcall, destroy the player and post quit.
    fake.onCollectEvents = [this] {
        if (fake.collected == 3) fake.post(window(), PLAT_WM_CLOSE);
    };
    start(false);
    tick();
    tick();
    EXPECT_GE(fake.collected, 3);
    EXPECT_FALSE(fake.isWindow(window()));
    EXPECT_TRUE(fake.quitPosted);
    EXPECT_EQ(CTRL_Generic::liveControllers, 0);
    CTRL_gMakeEngine = makeScripted;
}

}  // namespace
