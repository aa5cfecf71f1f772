/*
 * Computes the factors by which surfaces and wedges reflect, diffract and scatter a ray. Both
 * wedge functions run through one shared sum of four cotangent terms, each weighted by the
 * transition function, which in turn rests on the Fresnel integrals. For a lossy wedge the caller
 * first gets the face coefficients from wedgeReflections and hands them to utdWedgeLossy. The only
 * state kept between calls is a set of directive scattering tables, each filled once on first use.
 */
#include "launcher/channel/Utd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace launcher::channel {

namespace {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

}  // namespace

void fresnelIntegrals(double u, double* c, double* s) {
  const double eps = 1e-16;
  double x = std::fabs(u);
  // Here C(u) equals u to double precision and S, of order u³, underflows to 0. Storing u itself
  // keeps its sign.
  if (x < 1e-150) {
    *c = u;
    *s = 0;
    return;
  }
  if (x <= 1.5) {
    // Power series, the terms of C and S alternating.
    double sum = 0, sums = 0, sumc = x, sign = 1, fact = kPi / 2 * x * x, term = x;
    bool odd = true;
    // term is x(πx²/2)^k / k! and n is 2k + 1; odd k feed S and even k feed C, so k = 1 adds
    // πx³/6, the first term of S.
    for (int k = 1, n = 3; k < 200; ++k, n += 2) {
      term *= fact / k;
      sum += sign * term / n;
      double test = std::fabs(sum) * eps;
      if (odd) {
        sign = -sign;
        sums = sum;
        sum = sumc;
      } else {
        sumc = sum;
        sum = sums;
      }
      if (term < test) break;
      odd = !odd;
    }
    *c = sumc;
    *s = sums;
  } else {
    // Continued fraction of the complementary error function (modified Lentz).
    double pix2 = kPi * x * x;
    // cc starts near infinity so that a / cc vanishes in the first round and leaves cc = b.
    Complex b(1, -pix2), cc = 1e300, d = 1.0 / b, h = d;
    for (int k = 2, n = -1; k < 400; ++k) {
      n += 2;
      double a = -n * (n + 1.0);
      b += 4.0;
      d = 1.0 / (a * d + b);
      cc = b + a / cc;
      Complex del = cc * d;
      h *= del;
      if (std::fabs(del.real() - 1) + std::fabs(del.imag()) < eps) break;
    }
    h *= Complex(x, -x);
    Complex cs = Complex(0.5, 0.5) * (1.0 - Complex(std::cos(0.5 * pix2), std::sin(0.5 * pix2)) * h);
    *c = cs.real();
    *s = cs.imag();
  }
  if (u < 0) {
    *c = -*c;
    *s = -*s;
  }
}

Complex transitionFunction(double x) {
  // The negated test also sends NaN to 0.
  if (!(x > 0)) return 0;
  double c, s;
  // Substituting τ = t√(π/2) turns the lower limit √x into √(2x/π), so x = π/2 asks for the
  // integrals at u = 1.
  fresnelIntegrals(std::sqrt(2 * x / kPi), &c, &s);
  Complex tail = std::sqrt(kPi / 2) * Complex(0.5 - c, -(0.5 - s));  // ∫_{√x}^∞ e^{−jτ²} dτ
  return Complex(0, 2 * std::sqrt(x)) * std::exp(Complex(0, x)) * tail;
}

ReflectionCoefficients fresnelReflection(Complex eps, double cosIncidence) {
  double c = std::fabs(cosIncidence);
  Complex root = std::sqrt(eps - (1 - c * c));
  return {(c - root) / (c + root), (eps * c - root) / (eps * c + root)};
}

namespace {

// N± of a±(β): the integer nearest to (β ± π)/(2πn).
double aPlus(double n, double beta) {
  // β = −π gives N = 0 and a = 0, just where the cotangent of the same term is singular, so their
  // product stays finite.
  double N = std::round((beta + kPi) / (2 * kPi * n));
  double c = std::cos((2 * kPi * n * N - beta) / 2);
  return 2 * c * c;
}
double aMinus(double n, double beta) {
  double N = std::round((beta - kPi) / (2 * kPi * n));
  double c = std::cos((2 * kPi * n * N - beta) / 2);
  return 2 * c * c;
}

// cot((π ± β)/2n) F(kL a±(β)), with its finite limit where the cotangent is singular.
Complex term(double n, double beta, double sign, double kL) {
  double a = sign > 0 ? aPlus(n, beta) : aMinus(n, beta);
  double arg = (kPi + sign * beta) / (2 * n);
  double sine = std::sin(arg);
  if (std::fabs(sine) < 1e-9) {
    // On the shadow or reflection boundary: cot · F → n √(2πkL) e^{jπ/4} sgn(ε) with ε → 0; the two
    // sides average to 0 there, the boundary value of the sum of GO and diffraction.
    return 0;
  }
  return std::cos(arg) / sine * transitionFunction(kL * a);
}

DiffractionCoefficients wedge(const WedgeGeometry& w, Complex r0s, Complex r0h, Complex rns, Complex rnh) {
  double n = w.n, kL = w.wavenumber * w.distance;
  double minus = w.phiDiffracted - w.phiIncident, plus = w.phiDiffracted + w.phiIncident;
  Complex incident = term(n, minus, +1, kL) + term(n, minus, -1, kL);
  // For n = 1.5 the face 0 term is singular at φ + φ' = π and the face n term at 2π, the two
  // reflection boundaries; swapping the signs would weight each with the other face's coefficient.
  Complex face0 = term(n, plus, -1, kL), faceN = term(n, plus, +1, kL);
  Complex factor = -std::exp(Complex(0, -kPi / 4)) / (2 * n * std::sqrt(2 * kPi * w.wavenumber) * w.sinBeta0);
  return {factor * (incident + r0s * face0 + rns * faceN), factor * (incident + r0h * face0 + rnh * faceN)};
}

}  // namespace

