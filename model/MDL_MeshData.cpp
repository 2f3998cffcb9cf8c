#include "model/MDL_Mesh.h"

#include "base/CTRL_QuitPoll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Mesh data: its storage, and the neighbours of each triangle found from the
// positions of its corners.

MDL_MeshData::~MDL_MeshData()
{
    std::free(name);
    std::free(positions);
    std::free(normals);
    std::free(uvs);
    std::free(colors);
    std::free(indices);
    std::free(faces);
    std::free(positionsBackup);
    std::free(colorsBackup);
}

int32_t MDL_MeshData::countTranslucentColors() const
{
    int32_t n = 0;
    for (int32_t i = 0; i < colorCount; i++)
        if (colors[4 * i + 3] != 1.0) n++;
    return n;
}

namespace {

// Positions are matched with ==, so the hash must not tell -0.0 from +0.0
// (adding 0.0 turns -0.0 into +0.0). Each coordinate's bits are multiplied
// by an odd constant of its own and turned by an amount of its own; the
// three are combined and mixed once more, so that lattice positions (grids,
// boxes) spread over the whole table.
inline uint32_t MDL_iPositionHash(const double* p)
{
    uint64_t bits[3];
    for (int i = 0; i < 3; i++) {
        const double c = p[i] + 0.0;
        std::memcpy(&bits[i], &c, 8);
    }
    const uint64_t x = bits[0] * 0x9E3779B97F4A7C15ull, y = bits[1] * 0xC2B2AE3D27D4EB4Full,
                   z = bits[2] * 0x165667B19E3779F9ull;
    uint64_t h = x ^ (y >> 17 | y << 47) ^ (z >> 37 | z << 27);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return uint32_t(h);
}

inline bool MDL_iSamePosition(const double* a, const double* b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// What the matching reads of a triangle, kept together: the position
// numbers of its corners and its links so far.
struct MDL_AdjacencyTriangle {
    uint32_t id[3];
    uint32_t link[3];
};

// The rule itself, for the pairs that three or more edges share (crowded);
// every other link is already in place. In the rule a triangle t meets the candidates of each of its
// corners in turn, those of a corner being the triangles with a corner at
// the same position, in triangle order; each open edge of t takes the first
// open edge of the same pair of the candidate met.
//
// Each triangle links to later triangles only: an earlier triangle u has
// already met t (they share the position at u's corner on the common edge),
// and at that meeting every pair of matching edges of u and t was linked or
// found one side taken; links are never undone, so no such pair can link
// later. Meeting a triangle again changes nothing either: after a meeting
// one of the two has no open edge of their pair left.
//
// Edges of different pairs never link to each other, so each crowded pair
// is settled on its own, in the order in which the rule meets its
// triangles. With the pair x-y, every triangle of the pair has corners at x
// and y: t meets all of them, in triangle order, at its first corner at x
// or y. Only when t's corner 0 lies elsewhere, at z, does t meet some of
// them sooner: those whose third corner is at z, in triangle order. The
// triangles of a pair with an open edge left are kept in both orders, and
// those without are skipped for good, so that the work is a step or two per
// edge and per link, beside sorting the triangles of each pair by third
// corner. A request to quit ends the matching (the links are then
// incomplete).
struct MDL_CrowdEdge {
    uint32_t lo, hi;  // the pair of position numbers, smaller first
    uint32_t t, k;    // the edge: triangle, and corner k to k + 1
};

// Where a triangle of a pair stands: its first edge in the pair's edge list
// and how many it has there (a degenerate triangle has two or three), the
// position of its third corner (NONE when all its corners are on the pair)
// and its place in the order by third corner.
struct MDL_CrowdMember {
    uint32_t t, first, count, third, place;
};

// Every edge of every triangle, grouped by pair (pairs in order of their
// numbers, each pair's edges in triangle and corner order): for meshes whose
// edges do not fit the buckets, where every pair goes by the rule.
std::vector<MDL_CrowdEdge> MDL_iGroupAllEdges(const MDL_AdjacencyTriangle* tri, uint32_t triangles)
{
    std::vector<MDL_CrowdEdge> edges;
    for (uint32_t t = 0; t < triangles; t++)
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t a = tri[t].id[k], b = tri[t].id[k == 2 ? 0 : k + 1];
            edges.push_back({std::min(a, b), std::max(a, b), t, k});
        }
    std::sort(edges.begin(), edges.end(), [](const MDL_CrowdEdge& x, const MDL_CrowdEdge& y) {
        if (x.lo != y.lo) return x.lo < y.lo;
        if (x.hi != y.hi) return x.hi < y.hi;
        return x.t != y.t ? x.t < y.t : x.k < y.k;
    });
    return edges;
}

// `edges`: the open edges of the crowded pairs, each pair's edges together,
// in triangle and corner order.
void MDL_iMatchCrowded(MDL_AdjacencyTriangle* tri, const std::vector<MDL_CrowdEdge>& edges, CTRL_QuitPoll& quit)
{
    constexpr uint32_t NONE = 0xFFFFFFFFu;
    std::vector<MDL_CrowdMember> members;
    std::vector<uint32_t> byThird, runEnd, skip, skipThird;
    for (size_t i = 0, j; i < edges.size(); i = j) {
        const uint32_t lo = edges[i].lo, hi = edges[i].hi;
        for (j = i + 1; j < edges.size() && edges[j].lo == lo && edges[j].hi == hi; j++) {}
        if (quit(uint32_t(j - i))) return;
        if (j - i < 2) continue;
        const MDL_CrowdEdge* pair = &edges[i];
        const uint32_t count = uint32_t(j - i);

        members.clear();
        for (uint32_t e = 0; e < count; e++) {
            if (!members.empty() && members.back().t == pair[e].t) {
                members.back().count++;
                continue;
            }
            const uint32_t* id = tri[pair[e].t].id;
            uint32_t third = NONE;
            for (int c = 0; c < 3; c++)
                if (id[c] != lo && id[c] != hi) third = id[c];
            members.push_back({pair[e].t, e, 1, third, NONE});
        }
        const uint32_t m = uint32_t(members.size());
        if (m < 2) continue;
        byThird.clear();
        for (uint32_t i2 = 0; i2 < m; i2++)
            if (members[i2].third != NONE) byThird.push_back(i2);
        std::stable_sort(byThird.begin(), byThird.end(),
                         [&](uint32_t x, uint32_t y) { return members[x].third < members[y].third; });
        const uint32_t s = uint32_t(byThird.size());
        runEnd.assign(s, s);
        for (uint32_t p = s; p-- > 0;) {
            members[byThird[p]].place = p;
            if (p + 1 < s && members[byThird[p + 1]].third == members[byThird[p]].third) runEnd[p] = runEnd[p + 1];
            else runEnd[p] = p + 1;
        }
        skip.resize(m + 1);
        for (uint32_t p = 0; p <= m; p++) skip[p] = p;
        skipThird.resize(s + 1);
        for (uint32_t p = 0; p <= s; p++) skipThird[p] = p;

        // The first open edge of a member, in corner order; NONE when none.
        const auto openEdge = [&](uint32_t member) {
            const MDL_CrowdMember& mb = members[member];
            for (uint32_t e = mb.first; e < mb.first + mb.count; e++)
                if (tri[pair[e].t].link[pair[e].k] == MDL_NO_FACE) return e;
            return NONE;
        };
        // The first place at or after `at` of a member with an open edge.
        const auto firstOpen = [&](std::vector<uint32_t>& next, const uint32_t* order, uint32_t at, uint32_t size) {
            uint32_t r = at;
            while (r < size) {
                if (next[r] != r) {
                    r = next[r];
                } else if (openEdge(order ? order[r] : r) == NONE) {
                    next[r] = r + 1;
                    r++;
                } else {
                    break;
                }
            }
            for (uint32_t x = at; x < r;) {
                const uint32_t after = next[x];
                next[x] = r;
                x = after;
            }
            return r;
        };
        // t meets u: each open edge of t takes the first open edge of u.
        const auto meet = [&](const MDL_CrowdMember& mt, uint32_t u) {
            const MDL_CrowdMember& mu = members[u];
            for (uint32_t e = mt.first; e < mt.first + mt.count; e++) {
                uint32_t& link = tri[mt.t].link[pair[e].k];
                if (link != MDL_NO_FACE) continue;
                const uint32_t g = openEdge(u);
                if (g == NONE) return;
                link = mu.t;
                tri[mu.t].link[pair[g].k] = mt.t;
            }
        };
        for (uint32_t i2 = 0; i2 < m; i2++) {
            if (i2 % 4096 == 4095 && quit(4096)) return;
            const MDL_CrowdMember& mt = members[i2];
            if (openEdge(i2) == NONE) continue;
            if (mt.place != NONE && tri[mt.t].id[0] == mt.third) {
                const uint32_t end = runEnd[mt.place];
                for (uint32_t p = firstOpen(skipThird, byThird.data(), mt.place + 1, end); p < end;
                     p = firstOpen(skipThird, byThird.data(), p + 1, end)) {
                    meet(mt, byThird[p]);
                    if (openEdge(i2) == NONE) break;
                }
            }
            for (uint32_t p = firstOpen(skip, nullptr, i2 + 1, m); p < m && openEdge(i2) != NONE;
                 p = firstOpen(skip, nullptr, p + 1, m))
                meet(mt, p);
        }
    }
}

}  // namespace

