#pragma once

#include <complex>

#include "launcher/channel/Materials.h"
#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// The Fresnel integrals C(u) = ∫0^u cos(πt²/2) dt and S(u) = ∫0^u sin(πt²/2) dt.
void fresnelIntegrals(double u, double* c, double* s);

// The UTD transition function F(x) = 2j√x e^{jx} ∫_{√x}^∞ e^{−jτ²} dτ, x ≥ 0 (F → 1 for large x).
std::complex<double> transitionFunction(double x);

// Fresnel reflection coefficients of a half-space of complex relative permittivity eps seen from
// vacuum, cosIncidence = cos of the angle from the normal. te: the field component perpendicular to
// the plane of incidence (s); tm: the component in it (p), in the bases p = s × k of the incident
// and of the reflected ray (so a perfect conductor gives te = −1, tm = +1).
struct ReflectionCoefficients {
  std::complex<double> te, tm;
};
ReflectionCoefficients fresnelReflection(std::complex<double> eps, double cosIncidence);

// The geometry of a wedge diffraction: exterior angle nπ (1 ≤ n ≤ 2), the incidence and
// diffraction angles φ', φ measured from face 0 into the exterior (0..nπ), sin β0 of the Keller
// cone, distance parameter L (m) and wavenumber k (1/m).
struct WedgeGeometry {
  double n, phiIncident, phiDiffracted, sinBeta0, distance, wavenumber;
};

// The soft (β component, Dirichlet) and hard (φ component, Neumann) diffraction coefficients, √m.
struct DiffractionCoefficients {
  std::complex<double> soft, hard;
};

// Kouyoumjian–Pathak UTD coefficients of a perfectly conducting wedge.
DiffractionCoefficients utdWedge(const WedgeGeometry& w);
// Luebbers' heuristic for a lossy wedge: the reflection terms of face 0 (the φ + φ' term whose
// boundary is face 0's reflection) and of face n weighted by those faces' Fresnel coefficients r0, rn.
DiffractionCoefficients utdWedgeLossy(const WedgeGeometry& w, const ReflectionCoefficients& r0,
                                      const ReflectionCoefficients& rn);

// The faces' Fresnel coefficients for utdWedgeLossy, reciprocal: each face's at the grazing angle to
// it of whichever of the two rays lies nearer that face, min(φ, φ') for face 0 and nπ − max(φ, φ')
// for face n, with the cosine from the normal sin β0 · sin(grazing angle). Swapping the ends swaps φ
// and φ' and leaves both unchanged; on each face's reflection boundary they are Luebbers' own
// (face 0 at φ', face n at nπ − φ), so the sum with the reflected field stays continuous.
struct WedgeReflections {
  ReflectionCoefficients face0, faceN;
};
WedgeReflections wedgeReflections(const WedgeGeometry& w, std::complex<double> eps);

// The diffuse scattering of a surface element: the power factor f such that the scattered field's
// amplitude at distance r is |E_i| · sqrt(f · area) / r, for the incident and scattered unit
// directions of travel (ki towards the surface, ks away from it) and the unit normal on the side of
// both. Lambertian: S² cosθi cosθs / π; directive: S² cosθi ((1 + cos ψ)/2)^αR / F(θi, αR), ψ the
// angle to the specular direction and F its integral over the hemisphere.
double scatteringPower(const Material& m, const Vec3& ki, const Vec3& ks, const Vec3& normal);

}  // namespace launcher::channel
