#include "launcher/channel/MapRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "launcher/channel/ChannelRun.h"

namespace launcher::channel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfLight = 299792458.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Σ|a|² over the port pairs of a field, divided by the transmit ports.
double powerGain(const PathField& f, const FieldSetup& setup) {
  double sum = 0;
  for (int r = 0; r < 2; ++r)
    for (int t = 0; t < 2; ++t) sum += std::norm(f.a[r][t]);
  return sum / antennaPorts(setup.tx);
}

}  // namespace

bool mapSurface(const ChannelConfig& config, const std::vector<std::vector<double>>& terrainPolygons,
                MapSurface* out, std::string* error) {
  MapGrid grid;
  if (!makeMapGrid(config.mapGrid, &grid, error)) return false;
  *out = config.mapHeightAboveGround > 0 ? terrainSurface(grid, config.mapHeightAboveGround, terrainPolygons)
                                         : planeSurface(grid, config.mapHeight);
  return true;
}

double segmentPowerGain(const RaySegment& segment, const Interaction* interactions, const RaySegment* parent,
                        const Vec3& tx, const Vec3& point, const FieldSetup& setup, std::size_t rays,
                        const TraceSettings& trace, PathGeometry& scratch) {
  /* the last diffraction among the interactions, and whether there is another */
  int diffraction = -1, diffractions = 0;
  for (int k = 0; k < segment.depth; ++k)
    if (interactions[k].kind == InteractionKind::Diffraction) {
      diffraction = k;
      ++diffractions;
    }
  if (diffractions > 1 || (diffraction >= 0 && !parent)) return 0;
  scratch.tx = tx;
  scratch.rx = point;
  scratch.interactions.assign(interactions, interactions + segment.depth);
  const double pg = powerGain(pathField(scratch, setup), setup);
  const double wavelength = kSpeedOfLight / setup.frequency;
  const double along = segment.spreadLength + length(point - segment.from);
  /* a tube from the transmitter (through reflections): area Ω·L², Ω = 4π/rays */
  if (diffraction < 0) return pg * std::pow(4 * kPi * along / wavelength, 2);
  /* a tube of a Keller cone (docs/maps.md): the edge length that its spawning ray stands for,
     widened by the incidence's divergence, times the cone's angular step at distance s */
  const Interaction& edge = interactions[diffraction];
  const Vec3 hit = parent->to;
  const Vec3 n0 = edge.faceNormal0, n1 = edge.faceNormal1;
  const bool onFace0 = std::fabs(dot(hit - edge.point, n0)) <= std::fabs(dot(hit - edge.point, n1));
  const double cosIncidence = std::fabs(dot(parent->direction, onFace0 ? n0 : n1));
  const bool screen = dot(n0, n1) <= -1 + 1e-9;
  const int lit = screen ? 1 : std::max(1, (dot(parent->direction, n0) < 0) + (dot(parent->direction, n1) < 0));
  const double sHit = parent->spreadLength + length(hit - parent->from);
  const double sPrime = parent->spreadLength + length(edge.point - parent->from);
  const double sinBeta = length(cross(segment.direction, normalized(edge.edgeDirection)));
  const double exterior = kPi + std::acos(std::max(-1.0, std::min(1.0, dot(n0, n1))));
  const double cone = std::max(1.0, std::round(parent->solidAngle / segment.solidAngle));
  if (!(cosIncidence > 0) || !(sPrime > 0)) return 0;
  // The tracer spawns a cone for the hits within edgeFactor · spacing · sHit / max(cos, 0.2) of the
  // edge on the face, where hits lie cos / (Ω·sHit²) per unit area: so many per unit edge length.
  const double edgeLength =
      parent->spacing * sHit * std::max(cosIncidence, 0.2) / (trace.edgeFactor * cosIncidence * lit);
  const double area = edgeLength * sinBeta * (along + sPrime) / sPrime * along * sinBeta * (exterior / cone);
  return pg * area * static_cast<double>(rays) * 4 * kPi / (wavelength * wavelength);
}

namespace {

// The run's material index of each interaction (the tracer leaves them 0).
void assignMaterials(const ChannelScene& scene, const MaterialAssignment& materials, Interaction* it, int count) {
  for (int k = 0; k < count; ++k) {
    Interaction& in = it[k];
    if (in.kind != InteractionKind::Diffraction) {
      in.material = materials.materialOf(in.sceneFile, in.primitive);
      continue;
    }
    const int w = scene.wedgeOf(in.sceneFile, in.primitive);
    const int face = w >= 0 ? scene.wedges()[static_cast<std::size_t>(w)].faces[0] : -1;
    in.material = face >= 0 ? materials.materialOf(scene.faces()[static_cast<std::size_t>(face)].file,
                                                   scene.faces()[static_cast<std::size_t>(face)].line)
                            : materials.fileMaterial[in.sceneFile];
  }
}

// The box that rays must reach: the grid from below its lowest patch to above its highest.
Box surfaceBounds(const MapSurface& s) {
  Box box;
  if (!(s.zMin <= s.zMax)) return box;
  const double lo[3] = {s.grid.x0, s.grid.y0, s.zMin - 1};
  const double hi[3] = {s.grid.x0 + s.grid.nx * s.grid.cell, s.grid.y0 + s.grid.ny * s.grid.cell, s.zMax + 1};
  box.grow(lo);
  box.grow(hi);
  return box;
}

}  // namespace