// Corners are matched by position, not by index, so seams with duplicated
// vertices are joined. Each distinct position gets a number first (positions
// compare with ==, so a NaN corner matches nothing); edges then compare as
// pairs of numbers, either way round.
//
// The rule: triangles are taken in order, and each open edge of a triangle t
// takes the first open edge with the same pair of the first later triangle
// that has one, later triangles being met position by position, as they
// come at t's corners in turn. A link is never undone.
//
// Edges of different pairs never meet, so each pair is settled on its own.
// Almost every pair belongs to one edge (open) or two: two edges of
// different triangles link, two of one degenerate triangle stay open, which
// is what the rule gives them. These are found by grouping the edges by
// pair, without looking at neighbouring triangles. Only where three or more
// edges share a pair does the order of the rule decide; the triangles with
// such an edge are then matched by the rule itself, below.
namespace {

// The edges whose smaller position number is that of the bucket, as they
// are met: the larger number of each and the edge (t << 2 | k, across
// corners k and k + 1). Eight fill a cache line and hold every edge of a
// position in meshes as content has them; the rest go to a common overflow
// list. Which edges a pair has decides its links, not their order.
struct MDL_EdgeBucket {
    uint32_t hi[8];
    uint32_t edge[8];
};

struct MDL_OverflowEdge {
    uint32_t lo, hi, edge;
};

// Above every position number: the unused lanes of a bucket.
constexpr uint32_t MDL_NO_PAIR = 0xFFFFFFFFu;

// Bit j set where lane j of the eight holds x.
inline uint32_t MDL_iLanesEqual(const uint32_t* lanes, uint32_t x)
{
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int32_t(x));
    const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes)), v);
    const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 4)), v);
    return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(a))) | uint32_t(_mm_movemask_ps(_mm_castsi128_ps(b))) << 4;
