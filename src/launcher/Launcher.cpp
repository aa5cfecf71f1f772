#include "launcher/Launcher.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fstream>
#include <sstream>
#include <string_view>

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/GeometryHelper.h"
#include "launcher/Globals.h"
#include "launcher/util/Invariant.h"
#include "launcher/util/Log.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/RayReception.h"

namespace launcher {

// ---- Scene files -------------------------------------------------------------------------------

namespace {

// Opens a file for reading. A folder opens as a stream too, which then reads as an empty file:
// it counts as a file that cannot be opened.
bool openForReading(std::ifstream& file, const char* filename) {
  struct stat info;
  if (stat(filename, &info) == 0 && S_ISDIR(info.st_mode)) return false;
  file.open(filename);
  return file.is_open();
}

}  // namespace

double atofPiece(const char* first, const char* last, std::string& scratch) {
  // A plain decimal number (digits, point, exponent, a leading minus) converts to the same
  // correctly rounded double through from_chars, much faster; anything else (white space, a
  // leading plus, hexadecimal, inf or nan, trailing text, a result out of range) goes to atof.
  bool plain = first != last && *first != '+';
  for (const char* c = first; plain && c != last; ++c)
    plain = (*c >= '0' && *c <= '9') || *c == '.' || *c == 'e' || *c == 'E' || *c == '-' || *c == '+';
  if (plain) {
    double value;
    std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec == std::errc() && r.ptr == last) return value;
  }
  scratch.assign(first, last);
  return atof(scratch.c_str());
}

namespace {

// Whether from_chars reads a piece starting at `c` as atof does: a decimal number, its sign a
// minus at most (a plus, white space, inf and nan go to atof).
inline bool decimalStart(const char* c, const char* end) {
  auto digitOrPoint = [](char x) { return (x >= '0' && x <= '9') || x == '.'; };
  return digitOrPoint(*c) || (*c == '-' && c + 1 < end && digitOrPoint(c[1]));
}

// The values of one line: every blank ends a piece; what follows the last blank is a piece only
// when not empty. A piece that from_chars reads whole as a decimal number up to a blank or the
// line's end converts in that one pass (the same correctly rounded value as atof), without a
// search for its blank; any other piece, or a result out of range, goes to atofPiece.
void parseLine(const char* line, const char* end, std::vector<double>& values, std::string& scratch) {
  const char* start = line;
  while (start < end) {
    if (decimalStart(start, end)) {
      double value;
      const std::from_chars_result r = std::from_chars(start, end, value);
      if (r.ec == std::errc() && (r.ptr == end || *r.ptr == ' ')) {
        values.push_back(value);
        if (r.ptr == end) return;
        start = r.ptr + 1;
        continue;
      }
    }
    const char* blank = static_cast<const char*>(std::memchr(start, ' ', static_cast<std::size_t>(end - start)));
    const char* pieceEnd = blank ? blank : end;
    values.push_back(atofPiece(start, pieceEnd, scratch));
    if (!blank) return;
    start = blank + 1;
  }
}

// The blanks in [first, last), sixteen bytes at a time: each byte lane counts its blanks (a match
// is -1), and the lanes are summed before any can reach 256.
std::size_t blankCount(const char* first, const char* last) {
  std::size_t blanks = 0;
  const __m128i blank = _mm_set1_epi8(' ');
  while (last - first >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int block = 0; block < 255 && last - first >= 16; ++block, first += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, blank));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    blanks += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
  for (; first != last; ++first) blanks += *first == ' ';
  return blanks;
}

// How many values parseLine makes of a line: one per blank, and one for the text after the last.
std::uint32_t pieceCount(const char* line, const char* end) {
  const std::uint32_t blanks = static_cast<std::uint32_t>(blankCount(line, end));
  return blanks + (line < end && end[-1] != ' ' ? 1 : 0);
}

