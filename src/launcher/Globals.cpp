/*
 * Defines the run parameters as plain globals with their defaults; a RunParameters object copies
 * them when made, and apply writes that copy back.
 */
#include "launcher/Globals.h"

namespace launcher {

double EPSILON = 1e-06;
int RAY_NUM = 1000;
int MAX_ITERATIONS = 50;
double RECEIVE_THRESHOLD = 1.0;
double DIFFRACTION_THRESHOLD = 0;
double REFLECTION_PART = 1.0;
double WAVELENGTH = 0.125;
bool INTERFERENCE = false;
double MAX_RANGE = 0;
bool SAVERAYS = false;
bool DEBUG = false;
double DEAD_DISTANCE = 0.5;
double SCATTERING_PART = 0;
// Compared strictly against whole-second clock readings, so 10 is spent at a difference of 11.
double TIMEOUT = 10;
double RAY_NUM_DIFFRACTION = 100;

// Plain unsynchronized writes: call between runs, not while search threads read TIMEOUT or
// RAY_NUM_DIFFRACTION.
void RunParameters::apply() const {
  EPSILON = epsilon;
  RAY_NUM = rayNum;
  MAX_ITERATIONS = maxIterations;
  RECEIVE_THRESHOLD = receiveThreshold;
  DIFFRACTION_THRESHOLD = diffractionThreshold;
  REFLECTION_PART = reflectionPart;
  WAVELENGTH = wavelength;
  INTERFERENCE = interference;
  MAX_RANGE = maxRange;
  SAVERAYS = saveRays;
  DEBUG = debug;
  DEAD_DISTANCE = deadDistance;
  SCATTERING_PART = scatteringPart;
  TIMEOUT = timeout;
  RAY_NUM_DIFFRACTION = rayNumDiffraction;
}

}  // namespace launcher