#else
    uint32_t m = 0;
    for (int j = 0; j < 8; j++) m |= uint32_t(lanes[j] == x) << j;
    return m;
#endif
}

// (P1 - P0) x (P2 - P0).
inline void MDL_iFaceNormalOf(v3& normal, const double* p0, const double* p1, const double* p2)
{
    v3::cross(normal, v3{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, v3{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]});
}

// The same for a triangle's corners; zero for a triangle naming a vertex that
// is not there.
inline void MDL_iFaceNormal(v3& normal, const double* positions, const uint32_t* ix, uint32_t vertices)
{
    if (ix[0] >= vertices || ix[1] >= vertices || ix[2] >= vertices) {
        normal = {0, 0, 0};
        return;
    }
    MDL_iFaceNormalOf(normal, positions + 3 * size_t(ix[0]), positions + 3 * size_t(ix[1]),
                      positions + 3 * size_t(ix[2]));
}

}  // namespace

void MDL_MeshData::buildAdjacency()
{
    linkFaces(false);
}

void MDL_MeshData::buildFaces()
{
    if (!faces) return;
    if (!indices || !positions) {
        for (uint32_t t = 0; t < triangleCount; t++) faces[t] = MDL_Face();
        return;
    }
    linkFaces(true);
    faceNormalsCurrent = 1;
}

