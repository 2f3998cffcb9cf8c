// How the cost of bulk work grows with its size: each operation runs at a
// size n and at 8n, the two sizes in turn, and the growth is the time at 8n
// over the time at n (8 for linear work, 64 for quadratic). Every run checks
// its result so that it cannot win by doing less. The operations:
//   children     make n children under one parent, then delete them, last first
//   texnames     load a scene file of n textures and n materials naming them
//   getobject    fetch every object of an n-object scene file by name, then
//                fetch and rename each
//   packageopen  open and read 64 entries spread over a package of n entries
//                (one open walks the records before its entry: linear)
//   overlays     sort n overlays whose heights are dealt anew each frame
//   sweep        step a world of n volumes in which half of them jump
//                together each step
//   textures     a script deletes n textures, then the next frame frees them
// Two baselines run beside them: a plain pass that moves every object of a
// world once (linear work; its growth is the share of the caches, which an
// 8 times larger working set leaves further behind), and one bare walk of
// the package records to the same entries (what an open and read cannot do
// with less). The closing line is the largest growth over 8 of the seven
// operations, as "ratio R" (1.0 for linear work, 8 for quadratic).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "controller/CTRL_Generic.h"
#include "media/VIEW_Texture.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_ModelsSet.h"
#include "model/MDL_Object.h"
#include "model/MDL_Objects.h"
#include "package/CTRL_File.h"
#include "package/CTRL_PackageLoad.h"
#include "physics/MDL_RigidBody.h"
#include "physics/MDL_Scene.h"
#include "render/VIEW_Generic.h"
#include "render/VIEW_OpenGL2D.h"
#include "tests/script/script_rig.h"

namespace {

// ---------------------------------------------------------------- children

void BM_Children(benchmark::State& state, int n) {
  CTRL_Generic controller(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<MDL_Scene>("children");
    MDL_Object* parent = new MDL_Locator();
    world->addObject(parent);
    std::vector<MDL_Object*> children;
    for (int i = 0; i < n; ++i) {
      children.push_back(new MDL_Locator());
      world->addObject(children.back());
    }
    state.ResumeTiming();
    for (MDL_Object* c : children) parent->addChild(c);
    state.PauseTiming();
    int k = 0;
    for (MDL_Object* c = parent->firstChild; c; c = c->nextSibling, ++k)
      if (c != children[size_t(k)]) break;
    if (k != n) {
      state.SkipWithError("children out of order");
      break;
    }
    state.ResumeTiming();
    for (int i = n - 1; i >= 0; --i) controller.detachObject(children[size_t(i)]);
    state.PauseTiming();
    if (parent->firstChild || parent->lastChild) {
      state.SkipWithError("children left");
      break;
    }
    world.reset();
    state.ResumeTiming();
  }
}

// The same objects, each moved once in order and once in reverse: plain
// linear work over the same memory, whose growth shows what the machine's
// caches add to every operation's.
void BM_Touch(benchmark::State& state, int n) {
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<MDL_Scene>("touch");
    std::vector<MDL_Object*> objects;
    for (int i = 0; i < n; ++i) {
      objects.push_back(new MDL_Locator());
      world->addObject(objects.back());
    }
    state.ResumeTiming();
    for (MDL_Object* o : objects) o->editGlobalFrame().position.x += 1;
    for (int i = n - 1; i >= 0; --i) objects[size_t(i)]->editGlobalFrame().position.y += 1;
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
}

// ---------------------------------------------------------------- scene files

const std::string& textureNamesScene(int n) {
  static std::map<int, std::string> made;
  std::string& s = made[n];
  if (!s.empty()) return s;
  s = "<textures>\n";
  for (int i = 0; i < n; ++i) s += "<texture name=\"Tex" + std::to_string(i) + "\" size=\"1\">2a</texture>\n";
  s += "</textures>\n<materials>\n";
  for (int i = 0; i < n; ++i)
    s += "<material name=\"m" + std::to_string(i) + "\"><texture>tex" + std::to_string(int64_t(i) * 7919 % n) +
         "</texture></material>\n";
  s += "</materials>\n";
  return s;
}

void BM_TextureNames(benchmark::State& state, int n) {
  const std::string& text = textureNamesScene(n);
  for (auto _ : state) {
    MDL_ModelsSet* set = MDL_iLoadModelsSetFromText("names.xml", text.c_str());
    state.PauseTiming();
    bool whole = set && set->materials.count == n;
    for (int i = 0; whole && i < n; i += 97) {
      VIEW_Texture* t = set->materials.data[i]->layers.count ? set->materials.data[i]->layers[0].texture : nullptr;
      whole = t && t->name == "Tex" + std::to_string(int64_t(i) * 7919 % n);
    }
    delete set;
    if (!whole) {
      state.SkipWithError("materials lost their textures");
      break;
    }
    state.ResumeTiming();
  }
}

const std::string& objectsScene(int n) {
  static std::map<int, std::string> made;
  std::string& s = made[n];
  if (!s.empty()) return s;
  s = "<objects>\n";
  for (int i = 0; i < n; ++i) s += "<object type=\"Locator\" name=\"Object" + std::to_string(i) + "\"/>\n";
  s += "</objects>\n";
  return s;
}

void BM_GetObject(benchmark::State& state, int n) {
  std::vector<std::string> names, renamed;
  for (int i = 0; i < n; ++i) {
    names.push_back("OBJECT" + std::to_string(i));
    renamed.push_back("renamed" + std::to_string(i));
  }
  for (auto _ : state) {
    state.PauseTiming();
    MDL_ModelsSet* set = MDL_iLoadModelsSetFromText("objects.xml", objectsScene(n).c_str());
    bool found = set && set->objects.count == n;
    state.ResumeTiming();
    for (int i = 0; found && i < n; ++i) found = MDL_ModelsSet::getObject(set, names[size_t(i)].c_str()) != nullptr;
    for (int i = 0; found && i < n; ++i) {
      MDL_Object* o = MDL_ModelsSet::getObject(set, names[size_t(i)].c_str());
      if (!o) found = false;
      else o->setName(renamed[size_t(i)].c_str());
    }
    state.PauseTiming();
    found = found && MDL_ModelsSet::getObject(set, renamed[0].c_str()) && !MDL_ModelsSet::getObject(set, "object0");
    delete set;
    if (!found) {
      state.SkipWithError("an object was not found");
      break;
    }
    state.ResumeTiming();
  }
}

// ---------------------------------------------------------------- package

struct Package {
  TestController* controller = nullptr;
  std::vector<std::string> wanted;
};

Package& package(int n) {
  static std::map<int, Package> made;
  Package& p = made[n];
  if (p.controller) return p;
  PackageFiles files;
  for (int i = 0; i < n; ++i)
    files.push_back({"scripts/module" + std::to_string(i) + ".lua", "return {index = " + std::to_string(i) + "}\n"});
  p.controller = new TestController(nullptr);
  p.controller->package = makePackage(files);
  for (int k = 0; k < 64; ++k) p.wanted.push_back(files[size_t(n - 1 - k * (n / 64))].first);
  return p;
}

void BM_PackageOpen(benchmark::State& state, int n) {
  Package& p = package(n);
  char buffer[64];
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& name : p.wanted) {
      CTRL_File* f = CTRL_iFileOpen(p.controller, name.c_str(), "r");
      if (!f) break;
      size_t got;
      while ((got = CTRL_iFileRead(buffer, 1, sizeof buffer, f)) > 0) bytes += got;
      CTRL_iFileClose(f);
    }
    if (bytes < 64 * 16) {
      state.SkipWithError("entries not read");
      break;
    }
  }
}

