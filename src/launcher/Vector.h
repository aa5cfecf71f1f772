#pragma once

#include <cmath>
#include <ostream>
#include <string>

namespace launcher {

// Three components with component-wise arithmetic, dot and cross products and one fixed text
// form "[x, y, z]" that stands in log lines, coverage file names and ray dump names.
// No invariant: NaN and infinities pass through silently.
template <typename T>
class Vector {
 public:
  T x, y, z;

  Vector();
  Vector(T _x, T _y, T _z);

  void normalize();
  T length();
  void negate();
  Vector rotate(Vector axis, T angle) const;
  Vector cross(Vector v) const;
  Vector operator+(Vector v) const;
  void operator+=(Vector v);
  Vector operator-(Vector v) const;
  Vector operator*(T scale) const;
  void operator*=(T scale);
  T operator*(Vector v) const;  // dot product
  Vector operator/(T scale) const;
  void operator/=(T scale);
  T distance(Vector v) const;
  T operator[](const int& index) const;
  std::string toString() const;
};

// Both write the text form through writeVector: toString on a fresh stream, the operator on the
// stream it is given.
template <typename T>
std::ostream& writeVector(std::ostream& os, const Vector<T>& v);
template <typename T>
std::ostream& operator<<(std::ostream& os, const Vector<T>& v);

// Whether all three components are finite (neither NaN nor infinite).
inline bool isFinite(const Vector<double>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace launcher

#include "launcher/Vector.inl"