// A file's whole text: a regular file mapped into memory (no copy of it, and no large block of
// the heap), its pages mapped at their first read (on all cores for a large file, rather than by
// one thread up front), anything else read from the stream.
class FileText {
 public:
  FileText(const char* filename, std::ifstream& file) {
    // Only a regular file is opened a second time: opening a pipe would wait for a writer
    struct stat info;
    const int fd = stat(filename, &info) == 0 && S_ISREG(info.st_mode) ? ::open(filename, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        map_ = map;
        size_ = static_cast<std::size_t>(info.st_size);
      }
    }
    if (fd >= 0) ::close(fd);
    if (map_) return;
    char block[1 << 16];
    while (file.read(block, sizeof block) || file.gcount() > 0)
      read_.append(block, static_cast<std::size_t>(file.gcount()));
  }
  ~FileText() {
    if (map_) munmap(map_, size_);
  }
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  std::string_view text() const { return map_ ? std::string_view(static_cast<const char*>(map_), size_) : read_; }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;
};

// Files from this size on are converted on all cores: the team is awake by then (the fan was
// launched on it), and below it the work is too small to outweigh starting a parallel region.
constexpr std::size_t kTeamParseBytes = 1 << 16;

// Where a file's lines start, and how many values each holds.
struct LineIndex {
  std::vector<std::size_t> starts;
  std::vector<std::uint32_t> pieces;
};

// The lines as getline gives them: one from the text's start and one after each newline before
// the text's end. Found in pieces of the text on all cores with `team`: a piece holds the lines
// that start in it (a line may run on through the pieces after it), counted first so that each
// piece knows where its lines go.
LineIndex indexLines(std::string_view text, bool team) {
  const char* t = text.data();
  const std::size_t size = text.size();
  constexpr std::size_t kPiece = 1 << 16;
  const std::size_t pieces = (size + kPiece - 1) / kPiece;
  // A line starts at p in [a, b) where p is 0 or follows a newline
  std::vector<std::size_t> firstLine(pieces + 1, 0);
#pragma omp parallel for schedule(dynamic, 4) if (team)
  for (std::size_t c = 0; c < pieces; ++c) {
    const std::size_t a = c * kPiece, b = std::min(size, a + kPiece);
    std::size_t starts = a == 0 ? 1 : 0;
    for (const char* at = t + std::max<std::size_t>(a, 1) - 1; at < t + b - 1; ++starts) {
      at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(t + b - 1 - at)));
      if (!at) break;
      ++at;
    }
    firstLine[c + 1] = starts;
  }
  for (std::size_t c = 0; c < pieces; ++c) firstLine[c + 1] += firstLine[c];
  LineIndex lines;
  lines.starts.resize(firstLine[pieces]);
  lines.pieces.resize(firstLine[pieces]);
#pragma omp parallel for schedule(dynamic, 4) if (team)
  for (std::size_t c = 0; c < pieces; ++c) {
    const std::size_t a = c * kPiece, b = std::min(size, a + kPiece);
    std::size_t line = firstLine[c];
    std::size_t p = a;
    if (a > 0) {
      const void* newline = std::memchr(t + a - 1, '\n', b - a);
      p = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - t) + 1 : b;
    }
    while (p < b) {
      const void* newline = std::memchr(t + p, '\n', size - p);
      const std::size_t end = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - t) : size;
      lines.starts[line] = p;
      lines.pieces[line] = pieceCount(t + p, t + end);
      ++line;
      p = end + 1;
    }
    LAUNCHER_INVARIANT(line == firstLine[c + 1]);
  }
  return lines;
}

}  // namespace

