#pragma once

// Small scenes of the channel engine's tests: axis-aligned walls, boxes and ground planes as
// polygon lines, with their edges.

#include <initializer_list>
#include <string>
#include <vector>

#include "launcher/ExtractEdges.h"
#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Tracer.h"

namespace launcher::test {

using Lines = std::vector<std::vector<double>>;

// A closed rectangle through the corners a, b, c (d = a + c - b), the first vertex repeated.
inline std::vector<double> rectangle(const channel::Vec3& a, const channel::Vec3& b, const channel::Vec3& c) {
  const channel::Vec3 d = a + c - b;
  return {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, d.x, d.y, d.z, a.x, a.y, a.z};
}

// The four walls and the roof of a box from (x0, y0, 0) to (x1, y1, h), normals outwards.
inline Lines box(double x0, double y0, double x1, double y1, double h) {
  using channel::Vec3;
  return {rectangle(Vec3{x0, y0, 0}, Vec3{x1, y0, 0}, Vec3{x1, y0, h}),
          rectangle(Vec3{x1, y0, 0}, Vec3{x1, y1, 0}, Vec3{x1, y1, h}),
          rectangle(Vec3{x1, y1, 0}, Vec3{x0, y1, 0}, Vec3{x0, y1, h}),
          rectangle(Vec3{x0, y1, 0}, Vec3{x0, y0, 0}, Vec3{x0, y0, h}),
          rectangle(Vec3{x0, y0, h}, Vec3{x1, y0, h}, Vec3{x1, y1, h})};
}

// A street's two box buildings, 15 and 20 high, on either side of the line x = 0.
inline Lines streetBuildings() {
  Lines b = box(10, 5, 30, 25, 15);
  for (auto& p : box(-20, -40, 5, -10, 20)) b.push_back(p);
  return b;
}

// An edge line: ends a, b and the two face normals.
inline std::vector<double> edgeLine(const channel::Vec3& a, const channel::Vec3& b, const channel::Vec3& n0,
                                    const channel::Vec3& n1) {
  return {a.x, a.y, a.z, b.x, b.y, b.z, n0.x, n0.y, n0.z, n1.x, n1.y, n1.z};
}

// Lines as a scene file's text.
inline std::string sceneText(const Lines& lines) {
  std::string text;
  char number[64];
  for (const std::vector<double>& line : lines) {
    for (double v : line) {
      std::snprintf(number, sizeof number, "%.17g ", v);
      text += number;
    }
    text += "\n";
  }
  return text;
}

// A scene of buildings and terrain polygons with their edges.
inline void buildScene(channel::ChannelScene& scene, const Lines& buildings, const Lines& terrain,
                       const Lines& buildingEdges, const Lines& terrainEdges) {
  const Lines polygons[2] = {buildings, terrain};
  const Lines edges[2] = {buildingEdges, terrainEdges};
  scene.build(polygons, edges);
}

// A candidate of the receiver with the hops in order.
inline channel::Candidate candidate(int receiver, std::initializer_list<channel::Hop> hops) {
  channel::Candidate c{};
  c.receiver = receiver;
  for (const channel::Hop& h : hops) c.hops[c.count++] = h;
  return c;
}

}  // namespace launcher::test
