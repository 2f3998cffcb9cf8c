// The overlay order against an insertion sort of the list in place, over
// frames in which overlays move: equal heights, heights that are not
// numbers, infinities and both zeros, overlays under parents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "model/MDL_Object.h"
#include "render/VIEW_OpenGL2D.h"

namespace {

void insertionSort(std::vector<MDL_Object*>& list) {
  for (size_t i = 1; i < list.size(); i++) {
    MDL_Object* o = list[i];
    const double z = o->getGlobalFrame().position.z;
    size_t j = i;
    while (j > 0 && z < list[j - 1]->getGlobalFrame().position.z) {
      list[j] = list[j - 1];
      j--;
    }
    list[j] = o;
  }
}

double randomHeight(std::mt19937& rng) {
  const double special[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY, 1.0, 1.0};
  if (rng() % 4 == 0) return special[rng() % 7];
  return double(int(rng() % 9) - 4) * 0.25 + (rng() % 3 ? 0.0 : double(rng() % 1000) * 1e-3);
}

TEST(OverlayOrder, SortsAsInsertionInPlaceDoes) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    const int n = int(rng() % (seed % 10 == 0 ? 3000 : 60));
    std::vector<std::unique_ptr<MDL_Object>> objects;
    MDL_Object parent;
    parent.editGlobalFrame().position = v3{0, 0, 0.5};
    for (int i = 0; i < n; ++i) {
      objects.push_back(std::make_unique<MDL_Object>());
      if (rng() % 5 == 0) parent.addChild(objects.back().get());
    }
    CTRL_Array<MDL_Object*> list;
    std::vector<MDL_Object*> want;
    for (auto& o : objects) {
      list.append(o.get());
      want.push_back(o.get());
    }
    for (int frame = 0; frame < 6; ++frame) {
      // Some overlays move each frame: a few, a block, or all of them.
      const unsigned moving = rng() % 3 == 0 ? unsigned(n) : rng() % 8;
      for (unsigned k = 0; k < moving && n > 0; ++k)
        objects[rng() % unsigned(n)]->editLocalFrame().position.z = randomHeight(rng);
      if (rng() % 3 == 0) parent.editGlobalFrame().position.z = randomHeight(rng);
      VIEW_iSortOverlays(list);
      insertionSort(want);
      ASSERT_EQ(std::vector<MDL_Object*>(list.begin(), list.end()), want) << "seed " << seed << " frame " << frame;
    }
    while (parent.firstChild) parent.firstChild->unlinkFromParent();
  }
}

}  // namespace
