// Loading a fan: 200,000 triangles that all share one edge (the worst shape
// for neighbour matching, 9.6 MB of scene text with 4-byte reals), against
// parsing the same text with TinyXML alone, the two sides alternating run
// by run. The load is checked (every triangle there, the pages paired
// across the shared edge) so that it cannot win by doing less. Prints
// "ratio R": load time over parse time, in CPU time, fastest runs. A first
// argument of digits sets another number of triangles.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "bench/bench_ratio.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_ModelsSet.h"

namespace {

uint32_t pages = 200000;

void appendHex(std::string& out, const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const uint8_t* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; i++) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
        if (i % 32 == 31) out += '\n';
    }
}

std::string makeScene()
{
    std::vector<float> pos = {0, 0, -1, 0, 0, 1};
    std::vector<uint32_t> tri;
    for (uint32_t i = 0; i < pages; i++) {
        const double a = 6.283185307179586 * i / pages;
        pos.insert(pos.end(), {float(std::cos(a)), float(std::sin(a)), 0.0f});
        tri.insert(tri.end(), {0, 1, i + 2});
    }
    std::string s = "<?xml version=\"1.0\"?>\n<meshes>\n<mesh name=\"fan\"><min>-1 -1 -1</min><max>1 1 1</max>\n";
    s += "<vertices count=\"" + std::to_string(pos.size() / 3) + "\" size=\"4\">\n";
    appendHex(s, pos.data(), pos.size() * 4);
    s += "</vertices>\n<triangles count=\"" + std::to_string(tri.size() / 3) + "\" size=\"4\">\n";
    appendHex(s, tri.data(), tri.size() * 4);
    s += "</triangles>\n</mesh>\n</meshes>\n";
    return s;
}

const std::string& scene()
{
    static const std::string text = makeScene();
    return text;
}

void BM_TinyXmlParse(benchmark::State& state)
{
    for (auto _ : state) {
        TiXmlDocument doc;
        doc.Parse(scene().c_str(), nullptr, TIXML_ENCODING_LEGACY);  // as the loader parses
        benchmark::DoNotOptimize(doc.Error());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene().size()));
}

// Every page there, each pair of pages joined across the shared edge, the
// other edges open.
bool loadedWhole(const MDL_ModelsSet* set)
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

void BM_FanLoad(benchmark::State& state)
{
    for (auto _ : state) {
        MDL_ModelsSet* set = MDL_iLoadModelsSetFromText("fan.xml", scene().c_str());
        if (!loadedWhole(set)) {
            state.SkipWithError("the fan did not load whole");
            delete set;
            break;
        }
        delete set;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene().size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9') {
        pages = uint32_t(std::strtoul(argv[1], nullptr, 10));
        argv[1] = argv[0];
        argc--;
        argv++;
    }
    // As in the scene-load benchmark: the heap is kept between runs, so
    // that neither side pays for fresh pages by chance.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::printf("fan of %u triangles, scene text: %.1f MB\n", pages, scene().size() / 1e6);
    delete MDL_iLoadModelsSetFromText("fan.xml", scene().c_str());
    {
        TiXmlDocument doc;
        doc.Parse(scene().c_str(), nullptr, TIXML_ENCODING_LEGACY);
    }
    bench_ratio::Reporter reporter(bench_ratio::Clock::Cpu);
    bench_ratio::initialize(&argc, argv, reporter);
    bench_ratio::alternate(10, {{"BM_TinyXmlParse", BM_TinyXmlParse}, {"BM_FanLoad", BM_FanLoad}},
                           [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->Iterations(1); });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return bench_ratio::finish(reporter.ratio("BM_FanLoad", "BM_TinyXmlParse"));
}
