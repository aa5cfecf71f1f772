/*
 * Reads scene and receiver text into numbers and points, makes the rays of a run and sums what a
 * receiver gets from them. Rays name their predecessor by its index in the ray list, and getEnergy
 * walks these indices back to the initial fan. Scattering and diffraction share the random
 * sequence of randomDraw, so the number and order of draws decide the directions that follow. For
 * diffraction, checkDiffraction keeps the nearest edge event, prepareDiffractionFan weighs
 * candidate directions, and one draw picks the ray to append. A file that cannot be opened ends
 * the run.
 */
#include "launcher/Launcher.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/GeometryHelper.h"
#include "launcher/Globals.h"
#include "launcher/util/FileInput.h"
#include "launcher/util/Log.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/util/RunEnd.h"
#include "launcher/util/Threads.h"
#include "launcher/RayReception.h"

namespace launcher {

// ---- Scene files -------------------------------------------------------------------------------

std::vector<std::vector<double>> parseFile(const char* filename) {
  std::ifstream file;
  if (!openForReading(file, filename)) {
    RUNLOG(WARNING) << "Can't open " << filename;
    endRun(1, RunFailure::UNREADABLE_FILE);
  }
  std::vector<std::vector<double>> result;
  std::string temp;
  while (std::getline(file, temp)) {
    // Every blank ends a piece; nothing after a last blank is no piece
    std::vector<double> values;
    // Two blanks in a row enclose an empty piece, which atof turns into 0: "1  2 " gives 1, 0, 2.
    std::stringstream line(temp);
    std::string tmp;
    while (std::getline(line, tmp, ' ')) values.push_back(atof(tmp.c_str()));
    // An empty line adds an empty list, so the index in result stays equal to the line's position
    // in the file.
    result.push_back(values);
  }
  return result;
}

// ---- Receivers ---------------------------------------------------------------------------------

int parseType(const char* type, double& xmin, double& ymin, double& zmin, double& xmax, double& ymax, double& zmax,
              double& sx, double& sy, double& sz, int& t) {
  std::stringstream ss(type);
  ss >> t;
  // The cast turns a negative code into a huge number, so one comparison refuses both ends: -1
  // becomes 4294967295. The coordinates are still untouched at this return.
  if (static_cast<unsigned int>(t) > 4) return -1;
  switch (t) {
    case RECEIVER_POINT:
      ss >> xmin >> ymin >> zmin;
      break;
    case RECEIVER_GRID_2D:
      // The single height comes after both corners: "2 0 0 10 5 1.5 1 1" means x 0 to 10, y 0 to
      // 5, z 1.5 and steps 1 and 1. sz keeps the caller's value.
      ss >> xmin >> ymin >> xmax >> ymax >> zmin >> sx >> sy;
      zmax = zmin;
      break;
    case RECEIVER_GRID_3D:
      ss >> xmin >> ymin >> zmin >> xmax >> ymax >> zmax >> sx >> sy >> sz;
      break;
    // Line and list receivers set only t here; their points come from files.
    default:
      break;
  }
  return 0;
}

namespace {

// An empty line counts as blank, and so does one holding only a carriage return. The cast is
// needed because isspace is undefined for negative char values.
bool isBlank(const std::string& line) {
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::vector<Vector<double>> parseReceiverListFile(const char* filename) {
  std::ifstream file;
  if (!openForReading(file, filename)) {
    RUNLOG(WARNING) << "Can't open " << filename;
    endRun(1, RunFailure::UNREADABLE_FILE);
  }
  std::vector<Vector<double>> points;
  std::string temp;
  long lineNumber = 0;
  while (std::getline(file, temp)) {
    // Blank lines are counted too, so that the number in the warning matches the line in the file.
    ++lineNumber;
    if (isBlank(temp)) continue;
    std::stringstream ss(temp);
    double x = 0, y = 0, z = 0;
    // Only the first three numbers matter; further text on the line is ignored.
    if (!(ss >> x >> y >> z)) {
      RUNLOG(WARNING) << "Receiver list file " << filename << ": line " << lineNumber
                      << " does not hold three numbers x y z";
      endRun(1, RunFailure::INVALID_INPUT);
    }
    points.push_back(Vector<double>(x, y, z));
  }
  return points;
}

std::vector<Vector<double>> parseReceiverLineFile(const char* filename) {
  std::ifstream file;
  if (!openForReading(file, filename)) {
    RUNLOG(WARNING) << "Can't open " << filename;
    endRun(1, RunFailure::UNREADABLE_FILE);
  }
  std::vector<Vector<double>> starts, ends;
  std::vector<double> steps;
  std::vector<bool> complete;
  std::string temp;
  while (std::getline(file, temp)) {
    std::stringstream ss(temp);
    double xa = 0, ya = 0, za = 0, xe = 0, ye = 0, ze = 0, s = 0;
    // The flag is true only if all seven numbers were read. It is kept per line because a failed
    // read leaves zeros that look like valid coordinates.
    complete.push_back(static_cast<bool>(ss >> xa >> ya >> za >> xe >> ye >> ze >> s));
    starts.push_back(Vector<double>(xa, ya, za));
    ends.push_back(Vector<double>(xe, ye, ze));
    steps.push_back(s);
  }
  // Only the first line decides. The comparison steps[0] > 0 also refuses a NaN step.
  bool usable = !starts.empty() && complete[0] && steps[0] > 0;
  Vector<double> start = usable ? starts[0] : Vector<double>();
  Vector<double> end = usable ? ends[0] : Vector<double>();
  double step = usable ? steps[0] : 0;
  double leng = start.distance(end);
  Vector<double> vec = end - start;
  vec.normalize();
  // vec is now one step along the line: its length is the step, its direction runs from start to
  // end.
  vec = vec * step;
  // Along a line of some length the largest component of the step must move its coordinate.
  if (usable && leng > 0) {
    int a = std::fabs(vec.x) >= std::fabs(vec.y) ? 0 : 1;
    if (std::fabs(vec.z) > std::fabs(vec[a])) a = 2;
    // A step that rounds away would leave cur in place, and the loop at the end would add points
    // without end. Near 1e17 doubles lie 16 apart, so a step of 1 is refused there.
    usable = stepAdvances(std::fabs(vec[a]), start[a], end[a]);
  }
  if (!usable) {
    RUNLOG(WARNING)
        << "Receiver line file " << filename
        << ": its first line must hold xa ya za xe ye ze and a step greater than 0 that moves along the line";
    endRun(1, RunFailure::INVALID_INPUT);
  }
  // The points must fit in memory: about the length over the step, the start point too
  double points = leng / step + 1;
  // The count stays a double throughout, so a huge line over a tiny step cannot overflow an
  // integer before the comparison.
  double available = availableMemory();
  if (points * kBytesPerReceiver > available) {
    RUNLOG(WARNING) << "Receiver line file " << filename << ": "
                    << tooLargeMessage("its line of " + countText(points) + " points", points * kBytesPerReceiver,
                                       available);
    endRun(1, RunFailure::OUT_OF_MEMORY);
  }
  std::vector<Vector<double>> out;
  Vector<double> cur = start;
  // The distance from the start ends the loop, so the end point appears only if a step lands on
  // it. A line of length 10 with step 3 gives points at 0, 3, 6 and 9.
  while (cur.distance(start) <= leng) {
    out.push_back(cur);
    cur += vec;
  }
  return out;
}

// ---- Run identifier and folders ----------------------------------------------------------------

std::string getIdentifier(std::string filename) {
  // "/a/tmp/run7/x.txt" gives "run7". If no slash follows, find returns npos and substr keeps the
  // whole rest.
  std::size_t match = filename.find("tmp/");
  if (match == std::string::npos) return "";
  std::string temp = filename.substr(match + 4);
  return temp.substr(0, temp.find('/'));
}

std::string getTmpFolder(std::string filename) {
  std::size_t match = filename.find("tmp/");
  if (match == std::string::npos) return "";
  return filename.substr(0, match + 4);
}

// "/a/tmp/run7/x.txt" gives "/a/tmp/run7/".
std::string getWorkFolder(std::string filename) { return getTmpFolder(filename) + getIdentifier(filename) + "/"; }

// ---- Crossing counts ---------------------------------------------------------------------------

int countRayCrossings2D(const Vector<double>& a, const Vector<double>& b, const std::vector<double>& polygon, int dim1,
                        int dim2) {
  const double aI = a[dim1], aJ = a[dim2], bI = b[dim1], bJ = b[dim2];
  // The polygon is a flat list of x y z triples. Sides join consecutive vertices only, so the
  // first vertex must be repeated at the end for the outline to be closed.
  const std::size_t nv = polygon.size() / 3;
  const double* p = polygon.data();
  int count = 0;
  for (std::size_t k = 1; k < nv; ++k) {
    const double cI = p[3 * (k - 1) + dim1], cJ = p[3 * (k - 1) + dim2];
    const double dI = p[3 * k + dim1], dJ = p[3 * k + dim2];
    /* segment without extent along the first axis */
    double q = bI - aI;
    // One unusable side discards the whole projection, even after other sides were counted,
    // because a partial count would be misleading.
    if (q == 0) return -1;
    /* side parallel to the segment, or without extent */
    double den = (dI - cI) * (bJ - aJ) / q - dJ + cJ;
    if (den == 0) return -1;
    // tau is the crossing's position along the side and lamda its position along a-b, both 0 to 1
    // between the ends. For a (0,0), b (4,0) and a side from (2,-1) to (2,1), q is 4, den is -2,
    // and tau and lamda are both 0.5, so the side counts.
    double tau = ((cJ - aJ) - (cI - aI) * (bJ - aJ) / q) / den;
    double lamda = (cI + (dI - cI) * tau - aI) / q;
    /* crossed strictly inside one of the two, within the closed range of the other */
    if ((EPSILON < tau && tau < 1 - EPSILON && 0 <= lamda && lamda <= 1) ||
        (EPSILON < lamda && lamda < 1 - EPSILON && 0 <= tau && tau <= 1))
      ++count;
  }
  return count;
}

// A segment with equal x at both ends fails the first two projections, since both divide by its x
// extent; y-z is then the one left to try.
int countRayCrossingsQuiet(const Vector<double>& a, const Vector<double>& b, const std::vector<double>& polygon) {
  int res = countRayCrossings2D(a, b, polygon, 0, 1);
  if (res < 0) res = countRayCrossings2D(a, b, polygon, 0, 2);
  if (res < 0) res = countRayCrossings2D(a, b, polygon, 1, 2);
  return res;
}

void logCrossingFailure() { RUNLOG(DEBUG) << "something went wrong - inPolygon-check failed in all projections"; }

int countRayCrossings(const Vector<double>& a, const Vector<double>& b, const std::vector<double>& polygon) {
  int res = countRayCrossingsQuiet(a, b, polygon);
  if (res < 0) logCrossingFailure();
  return res;
}

// ---- Emission, scattering, diffraction ---------------------------------------------------------

namespace {

// The most address space reserved up front for the ray list: half the machine's memory, and a
// quarter of the process's address-space limit when one is set (batch systems set one), so that
// the reservation leaves room for everything else the run holds.
std::size_t maxReservedBytes() {
  // sysconf returns -1 when a value is unknown; bytes is then 0 and reserveRayList reserves
  // nothing. With 16 GiB of memory and an 8 GiB limit the result is the smaller of 8 and 2, so 2
  // GiB.
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  std::size_t bytes =
      pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 2 : 0;
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min<std::size_t>(bytes, limit.rlim_cur / 4);
  return bytes;
}

}  // namespace

void reserveRayList(std::vector<Ray>& rays, std::size_t firstGeneration) {
  const std::size_t generations = static_cast<std::size_t>(std::max(MAX_ITERATIONS, 0)) + 1;
  // Dividing the limit instead of multiplying the count keeps the test free of overflow. With
  // MAX_ITERATIONS 10, a first generation of 1000 rays reserves room for 11000.
  if (firstGeneration > maxReservedBytes() / sizeof(Ray) / generations) return;
  try {
    rays.reserve(firstGeneration * generations);
  } catch (const std::bad_alloc&) {
  }
}

std::vector<Ray> launchInitialFan(const Vector<double>& transmitter, int numRays) {
  // The fan holds no more rays than asked for: it and all its successors go into one list that
  // never moves, so that no ray is copied and no page faulted twice as the list grows
  std::vector<Ray> rays;
  // Without the clamp a negative numRays would become an enormous size_t.
  reserveRayList(rays, static_cast<std::size_t>(std::max(numRays, 0)));
  launch_rays(&rays, transmitter, 1.0, false, Vector<double>(0, 0, 0), false, Vector<double>(0, 0, 0), 0, 0, -1,
              numRays);
  return rays;
}

namespace {

// Fans of this many rays and more are made on all threads
constexpr std::size_t kTeamFanRays = 65536;

}  // namespace

// Makes a grid of directions with twice as many theta rows as phi columns. For numRays 1000, half
// is 500 and its root 22.36, which gives 44 rows, 22 columns and 968 rays. With active1 set, only
// directions on the positive side of normal1, or of normal2 if active2 is set too, are kept.
void launch_rays(std::vector<Ray>* rays, Vector<double> origin, double total_energy, bool active1,
                 Vector<double> normal1, bool active2, Vector<double> normal2, double totalDistance, int numReflections,
                 int predecessor, int numRays) {
  // Below two requested rays there is no row of directions (and no root of a negative count).
  double half = numRays / 2.0;
  int ray_num_theta = half >= 0 ? static_cast<int>(2 * std::sqrt(half)) : 0;
  int ray_num_phi = half >= 0 ? static_cast<int>(std::sqrt(half)) : 0;
  // One angle step serves both: theta goes once round the full circle while phi covers half of it,
  // which together reach the whole sphere. With no columns this divides by zero, but then no ray
  // is made.
  double dangle = kPi / ray_num_phi;
  // The share depends on the requested count alone, not on how many directions the normals let
  // through.
  double energy = total_energy / numRays;
  auto ray = [&](int thetai, int phii) {
    double theta = thetai * dangle;
    double phi = phii * dangle;
    double dx = std::sin(theta) * std::cos(phi);
    double dy = std::sin(theta) * std::sin(phi);
    double dz = std::cos(theta);
    return Ray(origin.x, origin.y, origin.z, dx, dy, dz, energy, RAY_ACTIVE, totalDistance, numReflections,
               predecessor);
  };
  const std::size_t fan = static_cast<std::size_t>(std::max(ray_num_theta, 0)) * std::max(ray_num_phi, 0);
  if (!active1 && fan >= kTeamFanRays) {
    // Every direction is taken: each ray's place follows from its row and column, and the rays are
    // made on all threads (a small fan is not worth waking them)
    const std::size_t first = rays->size();
    // Ray has no default constructor, so resize needs a filler, which the loop then overwrites.
    // Sizing the list first means that the threads never reallocate it.
    rays->resize(first + fan, ray(0, 0));
    threadCount();
    // Each row writes only its own slots, so no lock is needed, and the order equals that of the
    // sequential loop below.
    parallelFor(0, ray_num_theta, [&](int thetai) {
      for (int phii = 0; phii < ray_num_phi; ++phii)
        (*rays)[first + static_cast<std::size_t>(thetai) * ray_num_phi + phii] = ray(thetai, phii);
    });
    return;
  }
  // With normals the number of kept rays is not known beforehand, so places cannot be computed and
  // the rays are appended in turn.
  for (int thetai = 0; thetai < ray_num_theta; ++thetai) {
    for (int phii = 0; phii < ray_num_phi; ++phii) {
      Ray r = ray(thetai, phii);
      if (!active1 || r.direction * normal1 > 0 || (active2 && r.direction * normal2 > 0)) rays->push_back(r);
    }
  }
}

// Passes the given energy on to a single ray. The normal must not be zero: scatteredDirection
// draws until the product with it is negative, which a zero normal never gives. The number of
// draws therefore varies from call to call.
void doScattering(std::vector<Ray>* rays, Vector<double> origin, double energy, Vector<double> normal,
                  double totalDistance, int numReflections, int predecessor) {
  Vector<double> d = scatteredDirection(normal, randomDraw);
  rays->push_back(
      Ray(origin.x, origin.y, origin.z, d.x, d.y, d.z, energy, RAY_ACTIVE, totalDistance, numReflections, predecessor));
}

// Tests one edge against the ray and overwrites the event only if this edge is nearer, so calls
// over many edges leave the nearest one. Each early return leaves all outputs as they were. An
// edge holds twelve numbers: two end points, then two normals.
void checkDiffraction(const Ray& ray, int& eventtype, double& eventdistance, Vector<double>& eventconnection,
                      Vector<double>& eventedge, Vector<double>& eventnormal1, Vector<double>& eventnormal2,
                      double& eventslitwidth, const std::vector<double>& edge, double WAVELENGTH,
                      double DIFFRACTION_THRESHOLD, double DEAD_DISTANCE) {
  Vector<double> e1(edge[0], edge[1], edge[2]);
  Vector<double> e2(edge[3], edge[4], edge[5]);
  /* edge parallel to the ray, or without extent */
  Vector<double> n = (e2 - e1).cross(ray.direction);
  if (n * n == 0) return;
  /* the lines too far apart, in wavelengths */
  n.normalize();
  // n is perpendicular to both lines, so the difference of the projections on it is their shortest
  // distance. A ray along x from 0 and an edge from (5,-1,0.1) to (5,1,0.1) are 0.1 apart, which
  // is 1 at wavelength 0.1.
  double dst2 = std::fabs(e1 * n - ray.origin * n) / WAVELENGTH;
  if (!(DIFFRACTION_THRESHOLD > dst2)) return;
  /* closest approach behind the origin */
  Vector<double> n2 = (e2 - e1).cross(n);
  n2.normalize();
  double d = n2 * e1;
  // Distance along the ray to the plane through the edge and n, which is 5 in that example. It is
  // a length only because the ray's direction is a unit vector.
  double dst = (d - ray.origin * n2) / (ray.direction * n2);
  if (!(dst > EPSILON)) return;
  /* closest point outside the edge, not nearer than the event so far, or too near the origin */
  n2 = ray.direction.cross(n);
  n2.normalize();
  d = n2 * ray.origin;
  // Position on the edge, 0 at e1 and 1 at e2; the example gives 0.5. The negated test below also
  // refuses NaN.
  double lambda = (d - e1 * n2) / ((e2 - e1) * n2);
  if (!(lambda > 0 && lambda < 1 && eventdistance > dst && dst > DEAD_DISTANCE)) return;

  eventtype = 2;
  eventdistance = dst;
  eventnormal1 = Vector<double>(edge[6], edge[7], edge[8]);
  eventnormal2 = Vector<double>(edge[9], edge[10], edge[11]);
  eventconnection = n;
  Vector<double> along = e2 - e1;
  eventedge = along / along.length();
  eventslitwidth = 6 * dst2;
}

// Weighs each candidate by the angle between its projection and that of the incoming ray, then
// turns the weights into running sums. Only the weights are stored, since diffractedRay can
// rebuild a direction from its index.
void prepareDiffractionFan(const Vector<double>& eventconnection, const Vector<double>& eventedge,
                           double eventslitwidth, const Ray& ray, int NUMRAYS, DiffractionFan& fan) {
  fan.rotaxe = eventconnection.cross(ray.direction);
  Vector<double> connection = eventconnection;
  Vector<double> loccsx = connection / connection.length();
  // Both local axes are perpendicular to the edge when the connection is, so the projections drop
  // the motion along the edge.
  Vector<double> loccsy = loccsx.cross(eventedge);
  Vector<double> oldrayproj(loccsx * ray.direction, loccsy * ray.direction, 0);
  fan.numRays = NUMRAYS;
  // Clearing allows a caller to reuse one fan for several events.
  fan.cumulative.clear();
  double normalizer = 0;
  for (int i = 0; i < NUMRAYS; ++i) {
    Vector<double> newraydirection = ray.direction.rotate(fan.rotaxe, diffractionAngle(i, NUMRAYS));
    Vector<double> newrayproj(loccsx * newraydirection, loccsy * newraydirection, 0);
    double a = getAngle(oldrayproj, newrayproj);
    double val = dapdf(a, eventslitwidth);
    normalizer += val;
    fan.cumulative.push_back(val);
  }
  double sum = 0;
  // Weights 1, 3, 4 have the normaliser 8 and become 0.125, 0.5, 1.
  for (double& c : fan.cumulative) {
    sum += c / normalizer;
    c = sum;
  }
}

int chooseDiffractionCandidate(const double* cumulative, int numRays, double r) {
  // The running sums are either all NaN (a NaN or zero normaliser) or non-decreasing, so the first
  // sum above r is found by bisection.
  if (numRays <= 0 || std::isnan(cumulative[numRays - 1])) return -1;
  // upper_bound looks for a sum strictly above r: with 0.125, 0.5, 1 a draw of 0.3 picks index 1
  // and 0.5 picks index 2. A draw of 1 finds none and gives -1.
  const double* chosen = std::upper_bound(cumulative, cumulative + numRays, r);
  return chosen == cumulative + numRays ? -1 : static_cast<int>(chosen - cumulative);
}

// The new ray starts where the old one passes closest to the edge and keeps its full energy and
// reflection count. The incoming direction must still be the unit vector, not the whole segment of
// a traced ray, or the origin would be misplaced. numRays must be the count the fan was prepared
// with.
Ray diffractedRay(const Vector<double>& rotaxe, int numRays, int chosen, const Ray& ray, double eventdistance,
                  int predecessor) {
  Vector<double> origin = ray.origin + ray.direction * eventdistance;
  Vector<double> d = ray.direction.rotate(rotaxe, diffractionAngle(chosen, numRays));
  return Ray(origin.x, origin.y, origin.z, d.x, d.y, d.z, ray.energy, RAY_ACTIVE, ray.totalDistance + eventdistance,
             ray.numReflections, predecessor);
}

void appendDiffracted(const Vector<double>& rotaxe, int numRays, int chosen, const Ray& ray, double eventdistance,
                      std::vector<Ray>& newrays, int predecessor) {
  if (chosen >= 0) newrays.push_back(diffractedRay(rotaxe, numRays, chosen, ray, eventdistance, predecessor));
}

void appendDiffracted(const DiffractionFan& fan, double r, const Ray& ray, double eventdistance,
                      std::vector<Ray>& newrays, int predecessor) {
  appendDiffracted(fan.rotaxe, fan.numRays, chooseDiffractionCandidate(fan.cumulative.data(), fan.numRays, r), ray,
                   eventdistance, newrays, predecessor);
}

// Does the whole diffraction in one call. Exactly one draw is taken, even when no candidate is
// picked and nothing is appended.
void doDiffraction(Vector<double> eventconnection, Vector<double> eventedge, double eventslitwidth,
                   double eventdistance, Vector<double> /*eventnormal1*/, Vector<double> /*eventnormal2*/,
                   const Ray& ray, int NUMRAYS, std::vector<Ray>& newrays, int predecessor) {
  DiffractionFan fan;
  prepareDiffractionFan(eventconnection, eventedge, eventslitwidth, ray, NUMRAYS, fan);
  appendDiffracted(fan, randomDraw(), ray, eventdistance, newrays, predecessor);
}

// ---- Reception ---------------------------------------------------------------------------------

namespace {
// COUNTED marks a received ray whose contribution is already in the sum; for its descendants it
// means the same as RECEIVED.
enum ReceptionFlag { NOT_RECEIVED = 3, RECEIVED = 4, COUNTED = 5 };
}

// Works in two passes: the first tests each ray against the receiver, the second adds those
// without a received ancestor, so that one path counts once. The list must be complete and in its
// original order, because predecessors are indices into it.
double getEnergy(Vector<double> receiver, const std::vector<Ray>& rays, Vector<double> tr) {
  /* out of range */
  if (MAX_RANGE > 0 && tr.distance(receiver) > MAX_RANGE) return 0;

  std::vector<int> flags;
  std::vector<double> distances;
  flags.reserve(rays.size());
  if (INTERFERENCE) distances.reserve(rays.size());
  for (std::size_t rayi = 0; rayi < rays.size(); ++rayi) {
    guardRayIndex(rayi);
    double td = 0;
    int flag = receivesRay(rays[rayi], receiver, td) ? RECEIVED : NOT_RECEIVED;
    flags.push_back(flag);
    // Rays that are not received store 0, which keeps distances aligned with the ray indices.
    if (INTERFERENCE) distances.push_back(td);
  }

  ReceivedSum sum;
  for (std::size_t rayi = 0; rayi < rays.size(); ++rayi) {
    guardRayIndex(rayi);
    if (flags[rayi] != RECEIVED) continue;
    bool ancestorReceived = false;
    // If ray 0, its successor 5 and that one's successor 7 are all received, only 0 is added: 5
    // stops at 0, and 7 stops at 5 although 5 itself was not counted.
    for (int id = rays[rayi].predecessor; id >= 0; id = rays[id].predecessor) {
      if (flags[id] == RECEIVED || flags[id] == COUNTED) {
        ancestorReceived = true;
        break;
      }
    }
    if (ancestorReceived) continue;
    flags[rayi] = COUNTED;
    sum.add(rays[rayi], INTERFERENCE ? distances[rayi] : 0);
  }
  return sum.value();
}

}  // namespace launcher
