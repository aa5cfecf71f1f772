/*
 * Estimates the path gain of map cells by averaging, over the launched rays, what a ray's
 * crossings of a cell's horizontal patch are worth. A checked grid gets a surface of heights, one
 * plane or terrain polygons raised by a fixed amount. Ray segments become (cell, value) pairs on
 * that surface, and addRay folds one ray's pairs into atomic fixed-point sums. Estimates divide by
 * raysLaunched_, so addLaunched has to count the rays before a cell yields a number. The errors of
 * the cells, as a share or a quantile, are what nextRoundRays takes to size a further round.
 */
#include "launcher/channel/RadioMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace launcher::channel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The height on `polygon` at (x, y) into *z when (x, y) lies inside its outline seen from above
// and its plane is not vertical.
bool heightOn(const std::vector<double>& polygon, double x, double y, double* z) {
  const std::size_t n = polygon.size() / 3;
  if (n < 3) return false;
  /* inside the outline (even-odd; the closing side is implied) */
  bool inside = false;
  for (std::size_t a = 0, b = n - 1; a < n; b = a++) {
    const double xa = polygon[3 * a], ya = polygon[3 * a + 1], xb = polygon[3 * b], yb = polygon[3 * b + 1];
    // The half-open test on y counts a vertex at exactly y for one of its two sides, and skips
    // horizontal sides, so the division never meets yb == ya.
    if ((ya > y) != (yb > y) && x < xa + (y - ya) * (xb - xa) / (yb - ya)) inside = !inside;
  }
  if (!inside) return false;
  /* the plane by Newell's normal */
  double nx = 0, ny = 0, nz = 0;
  for (std::size_t a = 0; a < n; ++a) {
    const std::size_t b = (a + 1) % n;
    const double* p = &polygon[3 * a];
    const double* q = &polygon[3 * b];
    nx += (p[1] - q[1]) * (p[2] + q[2]);
    ny += (p[2] - q[2]) * (p[0] + q[0]);
    nz += (p[0] - q[0]) * (p[1] + q[1]);
  }
  const double norm = std::sqrt(nx * nx + ny * ny + nz * nz);
  // Relative to the normal's length, so the test does not depend on the polygon's size; written
  // negated, it also rejects a zero or NaN normal. The height then comes from the plane through
  // the first vertex.
  if (!(std::fabs(nz) > 1e-9 * norm)) return false;
  *z = polygon[2] - (nx * (x - polygon[0]) + ny * (y - polygon[1])) / nz;
  return true;
}

// With no cell but NaN ones, zMin stays +infinity and zMax -infinity; segmentContributions
// recognises an empty surface by zMin <= zMax being false.
void setRange(MapSurface& s) {
  s.zMin = std::numeric_limits<double>::infinity();
  s.zMax = -std::numeric_limits<double>::infinity();
  for (double z : s.z) {
    if (std::isnan(z)) continue;
    s.zMin = std::min(s.zMin, z);
    s.zMax = std::max(s.zMax, z);
  }
  s.flat = s.zMin == s.zMax;
  // Equal extremes are not enough: NaN cells were skipped above. A NaN fails z == zMin here and
  // clears `flat`, so the one-plane shortcut never has to look for holes.
  for (double z : s.z) s.flat = s.flat && z == s.zMin;
}

// A slanting ray sees the patch shrunk to area·cosine, so its value grows: cosine 0.5 doubles it.
// The cosine must not be 0.
double singleRayValue(double gain, double wavelength, double area, double cosine) {
  return gain * wavelength * wavelength / (4 * kPi * area * cosine);
}

}  // namespace