DiffractionCoefficients utdWedge(const WedgeGeometry& w) { return wedge(w, -1.0, 1.0, -1.0, 1.0); }

DiffractionCoefficients utdWedgeLossy(const WedgeGeometry& w, const ReflectionCoefficients& r0,
                                      const ReflectionCoefficients& rn) {
  return wedge(w, r0.te, r0.tm, rn.te, rn.tm);
}

WedgeReflections wedgeReflections(const WedgeGeometry& w, Complex eps) {
  const double near0 = std::min(w.phiIncident, w.phiDiffracted);
  const double nearN = w.n * kPi - std::max(w.phiIncident, w.phiDiffracted);
  return {fresnelReflection(eps, w.sinBeta0 * std::sin(near0)), fresnelReflection(eps, w.sinBeta0 * std::sin(nearN))};
}

namespace {

// The directive lobe's integral ∫ ((1 + cos ψ)/2)^α dΩ over the hemisphere, ψ the angle to the
// specular direction at θi from the normal: tabulated once per α every 0.5° of θi (midpoint rule,
// 48 × 96 cells), interpolated linearly.
double directiveIntegral(int alpha, double cosIncidence) {
  constexpr int kSteps = 180;
  // Slot 0 stays unused, since the caller clamps alpha to 1..10; a wider clamp needs larger
  // arrays.
  static std::once_flag once[11];
  static std::array<std::array<double, kSteps + 1>, 11> tables;
  std::call_once(once[alpha], [alpha] {
    const int nt = 48, np = 96;
    for (int i = 0; i <= kSteps; ++i) {
      double incidence = i * (kPi / 2) / kSteps;
      // The integral depends only on the angle to the normal, so a specular direction in the xz
      // plane serves for every azimuth.
      Vec3 specular{std::sin(incidence), 0, std::cos(incidence)};
      double integral = 0;
      for (int a = 0; a < nt; ++a) {
        double t = (a + 0.5) * (kPi / 2) / nt;
        for (int b = 0; b < np; ++b) {
          double p = (b + 0.5) * 2 * kPi / np;
          Vec3 d{std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
          integral += std::pow((1 + dot(d, specular)) / 2, alpha) * std::sin(t);
        }
      }
      tables[alpha][i] = integral * (kPi / 2 / nt) * (2 * kPi / np);
    }
  });
  double x = std::acos(std::fmin(1.0, cosIncidence)) / (kPi / 2) * kSteps;
  // At grazing incidence x is 180; the cap gives i = 179 and f = 1, so i + 1 stays inside the
  // table.
  int i = std::min(static_cast<int>(x), kSteps - 1);
  double f = x - i;
  return tables[alpha][i] * (1 - f) + tables[alpha][i + 1] * f;
}

}  // namespace

double scatteringPower(const Material& m, const Vec3& ki, const Vec3& ks, const Vec3& normal) {
  double s2 = m.scattering * m.scattering;
  double cosI = std::fabs(dot(ki, normal)), cosS = dot(ks, normal);
  if (!(cosS > 0) || s2 == 0) return 0;
  if (m.scatteringModel == ScatteringModel::Lambertian) return s2 * cosI * cosS / kPi;
  int alpha = std::max(1, std::min(10, m.directiveAlpha));
  Vec3 specular = ki - normal * (2 * dot(ki, normal));
  double lobe = std::pow((1 + dot(ks, specular)) / 2, alpha);
  // Dividing by the integral makes the factor integrate over the hemisphere to S² cosθi, as the
  // Lambertian one does, whatever alpha is.
  return s2 * cosI * lobe / directiveIntegral(alpha, cosI);
}

}  // namespace launcher::channel
