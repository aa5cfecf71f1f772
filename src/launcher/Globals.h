#pragma once

// Process-wide run parameters. Written once at start-up from the command line, only read afterwards.
namespace launcher {

extern double EPSILON;                // tolerance of the crossing test and of the edge test
extern int RAY_NUM;                   // requested size of the initial ray fan
extern int MAX_ITERATIONS;            // largest number of ray generations
extern double RECEIVE_THRESHOLD;      // capture distance between a receiver and a ray segment
extern double DIFFRACTION_THRESHOLD;  // diffraction distance limit, in wavelengths
extern double REFLECTION_PART;        // weight of specular reflection at a surface hit
extern double WAVELENGTH;             // in the scene's length unit
extern bool INTERFERENCE;             // sum received fields with phase
extern double MAX_RANGE;              // range limit around the transmitter; 0 or less: no limit
extern bool SAVERAYS;                 // write the ray dump at the end
extern bool DEBUG;                    // debug messages reach the run log
extern double DEAD_DISTANCE;          // no diffraction accepted this close to a ray's origin
extern double SCATTERING_PART;        // weight of diffuse scattering at a surface hit
extern double TIMEOUT;                // time budget of the propagation loop, in seconds
extern double RAY_NUM_DIFFRACTION;    // candidate directions of a diffraction (truncated where used)

// All the run parameters at once: made, a copy of their values at that moment; `apply` writes
// them back. For callers that run more than once in a process (tests, the Python module).
struct RunParameters {
  double epsilon = EPSILON;
  int rayNum = RAY_NUM;
  int maxIterations = MAX_ITERATIONS;
  double receiveThreshold = RECEIVE_THRESHOLD;
  double diffractionThreshold = DIFFRACTION_THRESHOLD;
  double reflectionPart = REFLECTION_PART;
  double wavelength = WAVELENGTH;
  bool interference = INTERFERENCE;
  double maxRange = MAX_RANGE;
  bool saveRays = SAVERAYS;
  bool debug = DEBUG;
  double deadDistance = DEAD_DISTANCE;
  double scatteringPart = SCATTERING_PART;
  double timeout = TIMEOUT;
  double rayNumDiffraction = RAY_NUM_DIFFRACTION;

  void apply() const;
};

}  // namespace launcher