bool makeMapGrid(const std::vector<double>& g, MapGrid* out, std::string* error) {
  if (g.size() != 5) {
    *error = "map_grid: expected [x0, y0, x1, y1, cell]";
    return false;
  }
  for (double v : g)
    if (!std::isfinite(v)) {
      *error = "map_grid: values must be finite";
      return false;
    }
  if (!(g[4] > 0) || !(g[2] > g[0]) || !(g[3] > g[1])) {
    *error = "map_grid: needs x1 > x0, y1 > y0 and cell > 0";
    return false;
  }
  // The 1e-9 keeps rounding from losing a cell: 0.3 / 0.1 is just below 3 in doubles, yet gives 3
  // cells. An extent of 10 with cell 3 gives 3 cells and the map ends at 9.
  const double nx = std::max(1.0, std::floor((g[2] - g[0]) / g[4] + 1e-9));
  const double ny = std::max(1.0, std::floor((g[3] - g[1]) / g[4] + 1e-9));
  // Tested in doubles, before the casts: the limit keeps nx and ny within int and the cell indices
  // within the 32 bits of MapContribution.
  if (nx * ny > 1e9) {
    *error = "map_grid: more than 1e9 cells";
    return false;
  }
  out->x0 = g[0];
  out->y0 = g[1];
  out->cell = g[4];
  out->nx = static_cast<int>(nx);
  out->ny = static_cast<int>(ny);
  return true;
}

MapSurface planeSurface(const MapGrid& grid, double height) {
  MapSurface s;
  s.grid = grid;
  s.z.assign(grid.cells(), height);
  setRange(s);
  return s;
}

double terrainHeight(const std::vector<std::vector<double>>& polygons, double x, double y) {
  double best = kNaN;
  for (const auto& p : polygons) {
    double z;
    // !(z <= best) is true while best is NaN, so the first hit is taken and later ones only when
    // higher.
    if (heightOn(p, x, y, &z) && !(z <= best)) best = z;
  }
  return best;
}

MapSurface terrainSurface(const MapGrid& grid, double heightAboveGround,
                          const std::vector<std::vector<double>>& terrainPolygons) {
  MapSurface s;
  s.grid = grid;
  s.z.assign(grid.cells(), kNaN);
  /* each polygon tried at the cell centres inside its box */
  for (const auto& p : terrainPolygons) {
    if (p.size() < 9) continue;
    double bx0 = p[0], bx1 = p[0], by0 = p[1], by1 = p[1];
    for (std::size_t k = 0; k + 2 < p.size(); k += 3) {
      bx0 = std::min(bx0, p[k]);
      bx1 = std::max(bx1, p[k]);
      by0 = std::min(by0, p[k + 1]);
      by1 = std::max(by1, p[k + 1]);
    }
    if (!std::isfinite(bx0 + bx1 + by0 + by1)) continue;
    /* the cells whose centres lie in the box, the bounds clamped before they become integers */
    auto clamp = [](double v, int n) { return std::min(n + 1.0, std::max(-1.0, v)); };
    // Cell i has its centre at i + 0.5 cells, hence the -0.5, rounded up for the lower bound and
    // down for the upper. With x0 = 0 and cell 10, a box from 12 to 38 gives 0.7 and 3.3, so cells
    // 1 to 3 (centres 15 to 35). A box that holds no centre gives i0 > i1 and an empty loop.
    const int i0 = std::max(0, static_cast<int>(std::ceil(clamp((bx0 - grid.x0) / grid.cell - 0.5, grid.nx))));
    const int j0 = std::max(0, static_cast<int>(std::ceil(clamp((by0 - grid.y0) / grid.cell - 0.5, grid.ny))));
    const int i1 = static_cast<int>(std::floor(clamp((bx1 - grid.x0) / grid.cell - 0.5, grid.nx)));
    const int j1 = static_cast<int>(std::floor(clamp((by1 - grid.y0) / grid.cell - 0.5, grid.ny)));
    for (int j = j0; j <= std::min(j1, grid.ny - 1); ++j)
      for (int i = i0; i <= std::min(i1, grid.nx - 1); ++i) {
        double z;
        double& cellZ = s.z[static_cast<std::size_t>(j) * grid.nx + i];
        if (heightOn(p, grid.centreX(i), grid.centreY(j), &z) && !(z <= cellZ)) cellZ = z;
      }
  }
  // Raised only after the polygons were compared by their bare heights. NaN cells stay NaN, and
  // setRange must see the final heights.
  for (double& z : s.z) z += heightAboveGround;
  setRange(s);
  return s;
}