std::vector<std::vector<double>> parseFile(const char* filename) {
  std::ifstream file;
  if (!openForReading(file, filename)) {
    RUNLOG(WARNING) << "Can't open " << filename;
    exit(1);
  }
  const FileText whole(filename, file);
  const std::string_view text = whole.text();
  const bool team = text.size() >= kTeamParseBytes;
  const LineIndex lines = indexLines(text, team);
  const std::size_t count = lines.starts.size();
  auto lineEnd = [&](std::size_t i) {
    const std::size_t next = i + 1 < count ? lines.starts[i + 1] : text.size();
    return text[next - 1] == '\n' ? next - 1 : next;  // a line holds at least one character
  };
  // Each line's list is made at its size by the thread that converts it (no room to grow), the
  // lines spread over all cores, since making the lists one after the other on this thread would
  // take a large share of the reading.
  std::vector<std::vector<double>> result;
  resizeOnNewPages(result, count);
#pragma omp parallel if (team)
  {
    std::string scratch;
#pragma omp for schedule(dynamic, 256)
    for (std::size_t i = 0; i < count; ++i) {
      result[i].reserve(lines.pieces[i]);
      parseLine(text.data() + lines.starts[i], text.data() + lineEnd(i), result[i], scratch);
      LAUNCHER_INVARIANT(result[i].size() == lines.pieces[i]);
    }
  }
  return result;
}

// ---- Receivers ---------------------------------------------------------------------------------

int parseType(const char* type, double& xmin, double& ymin, double& zmin, double& xmax, double& ymax, double& zmax,
              double& sx, double& sy, double& sz, int& t) {
  std::stringstream ss(type);
  ss >> t;
  if (static_cast<unsigned int>(t) > 4) return -1;
  switch (t) {
    case RECEIVER_POINT:
      ss >> xmin >> ymin >> zmin;
      break;
    case RECEIVER_GRID_2D:
      ss >> xmin >> ymin >> xmax >> ymax >> zmin >> sx >> sy;
      zmax = zmin;
      break;
    case RECEIVER_GRID_3D:
      ss >> xmin >> ymin >> zmin >> xmax >> ymax >> zmax >> sx >> sy >> sz;
      break;
    default:
      break;
  }
  return 0;
}

namespace {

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
    exit(1);
  }
  std::vector<Vector<double>> points;
  std::string temp;
  long lineNumber = 0;
  while (std::getline(file, temp)) {
    ++lineNumber;
    if (isBlank(temp)) continue;
    std::stringstream ss(temp);
    double x = 0, y = 0, z = 0;
    if (!(ss >> x >> y >> z)) {
      RUNLOG(WARNING) << "Receiver list file " << filename << ": line " << lineNumber
                      << " does not hold three numbers x y z";
      exit(1);
    }
    points.push_back(Vector<double>(x, y, z));
  }
  return points;
}

std::vector<Vector<double>> parseReceiverLineFile(const char* filename) {
  std::ifstream file;
  if (!openForReading(file, filename)) {
    RUNLOG(WARNING) << "Can't open " << filename;
    exit(1);
  }
  std::vector<Vector<double>> starts, ends;
  std::vector<double> steps;
  std::vector<bool> complete;
  std::string temp;
  while (std::getline(file, temp)) {
    std::stringstream ss(temp);
    double xa = 0, ya = 0, za = 0, xe = 0, ye = 0, ze = 0, s = 0;
    complete.push_back(static_cast<bool>(ss >> xa >> ya >> za >> xe >> ye >> ze >> s));
    starts.push_back(Vector<double>(xa, ya, za));
    ends.push_back(Vector<double>(xe, ye, ze));
    steps.push_back(s);
  }
  bool usable = !starts.empty() && complete[0] && steps[0] > 0;
  Vector<double> start = usable ? starts[0] : Vector<double>();
  Vector<double> end = usable ? ends[0] : Vector<double>();
  double step = usable ? steps[0] : 0;
  double leng = start.distance(end);
  Vector<double> vec = end - start;
  vec.normalize();
  vec = vec * step;
  // Along a line of some length the largest component of the step must move its coordinate.
  if (usable && leng > 0) {
    int a = std::fabs(vec.x) >= std::fabs(vec.y) ? 0 : 1;
    if (std::fabs(vec.z) > std::fabs(vec[a])) a = 2;
    usable = stepAdvances(std::fabs(vec[a]), start[a], end[a]);
  }
  if (!usable) {
    RUNLOG(WARNING)
        << "Receiver line file " << filename
        << ": its first line must hold xa ya za xe ye ze and a step greater than 0 that moves along the line";
    exit(1);
  }
  // The points must fit in memory: about the length over the step, the start point too
  double points = leng / step + 1;
  double available = availableMemory();
  if (points * kBytesPerReceiver > available) {
    RUNLOG(WARNING) << "Receiver line file " << filename << ": "
                    << tooLargeMessage("its line of " + countText(points) + " points", points * kBytesPerReceiver,
                                       available);
    exit(1);
  }
  std::vector<Vector<double>> out;
  Vector<double> cur = start;
  while (cur.distance(start) <= leng) {
    out.push_back(cur);
    cur += vec;
  }
  return out;
}