// Links every face, and with `whole` writes the rest of it too (unturned,
// its normal), so that the faces need no earlier initialisation.
void MDL_MeshData::linkFaces(bool whole)
{
    if (!faces || !indices || !positions) return;
    if (triangleCount == 0) return;
    const uint32_t triangles = triangleCount;
    // Millions of triangles take a while: a request to quit leaves every
    // face open (and unturned, with no normal), for a mesh that is not
    // going to be used.
    CTRL_QuitPoll quit(4096);
    const auto stop = [&] {
        for (uint32_t t = 0; t < triangles; t++) {
            if (whole) faces[t] = MDL_Face();
            else faces[t].neighbours[0] = faces[t].neighbours[1] = faces[t].neighbours[2] = MDL_NO_FACE;
        }
    };
    const size_t corners = size_t(triangles) * 3;
    const uint32_t vertices = vertexCount > 0 ? uint32_t(vertexCount) : 0;

    // Numbers for the positions, through an open-addressed table whose
    // slots keep the hash beside the vertex, so that positions are compared
    // only when the hashes agree. A vertex with a NaN coordinate, or an
    // index past the vertices, gives its corners no number: no edge through
    // such a corner can match. Every vertex is numbered in order up front
    // when the mesh has no more vertices than corners (the hashes worked out
    // a few vertices ahead, so that their slots are being fetched while
    // earlier ones are placed); otherwise only the vertices that corners
    // name, as they are met.
    constexpr uint32_t UNNUMBERED = 0xFFFFFFFFu, NOWHERE = 0xFFFFFFFEu;
    const uint32_t most = uint32_t(std::min<size_t>(vertices, corners));
    std::vector<uint32_t> vertexId(vertices, UNNUMBERED);
    size_t size = 16;
    while (size < 2 * size_t(most)) size *= 2;
    const size_t mask = size - 1;
    constexpr uint64_t EMPTY = ~uint64_t(0);
    std::vector<uint64_t> slots(size, EMPTY);
    uint32_t distinct = 0;
    const auto place = [&](uint32_t v, uint32_t h) -> uint32_t {
        const double* pv = positions + 3 * size_t(v);
        if (std::isnan(pv[0]) || std::isnan(pv[1]) || std::isnan(pv[2])) return vertexId[v] = NOWHERE;
        for (size_t s = h & mask;; s = (s + 1) & mask) {
            const uint64_t w = slots[s];
            if (w == EMPTY) {
                slots[s] = uint64_t(h) << 32 | v;
                return vertexId[v] = distinct++;
            }
            if (uint32_t(w >> 32) == h && MDL_iSamePosition(positions + 3 * size_t(uint32_t(w)), pv))
                return vertexId[v] = vertexId[uint32_t(w)];
        }
    };
    if (vertices <= corners) {
        constexpr uint32_t AHEAD = 16;
        uint32_t ahead[AHEAD];
        for (uint32_t v = 0; v < vertices && v < AHEAD; v++) ahead[v] = MDL_iPositionHash(positions + 3 * size_t(v));
        for (uint32_t v = 0; v < vertices; v++) {
            const uint32_t h = ahead[v % AHEAD];
            if (v + AHEAD < vertices) {
                const uint32_t later = MDL_iPositionHash(positions + 3 * (size_t(v) + AHEAD));
                ahead[v % AHEAD] = later;
                __builtin_prefetch(&slots[later & mask]);
            }
            place(v, h);
        }
    }

    // Every face starts open; each edge between two numbered corners goes to
    // the bucket of its smaller number.
    const auto open = [&](uint32_t t) {
        MDL_Face& f = faces[t];
        f.neighbours[0] = f.neighbours[1] = f.neighbours[2] = MDL_NO_FACE;
        if (whole) {
            f.facing = 0;
            MDL_iFaceNormal(f.normal, positions, indices + 3 * size_t(t), vertices);
        }
    };
    // The open edges of pairs of three or more edges, pair by pair, each
    // pair's in triangle and corner order; with `everyPair`, every pair.
    std::vector<MDL_CrowdEdge> crowd;
    bool everyPair = false;
    if (triangles < (1u << 30)) {
        const auto buckets = std::make_unique_for_overwrite<MDL_EdgeBucket[]>(most);
        std::vector<uint8_t> fill(most, 0);  // edges in the bucket, 9 once it overflowed
        std::vector<MDL_OverflowEdge> overflow;
        const auto spill = [&](uint32_t lo, uint32_t hi, uint32_t e) __attribute__((noinline)) {
            fill[lo] = 9;
            overflow.push_back({lo, hi, e});
        };
        const auto add = [&](uint32_t lo, uint32_t hi, uint32_t e) __attribute__((always_inline)) {
            const uint32_t n = fill[lo];
            if (n == 0) std::fill_n(buckets[lo].hi, 8, MDL_NO_PAIR);
            if (n < 8) {
                buckets[lo].hi[n] = hi;
                buckets[lo].edge[n] = e;
                fill[lo] = uint8_t(n + 1);
            } else {
                spill(lo, hi, e);
            }
        };
        // The pass is written twice: with every vertex numbered up front a
        // corner's number is only read; numbering as met, its vertex may
        // still need one. A triangle whose corners are all there gets its
        // normal from them directly. Edges go into their buckets inline; only
        // an overflowing bucket's edges take a call.
        const auto pass = [&](auto asMet) {
            for (uint32_t t = 0; t < triangles; t++) {
                if (t % 4096 == 0 && quit(4096)) return;
                const uint32_t* ix = indices + 3 * size_t(t);
                const uint32_t v0 = ix[0], v1 = ix[1], v2 = ix[2];
                MDL_Face& f = faces[t];
                f.neighbours[0] = f.neighbours[1] = f.neighbours[2] = MDL_NO_FACE;
                uint32_t id[3];
                const auto number = [&](uint32_t v) {
                    const uint32_t n = vertexId[v];
                    if constexpr (asMet.value)
                        return n != UNNUMBERED ? n : place(v, MDL_iPositionHash(positions + 3 * size_t(v)));
                    return n;
                };
                if (v0 < vertices && v1 < vertices && v2 < vertices) {
                    if (whole) {
                        f.facing = 0;
                        MDL_iFaceNormalOf(f.normal, positions + 3 * size_t(v0), positions + 3 * size_t(v1),
                                          positions + 3 * size_t(v2));
                    }
                    id[0] = number(v0);
                    id[1] = number(v1);
                    id[2] = number(v2);
                } else {
                    if (whole) {
                        f.facing = 0;
                        f.normal = {0, 0, 0};
                    }
                    id[0] = v0 < vertices ? number(v0) : NOWHERE;
                    id[1] = v1 < vertices ? number(v1) : NOWHERE;
                    id[2] = v2 < vertices ? number(v2) : NOWHERE;
                }
                if (id[0] < NOWHERE && id[1] < NOWHERE && id[2] < NOWHERE) {
                    // The two edges at the corner with the smallest number share
                    // its bucket and go in together; the third goes to the bucket
                    // of the smaller of the other two.
                    const int c = id[1] < id[0] ? (id[2] < id[1] ? 2 : 1) : (id[2] < id[0] ? 2 : 0);
                    const int after = c == 2 ? 0 : c + 1, before = c == 0 ? 2 : c - 1;
                    const uint32_t m = id[c], x = id[after], y = id[before];
                    const uint32_t n = fill[m];
                    if (n == 0) std::fill_n(buckets[m].hi, 8, MDL_NO_PAIR);
                    if (n + 2 <= 8) {
                        buckets[m].hi[n] = x;
                        buckets[m].edge[n] = t << 2 | uint32_t(c);
                        buckets[m].hi[n + 1] = y;
                        buckets[m].edge[n + 1] = t << 2 | uint32_t(before);
                        fill[m] = uint8_t(n + 2);
                    } else {
                        add(m, x, t << 2 | uint32_t(c));
                        add(m, y, t << 2 | uint32_t(before));
                    }
                    add(x < y ? x : y, x < y ? y : x, t << 2 | uint32_t(after));
                } else {
                    for (int k = 0; k < 3; k++) {
                        const uint32_t a = id[k], b = id[k == 2 ? 0 : k + 1];
                        if (a == NOWHERE || b == NOWHERE) continue;
                        add(a < b ? a : b, a < b ? b : a, t << 2 | uint32_t(k));
                    }
                }
            }
        };
        if (vertices <= corners) pass(std::false_type());
        else pass(std::true_type());
        if (CTRL_gQuitSeen) return stop();

        const auto link = [&](uint32_t e, uint32_t g) {
            const uint32_t te = e >> 2, tg = g >> 2;
            if (te == tg) return;
            faces[te].neighbours[e & 3] = tg;
            faces[tg].neighbours[g & 3] = te;
        };
        const auto crowdEdge = [&](uint32_t lo, uint32_t hi, uint32_t e) { crowd.push_back({lo, hi, e >> 2, e & 3}); };
        // Overflowing buckets are few: their edges are sorted by pair, then
        // edge, together with the overflow list's.
        std::sort(overflow.begin(), overflow.end(), [](const MDL_OverflowEdge& x, const MDL_OverflowEdge& y) {
            return x.lo != y.lo ? x.lo < y.lo : x.edge < y.edge;
        });
        size_t next = 0;
        std::vector<uint64_t> many;
        for (uint32_t lo = 0; lo < distinct; lo++) {
            if (lo % 4096 == 0 && quit(4096)) return stop();
            const uint32_t n = fill[lo];
            if (n < 2) continue;
            const MDL_EdgeBucket& b = buckets[lo];
            if (n <= 8) {
                // For each edge not yet grouped, the later edges of its pair
                // as bits (unused lanes hold a number that is no position's).
                uint32_t grouped = 0;
                for (uint32_t i = 0; i + 1 < n; i++) {
                    if (grouped >> i & 1) continue;
                    const uint32_t hi = b.hi[i];
                    uint32_t same = MDL_iLanesEqual(b.hi, hi) & ~((2u << i) - 1);
                    if (!same) continue;
                    grouped |= same;
                    if (!(same & (same - 1))) {
                        link(b.edge[i], b.edge[__builtin_ctz(same)]);
                    } else {
                        // Edges in lane order come as met, not in corner
                        // order: the few of this pair are put in order.
                        const size_t first = crowd.size();
                        crowdEdge(lo, hi, b.edge[i]);
                        for (; same; same &= same - 1) crowdEdge(lo, hi, b.edge[__builtin_ctz(same)]);
                        std::sort(crowd.begin() + long(first), crowd.end(),
                                  [](const MDL_CrowdEdge& x, const MDL_CrowdEdge& y) {
                                      return x.t != y.t ? x.t < y.t : x.k < y.k;
                                  });
                    }
                }
                continue;
            }
            many.clear();
            for (int i = 0; i < 8; i++) many.push_back(uint64_t(b.hi[i]) << 32 | b.edge[i]);
            for (; next < overflow.size() && overflow[next].lo == lo; next++)
                many.push_back(uint64_t(overflow[next].hi) << 32 | overflow[next].edge);
            std::sort(many.begin(), many.end());
            for (size_t i = 0, j; i < many.size(); i = j) {
                for (j = i + 1; j < many.size() && many[j] >> 32 == many[i] >> 32; j++) {}
                if (j - i == 2) {
                    link(uint32_t(many[i]), uint32_t(many[i + 1]));
                } else if (j - i > 2) {
                    for (size_t k = i; k < j; k++) crowdEdge(lo, uint32_t(many[k] >> 32), uint32_t(many[k]));
                }
            }
        }
    } else {
        // Edge codes would not fit: every triangle goes by the rule itself.
        for (uint32_t t = 0; t < triangles; t++) {
            for (int c = 0; c < 3; c++) {
                const uint32_t v = indices[3 * size_t(t) + c];
                if (v < vertices && vertexId[v] == UNNUMBERED) place(v, MDL_iPositionHash(positions + 3 * size_t(v)));
            }
            open(t);
        }
        everyPair = true;
    }
    if (crowd.empty() && !everyPair) return;

    // The crowded triangles by the rule: corners without a number get one
    // of their own each, so that they match nothing.
    const auto tri = std::make_unique_for_overwrite<MDL_AdjacencyTriangle[]>(triangles);
    uint32_t numbers = distinct;
    for (uint32_t t = 0; t < triangles; t++)
        for (int c = 0; c < 3; c++) {
            const uint32_t v = indices[3 * size_t(t) + c];
            const uint32_t n = v < vertices ? vertexId[v] : NOWHERE;
            tri[t].id[c] = n != NOWHERE ? n : numbers++;
            tri[t].link[c] = faces[t].neighbours[c];
        }
    if (everyPair) crowd = MDL_iGroupAllEdges(tri.get(), triangles);
    MDL_iMatchCrowded(tri.get(), crowd, quit);
    if (CTRL_gQuitSeen) return stop();
    for (uint32_t t = 0; t < triangles; t++)
        for (int k = 0; k < 3; k++) faces[t].neighbours[k] = tri[t].link[k];
}

void MDL_MeshData::computeFaceNormals()
{
    if (!faces || !indices || !positions) return;
    const uint32_t vertices = vertexCount > 0 ? uint32_t(vertexCount) : 0;
    for (uint32_t t = 0; t < triangleCount; t++) MDL_iFaceNormal(faces[t].normal, positions, indices + 3 * size_t(t), vertices);
    faceNormalsCurrent = 1;
}