void segmentContributions(const MapSurface& surface, const Vec3& from, const Vec3& to, double gain,
                          double wavelength, std::vector<MapContribution>& out) {
  const MapGrid& g = surface.grid;
  const Vec3 d = to - from;
  /* no surface, or a segment that keeps its height */
  if (!(surface.zMin <= surface.zMax) || d.z == 0 || !(gain > 0)) return;
  // d.z is not 0 here, so the cosine is positive. The value depends on the segment's direction and
  // not on the place, so one value serves whichever cells it crosses.
  const double cosine = std::fabs(d.z) / length(d);
  const double value = singleRayValue(gain, wavelength, g.cell * g.cell, cosine);
  const double x1 = g.x0 + g.nx * g.cell, y1 = g.y0 + g.ny * g.cell;

  /* one plane: the one crossing point */
  if (surface.flat) {
    const double h = surface.zMin;
    if ((from.z >= h) == (to.z >= h)) return;
    const double t = (h - from.z) / d.z;
    const double px = from.x + t * d.x, py = from.y + t * d.y;
    if (!(px >= g.x0 && px < x1 && py >= g.y0 && py < y1)) return;
    // Truncation equals floor because px >= x0; the min catches a px just below x1 whose quotient
    // rounds up to nx.
    const int i = std::min(g.nx - 1, static_cast<int>((px - g.x0) / g.cell));
    const int j = std::min(g.ny - 1, static_cast<int>((py - g.y0) / g.cell));
    out.push_back({static_cast<std::uint32_t>(static_cast<std::size_t>(j) * g.nx + i), value});
    return;
  }

  /* patches at several heights: the cells under the part of the segment within the surface's
     height range (one metre more each way), walked in order */
  double t0 = 0, t1 = 1;
  // The margin also keeps the interval from being empty when zMin == zMax, as on a level surface
  // with holes, and keeps crossings away from its ends.
  const double lo = surface.zMin - 1, hi = surface.zMax + 1;
  {
    double ta = (lo - from.z) / d.z, tb = (hi - from.z) / d.z;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  const double start[2] = {from.x, from.y}, dir[2] = {d.x, d.y};
  const double low[2] = {g.x0, g.y0}, high[2] = {x1, y1};
  // Narrows [t0, t1] to the part over the grid, one axis at a time. A segment that does not move
  // along an axis is either within its bounds throughout or misses the map.
  for (int k = 0; k < 2; ++k) {
    if (dir[k] == 0) {
      if (!(start[k] >= low[k] && start[k] < high[k])) return;
      continue;
    }
    double ta = (low[k] - start[k]) / dir[k], tb = (high[k] - start[k]) / dir[k];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  if (!(t0 < t1)) return;
  const double n[2] = {static_cast<double>(g.nx), static_cast<double>(g.ny)};
  int cell[2], step[2];
  double tNext[2], tDelta[2];
  // tNext is the parameter where the segment leaves the current cell along axis k, tDelta the
  // parameter per cell. With low 0, cell 10, start 5 and dir 40, the walk begins in cell 0 with
  // tNext 0.125 and tDelta 0.25. The start cell is clamped because rounding at the border can give
  // -1 or n.
  for (int k = 0; k < 2; ++k) {
    const double p = start[k] + t0 * dir[k];
    cell[k] = static_cast<int>(std::min(n[k] - 1, std::max(0.0, std::floor((p - low[k]) / g.cell))));
    if (dir[k] > 0) {
      step[k] = 1;
      tNext[k] = (low[k] + (cell[k] + 1) * g.cell - start[k]) / dir[k];
      tDelta[k] = g.cell / dir[k];
    } else if (dir[k] < 0) {
      step[k] = -1;
      tNext[k] = (low[k] + cell[k] * g.cell - start[k]) / dir[k];
      tDelta[k] = -g.cell / dir[k];
    } else {
      step[k] = 0;
      // Infinity keeps this axis from ending a stretch or being stepped.
      tNext[k] = std::numeric_limits<double>::infinity();
      tDelta[k] = 0;
    }
  }
  double ta = t0;
  // The walk goes one way along each axis, so it visits at most nx + ny - 1 cells; the guard
  // bounds the loop above that.
  for (int guard = g.nx + g.ny + 4; guard > 0; --guard) {
    const double tb = std::min(t1, std::min(tNext[0], tNext[1]));
    const std::size_t index = static_cast<std::size_t>(cell[1]) * g.nx + cell[0];
    const double h = surface.z[index];
    // The end points' own heights are used at 0 and 1, since from.z + d.z may round differently
    // from to.z. Two segments that share a point thus place it on the same side of the patch.
    const double za = ta == 0 ? from.z : from.z + ta * d.z;
    const double zb = tb == 1 ? to.z : from.z + tb * d.z;
    // Only the stretch over this cell counts. Falling from z 25 to 5 and changing cells at 15, a
    // segment hits patches at 20 then 10 twice, but patches at 10 then 20 not at all: it passes
    // between them.
    if (!std::isnan(h) && (za >= h) != (zb >= h)) out.push_back({static_cast<std::uint32_t>(index), value});
    if (tb >= t1) break;
    // On a tie x steps first; the cell between then gets a stretch of no length, which crosses
    // nothing.
    const int k = tNext[0] <= tNext[1] ? 0 : 1;
    cell[k] += step[k];
    if (cell[k] < 0 || cell[k] >= static_cast<int>(n[k])) break;
    tNext[k] += tDelta[k];
    ta = tb;
  }
}

void addFixedPoint(std::uint64_t* words, int count, int fraction, double v) {
  if (!(v > 0) || !std::isfinite(v)) return;
  int exponent;
  const double m = std::frexp(v, &exponent);  // v = m·2^exponent, 0.5 <= m < 1
  std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53));
  // For v = 1 and fraction 96: exponent 1, mantissa 2^52, shift 44, so the bit lands at 2^96,
  // which is bit 32 of word 1.
  int shift = exponent - 53 + fraction;  // the place of the mantissa's lowest bit
  if (shift < 0) {
    // Such a value has no bit left, and shifting a 64-bit integer by 64 or more is undefined.
    if (shift <= -64) return;
    mantissa >>= -shift;
    shift = 0;
  }
  const int word = shift / 64;
  if (word >= count) return;
  // 53 bits moved by at most 63 need 116 bits, so two words hold them.
  const unsigned __int128 placed = static_cast<unsigned __int128>(mantissa) << (shift % 64);
  std::uint64_t parts[2] = {static_cast<std::uint64_t>(placed), static_cast<std::uint64_t>(placed >> 64)};
  for (int p = 0; p < 2; ++p) {
    std::uint64_t add = parts[p];
    for (int k = word + p; k < count && add != 0; ++k) {
      // Relaxed order is enough for totals, and the returned old value shows each wrap to exactly
      // one thread. Between a wrap and its carry the words read too low, so read them only once
      // the adding threads are done.
      const std::uint64_t old = __atomic_fetch_add(&words[k], add, __ATOMIC_RELAXED);
      add = old + add < old ? 1 : 0;  // the carry into the next word
    }
  }
}

