// The sweep's order over a physics run in which blocks of bodies jump
// together, single bodies jump, and everything scatters: after every step the
// entries stand as an insertion sort of the order before the step leaves
// them, equal values included, so every pair the sweep examines comes in the
// same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "physics/MDL_Contact.h"
#include "physics_rig.h"

using namespace rig;

namespace {

std::vector<MDL_SweepEntry*> insertionSorted(std::vector<MDL_SweepEntry*> a) {
  for (size_t i = 1; i < a.size(); ++i) {
    MDL_SweepEntry* e = a[i];
    size_t j = i;
    while (j > 0 && a[j - 1]->value > e->value) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = e;
  }
  return a;
}

struct PairLog {
  std::vector<std::pair<MDL_CollisionVolume*, MDL_CollisionVolume*>> pairs;
  static void probe(MDL_CollisionVolume* a, MDL_CollisionVolume* b, void* self) {
    static_cast<PairLog*>(self)->pairs.push_back({a, b});
  }
};

TEST(SweepOrder, EveryStepSortsAsInsertionFromTheOrderBefore) {
  size_t examined = 0;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    MDL_Scene w;
    openWorld(w);
    const int count = 400 + int(rng() % 800);
    std::vector<MDL_RigidBody*> bodies;
    for (int i = 0; i < count; ++i) {
      // Positions on a coarse grid, so that many entries share a value.
      v3 p{double(rng() % 200) * 0.25, double(rng() % 4), double(rng() % 4)};
      if (rng() % 8 == 0) {
        volume(w, VOLUME_BOX, p, rotation(0, 0, 0), V(0.3, 0.3, 0.3));
        continue;
      }
      MDL_RigidBody* b = body(w, rng() % 2 ? VOLUME_SPHERE : VOLUME_BOX, p, rotation(0, 0, 0), V(0.3, 0.3, 0.3));
      b->speed = {u(rng) - 0.5, u(rng) - 0.5, 0};
      bodies.push_back(b);
    }
    PairLog log;
    MDL_contactProbe = PairLog::probe;
    MDL_contactProbeData = &log;
    for (int step = 0; step < 40; ++step) {
      switch (rng() % 4) {
        case 0: {  // a block of bodies, consecutive in x, jumps together
          std::vector<MDL_RigidBody*> byX = bodies;
          std::sort(byX.begin(), byX.end(), [](MDL_RigidBody* a, MDL_RigidBody* b) {
            return a->getGlobalFrame().position.x < b->getGlobalFrame().position.x;
          });
          size_t from = rng() % byX.size(), length = 1 + rng() % (byX.size() / 2);
          double jump = (rng() % 2 ? 1 : -1) * (5.0 + double(rng() % 40));
          for (size_t k = from; k < from + length && k < byX.size(); ++k) byX[k]->editGlobalFrame().position.x += jump;
          break;
        }
        case 1:  // a few bodies jump on their own
          for (int k = 0; k < 5; ++k) bodies[rng() % bodies.size()]->editGlobalFrame().position.x += u(rng) * 60 - 30;
          break;
        case 2:  // everything scatters
          if (rng() % 3 == 0)
            for (MDL_RigidBody* b : bodies) b->editGlobalFrame().position.x = double(rng() % 200) * 0.25;
          break;
        default:  // coherent motion only
          break;
      }
      std::vector<MDL_SweepEntry*> before(w.sweepEntries.begin(), w.sweepEntries.end());
      w.step(0.01, nullptr);
      std::vector<MDL_SweepEntry*> after(w.sweepEntries.begin(), w.sweepEntries.end());
      ASSERT_EQ(after, insertionSorted(before)) << "seed " << seed << " step " << step;
    }
    MDL_contactProbe = nullptr;
    MDL_contactProbeData = nullptr;
    examined += log.pairs.size();
  }
  EXPECT_GT(examined, 1000u);
}

}  // namespace