RadioMap traceRadioMap(const ChannelScene& scene, const MaterialAssignment& materials, const FieldSetup& setup,
                       const ChannelConfig& config, MapSurface surface, MapRunInfo* info,
                       const MapSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  const double wavelength = kSpeedOfLight / setup.frequency;
  RadioMap map(std::move(surface), wavelength);
  const MapSurface& s = map.surface();
  const Box bounds = surfaceBounds(s);
  const Vec3 tx = config.txPosition;
  PrecisionSettings precision;
  precision.precisionDb = config.precisionDb;
  precision.firstRays = config.rays;
  *info = MapRunInfo();
  info->cells = s.grid.cells();
  std::int64_t next = std::max<std::int64_t>(1, std::min<std::int64_t>(config.rays, precision.maxRays));
  double traceSeconds = 0;
  while (next > 0) {
    /* every round its own lattice: no size twice */
    while (std::find(info->roundRays.begin(), info->roundRays.end(), next) != info->roundRays.end()) ++next;
    /* the time budget: as many rays as the rate so far lets trace in the time left */
    if (config.timeBudget > 0 && !info->roundRays.empty()) {
      const double left = config.timeBudget - secondsSince(start);
      const double affordable = left * static_cast<double>(map.raysLaunched()) / std::max(1e-9, traceSeconds);
      if (affordable < static_cast<double>(next)) next = static_cast<std::int64_t>(std::max(0.0, affordable));
      if (next < std::max<std::int64_t>(1, config.rays / 4)) {
        info->budgetEnded = true;
        break;
      }
    }
    TraceSettings trace = traceSettings(config);
    trace.rays = static_cast<std::size_t>(next);
    trace.coneSpacing = std::min(trace.coneSpacing, settings.coneSpacing);
    trace.mergeCones = false;  // every spawning ray's cone carries its own tube's power
    trace.pieceSegments = settings.pieceSegments;
    trace.offsetCones = settings.offsetCones;
    const Tracer tracer(scene, trace);
    const auto roundStart = std::chrono::steady_clock::now();
    // The crossings of the ray in progress of each block, and that ray: a ray's segments may span pieces
    std::vector<std::vector<MapContribution>> pending(tracer.blocks());
    std::vector<std::uint32_t> pendingRay(tracer.blocks(), 0);
    const WalkStats walked = tracer.walk(tx, bounds, [&](const SegmentBlock& piece) {
      std::vector<MapContribution>& rayCrossings = pending[piece.block];
      std::uint32_t& ray = pendingRay[piece.block];
      std::vector<MapContribution> crossings;
      std::vector<Interaction> history;
      PathGeometry scratch;
      if (piece.piece == 0 && !piece.segments.empty()) ray = piece.segments[0].ray;
      for (const RaySegment& seg : piece.segments) {
        if (seg.ray != ray) {
          map.addRay(rayCrossings);
          ray = seg.ray;
        }
        crossings.clear();
        segmentContributions(s, seg.from, seg.to, 1.0, wavelength, crossings);
        if (crossings.empty()) continue;
        history.assign(piece.interactions.begin() + seg.first, piece.interactions.begin() + seg.first + seg.depth);
        assignMaterials(scene, materials, history.data(), seg.depth);
        const RaySegment* parent = seg.parent >= 0 ? &piece.parents[static_cast<std::size_t>(seg.parent)] : nullptr;
        const double gain =
            segmentPowerGain(seg, history.data(), parent, tx, seg.to, setup, trace.rays, trace, scratch);
        if (!(gain > 0)) continue;
        for (MapContribution& c : crossings) {
          c.value *= gain;
          rayCrossings.push_back(c);
        }
      }
      if (piece.last) {
        map.addRay(rayCrossings);
        std::vector<MapContribution>().swap(rayCrossings);
      }
    });
    traceSeconds += secondsSince(roundStart);
    map.addLaunched(next);
    info->roundRays.push_back(next);
    info->segments += walked.segments;
    info->peakPieceSegments = std::max(info->peakPieceSegments, walked.peakSegments);
    info->peakPieceInteractions = std::max(info->peakPieceInteractions, walked.peakInteractions);
    if (!(config.precisionDb > 0)) break;
    info->shareMet = map.shareWithin(config.precisionDb);
    next = nextRoundRays(precision, map.raysLaunched(), map.stdErrorQuantile(precision.share), info->shareMet);
    if (config.timeBudget > 0 && secondsSince(start) >= config.timeBudget && next > 0) {
      info->budgetEnded = true;
      break;
    }
  }
  info->rays = map.raysLaunched();
  info->cellsWithEnergy = map.cellsWithEnergy();
  if (config.precisionDb > 0) info->shareMet = map.shareWithin(config.precisionDb);
  info->traceSeconds = traceSeconds;
  info->seconds = secondsSince(start);
  return map;
}

}  // namespace launcher::channel
