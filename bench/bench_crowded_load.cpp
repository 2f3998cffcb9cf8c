// Loading a fan: 200,000 triangles that all share one edge, the worst shape
// for neighbour matching, against loading a grid of as many triangles (two
// a square, each edge shared by at most two), the two sides alternating run
// by run. Both loads are checked (every triangle there, the links as the
// shape gives them) so that neither can win by doing less. Prints "ratio R":
// fan time over grid time, in CPU time, fastest runs; near 1 when crowded
// edges cost no more than ordinary ones. A first argument of digits sets
// another number of triangles.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_ratio.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_ModelsSet.h"
#include "SG_SceneWriter.h"

namespace {

uint32_t pages = 200000;

// The grid nearest to square with at least as many triangles.
uint32_t gridSide()
{
    return uint32_t(std::ceil(std::sqrt(pages / 2.0)));
}

const std::string& fanText()
{
    static const std::string text = SG_iWriteScene(SG_iOneMeshScene(SG_iMakeFan("fan", pages)));
    return text;
}

const std::string& gridText()
{
    static const std::string text = [] {
        SG_Mesh grid = SG_iMakeGrid("grid", int(gridSide()), int(gridSide()), 10.0);
        grid.normals.clear();
        grid.uvs.clear();
        grid.realSize = 4;
        return SG_iWriteScene(SG_iOneMeshScene(grid));
    }();
    return text;
}

// Every page there, each pair of pages joined across the shared edge, the
// other edges open.
bool fanWhole(const MDL_ModelsSet* set)
{
    if (!set || set->meshData.count != 1) return false;
    const MDL_MeshData* d = set->meshData[0];
    if (d->triangleCount != pages) return false;
    for (uint32_t t = 0; t < pages; t++) {
        const MDL_Face& f = d->faces[t];
        const uint32_t partner = (t ^ 1u) < pages ? (t ^ 1u) : MDL_NO_FACE;
        if (f.neighbours[0] != partner || f.neighbours[1] != MDL_NO_FACE || f.neighbours[2] != MDL_NO_FACE)
            return false;
    }
    return true;
}

// Every square's two triangles joined across its diagonal.
bool gridWhole(const MDL_ModelsSet* set)
{
    if (!set || set->meshData.count != 1) return false;
    const MDL_MeshData* d = set->meshData[0];
    if (d->triangleCount != 2 * gridSide() * gridSide()) return false;
    for (uint32_t t = 0; t < d->triangleCount; t += 2)
        if (d->faces[t].neighbours[2] != t + 1 || d->faces[t + 1].neighbours[0] != t) return false;
    return true;
}

void load(benchmark::State& state, const std::string& text, bool (*whole)(const MDL_ModelsSet*))
{
    for (auto _ : state) {
        MDL_ModelsSet* set = MDL_iLoadModelsSetFromText("bench.xml", text.c_str());
        if (!whole(set)) {
            state.SkipWithError("the mesh did not load whole");
            delete set;
            break;
        }
        delete set;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_GridLoad(benchmark::State& state) { load(state, gridText(), gridWhole); }
void BM_FanLoad(benchmark::State& state) { load(state, fanText(), fanWhole); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9') {
        pages = uint32_t(std::strtoul(argv[1], nullptr, 10));
        argv[1] = argv[0];
        argc--;
        argv++;
    }
    // The heap is kept between runs (as in the scene-load benchmark), so
    // that neither side pays for fresh pages by chance.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::printf("fan of %u triangles: %.1f MB of text; grid of %u: %.1f MB\n", pages, fanText().size() / 1e6,
                2 * gridSide() * gridSide(), gridText().size() / 1e6);
    delete MDL_iLoadModelsSetFromText("bench.xml", fanText().c_str());
    delete MDL_iLoadModelsSetFromText("bench.xml", gridText().c_str());
    bench_ratio::Reporter reporter(bench_ratio::Clock::Cpu);
    bench_ratio::initialize(&argc, argv, reporter);
    bench_ratio::alternate(10, {{"BM_GridLoad", BM_GridLoad}, {"BM_FanLoad", BM_FanLoad}},
                           [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->Iterations(1); });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return bench_ratio::finish(reporter.ratio("BM_FanLoad", "BM_GridLoad"));
}
