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

// The field after a diffuse scattering: its s/p components carried into the s/p basis of the
// scattered direction (the scattering's own plane), which keeps it transverse.
FieldVector scatter(const FieldVector& e, const Vec3& ki, const Vec3& ks, const Vec3& normal) {
  Vec3 si = cross(ki, normal), so = cross(ks, normal);
  si = length(si) > 1e-12 ? normalized(si) : perpendicular(ki);
  so = length(so) > 1e-12 ? normalized(so) : perpendicular(ks);
  return dot(e, si) * so + dot(e, cross(si, ki)) * cross(so, ks);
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
  // Vertex i: 0 the transmitter, 1..count the interactions, count + 1 the receiver; leg i runs from
  // vertex i to vertex i + 1. A diffraction or scattering restarts the spreading (a reflection
  // keeps its image source's spherical wave).
  auto vertex = [&](size_t i) -> const Vec3& {
    return i == 0 ? path.tx : (i == count + 1 ? path.rx : path.interactions[i - 1].point);
  };
  auto leg = [&](size_t i) { return length(vertex(i + 1) - vertex(i)); };
  auto direction = [&](size_t i) {
    Vec3 d = vertex(i + 1) - vertex(i);
    double l = length(d);
    return l > 0 ? d / l : Vec3{0, 0, 1};
  };
  auto restarts = [&](size_t i) {
    return i == 0 || i == count + 1 || path.interactions[i - 1].kind != InteractionKind::Reflection;
  };
  // The unfolded length from vertex i to the next restart.
  auto toNextRestart = [&](size_t i) {
    double s = 0;
    for (size_t j = i;; ++j) {
      s += leg(j);
      if (restarts(j + 1)) return s;
    }
  };
  double total = 0;
  for (size_t i = 0; i <= count; ++i) total += leg(i);
  out.length = total;
  out.delay = total / kSpeedOfLight;
  Vec3 first = direction(0), arrival = -direction(count);
  out.aodTheta = polarAngle(first);
  out.aodPhi = azimuthAngle(first);
  out.aoaTheta = polarAngle(arrival);
  out.aoaPhi = azimuthAngle(arrival);

  // Spherical spreading up to the first restart, then each diffraction's or scattering's factor.
  double firstRun = toNextRestart(0);
  double scale = firstRun > 0 ? 1 / firstRun : 0;

  int txPorts = antennaPorts(setup.tx), rxPorts = antennaPorts(setup.rx);
  out.polarizations = txPorts == 2 || rxPorts == 2 ? 2 : 1;
  SphericalBasis departure = sphericalBasis(first), arrivalBasis = sphericalBasis(arrival);
  FieldVector fields[2];
  for (int t = 0; t < txPorts; ++t) {
    FieldPattern f = antennaField(setup.tx, t, first);
    fields[t] = f.theta * departure.theta + f.phi * departure.phi;
  }
  double sinceRestart = leg(0);  // unfolded length from the last restart to the current vertex
  for (size_t i = 0; i < count; ++i) {
    const Interaction& in = path.interactions[i];
    Vec3 ki = direction(i), ko = direction(i + 1);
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
      for (int t = 0; t < txPorts; ++t) fields[t] = reflect(fields[t], ki, ko, normal, r);
    } else if (in.kind == InteractionKind::Diffraction) {
      Vec3 edge = normalized(in.edgeDirection);
      double sPrime = sinceRestart, s = toNextRestart(i + 1);
      double sinBeta = length(cross(ki, edge));
      if (!(sinBeta > 1e-12 && s > 0 && sPrime > 0)) {
        // A path along the edge, or one that starts or ends on it, carries no diffracted field.
        scale = 0;
        break;
      }
      WedgeFrame frame = wedgeFrame(in);
      WedgeGeometry w{frame.n, wedgeAngle(frame, -ki), wedgeAngle(frame, ko), sinBeta,
                      s * sPrime * sinBeta * sinBeta / (s + sPrime), k};
      const WedgeReflections r = wedgeReflections(w, eps);
      DiffractionCoefficients d = utdWedgeLossy(w, r.face0, r.faceN);
      Vec3 phiIn = normalized(cross(edge, ki)), phiOut = normalized(cross(edge, ko));
      Vec3 betaIn = cross(phiIn, ki), betaOut = cross(phiOut, ko);
      for (int t = 0; t < txPorts; ++t)
        fields[t] = d.soft * dot(fields[t], betaIn) * betaOut + d.hard * dot(fields[t], phiIn) * phiOut;
      scale *= std::sqrt(sPrime / (s * (s + sPrime)));
    } else {
      // Diffuse scattering from a surface element of setup.scatteringArea, polarisation kept in s/p.
      Vec3 normal = dot(ki, in.normal) < 0 ? in.normal : -in.normal;
      const Material* m = materialAt(setup, in.material);
      double power = m ? scatteringPower(*m, ki, ko, normal) : 0;
      for (int t = 0; t < txPorts; ++t) fields[t] = scatter(fields[t], ki, ko, normal);
      double s = toNextRestart(i + 1);
      scale *= s > 0 ? std::sqrt(power * setup.scatteringArea) / s : 0;
    }
    sinceRestart = (restarts(i + 1) ? 0 : sinceRestart) + leg(i + 1);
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
