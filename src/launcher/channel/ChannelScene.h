#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/accel/Bvh.h"
#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// The scene files of a folder, as the channel engine reads them.
enum SceneFile : int { kBuildings = 0, kTerrain = 1 };

// One polygon prepared for ray tests: its plane (unit normal, n . p = d), the axes of the
// projection in which it is tested (the normal's largest component dropped) and its outline in
// that projection (`vertexCount` points from `firstVertex` of ChannelScene::outline, closed).
struct Face {
  Vec3 normal;
  double d = 0;
  int axisU = 0, axisV = 1;
  std::uint32_t firstVertex = 0, vertexCount = 0;
  int file = kBuildings;
  int line = 0;  // 0-based line of its scene file
};

// One diffraction edge: its ends, unit direction and length, the outward unit normals of its two
// faces, and the unit directions from the edge into each face (perpendicular to the edge). The
// direction is oriented so that faceDirection0 = cross(faceNormal0, direction). A thin screen (a
// polygon alone at the edge) has faceNormal1 = -faceNormal0 and both face directions equal.
struct Wedge {
  Vec3 a, b, direction;
  double length = 0;
  Vec3 faceNormal0, faceNormal1, faceDirection0, faceDirection1;
  int faces[2] = {-1, -1};  // face indices (-1: not found among the polygons)
  int file = kBuildings;
  int line = 0;
};

// A hit of a ray on a face.
struct FaceHit {
  double distance;
  int face;  // -1: none
};

// The polygons and edges of a scene folder with a hierarchy over the polygons for the nearest hit
// and for the visibility of a segment. Polygons are hit from both sides.
class ChannelScene {
 public:
  // Reads buildings.txt, terrain.txt, buildings_edges.txt and terrain_edges.txt of `folder`.
  // False with *error naming the file when one cannot be read or an edge line is too short.
  bool load(const std::string& folder, std::string* error);
  // The same from lists of lines (file order), for tests and callers that hold them.
  void build(const std::vector<std::vector<double>> polygons[2], const std::vector<std::vector<double>> edges[2]);

  const std::vector<Face>& faces() const { return faces_; }
  const std::vector<Wedge>& wedges() const { return wedges_; }
  // The wedges whose faces include face f.
  const std::vector<int>& faceWedges(int f) const { return faceWedges_[static_cast<std::size_t>(f)]; }
  // The face of a polygon line, the wedge of an edge line (-1: the line gives none).
  int faceOf(int file, int line) const;
  int wedgeOf(int file, int line) const;
  // Scene bounds (empty when there are no faces).
  const Box& bounds() const { return bounds_; }
  std::size_t polygonLines(int file) const { return lineFace_[file].size(); }
  std::size_t edgeLines(int file) const { return edgeLines_[file]; }

  // The nearest face that the ray o + t d (d unit) meets for t in (tmin, tmax), skipping the
  // faces `skip0` and `skip1` (-1: none).
  FaceHit nearestHit(const Vec3& o, const Vec3& d, double tmin, double tmax, int skip0 = -1, int skip1 = -1) const;
  // Whether any face, apart from the skipped ones, blocks the open segment from a to b. A segment
  // that runs through a diffracting edge (to within 1e-9 of the distance to its nearer end: on a
  // shadow boundary) is not blocked there; the edge goes into *grazed (when given) once.
  bool blocked(const Vec3& a, const Vec3& b, const int* skip, int skipCount, std::vector<int>* grazed = nullptr) const;
  // The wedge of face f whose edge passes within `room` of p (-1: none).
  int wedgeNear(int f, const Vec3& p, double room) const;
  // Whether point p (on face f's plane) lies inside face f's outline.
  bool inside(int f, const Vec3& p) const;
  // Where the ray meets face f's plane (parameter t; false when parallel).
  bool planeParameter(int f, const Vec3& o, const Vec3& d, double& t) const;

 private:
  std::vector<Face> faces_;
  std::vector<double> outline_;  // u, v pairs
  std::vector<Wedge> wedges_;
  std::vector<std::vector<int>> faceWedges_;
  std::vector<int> lineFace_[2];
  std::vector<int> lineWedge_[2];
  std::size_t edgeLines_[2] = {0, 0};
  Bvh bvh_;
  Box bounds_;
};

}  // namespace launcher::channel
