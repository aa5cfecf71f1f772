#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Config.h"
#include "launcher/channel/Field.h"
#include "launcher/channel/RadioMap.h"
#include "launcher/channel/Tracer.h"

namespace launcher::channel {

// How a map run went: the rays of each round, the time, and the share of the cells with energy
// whose standard error met precision_db (1 when no precision was asked).
struct MapRunInfo {
  std::vector<std::int64_t> roundRays;
  std::int64_t rays = 0;
  std::size_t cells = 0, cellsWithEnergy = 0;
  double shareMet = 1;
  bool budgetEnded = false;  // the time budget ended the rounds before the precision was met
  double seconds = 0, traceSeconds = 0;
  std::size_t segments = 0;  // ray segments traced
  std::size_t peakPieceSegments = 0, peakPieceInteractions = 0;  // the most that one piece of the walk held
};

// The measurement surface of the configuration: the plane at map_height, or, when
// map_height_above_ground is above 0, the patches that far above the terrain polygons.
// False with *error naming the key on a bad grid.
bool mapSurface(const ChannelConfig& config, const std::vector<std::vector<double>>& terrainPolygons,
                MapSurface* out, std::string* error);

// The power gain of one ray segment on its way to `point` (a point along it): Σ|a|² over the port
// pairs divided by the transmit ports, times the area of the ray's tube at `point` over the solid
// angle 4π/rays a launched ray carries (docs/maps.md): the `gain` that segmentContributions takes.
// 0 for the segments that the map does not count (after a second diffraction). `parent` is the
// segment that spawned a diffracted ray (the one before its first segment), null otherwise.
double segmentPowerGain(const RaySegment& segment, const Interaction* interactions, const RaySegment* parent,
                        const Vec3& tx, const Vec3& point, const FieldSetup& setup, std::size_t rays,
                        const TraceSettings& trace, PathGeometry& scratch);

// Tuning knobs of a map run.
struct MapSettings {
  double coneSpacing = 0.00873;  // rad, greatest angle between a Keller cone's rays (finer than for paths: a
                                 // cone's rays cross the map in bands, one per angle)
  std::size_t pieceSegments = 16384;  // segments handed from the tracer to the map at once at most
  bool offsetCones = true;            // each cone's angles shifted by its own fraction of a step (no bands)
};

// Traces rounds of rays (the first of config.rays, then as many as precision_db asks for, each a
// Fibonacci lattice of another size) from the transmitter over `surface` and returns the map.
RadioMap traceRadioMap(const ChannelScene& scene, const MaterialAssignment& materials, const FieldSetup& setup,
                       const ChannelConfig& config, MapSurface surface, MapRunInfo* info,
                       const MapSettings& settings = MapSettings());

}  // namespace launcher::channel
