/*
 * Loads polygons and diffracting edges from a folder's text files and answers geometric queries on
 * them: the nearest face along a ray, whether a segment is blocked, and which face or edge a file
 * line became. load reads all four files before build replaces the stored scene. build handles the
 * polygons first, because edges are matched to them through shared sides. The ray queries walk a
 * box hierarchy over the faces, intersect each candidate's plane and then test the point against
 * the outline in two dimensions.
 */
#include "launcher/channel/ChannelScene.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

namespace launcher::channel {

namespace {

// Reads a file of number lines: one list per line, file order; false with *error naming the file
// and line when a value is not a number.
bool readNumberLines(const std::string& path, std::vector<std::vector<double>>& lines, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot open scene file " + path;
    return false;
  }
  std::string text;
  // A blank line still adds an empty list, so an index into the result remains the line's position
  // in the file. The face and wedge tables and the line number in the error depend on this.
  while (std::getline(file, text)) {
    std::vector<double> values;
    const char* p = text.c_str();
    for (;;) {
      while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
      if (*p == 0) break;
      char* end = nullptr;
      errno = 0;
      const double v = std::strtod(p, &end);
      // Catches both text that does not start a number and text glued to one: "12abc" stops at 'a'
      // and is refused. strtod does accept "inf" and "nan", which is why build tests for finite
      // values itself.
      if (end == p || (*end != 0 && *end != ' ' && *end != '\t' && *end != '\r')) {
        *error = path + ": line " + std::to_string(lines.size() + 1) + " holds a value that is not a number";
        return false;
      }
      values.push_back(v);
      p = end;
    }
    lines.push_back(std::move(values));
  }
  return true;
}

Vec3 vertex(const std::vector<double>& p, std::size_t k) { return Vec3{p[3 * k], p[3 * k + 1], p[3 * k + 2]}; }

double component(const Vec3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

using SideKey = std::array<double, 6>;

// Puts the smaller end first, so two polygons that run along a shared side in opposite directions
// get the same key: (1,0,0)-(0,0,0) and its reverse both give 0,0,0,1,0,0. The coordinates are
// compared exactly, without tolerance.
SideKey sideKey(const Vec3& p, const Vec3& q) {
  SideKey a{p.x, p.y, p.z, q.x, q.y, q.z}, b{q.x, q.y, q.z, p.x, p.y, p.z};
  return a < b ? a : b;
}

}  // namespace

// A failure returns before build, so the previously loaded scene stays as it was. Blank edge lines
// are accepted, 1 to 11 values are an error, and values past the twelfth are ignored. Polygon
// lines get no such check; build leaves out those that form no face.
bool ChannelScene::load(const std::string& folder, std::string* error) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const char* polygonFiles[2] = {"buildings.txt", "terrain.txt"};
  const char* edgeFiles[2] = {"buildings_edges.txt", "terrain_edges.txt"};
  std::vector<std::vector<double>> polygons[2], edges[2];
  for (int f = 0; f < 2; ++f) {
    if (!readNumberLines(base + polygonFiles[f], polygons[f], error)) return false;
    if (!readNumberLines(base + edgeFiles[f], edges[f], error)) return false;
    for (std::size_t line = 0; line < edges[f].size(); ++line) {
      const std::size_t n = edges[f][line].size();
      if (n != 0 && n < 12) {
        *error = base + edgeFiles[f] + ": line " + std::to_string(line + 1) + " holds " + std::to_string(n) +
                 " values; an edge needs 12";
        return false;
      }
    }
  }
  build(polygons, edges);
  return true;
}

