// One frame's ordering of transparent triangles on 30 slabs crossing 30 (120
// triangles that would cut each other into billions of pieces), stopped by
// the budget, against the plain back-to-front sort of as many triangles as
// that frame draws (their centres' distances sorted and the triangles
// written out, by the same code that draws the triangles left over past the
// budget). The two sides alternate run by run; the frame is checked (the
// tree full to its budget, every piece written out) and so is the sort.
// Prints "ratio R": ordering time over sorting time, in CPU time.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_ratio.h"
#include "render/VIEW_BSP.h"
#include "render/VIEW_Scene3D.h"
#include "SG_SceneWriter.h"

namespace {

const SG_Mesh& slabs()
{
    static const SG_Mesh mesh = SG_iMakeSlabs("slabs", 30, 2.0);
    return mesh;
}

// The camera a few units away, turned so that both families are seen at a slant.
m44 eye()
{
    m44 e = m44::identity();
    const double c = 0.8, s = 0.6;
    e.at(1, 1) = c;
    e.at(1, 2) = -s;
    e.at(2, 1) = s;
    e.at(2, 2) = c;
    e.at(0, 3) = 0.1;
    e.at(2, 3) = -4;
    return e;
}

void orderFrame(VIEW_Transparency& rec)
{
    const SG_Mesh& m = slabs();
    VIEW_MeshArrays a;
    a.positions = m.positions.data();
    a.normals = m.normals.data();
    a.colours = nullptr;
    a.uvs = nullptr;
    a.vertexCount = int32_t(m.positions.size() / 3);
    a.triangleCount = uint32_t(m.triangles.size() / 3);
    a.indices = m.triangles.data();
    const m44 e = eye();
    const m33 normals{{{e.m[0], e.m[1], e.m[2]}, {e.m[4], e.m[5], e.m[6]}, {e.m[8], e.m[9], e.m[10]}}};
    VIEW_iBspClear(rec);
    VIEW_iCollectTransparentTriangles(rec, a, true, nullptr, e, normals, false);
    VIEW_iBspClearOutput(rec);
    VIEW_iBspCollect(rec, 0);
    VIEW_iBspCollectRest(rec);
}

VIEW_Transparency frameRec, sortRec;

void BM_Ordering(benchmark::State& state)
{
    for (auto _ : state) orderFrame(frameRec);
    if (!frameRec.overBudget || frameRec.nodes.count != VIEW_BSP_PIECE_BUDGET ||
        frameRec.materials.count != frameRec.nodes.count + frameRec.rest.count)
        state.SkipWithError("the frame was not ordered to its budget");
}

void BM_Sort(benchmark::State& state)
{
    for (auto _ : state) {
        VIEW_iBspClearOutput(sortRec);
        VIEW_iBspCollectRest(sortRec);
    }
    for (int32_t k = 3; k < sortRec.positions.count; k += 3) {
        const v3 a = (sortRec.positions[k - 3] + sortRec.positions[k - 2] + sortRec.positions[k - 1]) / 3.0;
        const v3 b = (sortRec.positions[k] + sortRec.positions[k + 1] + sortRec.positions[k + 2]) / 3.0;
        if (v3::dot(a, a) < v3::dot(b, b)) {
            state.SkipWithError("not sorted far to near");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    orderFrame(frameRec);
    // The sort's input: every triangle the frame writes out.
    VIEW_iBspClear(sortRec);
    for (const VIEW_BspNode& n : frameRec.nodes) sortRec.rest.push(n);
    for (const VIEW_BspNode& n : frameRec.rest) sortRec.rest.push(n);
    std::printf("ordered %d triangles: %d in the tree, %d left over\n", frameRec.materials.count,
                frameRec.nodes.count, frameRec.rest.count);
    bench_ratio::Reporter reporter(bench_ratio::Clock::Cpu);
    bench_ratio::initialize(&argc, argv, reporter);
    bench_ratio::alternate(10, {{"BM_Sort", BM_Sort}, {"BM_Ordering", BM_Ordering}},
                           [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->Iterations(1); });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int status = bench_ratio::finish(reporter.ratio("BM_Ordering", "BM_Sort"));
    VIEW_iBspFree(frameRec);
    VIEW_iBspFree(sortRec);
    return status;
}
