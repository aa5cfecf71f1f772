// Member bodies of Vector; included by Vector.h.
#include <cmath>
#include <iostream>
#include <sstream>

namespace launcher {

template <typename T>
Vector<T>::Vector() : x(0), y(0), z(0) {}

template <typename T>
Vector<T>::Vector(T _x, T _y, T _z) : x(_x), y(_y), z(_z) {}

template <typename T>
void Vector<T>::normalize() {
  T s = x * x + y * y + z * z;
  // Skipped only when the squared length is exactly 1; the zero vector becomes NaN.
  if (std::fabs(s - 1) > 1e-47) {
    T len = std::sqrt(s);
    x /= len;
    y /= len;
    z /= len;
  }
}

template <typename T>
T Vector<T>::length() {
  return std::sqrt(x * x + y * y + z * z);
}

template <typename T>
void Vector<T>::negate() {
  x = -x;
  y = -y;
  z = -z;
}

template <typename T>
Vector<T> Vector<T>::rotate(Vector axis, T angle) const {
  // Rodrigues' rotation about an axis through the origin; the axis is used as given.
  T c = std::cos(angle);
  T s = std::sin(angle);
  T ax = axis[0];
  T ay = axis[1];
  T az = axis[2];
  T tx = x * (c + ax * ax * (1 - c)) + y * (ax * ay * (1 - c) - az * s) + z * (ax * az * (1 - c) + ay * s);
  T ty = x * (ay * ax * (1 - c) + az * s) + y * (c + ay * ay * (1 - c)) + z * (ay * az * (1 - c) - ax * s);
  T tz = x * (az * ax * (1 - c) - ay * s) + y * (az * ay * (1 - c) + ax * s) + z * (c + az * az * (1 - c));
  return Vector(tx, ty, tz);
}

template <typename T>
Vector<T> Vector<T>::cross(Vector v) const {
  return Vector(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
}

template <typename T>
Vector<T> Vector<T>::operator+(Vector v) const {
  return Vector(x + v.x, y + v.y, z + v.z);
}

template <typename T>
void Vector<T>::operator+=(Vector v) {
  x += v.x;
  y += v.y;
  z += v.z;
}

template <typename T>
Vector<T> Vector<T>::operator-(Vector v) const {
  return Vector(x - v.x, y - v.y, z - v.z);
}

template <typename T>
Vector<T> Vector<T>::operator*(T scale) const {
  return Vector(x * scale, y * scale, z * scale);
}

template <typename T>
void Vector<T>::operator*=(T scale) {
  x *= scale;
  y *= scale;
  z *= scale;
}

template <typename T>
T Vector<T>::operator*(Vector v) const {
  return x * v.x + y * v.y + z * v.z;
}

template <typename T>
Vector<T> Vector<T>::operator/(T scale) const {
  return Vector(x / scale, y / scale, z / scale);
}

template <typename T>
void Vector<T>::operator/=(T scale) {
  x /= scale;
  y /= scale;
  z /= scale;
}

template <typename T>
T Vector<T>::distance(Vector v) const {
  return (v - *this).length();
}

template <typename T>
T Vector<T>::operator[](const int& index) const {
  switch (index) {
    case 0:
      return x;
    case 1:
      return y;
    case 2:
      return z;
  }
  std::cout << "Invalid range for vector: " << index << " - vector has only 3 dimensions" << std::endl;
  return 0.0;
}

// The one text form: the stream's precision set to 6 (and left so), its other formatting as it is.
template <typename T>
std::ostream& writeVector(std::ostream& os, const Vector<T>& v) {
  os.precision(6);
  os << "[" << v.x << ", " << v.y << ", " << v.z << "]";
  return os;
}

template <typename T>
std::string Vector<T>::toString() const {
  std::ostringstream ss;
  writeVector(ss, *this);
  return ss.str();
}

template <typename T>
std::ostream& operator<<(std::ostream& os, const Vector<T>& v) {
  return writeVector(os, v);
}

}  // namespace launcher
