#include "launcher/ExtractEdges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <tuple>

#include "launcher/Constants.h"
#include "launcher/util/FileOutput.h"
#include "launcher/GeometryHelper.h"
#include "launcher/util/Log.h"
#include "launcher/Vector.h"

namespace launcher {

namespace {

using Polygons = std::vector<std::vector<double>>;
using Edges = std::vector<std::vector<double>>;

inline std::size_t sideCount(const std::vector<double>& p) {
  std::size_t nv = p.size() / 3;
  return nv < 2 ? 0 : nv - 1;
}

// The sides e1-e2 and eb1-eb2 are the same segment, in either direction: squared distances of the
// end points compared with 0 exactly.
inline bool sharedSide(const Vector<double>& e1, const Vector<double>& e2, const Vector<double>& eb1,
                       const Vector<double>& eb2) {
  Vector<double> a = eb2 - e1, b = eb1 - e2;
  if (a * a == 0 && b * b == 0) return true;
  Vector<double> c = eb1 - e1, d = eb2 - e2;
  return c * c == 0 && d * d == 0;
}

// Side i of `first` is shared by `second`: appends the edge record when the faces meet at an
// outward corner, and tells whether it did.
bool acceptSharedSide(const std::vector<double>& first, std::size_t i, const std::vector<double>& second,
                      Edges& edges) {
  Vector<double> n1 = normalOf(first);
  Vector<double> n2 = normalOf(second);
  /* nearly one plane (or a NaN normal) */
  if (!(n1 * n2 < kEdgeCornerLimit)) return false;
  /* the probe beyond both faces meets neither of them from outside */
  Vector<double> p = (vertex(first, i) + vertex(first, i + 1)) / 2 + (n1 + n2) * kEdgeProbeOffset;
  if (getIntersection(p, n1 * -1.0, first)) return false;
  if (getIntersection(p, n2 * -1.0, second)) return false;
  const double* e = &first[3 * i];
  edges.push_back({e[0], e[1], e[2], e[3], e[4], e[5], n1.x, n1.y, n1.z, n2.x, n2.y, n2.z});
  return true;
}

void logStart(const Polygons& polygons) {
  RUNLOG(DEBUG) << "poylgonsize: " << polygons.size();
  RUNLOG(DEBUG) << "extract edges...";
}

void logEnd(std::time_t stime, const Edges& edges) {
  std::time_t ctime = std::time(nullptr);
  RUNLOG(DEBUG) << "extracted edges in " << static_cast<long long>(ctime - stime) << " seconds";
  RUNLOG(DEBUG) << "edges found: " << edges.size();
}

// ---- Hash of exact end points ------------------------------------------------------------------
//
// Two coordinates pass the shared side test when the square of their difference is 0. For
// |v| >= 2^-480 distinct doubles differ by at least 2^-533, whose square is no longer 0, so such
// coordinates match only themselves and are keyed by their exact value. Below that, the square of
// a difference can underflow to 0 (0 and 5e-324 match), so all of them share one key. Every key
// match is confirmed by the exact test; NaN keys by its bits and then fails that test.

inline std::uint64_t coordinateKey(double v) {
  if (std::fabs(v) < 0x1p-480) return 0;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t k) {
  h ^= k + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

inline std::uint64_t pointKey(const double* v) {
  return mix(mix(mix(0, coordinateKey(v[0])), coordinateKey(v[1])), coordinateKey(v[2]));
}

// The same for both directions of the side.
inline std::uint64_t sideKey(const std::vector<double>& p, std::size_t side) {
  std::uint64_t a = pointKey(&p[3 * side]), b = pointKey(&p[3 * side + 3]);
  return a < b ? mix(a, b) : mix(b, a);
}

struct SideEntry {
  std::uint64_t key;
  std::size_t polygon;
  std::size_t side;
};

inline bool operator<(const SideEntry& a, const SideEntry& b) {
  return std::tie(a.key, a.polygon, a.side) < std::tie(b.key, b.polygon, b.side);
}

Edges searchHashed(const Polygons& polygons) {
  // Every side once, sorted by key and then in the exhaustive scan's order (polygon, side)
  std::vector<SideEntry> entries;
  std::size_t total = 0;
  for (const auto& p : polygons) total += sideCount(p);
  entries.reserve(total);
  for (std::size_t pg = 0; pg < polygons.size(); ++pg)
    for (std::size_t j = 0; j < sideCount(polygons[pg]); ++j) entries.push_back({sideKey(polygons[pg], j), pg, j});
  std::sort(entries.begin(), entries.end());

  Edges edges;
  for (std::size_t currpg = 0; currpg < polygons.size(); ++currpg) {
    const std::vector<double>& first = polygons[currpg];
    for (std::size_t i = 0; i < sideCount(first); ++i) {
      Vector<double> e1 = vertex(first, i), e2 = vertex(first, i + 1);
      std::uint64_t key = sideKey(first, i);
      // Candidates of later polygons only, in list order; a side of another key never matches
      auto it = std::lower_bound(entries.begin(), entries.end(), SideEntry{key, currpg + 1, 0});
      while (it != entries.end() && it->key == key) {
        std::size_t nextpg = it->polygon;
        const std::vector<double>& second = polygons[nextpg];
        bool foundedge = false;
        for (; it != entries.end() && it->key == key && it->polygon == nextpg; ++it) {
          Vector<double> eb1 = vertex(second, it->side), eb2 = vertex(second, it->side + 1);
          if (sharedSide(e1, e2, eb1, eb2) && acceptSharedSide(first, i, second, edges)) foundedge = true;
        }
        if (foundedge) break;
      }
    }
  }
  return edges;
}

Edges searchExhaustive(const Polygons& polygons) {
  Edges edges;
  for (std::size_t currpg = 0; currpg < polygons.size(); ++currpg) {
    const std::vector<double>& first = polygons[currpg];
    for (std::size_t i = 0; i < sideCount(first); ++i) {
      Vector<double> e1 = vertex(first, i), e2 = vertex(first, i + 1);
      for (std::size_t nextpg = currpg + 1; nextpg < polygons.size(); ++nextpg) {
        const std::vector<double>& second = polygons[nextpg];
        bool foundedge = false;
        for (std::size_t j = 0; j < sideCount(second); ++j) {
          Vector<double> eb1 = vertex(second, j), eb2 = vertex(second, j + 1);
          if (sharedSide(e1, e2, eb1, eb2) && acceptSharedSide(first, i, second, edges)) foundedge = true;
        }
        if (foundedge) break;
      }
    }
  }
  return edges;
}

// Either search with the messages and the timing around it.
Edges loggedSearch(const Polygons& polygons, Edges (*search)(const Polygons&)) {
  logStart(polygons);
  std::time_t stime = std::time(nullptr);
  Edges edges = search(polygons);
  logEnd(stime, edges);
  return edges;
}

}  // namespace

Edges extractEdges(const Polygons& polygons) { return loggedSearch(polygons, searchHashed); }

Edges extractEdgesExhaustive(const Polygons& polygons) { return loggedSearch(polygons, searchExhaustive); }

bool saveEdges(const std::string& filename, const Edges& edges) {
  return writeFileAtomically(filename, [&edges](std::ostream& out) {
    out << std::scientific << std::setprecision(18);
    for (const auto& record : edges) {
      for (double v : record) out << v << ' ';
      out << '\n';
    }
  });
}

}  // namespace launcher
