// A request to quit ends a long load: the scene file is then not loaded
// (null, nothing kept), and the neighbour matching of a big mesh stops
// with every face left open. A request turned down (the poll reset) stops
// nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/CTRL_QuitPoll.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_ModelsSet.h"
#include "SG_SceneWriter.h"

namespace {

std::atomic<bool> answer{false};
std::atomic<int> asked{0};

bool check()
{
    asked++;
    return answer.load();
}

// A fan: every triangle on the edge between the first two vertices.
std::string fanScene(uint32_t pages)
{
    return SG_iWriteScene(SG_iOneMeshScene(SG_iMakeFan("fan", pages)));
}

void waitPastTheInterval()
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(2 * CTRL_QUIT_INTERVAL_NS)) {}
}

class LoadQuit : public ::testing::Test {
protected:
    void SetUp() override
    {
        answer = false;
        asked = 0;
        CTRL_gQuitCheck = check;
        CTRL_iQuitReset();
    }
    void TearDown() override
    {
        CTRL_gQuitCheck = nullptr;
        CTRL_iQuitReset();
    }
};

}  // namespace

TEST_F(LoadQuit, ARequestBeforeOrDuringTheLoadLeavesNoSet)
{
    const std::string text = fanScene(300000);
    // Asked while the file is parsed.
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answer = true;
    });
    MDL_ModelsSet* set = MDL_iLoadModelsSetFromText("fan.xml", text.c_str());
    later.join();
    EXPECT_EQ(set, nullptr);
    EXPECT_GE(asked.load(), 1);
    delete set;

    // Turned down: the same text loads whole.
    answer = false;
    CTRL_iQuitReset();
    set = MDL_iLoadModelsSetFromText("fan.xml", text.c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->meshData.count, 1);
    ASSERT_EQ(set->objects.count, 1);
    const MDL_MeshData* d = set->meshData[0];
    ASSERT_EQ(d->triangleCount, 300000u);
    for (uint32_t t = 0; t < d->triangleCount; t++) ASSERT_EQ(d->faces[t].neighbours[0], t ^ 1u) << t;
    delete set;
}

TEST_F(LoadQuit, MatchingStopsWithEveryFaceOpen)
{
    MDL_MeshData d;
    const uint32_t pages = 200000;
    d.vertexCount = int32_t(pages + 2);
    d.positions = static_cast<double*>(std::malloc(sizeof(double) * 3 * (pages + 2)));
    d.positions[0] = d.positions[1] = d.positions[3] = d.positions[4] = 0;
    d.positions[2] = -1;
    d.positions[5] = 1;
    d.triangleCount = pages;
    d.indices = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * 3 * pages));
    d.faces = static_cast<MDL_Face*>(std::malloc(sizeof(MDL_Face) * pages));
    for (uint32_t i = 0; i < pages; i++) {
        d.positions[3 * (i + 2)] = std::cos(i * 1e-5);
        d.positions[3 * (i + 2) + 1] = std::sin(i * 1e-5);
        d.positions[3 * (i + 2) + 2] = 0;
        d.indices[3 * i] = 0;
        d.indices[3 * i + 1] = 1;
        d.indices[3 * i + 2] = i + 2;
    }
    answer = true;
    waitPastTheInterval();
    d.buildFaces();
    for (uint32_t t = 0; t < pages; t++) {
        for (int k = 0; k < 3; k++) ASSERT_EQ(d.faces[t].neighbours[k], MDL_NO_FACE) << t;
        ASSERT_EQ(d.faces[t].facing, 0);
    }
    answer = false;
    CTRL_iQuitReset();
    d.buildFaces();
    for (uint32_t t = 0; t < pages; t++) ASSERT_EQ(d.faces[t].neighbours[0], t ^ 1u) << t;
}