// Can be called again, as everything from an earlier scene is reset. Lines that yield no face or
// wedge keep -1 in the line tables, so face and wedge indices are dense while file lines may have
// gaps.
void ChannelScene::build(const std::vector<std::vector<double>> polygons[2],
                         const std::vector<std::vector<double>> edges[2]) {
  faces_.clear();
  outline_.clear();
  wedges_.clear();
  bounds_ = Box();
  std::vector<Box> boxes;
  std::map<SideKey, std::vector<int>> sides;
  for (int file = 0; file < 2; ++file) {
    lineFace_[file].assign(polygons[file].size(), -1);
    for (std::size_t line = 0; line < polygons[file].size(); ++line) {
      const std::vector<double>& p = polygons[file][line];
      std::size_t nv = p.size() / 3;
      bool finite = true;
      for (std::size_t k = 0; k < 3 * nv; ++k) finite = finite && std::isfinite(p[k]);
      if (!finite) continue;
      // The outline as a ring: a repeated first vertex at the end closes it
      std::size_t ring = nv;
      // The check for two vertices also keeps an empty line from being indexed. A square written
      // with five points gives a ring of 4, one written with four points stays at 4.
      if (ring >= 2 && p[0] == p[3 * (nv - 1)] && p[1] == p[3 * nv - 2] && p[2] == p[3 * nv - 1]) --ring;
      if (ring < 3) continue;
      // Newell's normal: the outline's area vector, robust for any planar outline
      Vec3 area{0, 0, 0};
      // The cross products add up to twice the area along the normal, whatever the origin. The
      // unit square (0,0), (1,0), (1,1), (0,1) at z = 0 contributes 0, 1, 1 and 0, so the length
      // is 2 and the normal points to +z; the reverse vertex order turns it over.
      for (std::size_t k = 0; k < ring; ++k) {
        const Vec3 a = vertex(p, k), b = vertex(p, (k + 1) % ring);
        area = area + cross(a, b);
      }
      const double areaLength = length(area);
      // Written as a negation so that NaN is refused along with a zero area, before the division
      // by the length.
      if (!(areaLength > 0)) continue;
      Face face;
      face.normal = area * (1.0 / areaLength);
      Vec3 centroid{0, 0, 0};
      for (std::size_t k = 0; k < ring; ++k) centroid = centroid + vertex(p, k);
      centroid = centroid * (1.0 / static_cast<double>(ring));
      // Taking the offset at the mean vertex spreads any small deviation from flatness instead of
      // trusting one corner.
      face.d = dot(face.normal, centroid);
      const double ax = std::fabs(face.normal.x), ay = std::fabs(face.normal.y), az = std::fabs(face.normal.z);
      // The outline is stored without the axis along which the normal is largest, so the
      // projection cannot collapse to a line. A horizontal roof with normal (0,0,1) drops z and
      // keeps x and y.
      const int drop = az >= ax && az >= ay ? 2 : ay >= ax ? 1 : 0;
      face.axisU = drop == 0 ? 1 : 0;
      face.axisV = drop == 2 ? 1 : 2;
      // Counted in vertices, not doubles: outline_ holds two values per vertex, so readers must
      // double it.
      face.firstVertex = static_cast<std::uint32_t>(outline_.size() / 2);
      face.vertexCount = static_cast<std::uint32_t>(ring);
      face.file = file;
      face.line = static_cast<int>(line);
      Box box;
      double maxabs = 0;
      for (std::size_t k = 0; k < ring; ++k) {
        const Vec3 v = vertex(p, k);
        outline_.push_back(component(v, face.axisU));
        outline_.push_back(component(v, face.axisV));
        const double c[3] = {v.x, v.y, v.z};
        box.grow(c);
        maxabs = std::max({maxabs, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
      }
      // A polygon parallel to a coordinate plane has a box of no thickness, which rounding could
      // make a ray miss. The margin grows with the coordinates: for a largest value of 999 it is
      // 1e-6.
      box.widen(1e-9 * (1 + maxabs));
      bounds_.grow(box);
      const int index = static_cast<int>(faces_.size());
      // Uses the written vertex count, so a repeated first vertex already supplies the closing
      // side. An open outline gets that side from the next statement.
      for (std::size_t k = 0; k + 1 < nv; ++k) sides[sideKey(vertex(p, k), vertex(p, k + 1))].push_back(index);
      if (ring == nv) sides[sideKey(vertex(p, nv - 1), vertex(p, 0))].push_back(index);
      faces_.push_back(face);
      boxes.push_back(box);
      lineFace_[file][line] = index;
    }
  }
  // Boxes and faces were appended together, so the indices in the hierarchy's order are face
  // indices.
  bvh_.build(boxes);
  faceWedges_.assign(faces_.size(), {});

  for (int file = 0; file < 2; ++file) {
    edgeLines_[file] = edges[file].size();
    lineWedge_[file].assign(edges[file].size(), -1);
    for (std::size_t line = 0; line < edges[file].size(); ++line) {
      const std::vector<double>& e = edges[file][line];
      if (e.size() < 12) continue;
      Wedge w;
      w.a = Vec3{e[0], e[1], e[2]};
      w.b = Vec3{e[3], e[4], e[5]};
      w.length = length(w.b - w.a);
      Vec3 n0{e[6], e[7], e[8]}, n1{e[9], e[10], e[11]};
      // The negated comparisons also refuse NaN. Skipping such an edge here protects the divisions
      // by its length and the normalisation that follow.
      if (!(w.length > 0) || !std::isfinite(w.length) || !(length(n0) > 0) || !(length(n1) > 0)) continue;
      w.direction = (w.b - w.a) * (1.0 / w.length);
      n0 = normalized(n0);
      n1 = normalized(n1);
      w.file = file;
      w.line = static_cast<int>(line);
      // The polygons that hold the edge as a side, matched to the edge's normals
      auto found = sides.find(sideKey(w.a, w.b));
      if (found != sides.end()) {
        for (int f : found->second) {
          // Absolute values, because a polygon's normal depends on its vertex order and may be
          // opposite to the edge file's. The bound 0.999 allows about 2.6 degrees between them.
          const double c0 = std::fabs(dot(faces_[static_cast<std::size_t>(f)].normal, n0));
          const double c1 = std::fabs(dot(faces_[static_cast<std::size_t>(f)].normal, n1));
          if (w.faces[0] < 0 && c0 > 0.999) w.faces[0] = f;
          else if (w.faces[1] < 0 && c1 > 0.999) w.faces[1] = f;
        }
        // With parallel normals and a single matching polygon, the edge is the free rim of a
        // screen, so that polygon takes both slots.
        if (w.faces[1] < 0 && w.faces[0] >= 0 && std::fabs(dot(n0, n1)) > 0.999) w.faces[1] = w.faces[0];
        if (w.faces[0] < 0 && w.faces[1] >= 0 && std::fabs(dot(n0, n1)) > 0.999) w.faces[0] = w.faces[1];
      }
      // The direction into each face: towards its polygon, or, without one, behind the other face
      Vec3 t[2] = {normalized(cross(w.direction, n0)), normalized(cross(w.direction, n1))};
      const Vec3 n[2] = {n0, n1};
      const Vec3 mid = (w.a + w.b) * 0.5;
      for (int k = 0; k < 2; ++k) {
        const int f = w.faces[k];
        if (f >= 0) {
          // The cross product gives a direction in the face's plane but not its sign. A short step
          // from the edge's middle to either side shows where the polygon lies, and the direction
          // is turned only if the point ahead is outside and the one behind is inside.
          const double step = 1e-6 * (1 + w.length);
          if (!inside(f, mid + t[k] * step) && inside(f, mid - t[k] * step)) t[k] = t[k] * -1.0;
        } else if (dot(t[k], n[1 - k]) > 0) {
          t[k] = t[k] * -1.0;
        }
      }
      // Outward normals: away from the other face (a screen keeps the file's first normal)
      Vec3 out[2] = {n0, n1};
      // For an edge along z with one face reaching towards -y and the other towards -x, a first
      // normal of -x leans into the second face and becomes +x.
      for (int k = 0; k < 2; ++k)
        if (dot(out[k], t[1 - k]) > 1e-9) out[k] = out[k] * -1.0;
      // For parallel normals the test above sees dot products near zero and cannot decide, so the
      // second side is set opposite to the first.
      if (std::fabs(dot(n0, n1)) > 0.999) out[1] = out[0] * -1.0;
      w.faceNormal0 = out[0];
      w.faceNormal1 = out[1];
      w.faceDirection0 = t[0];
      w.faceDirection1 = t[1];
      // Fixes the edge's sense so that faceNormal0 x direction points into face 0. The ends are
      // swapped along with the sign, which keeps direction running from a to b.
      if (dot(cross(out[0], w.direction), t[0]) < 0) {
        std::swap(w.a, w.b);
        w.direction = w.direction * -1.0;
      }
      const int index = static_cast<int>(wedges_.size());
      lineWedge_[file][line] = index;
      wedges_.push_back(w);
      // A screen has the same face in both slots and is listed only once for it.
      for (int k = 0; k < 2; ++k)
        if (w.faces[k] >= 0 && (k == 0 || w.faces[1] != w.faces[0]))
          faceWedges_[static_cast<std::size_t>(w.faces[k])].push_back(index);
    }
  }
}

// Returns -1 for an unknown file or line as well as for a line that gave no face, so callers need
// just one test.
int ChannelScene::faceOf(int file, int line) const {
  if (file < 0 || file > 1 || line < 0 || static_cast<std::size_t>(line) >= lineFace_[file].size()) return -1;
  return lineFace_[file][static_cast<std::size_t>(line)];
}

int ChannelScene::wedgeOf(int file, int line) const {
  if (file < 0 || file > 1 || line < 0 || static_cast<std::size_t>(line) >= lineWedge_[file].size()) return -1;
  return lineWedge_[file][static_cast<std::size_t>(line)];
}

// Counts the outline's sides that a line from p towards +u crosses; an odd count is inside.
// Comparing both ends with the same strict test counts a shared vertex once and skips sides of
// constant v, so the division never has a zero divisor. Only two coordinates are looked at, so p
// must already lie in the face's plane.
bool ChannelScene::inside(int f, const Vec3& p) const {
  const Face& face = faces_[static_cast<std::size_t>(f)];
  const double pu = component(p, face.axisU), pv = component(p, face.axisV);
  const double* v = &outline_[2 * face.firstVertex];
  const std::uint32_t n = face.vertexCount;
  bool in = false;
  for (std::uint32_t i = 0, j = n - 1; i < n; j = i++) {
    const double ui = v[2 * i], vi = v[2 * i + 1], uj = v[2 * j], vj = v[2 * j + 1];
    if ((vi > pv) != (vj > pv) && pu < (uj - ui) * (pv - vi) / (vj - vi) + ui) in = !in;
  }
  return in;
}

// The parameter is in units of d's length, so it is a distance only for a unit vector. It may be
// negative; callers apply their own range. A ray nearly parallel to the plane counts as missing
// it.
bool ChannelScene::planeParameter(int f, const Vec3& o, const Vec3& d, double& t) const {
  const Face& face = faces_[static_cast<std::size_t>(f)];
  const double dn = dot(face.normal, d);
  if (std::fabs(dn) < 1e-15) return false;
  t = (face.d - dot(face.normal, o)) / dn;
  return std::isfinite(t);
}

// Returns tmax and face -1 when nothing is hit. Each hit shortens the range the traversal still
// has to search, with a slight margin so that rounding does not discard a box at the same
// distance. The skipped faces let a ray leave a surface without hitting it again; -1 skips none.
FaceHit ChannelScene::nearestHit(const Vec3& o, const Vec3& d, double tmin, double tmax, int skip0, int skip1) const {
  FaceHit best{tmax, -1};
  const std::vector<std::uint32_t>& order = bvh_.order();
  bvh_.traverse(
      BoxRay(Vector<double>(o.x, o.y, o.z), Vector<double>(d.x, d.y, d.z)),
      [&] { return best.distance * (1 + 1e-12) + 1e-12; },
      [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) {
          const int f = static_cast<int>(order[i]);
          if (f == skip0 || f == skip1) continue;
          double t;
          if (!planeParameter(f, o, d, t) || !(t > tmin) || !(t < best.distance)) continue;
          if (inside(f, o + d * t)) best = {t, f};
        }
      });
  return best;
}

// Clamps the projection of p to the edge's ends, so a point beyond an end is measured to that end.
// Returns the first edge within room, which need not be the nearest.
int ChannelScene::wedgeNear(int f, const Vec3& p, double room) const {
  for (int wi : faceWedges_[static_cast<std::size_t>(f)]) {
    const Wedge& w = wedges_[static_cast<std::size_t>(wi)];
    const double s = std::min(std::max(dot(p - w.a, w.direction), 0.0), w.length);
    if (length(p - (w.a + w.direction * s)) <= room) return wi;
  }
  return -1;
}

// Contacts close to either end are ignored, so surfaces the end points lie on do not block: for a
// length of 99 the margin is 1e-5. Segments too short to leave anything between the margins count
// as free. Edges are appended to grazed without clearing it, and some may be there even when the
// result is true.
bool ChannelScene::blocked(const Vec3& a, const Vec3& b, const int* skip, int skipCount,
                           std::vector<int>* grazed) const {
  const Vec3 ab = b - a;
  const double len = length(ab);
  if (!(len > 0)) return false;
  const Vec3 d = ab * (1.0 / len);
  const double room = 1e-7 * (1 + len);
  const double tmin = room, tmax = len - room;
  if (!(tmax > tmin)) return false;
  bool hit = false;
  const std::vector<std::uint32_t>& order = bvh_.order();
  // Once something blocks, the limit drops to -1, so the traversal has nothing left to look for;
  // any one obstacle is enough.
  bvh_.traverse(
      BoxRay(Vector<double>(a.x, a.y, a.z), Vector<double>(d.x, d.y, d.z)), [&] { return hit ? -1.0 : tmax; },
      [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count && !hit; ++i) {
          const int f = static_cast<int>(order[i]);
          if (std::find(skip, skip + skipCount, f) != skip + skipCount) continue;
          double t;
          if (!planeParameter(f, a, d, t) || !(t > tmin) || !(t < tmax)) continue;
          const Vec3 p = a + d * t;
          // Through a diffracting edge: on its shadow boundary, where the edge's field makes up half
          const int w = faceWedges_[static_cast<std::size_t>(f)].empty() ? -1 : wedgeNear(f, p, 1e-9 * std::min(t, len - t));
          if (w >= 0) {
            if (grazed && std::find(grazed->begin(), grazed->end(), w) == grazed->end()) grazed->push_back(w);
            continue;
          }
          hit = inside(f, p);
        }
      });
  return hit;
}

}  // namespace launcher::channel
