#include "launcher/channel/Field.h"

#include <cmath>

#include "launcher/channel/Polarization.h"
#include "launcher/channel/Utd.h"

namespace launcher::channel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfLight = 299792458;  // m/s
using Complex = std::complex<double>;

// The run's complex permittivity of material index m.
Complex permittivityOf(const FieldSetup& setup, int m) {
  double permittivity = 1, conductivity = 0;
  std::string error;
  if (setup.materials && m >= 0 && m < static_cast<int>(setup.materials->size()))
    materialProperties((*setup.materials)[m], setup.frequency, &permittivity, &conductivity, &error);
  return complexPermittivity(permittivity, conductivity, setup.frequency);
}

const Material* materialAt(const FieldSetup& setup, int m) {
  if (setup.materials && m >= 0 && m < static_cast<int>(setup.materials->size())) return &(*setup.materials)[m];
  return nullptr;
}

// The field after a specular reflection: s/p components with their Fresnel coefficients.
FieldVector reflect(const FieldVector& e, const Vec3& ki, const Vec3& kr, const Vec3& normal,
                    const ReflectionCoefficients& r) {
  Vec3 s = cross(ki, normal);
  s = length(s) > 1e-12 ? normalized(s) : perpendicular(ki);
  Vec3 pi = cross(s, ki), pr = cross(s, kr);
  return r.te * dot(e, s) * s + r.tm * dot(e, pi) * pr;
}

// The wedge's frame: face 0's direction from the edge t0 and its normal n0; the exterior angle nπ.
struct WedgeFrame {
  Vec3 t0, n0;
  double n;
};

WedgeFrame wedgeFrame(const Interaction& in) {
  Vec3 e = normalized(in.edgeDirection), n0 = normalized(in.faceNormal0), n1 = normalized(in.faceNormal1);
  Vec3 t0 = normalized(cross(n0, e));
  if (dot(t0, n1) > 1e-9) t0 = -t0;  // face 0 lies behind face 1's plane
  double exterior = std::atan2(dot(n1, t0), -dot(n1, n0));
  if (exterior <= 1e-9) exterior += 2 * kPi;
  return {t0, n0, exterior / kPi};
}

// The angle of direction d about the edge, from face 0 into the exterior, in [0, 2π).
double wedgeAngle(const WedgeFrame& f, const Vec3& d) {
  double a = std::atan2(dot(d, f.n0), dot(d, f.t0));
  return a < 0 ? a + 2 * kPi : a;
}

}  // namespace