// ---- Run identifier and folders ----------------------------------------------------------------

std::string getIdentifier(std::string filename) {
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

std::string getWorkFolder(std::string filename) { return getTmpFolder(filename) + getIdentifier(filename) + "/"; }

// ---- Crossing counts ---------------------------------------------------------------------------

int countRayCrossings2D(const Vector<double>& a, const Vector<double>& b, const std::vector<double>& polygon, int dim1,
                        int dim2) {
  const double aI = a[dim1], aJ = a[dim2], bI = b[dim1], bJ = b[dim2];
  const std::size_t nv = polygon.size() / 3;
  const double* p = polygon.data();
  int count = 0;
  for (std::size_t k = 1; k < nv; ++k) {
    const double cI = p[3 * (k - 1) + dim1], cJ = p[3 * (k - 1) + dim2];
    const double dI = p[3 * k + dim1], dJ = p[3 * k + dim2];
    /* segment without extent along the first axis */
    double q = bI - aI;
    if (q == 0) return -1;
    /* side parallel to the segment, or without extent */
    double den = (dI - cI) * (bJ - aJ) / q - dJ + cJ;
    if (den == 0) return -1;
    double tau = ((cJ - aJ) - (cI - aI) * (bJ - aJ) / q) / den;
    double lamda = (cI + (dI - cI) * tau - aI) / q;
    /* crossed strictly inside one of the two, within the closed range of the other */
    if ((EPSILON < tau && tau < 1 - EPSILON && 0 <= lamda && lamda <= 1) ||
        (EPSILON < lamda && lamda < 1 - EPSILON && 0 <= tau && tau <= 1))
      ++count;
  }
  return count;
}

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
  if (firstGeneration > maxReservedBytes() / sizeof(Ray) / generations) return;
  try {
    rays.reserve(firstGeneration * generations);
  } catch (const std::bad_alloc&) {
  }
}

std::vector<Ray> launchInitialFan(const Vector<double>& transmitter, int numRays) {
  // Before the run's first large blocks come and go
  keepLargeBlocksMapped();
  // The fan holds no more rays than asked for: it and all its successors go into one list that
  // never moves, so that no ray is copied and no page faulted twice as the list grows
  std::vector<Ray> rays;
  reserveRayList(rays, static_cast<std::size_t>(std::max(numRays, 0)));
  // The fan's pages given on all cores before this thread fills them
  populatePages(rays.data(), std::min(rays.capacity(), static_cast<std::size_t>(std::max(numRays, 0))) * sizeof(Ray));
  launch_rays(&rays, transmitter, 1.0, false, Vector<double>(0, 0, 0), false, Vector<double>(0, 0, 0), 0, 0, -1,
              numRays);
  return rays;
}

namespace {

// Fans of this many rays and more are made on all cores
constexpr std::size_t kTeamFanRays = 65536;

}  // namespace

