// The object tree's child chains under random re-parenting, unlinking,
// loader-style linking, detaching and cloning, checked against a plain
// model that finds the last child and the previous sibling by walking the
// chain.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "controller/CTRL_Generic.h"
#include "model/MDL_Object.h"
#include "physics/MDL_Scene.h"

namespace {

// The tree as index links, changed by walking: appending walks to the last
// sibling, unlinking walks to the predecessor.
struct WalkedTree {
  struct Node {
    int first = -1, next = -1, parent = -1;
  };
  std::vector<Node> n;
  explicit WalkedTree(int count) : n(size_t(count)) {}

  void append(int p, int c) {
    if (n[p].first < 0) {
      n[p].first = c;
    } else {
      int last = n[p].first;
      while (n[last].next >= 0) last = n[last].next;
      n[last].next = c;
    }
    n[c].parent = p;
  }
  void prepend(int p, int c) {
    n[c].next = n[p].first;
    n[p].first = c;
    n[c].parent = p;
  }
  void unlink(int c) {
    int p = n[c].parent;
    if (p >= 0) {
      int* link = &n[p].first;
      while (*link >= 0 && *link != c) link = &n[*link].next;
      if (*link == c) *link = n[c].next;
    }
    n[c].next = -1;
    n[c].parent = -1;
  }
  void detach(int o) {
    while (n[o].first >= 0) detach(n[o].first);
    unlink(o);
  }
  bool inSubtree(int o, int root) const {
    for (int p = o; p >= 0; p = n[p].parent)
      if (p == root) return true;
    return false;
  }
  std::vector<int> children(int p) const {
    std::vector<int> out;
    for (int c = n[p].first; c >= 0; c = n[c].next) out.push_back(c);
    return out;
  }
};

// Children of o in chain order, with the back links and the last-child
// link checked on the way.
std::vector<MDL_Object*> chainOf(MDL_Object* o) {
  std::vector<MDL_Object*> out;
  MDL_Object* before = nullptr;
  for (MDL_Object* c = o->firstChild; c; c = c->nextSibling) {
    EXPECT_EQ(c->prevSibling, before);
    EXPECT_EQ(c->parent, o);
    out.push_back(c);
    before = c;
  }
  EXPECT_EQ(o->lastChild, before);
  return out;
}

TEST(TreeLinks, RandomEditsKeepTheWalkedOrder) {
  CTRL_Generic controller(nullptr);
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const int count = 2 + int(rng() % 60);
    MDL_Scene world("links");
    std::vector<MDL_Object*> objects;
    for (int i = 0; i < count; ++i) {
      objects.push_back(new MDL_Object());
      objects.back()->setName(std::to_string(i).c_str());
      world.addObject(objects.back());
    }
    auto at = [&](MDL_Object* o) {
      for (int i = 0; i < count; ++i)
        if (objects[size_t(i)] == o) return i;
      return -1;
    };
    WalkedTree model(count);
    for (int step = 0; step < 400; ++step) {
      const int o = int(rng() % unsigned(count)), p = int(rng() % unsigned(count));
      switch (rng() % 6) {
        case 0:
        case 1:  // setParent: out of the old chain, to the end of the new one
          if (model.inSubtree(p, o)) break;
          objects[size_t(o)]->unlinkFromParent();
          objects[size_t(p)]->addChild(objects[size_t(o)]);
          model.unlink(o);
          model.append(p, o);
          break;
        case 2:
          objects[size_t(o)]->unlinkFromParent();
          model.unlink(o);
          break;
        case 3:  // the scene loader: a root goes to the front of its parent's chain
          if (model.n[size_t(o)].parent >= 0 || model.inSubtree(p, o)) break;
          objects[size_t(o)]->parent = objects[size_t(p)];
          objects[size_t(p)]->linkFirstChild(objects[size_t(o)]);
          model.prepend(p, o);
          break;
        case 4:
          if (rng() % 4) break;
          controller.detachObject(objects[size_t(o)]);
          model.detach(o);
          break;
        case 5: {  // a second unlink through stale links changes nothing
          MDL_Object* x = objects[size_t(o)];
          if (x->parent) break;
          x->parent = objects[size_t(p)];
          x->unlinkFromParent();
          break;
        }
      }
      for (int i = 0; i < count; ++i) {
        std::vector<int> got;
        for (MDL_Object* c : chainOf(objects[size_t(i)])) got.push_back(at(c));
        ASSERT_EQ(got, model.children(i)) << "seed " << seed << " step " << step << " object " << i;
      }
    }
    // A copy of a tree keeps every chain's order.
    for (int i = 0; i < count; ++i) {
      if (model.n[size_t(i)].parent >= 0) continue;
      MDL_Object* copy = world.clone(objects[size_t(i)]);
      ASSERT_NE(copy, nullptr);
      std::vector<std::pair<MDL_Object*, MDL_Object*>> pending{{objects[size_t(i)], copy}};
      while (!pending.empty()) {
        auto [source, made] = pending.back();
        pending.pop_back();
        std::vector<MDL_Object*> from = chainOf(source), to = chainOf(made);
        ASSERT_EQ(from.size(), to.size());
        for (size_t k = 0; k < from.size(); ++k) {
          EXPECT_STREQ(from[k]->name, to[k]->name);
          pending.push_back({from[k], to[k]});
        }
      }
    }
  }
}

}  // namespace