double fixedPointValue(const std::uint64_t* words, int count, int fraction) {
  double v = 0;
  for (int k = count - 1; k >= 0; --k) v += std::ldexp(static_cast<double>(words[k]), 64 * k - fraction);
  return v;
}

// surface_ is declared before scale_ and accumulators_ and so is initialised first; both read the
// member because the parameter has been moved from. Reordering the members would break this.
RadioMap::RadioMap(MapSurface surface, double wavelength)
    : surface_(std::move(surface)),
      scale_(wavelength * wavelength / (4 * kPi * surface_.grid.cell * surface_.grid.cell)),
      accumulators_(surface_.grid.cells()) {}

// Needs all crossings of a ray in one call: split over two, the ray would count twice and its
// squares would come out too small.
void RadioMap::addRay(std::vector<MapContribution>& crossings) {
  /* one sum per cell, its crossings added in value order */
  std::sort(crossings.begin(), crossings.end(), [](const MapContribution& a, const MapContribution& b) {
    // Ordering by value as well fixes the rounding of the floating-point sum, whatever order the
    // crossings were found in.
    return a.cell != b.cell ? a.cell < b.cell : a.value < b.value;
  });
  for (std::size_t k = 0; k < crossings.size();) {
    const std::uint32_t cell = crossings[k].cell;
    double x = 0;
    for (; k < crossings.size() && crossings[k].cell == cell; ++k) x += crossings[k].value;
    x /= scale_;
    Accumulator& a = accumulators_[cell];
    __atomic_fetch_add(&a.rays, 1, __ATOMIC_RELAXED);
    addFixedPoint(a.sum, kSumWords, kSumFraction, x);
    addFixedPoint(a.squares, kSquareWords, kSquareFraction, x * x);
  }
  crossings.clear();
}