void launch_rays(std::vector<Ray>* rays, Vector<double> origin, double total_energy, bool active1,
                 Vector<double> normal1, bool active2, Vector<double> normal2, double totalDistance, int numReflections,
                 int predecessor, int numRays) {
  // Below two requested rays there is no row of directions (and no root of a negative count).
  double half = numRays / 2.0;
  int ray_num_theta = half >= 0 ? static_cast<int>(2 * std::sqrt(half)) : 0;
  int ray_num_phi = half >= 0 ? static_cast<int>(std::sqrt(half)) : 0;
  double dangle = kPi / ray_num_phi;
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
    // made on all cores (a small fan is not worth a wait for the slowest thread)
    const std::size_t first = rays->size();
    rays->resize(first + fan, ray(0, 0));
#pragma omp parallel for schedule(static)
    for (int thetai = 0; thetai < ray_num_theta; ++thetai)
      for (int phii = 0; phii < ray_num_phi; ++phii)
        (*rays)[first + static_cast<std::size_t>(thetai) * ray_num_phi + phii] = ray(thetai, phii);
    return;
  }
  for (int thetai = 0; thetai < ray_num_theta; ++thetai) {
    for (int phii = 0; phii < ray_num_phi; ++phii) {
      Ray r = ray(thetai, phii);
      if (!active1 || r.direction * normal1 > 0 || (active2 && r.direction * normal2 > 0)) rays->push_back(r);
    }
  }
}

void doScattering(std::vector<Ray>* rays, Vector<double> origin, double energy, Vector<double> normal,
                  double totalDistance, int numReflections, int predecessor) {
  Vector<double> d = scatteredDirection(normal, randomDraw);
  rays->push_back(
      Ray(origin.x, origin.y, origin.z, d.x, d.y, d.z, energy, RAY_ACTIVE, totalDistance, numReflections, predecessor));
}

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
  double dst2 = std::fabs(e1 * n - ray.origin * n) / WAVELENGTH;
  if (!(DIFFRACTION_THRESHOLD > dst2)) return;
  /* closest approach behind the origin */
  Vector<double> n2 = (e2 - e1).cross(n);
  n2.normalize();
  double d = n2 * e1;
  double dst = (d - ray.origin * n2) / (ray.direction * n2);
  if (!(dst > EPSILON)) return;
  /* closest point outside the edge, not nearer than the event so far, or too near the origin */
  n2 = ray.direction.cross(n);
  n2.normalize();
  d = n2 * ray.origin;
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

void prepareDiffractionFan(const Vector<double>& eventconnection, const Vector<double>& eventedge,
                           double eventslitwidth, const Ray& ray, int NUMRAYS, DiffractionFan& fan) {
  fan.rotaxe = eventconnection.cross(ray.direction);
  Vector<double> connection = eventconnection;
  Vector<double> loccsx = connection / connection.length();
  Vector<double> loccsy = loccsx.cross(eventedge);
  Vector<double> oldrayproj(loccsx * ray.direction, loccsy * ray.direction, 0);
  fan.numRays = NUMRAYS;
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
  for (double& c : fan.cumulative) {
    sum += c / normalizer;
    c = sum;
  }
}

int chooseDiffractionCandidate(const double* cumulative, int numRays, double r) {
  // The running sums are either all NaN (a NaN or zero normaliser) or non-decreasing, so the first
  // sum above r is found by bisection.
  if (numRays <= 0 || std::isnan(cumulative[numRays - 1])) return -1;
  const double* chosen = std::upper_bound(cumulative, cumulative + numRays, r);
  return chosen == cumulative + numRays ? -1 : static_cast<int>(chosen - cumulative);
}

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

void doDiffraction(Vector<double> eventconnection, Vector<double> eventedge, double eventslitwidth,
                   double eventdistance, Vector<double> /*eventnormal1*/, Vector<double> /*eventnormal2*/,
                   const Ray& ray, int NUMRAYS, std::vector<Ray>& newrays, int predecessor) {
  DiffractionFan fan;
  prepareDiffractionFan(eventconnection, eventedge, eventslitwidth, ray, NUMRAYS, fan);
  appendDiffracted(fan, randomDraw(), ray, eventdistance, newrays, predecessor);
}

// ---- Reception ---------------------------------------------------------------------------------

namespace {
enum ReceptionFlag { NOT_RECEIVED = 3, RECEIVED = 4, COUNTED = 5 };
}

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
    if (INTERFERENCE) distances.push_back(td);
  }

  ReceivedSum sum;
  for (std::size_t rayi = 0; rayi < rays.size(); ++rayi) {
    guardRayIndex(rayi);
    if (flags[rayi] != RECEIVED) continue;
    bool ancestorReceived = false;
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
