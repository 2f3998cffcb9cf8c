// The player's menu as the real toolkit shows it, on a virtual X server:
// every item's text and the shortcut beside it, and the toolkit ids behind
// the items (outside the toolkit's stock ids, which bring stock shortcuts
// and pictures of their own, and below 32767).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <wx/defs.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stockitem.h>
#include <wx/toplevel.h>

#include <string>
#include <vector>

#include "platform/PLAT.h"
#include "shell/CTRL_Win32.h"

namespace {

intptr_t proc(PLAT_Window *w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return PLAT_iGet()->defWindowProc(w, m, wp, lp);
}

// The toolkit's own functions, looked up in the running program (the test
// has no toolkit headers of its own).
struct Gtk {
    struct List {
        void *data;
        List *next, *prev;
    };
    struct AccelKey {
        unsigned key, mods, flags;
    };
    using FindFn = int (*)(AccelKey *, void *, void *);
    void *(*binChild)(void *);
    const char *(*labelText)(void *);
    void (*labelAccel)(void *, unsigned *, unsigned *);
    List *(*accelClosures)(void *);
    void *(*groupOfClosure)(void *);
    AccelKey *(*groupFind)(void *, FindFn, void *);
    char *(*accelLabel)(unsigned, unsigned);
    void (*freeList)(List *);
    void (*freeText)(void *);

    Gtk() {
        load(binChild, "gtk_bin_get_child");
        load(labelText, "gtk_label_get_text");
        load(labelAccel, "gtk_accel_label_get_accel");
        load(accelClosures, "gtk_widget_list_accel_closures");
        load(groupOfClosure, "gtk_accel_group_from_accel_closure");
        load(groupFind, "gtk_accel_group_find");
        load(accelLabel, "gtk_accelerator_get_label");
        load(freeList, "g_list_free");
        load(freeText, "g_free");
    }
    template <class F>
    void load(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
        ok = ok && f;
    }
    bool ok = true;

    // How many accelerators are registered on the item (keys that choose it).
    size_t accelerators(wxMenuItem *item) {
        List *closures = accelClosures(item->GetMenuItem());
        size_t n = 0;
        for (List *c = closures; c; c = c->next) n++;
        freeList(closures);
        return n;
    }

    // What the item shows: its text, then a tab and the shortcut drawn
    // beside it when there is one. The shortcut is the one given for display
    // or, without one, that of an accelerator registered on the item.
    std::string shown(wxMenuItem *item) {
        void *label = binChild(item->GetMenuItem());
        if (!label) return "(no label)";
        std::string text = labelText(label);
        unsigned key = 0, mods = 0;
        labelAccel(label, &key, &mods);
        List *closures = accelClosures(item->GetMenuItem());
        for (List *c = closures; c && !key; c = c->next) {
            void *group = groupOfClosure(c->data);
            AccelKey *k = group ? groupFind(group, [](AccelKey *, void *closure, void *want) { return closure == want ? 1 : 0; }, c->data) : nullptr;
            if (k) key = k->key, mods = k->mods;
        }
        freeList(closures);
        if (!key) return text;
        char *accel = accelLabel(key, mods);
        text += std::string("\t") + accel;
        freeText(accel);
        return text;
    }
};

TEST(Menu, EveryItemShowsItsTextAndOnlyItsOwnShortcut) {
    static char name[] = "test_menu";
    static char *argv[] = {name, nullptr};
    PLAT_System *plat = PLAT_iCreateReal(1, argv);
    ASSERT_NE(plat, nullptr);
    PLAT_iSet(plat);
    ASSERT_TRUE(plat->registerClass("menutest", proc, &CTRL_gMenuBar));
    PLAT_Window *w = plat->createWindow("menutest", "menu", PLAT_WS_OVERLAPPEDWINDOW, 0, 0, 0, 320, 240);
    ASSERT_NE(w, nullptr);
    plat->showWindow(w, PLAT_SW_SHOW);
    plat->drawMenuBar(w);

    wxMenuBar *bar = nullptr;
    for (auto node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext())
        if (auto *frame = dynamic_cast<wxFrame *>(node->GetData()); frame && frame->GetMenuBar())
            bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    Gtk gtk;
    ASSERT_TRUE(gtk.ok) << "toolkit functions not found";

    const std::vector<std::string> want = {
        "File", "Exit\tCtrl+Q", "Langage", "French", "English", "View", "Fullscreen\tAlt+Return",
        "Help", "About ...\tF1",
    };
    std::vector<std::string> got;
    for (size_t m = 0; m < bar->GetMenuCount(); m++) {
        got.push_back(bar->GetMenuLabelText(m).ToStdString());
        for (auto node = bar->GetMenu(m)->GetMenuItems().GetFirst(); node; node = node->GetNext()) {
            wxMenuItem *item = node->GetData();
            got.push_back(gtk.shown(item));
            const int id = item->GetId();
            EXPECT_FALSE(wxIsStockID(id)) << got.back() << ": stock id " << id;
            EXPECT_TRUE(id > wxID_HIGHEST && id < 32767) << got.back() << ": id " << id;
            // The shortcuts are only shown: the keys reach the window (its
            // accelerator table, or the scripts), none is taken by the menu.
            EXPECT_EQ(gtk.accelerators(item), 0u) << got.back();
        }
    }
    EXPECT_EQ(got, want);
    plat->destroyWindow(w);
}

}  // namespace