CellEstimate RadioMap::estimate(std::size_t index) const {
  const Accumulator& a = accumulators_[index];
  const std::int64_t rays = static_cast<std::int64_t>(a.rays);
  const double sum = fixedPointValue(a.sum, kSumWords, kSumFraction);
  // The sum can be 0 although rays hit, when their values lay below the last fixed-point bit; the
  // logarithm needs a positive mean.
  if (rays == 0 || !(sum > 0) || raysLaunched_ <= 0) return {kNaN, rays, kNaN};
  const double squares = fixedPointValue(a.squares, kSquareWords, kSquareFraction);
  const double n = static_cast<double>(raysLaunched_);
  const double mean = sum / n;
  double relative = 1;
  if (n > 1) {
    // sum·mean is n·mean², so this is the sample variance with missed rays as zeros; rounding may
    // push it below 0. With 100 rays launched and 4 hits of 1, the mean is 0.04, the variance
    // 0.0388, the relative error 0.49, or 2.14 dB.
    const double variance = std::max(0.0, (squares - sum * mean) / (n - 1));
    relative = std::sqrt(variance / n) / mean;
  }
  return {10 * std::log10(mean * scale_), rays, 10 / std::log(10.0) * relative};
}

std::size_t RadioMap::cellsWithEnergy() const {
  std::size_t n = 0;
  for (const auto& a : accumulators_) n += a.rays > 0;
  return n;
}

double RadioMap::shareWithin(double precisionDb) const {
  std::size_t energy = 0, within = 0;
  for (std::size_t k = 0; k < accumulators_.size(); ++k) {
    if (accumulators_[k].rays == 0) continue;
    ++energy;
    // A NaN error compares false, so such a cell counts as having energy but not as precise.
    within += estimate(k).stdErrorDb <= precisionDb;
  }
  return energy ? static_cast<double>(within) / static_cast<double>(energy) : 0.0;
}

double RadioMap::stdErrorQuantile(double q) const {
  std::vector<double> errors;
  for (std::size_t k = 0; k < accumulators_.size(); ++k)
    if (accumulators_[k].rays > 0) errors.push_back(estimate(k).stdErrorDb);
  if (errors.empty()) return 0;
  // Nearest rank: q = 0.95 of 10 errors gives 9.5, rank 10, index 9. The clamp makes q = 0 the
  // smallest error.
  std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(errors.size())));
  rank = std::min(errors.size(), std::max<std::size_t>(1, rank)) - 1;
  std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(rank), errors.end());
  return errors[rank];
}

std::int64_t nextRoundRays(const PrecisionSettings& s, std::int64_t raysSoFar, double quantileDb, double shareMet) {
  if (!(s.precisionDb > 0) || shareMet >= s.share || raysSoFar >= s.maxRays) return 0;
  const double ratio = quantileDb / s.precisionDb;
  // The error falls with the root of the rays, so the total must grow by ratio². At 1000000 rays,
  // 2 dB reached and 1 dB wanted, this asks for 3400000 more; a growthLimit of 4 cuts it to
  // 3000000.
  double add = static_cast<double>(raysSoFar) * (1.1 * ratio * ratio - 1);
  add = std::max(add, static_cast<double>(s.firstRays));
  // The caps come after the minimum and win over firstRays. With raysSoFar 0 this cap gives 0, so
  // the first round cannot be sized here.
  add = std::min(add, (s.growthLimit - 1) * static_cast<double>(raysSoFar));
  add = std::min(add, static_cast<double>(s.maxRays - raysSoFar));
  return add >= 1 ? static_cast<std::int64_t>(add) : 0;
}

}  // namespace launcher::channel
