#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/Constants.h"
#include "launcher/Ray.h"
#include "launcher/Vector.h"

namespace launcher {

// ---- Scene files -------------------------------------------------------------------------------

// One list of numbers per line, split at single blanks and converted with atof, line by line.
// Warns and ends the run with status 1 when the file cannot be opened. The run reads its scene
// through readSceneFile (run/SceneText.h), which gives the same lists faster.
std::vector<std::vector<double>> parseFile(const char* filename);

// ---- Receivers ---------------------------------------------------------------------------------

enum ReceiverType {
  RECEIVER_POINT = 0,
  RECEIVER_LINE = 1,
  RECEIVER_GRID_2D = 2,
  RECEIVER_GRID_3D = 3,
  RECEIVER_LIST = 4
};

// Reads the receiver type string into the receiver description; 0, or -1 for a code outside 0 to 4.
int parseType(const char* type, double& xmin, double& ymin, double& zmin, double& xmax, double& ymax, double& zmax,
              double& sx, double& sy, double& sz, int& t);

// One receiver point per non-blank line (x y z). Warns and ends with status 1 when the file cannot
// be opened or a line holds fewer than three numbers.
std::vector<Vector<double>> parseReceiverListFile(const char* filename);

// The points along the receiver line of the file's first line (xa ya za xe ye ze s). Warns and
// ends with status 1 when the file cannot be opened, has no line, or its first line is unusable.
std::vector<Vector<double>> parseReceiverLineFile(const char* filename);

// ---- Run identifier and folders ----------------------------------------------------------------

std::string getIdentifier(std::string filename);  // first path component after the first "tmp/"
std::string getTmpFolder(std::string filename);   // the path up to and including the first "tmp/"
std::string getWorkFolder(std::string filename);  // tmp folder + identifier + "/"

// ---- Crossing counts ---------------------------------------------------------------------------

// Sides of the polygon that the segment a-b crosses in the projection (dim1, dim2); -1 if unusable.
int countRayCrossings2D(const Vector<double>& a, const Vector<double>& b, const std::vector<double>& polygon, int dim1,
                        int dim2);
// The count of the first usable projection among x-y, x-z, y-z; -1 if none is usable.
int countRayCrossings(const Vector<double>& a, const Vector<double>& b, const std::vector<double>& polygon);
// The same count without the debug message that countRayCrossings logs when every projection is
// unusable; logCrossingFailure writes that message.
int countRayCrossingsQuiet(const Vector<double>& a, const Vector<double>& b, const std::vector<double>& polygon);
void logCrossingFailure();

// ---- Emission, scattering, diffraction ---------------------------------------------------------

void launch_rays(std::vector<Ray>* rays, Vector<double> origin, double total_energy, bool active1,
                 Vector<double> normal1, bool active2, Vector<double> normal2, double totalDistance, int numReflections,
                 int predecessor, int numRays);
// The run's initial fan: about `numRays` rays from the transmitter in every direction, sharing
// the total energy 1, none with a predecessor.
std::vector<Ray> launchInitialFan(const Vector<double>& transmitter, int numRays);
// Every ray makes at most one successor, so a list whose first generation holds `firstGeneration`
// rays never outgrows that times the number of generations plus one. Reserving that much (address
// space only: untouched pages cost nothing) spares the copies of a growing list. It is only a head
// start: when it is too large or refused, nothing is reserved and the list grows as it must.
void reserveRayList(std::vector<Ray>& rays, std::size_t firstGeneration);

void doScattering(std::vector<Ray>* rays, Vector<double> origin, double energy, Vector<double> normal,
                  double totalDistance, int numReflections, int predecessor);

// The direction doScattering gives a scattered ray: pairs of draws (from `draw`, a function
// returning the next draw of the run's sequence) until one gives a direction back into the
// half-space the incoming ray came from.
template <class Draw>
Vector<double> scatteredDirection(const Vector<double>& normal, Draw&& draw) {
  for (;;) {
    double r = draw();
    double theta = 2 * r * kPi;
    r = draw();
    double phi = kPi * r;
    double dx = std::sin(theta) * std::cos(phi);
    double dy = std::sin(theta) * std::sin(phi);
    double dz = std::cos(theta);
    /* back into the half-space the incoming ray came from */
    if (Vector<double>(dx, dy, dz) * normal < 0) return Vector<double>(dx, dy, dz);
  }
}

void checkDiffraction(const Ray& ray, int& eventtype, double& eventdistance, Vector<double>& eventconnection,
                      Vector<double>& eventedge, Vector<double>& eventnormal1, Vector<double>& eventnormal2,
                      double& eventslitwidth, const std::vector<double>& edge, double WAVELENGTH,
                      double DIFFRACTION_THRESHOLD, double DEAD_DISTANCE);

void doDiffraction(Vector<double> eventconnection, Vector<double> eventedge, double eventslitwidth,
                   double eventdistance, Vector<double> eventnormal1, Vector<double> eventnormal2, const Ray& ray,
                   int NUMRAYS, std::vector<Ray>& newrays, int predecessor);

// The candidate fan of a diffraction, everything but the draw: candidate i deflects the incoming
// direction by diffractionAngle(i, numRays) about `rotaxe`; `cumulative` holds the running sums of
// the normalised weights, so the draw r picks the first candidate whose sum exceeds r.
struct DiffractionFan {
  Vector<double> rotaxe;
  int numRays = 0;
  std::vector<double> cumulative;
};

inline double diffractionAngle(int i, int numRays) {
  return i * (kDiffractionFanSpan / numRays) - kDiffractionFanStart;
}

void prepareDiffractionFan(const Vector<double>& eventconnection, const Vector<double>& eventedge,
                           double eventslitwidth, const Ray& ray, int NUMRAYS, DiffractionFan& fan);

// Appends the candidate that the draw r picks, with the incoming ray's energy; nothing when no
// running sum exceeds r.
void appendDiffracted(const DiffractionFan& fan, double r, const Ray& ray, double eventdistance,
                      std::vector<Ray>& newrays, int predecessor);

// The candidate that the draw r picks from the running sums: the first sum above r; -1 for none.
int chooseDiffractionCandidate(const double* cumulative, int numRays, double r);
// The diffracted ray of candidate `chosen` (0 or more).
Ray diffractedRay(const Vector<double>& rotaxe, int numRays, int chosen, const Ray& ray, double eventdistance,
                  int predecessor);
// Appends candidate `chosen` (nothing for -1).
void appendDiffracted(const Vector<double>& rotaxe, int numRays, int chosen, const Ray& ray, double eventdistance,
                      std::vector<Ray>& newrays, int predecessor);

// ---- Reception ---------------------------------------------------------------------------------

// Energy received at `receiver` from the ray list; `tr` serves the range cut only.
double getEnergy(Vector<double> receiver, const std::vector<Ray>& rays, Vector<double> tr);

// Whether repeated addition of `step` moves every coordinate from `from` to `to` on: the step is
// above 0 and no smaller than the spacing of doubles at the larger end, so no sum rounds back.
inline bool stepAdvances(double step, double from, double to) {
  double m = std::fmax(std::fabs(from), std::fabs(to));
  return step > 0 && step >= std::nextafter(m, INFINITY) - m;
}

// A random draw from 0 to 1 from the run's one sequence.
inline double randomDraw() { return rand() / 2147483647.0; }

}  // namespace launcher
