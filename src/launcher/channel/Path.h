#pragma once

#include <vector>

#include "launcher/channel/Vec3.h"

namespace launcher::channel {

enum class InteractionKind : int { Reflection = 1, Diffraction = 2, Scattering = 3 };

// One interaction of a path with the scene, as the exact solver found it.
struct Interaction {
  InteractionKind kind = InteractionKind::Reflection;
  Vec3 point;          // where the path meets the surface or edge
  int sceneFile = 0;   // 0 buildings, 1 terrain
  int primitive = 0;   // polygon line (reflection, scattering) or edge line (diffraction), 0-based, in its file
  Vec3 normal;         // reflection/scattering: unit surface normal facing the side the path comes from
  // Diffraction only: unit edge direction and the wedge's two faces' unit outward normals. For a
  // half-plane (faceNormal1 = −faceNormal0) the edge direction is oriented so that the screen lies on
  // the side cross(faceNormal0, edgeDirection) of the edge; a wedge's orientation does not matter.
  Vec3 edgeDirection, faceNormal0, faceNormal1;
  int material = 0;    // index into the run's material table (of face 0 for a wedge)
};

// The exact geometry of one propagation path from the transmitter to one receiver.
struct PathGeometry {
  int receiver = 0;
  Vec3 tx, rx;
  std::vector<Interaction> interactions;  // in order from tx to rx
};

}  // namespace launcher::channel