// The records walked once to each of the same entries: what an open and
// read cannot do with less.
void BM_PackageWalk(benchmark::State& state, int n) {
  Package& p = package(n);
  const CTRL_Package* pkg = p.controller->package;
  for (auto _ : state) {
    int found = 0;
    for (const std::string& name : p.wanted) {
      CTRL_Record r;
      found += CTRL_iFindRecord(pkg->data, pkg->size, name.c_str(), name.size(), &r);
    }
    if (found != 64) {
      state.SkipWithError("entries not found");
      break;
    }
  }
}

// ---------------------------------------------------------------- overlays

void BM_Overlays(benchmark::State& state, int n) {
  std::vector<std::unique_ptr<MDL_Object>> overlays;
  CTRL_Array<MDL_Object*> list;
  for (int i = 0; i < n; ++i) {
    overlays.push_back(std::make_unique<MDL_Object>());
    list.append(overlays.back().get());
  }
  std::mt19937 rng(3);
  std::vector<int> heights(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) heights[size_t(i)] = i % (n / 4);
  for (auto _ : state) {
    state.PauseTiming();
    std::shuffle(heights.begin(), heights.end(), rng);
    for (int i = 0; i < n; ++i) overlays[size_t(i)]->editLocalFrame().position.z = heights[size_t(i)];
    for (MDL_Object* o : list) o->getGlobalFrame();
    state.ResumeTiming();
    VIEW_iSortOverlays(list);
    state.PauseTiming();
    for (int i = 1; i < n; ++i)
      if (list[i]->globalFrame.position.z < list[i - 1]->globalFrame.position.z) {
        state.SkipWithError("overlays out of order");
        break;
      }
    state.ResumeTiming();
  }
}

// ---------------------------------------------------------------- sweep