PathField pathField(const PathGeometry& path, const FieldSetup& setup) {
  PathField out;
  double k = 2 * kPi * setup.frequency / kSpeedOfLight;
  double wavelength = kSpeedOfLight / setup.frequency;
  size_t count = path.interactions.size();
  // Vertices from the transmitter to the receiver and the length of each leg.
  std::vector<Vec3> points;
  points.reserve(count + 2);
  points.push_back(path.tx);
  for (const Interaction& in : path.interactions) points.push_back(in.point);
  points.push_back(path.rx);
  std::vector<Vec3> dirs(count + 1);
  std::vector<double> legs(count + 1);
  double total = 0;
  for (size_t i = 0; i <= count; ++i) {
    Vec3 d = points[i + 1] - points[i];
    legs[i] = length(d);
    dirs[i] = legs[i] > 0 ? d / legs[i] : Vec3{0, 0, 1};
    total += legs[i];
  }
  out.length = total;
  out.delay = total / kSpeedOfLight;
  out.aodTheta = polarAngle(dirs[0]);
  out.aodPhi = azimuthAngle(dirs[0]);
  Vec3 arrival = -dirs[count];
  out.aoaTheta = polarAngle(arrival);
  out.aoaPhi = azimuthAngle(arrival);

  // The unfolded distance from the last diffraction (or scattering, or the transmitter) to each
  // vertex, and the distance from each vertex to the next such point (or the receiver).
  std::vector<bool> restarts(count + 2, false);
  restarts[0] = restarts[count + 1] = true;
  for (size_t i = 0; i < count; ++i) restarts[i + 1] = path.interactions[i].kind != InteractionKind::Reflection;
  std::vector<double> before(count + 2, 0), after(count + 2, 0);
  for (size_t i = 1; i <= count + 1; ++i) before[i] = (restarts[i - 1] ? 0 : before[i - 1]) + legs[i - 1];
  for (size_t i = count + 1; i-- > 0;) after[i] = (restarts[i + 1] ? 0 : after[i + 1]) + legs[i];

  // Spherical spreading up to the first restart, then each diffraction's or scattering's factor.
  size_t first = 1;
  while (!restarts[first]) ++first;
  double spreading = before[first] > 0 ? 1 / before[first] : 0;

  int txPorts = antennaPorts(setup.tx), rxPorts = antennaPorts(setup.rx);
  out.polarizations = txPorts == 2 || rxPorts == 2 ? 2 : 1;
  SphericalBasis departure = sphericalBasis(dirs[0]), arrivalBasis = sphericalBasis(arrival);
  double scale = spreading;
  std::vector<FieldVector> fields(txPorts);
  for (int t = 0; t < txPorts; ++t) {
    FieldPattern f = antennaField(setup.tx, t, dirs[0]);
    fields[t] = f.theta * departure.theta + f.phi * departure.phi;
  }
  for (size_t i = 0; i < count; ++i) {
    const Interaction& in = path.interactions[i];
    const Vec3& ki = dirs[i];
    const Vec3& ko = dirs[i + 1];
    Complex eps = permittivityOf(setup, in.material);
    if (in.kind == InteractionKind::Reflection) {
      Vec3 normal = dot(ki, in.normal) < 0 ? in.normal : -in.normal;
      ReflectionCoefficients r = fresnelReflection(eps, dot(ki, normal));
      const Material* m = materialAt(setup, in.material);
      if (setup.diffuse && m && m->scattering > 0) {
        // The share scattered diffusely leaves the specular reflection.
        double keep = std::sqrt(1 - m->scattering * m->scattering);
        r.te *= keep;
        r.tm *= keep;
      }
      for (FieldVector& e : fields) e = reflect(e, ki, ko, normal, r);
    } else if (in.kind == InteractionKind::Diffraction) {
      Vec3 edge = normalized(in.edgeDirection);
      WedgeFrame frame = wedgeFrame(in);
      double sPrime = before[i + 1], s = after[i + 1];
      double sinBeta = length(cross(ki, edge));
      WedgeGeometry w{frame.n, wedgeAngle(frame, -ki), wedgeAngle(frame, ko), sinBeta,
                      s * sPrime * sinBeta * sinBeta / (s + sPrime), k};
      // Face n's normal: face 0's rotated by the exterior angle.
      double nPi = frame.n * kPi;
      Vec3 nn = frame.t0 * std::sin(nPi) - frame.n0 * std::cos(nPi);
      ReflectionCoefficients r0 = fresnelReflection(eps, dot(ki, frame.n0));
      ReflectionCoefficients rn = fresnelReflection(eps, dot(ko, nn));
      DiffractionCoefficients d = utdWedgeLossy(w, r0, rn);
      Vec3 phiIn = normalized(cross(edge, ki)), phiOut = normalized(cross(edge, ko));
      Vec3 betaIn = cross(phiIn, ki), betaOut = cross(phiOut, ko);
      for (FieldVector& e : fields) e = d.soft * dot(e, betaIn) * betaOut + d.hard * dot(e, phiIn) * phiOut;
      scale *= std::sqrt(sPrime / (s * (s + sPrime)));
    } else {
      // Diffuse scattering from a surface element of setup.scatteringArea, polarisation kept in s/p.
      Vec3 normal = dot(ki, in.normal) < 0 ? in.normal : -in.normal;
      const Material* m = materialAt(setup, in.material);
      double power = m ? scatteringPower(*m, ki, ko, normal) : 0;
      ReflectionCoefficients keep{1, 1};
      for (FieldVector& e : fields) e = reflect(e, ki, ko, normal, keep);
      double s = after[i + 1];
      scale *= s > 0 ? std::sqrt(power * setup.scatteringArea) / s : 0;
    }
  }
  Complex phase = std::exp(Complex(0, -k * total)) * (wavelength / (4 * kPi) * scale);
  for (int r = 0; r < rxPorts; ++r) {
    FieldPattern f = antennaField(setup.rx, r, arrival);
    for (int t = 0; t < txPorts; ++t)
      out.a[r][t] = (f.theta * dot(fields[t], arrivalBasis.theta) + f.phi * dot(fields[t], arrivalBasis.phi)) * phase;
  }
  return out;
}

}  // namespace launcher::channel