void BM_Sweep(benchmark::State& state, int n) {
  MDL_Scene world("sweep");
  world.gravity = {0, 0, 0};
  for (int i = 0; i < 6; ++i) world.bounds[i] = (i % 2) ? DBL_MAX : -DBL_MAX;
  std::vector<MDL_RigidBody*> bodies;
  for (int i = 0; i < n; ++i) {
    auto* b = new MDL_RigidBody();
    world.addObject(b);
    b->editGlobalFrame().position = v3{double(i), 0, 0};
    b->stillDelay = 0;
    auto* v = new MDL_CollisionVolume(VOLUME_SPHERE);
    world.addObject(v);
    MDL_Frame& f = v->editGlobalFrame();
    f.position = v3{double(i), 0, 0};
    f.basis = m33::identity();
    for (v3& c : f.basis.c) c *= 0.3;
    f.inverseDirty = 1;
    b->addChild(v);
    bodies.push_back(b);
  }
  world.step(0.002, nullptr);
  double jump = 2.0 * n;
  for (auto _ : state) {
    state.PauseTiming();
    // The lower half jumps past the upper half, or back.
    for (int i = 0; i < n / 2; ++i) bodies[size_t(i)]->editGlobalFrame().position.x += jump;
    jump = -jump;
    state.ResumeTiming();
    world.step(0.002, nullptr);
    state.PauseTiming();
    for (int i = 1; i < world.sweepEntries.count; ++i)
      if (world.sweepEntries.data[i]->value < world.sweepEntries.data[i - 1]->value) {
        state.SkipWithError("sweep out of order");
        break;
      }
    state.ResumeTiming();
  }
}

// ---------------------------------------------------------------- textures

void BM_Textures(benchmark::State& state, int n) {
  const std::string count = std::to_string(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<ScriptRig>(PackageFiles{{"t.png", std::string("\x89PNG", 4)}}, true);
    rig->controller->stage = STAGE_RUNNING;
    rig->controller->started = 1;
    bool ok = rig->run("t = {} for i = 1, " + count + " do t[i] = newTexture('t.png') end");
    ok = ok && rig->controller->textures.count == n;
    VIEW_Generic view;
    state.ResumeTiming();
    ok = ok && rig->run("for i = 1, " + count + " do t[i]:delete() end");
    rig->controller->render(nullptr, &view);
    state.PauseTiming();
    ok = ok && rig->controller->textures.count == 0;
    rig.reset();
    if (!ok) {
      state.SkipWithError("textures not freed");
      break;
    }
    state.ResumeTiming();
  }
}

struct Operation {
  const char* name;
  int size;        // the small size; the large one is 8 times it
  int iterations;  // at the small size; the large size runs one
  void (*run)(benchmark::State&, int);
};

const Operation kOperations[] = {
    {"touch", 16000, 8, BM_Touch},             {"children", 16000, 8, BM_Children},
    {"texnames", 4000, 4, BM_TextureNames},
    {"getobject", 16000, 4, BM_GetObject},     {"packageopen", 1000, 32, BM_PackageOpen},
    {"packagewalk", 1000, 32, BM_PackageWalk}, {"overlays", 8000, 8, BM_Overlays},
    {"sweep", 4000, 8, BM_Sweep},              {"textures", 5000, 4, BM_Textures},
};

std::string label(const Operation& op, int n) { return std::string("BM_") + op.name + "_" + std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
  // The heap is kept between runs, so that no run pays for pages the run
  // before gave back.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  bench_ratio::Reporter reporter(bench_ratio::Clock::Cpu);
  bench_ratio::initialize(&argc, argv, reporter);
  // The sizes of every operation in turn, several times over: the fastest
  // run of each comes from the machine's quiet stretches.
  for (int round = 0; round < 12; ++round)
    for (const Operation& op : kOperations)
      for (int n : {op.size, 8 * op.size}) {
        auto* b = benchmark::RegisterBenchmark(label(op, n).c_str(), op.run, n);
        b->Unit(benchmark::kMillisecond)->Iterations(n == op.size ? op.iterations : 2);
      }
  benchmark::RunSpecifiedBenchmarks(&reporter);

  double worst = 0;
  for (const Operation& op : kOperations) {
    if (!std::strcmp(op.name, "packagewalk")) continue;
    double growth = reporter.ratio(label(op, 8 * op.size), label(op, op.size));
    if (!std::strcmp(op.name, "touch")) {
      std::printf("growth of a plain pass moving every object, n=%d x8: %.2f (the caches' share)\n", op.size, growth);
      continue;
    }
    std::printf("growth %-12s n=%-6d x8: %6.2f  (over 8: %.2f)\n", op.name, op.size, growth, growth / 8);
    worst = std::isfinite(growth) ? std::max(worst, growth / 8) : NAN;
    if (std::isnan(worst)) break;
  }
  for (int n : {1000, 8000})
    std::printf("package open and read over one walk of the records, %d entries: %.2f\n", n,
                reporter.ratio("BM_packageopen_" + std::to_string(n), "BM_packagewalk_" + std::to_string(n)));
  return bench_ratio::finish(worst);
}
