#pragma once

#include <complex>
#include <string>
#include <vector>

namespace launcher::channel {

// How a material scatters diffusely (used only when diffuse scattering is on).
enum class ScatteringModel : int { Lambertian = 0, Directive = 1 };

// One frequency law of a material: relative permittivity εr' = a·f^b and conductivity σ = c·f^d
// (S/m), f in GHz, valid from minGHz to maxGHz.
struct MaterialLaw {
  double a = 1, b = 0, c = 0, d = 0;
  double minGHz = 0, maxGHz = 1e300;
};

// A material: its frequency laws (a standard material may have one per band) and its diffuse
// scattering.
struct Material {
  std::string name;
  std::vector<MaterialLaw> laws;
  double scattering = 0;  // scattering coefficient S: share of the reflected amplitude scattered diffusely, 0..1
  ScatteringModel scatteringModel = ScatteringModel::Lambertian;
  int directiveAlpha = 4;  // width exponent αR of the directive lobe, 1..10
};

// The materials of ITU-R P.2040-3 Table 3, in the table's order.
const std::vector<Material>& standardMaterials();
// The standard material of that name (e.g. "concrete", "medium_dry_ground"); false when none.
bool standardMaterial(const std::string& name, Material* out);
// A custom material of constant εr' and σ (S/m), valid at every frequency.
Material constantMaterial(const std::string& name, double permittivity, double conductivity);

// εr' and σ at frequency (Hz); false with *error naming the material and its range outside it.
bool materialProperties(const Material& m, double frequency, double* permittivity, double* conductivity,
                        std::string* error);
// The complex relative permittivity εr' − jσ/(ωε0) at frequency (Hz).
std::complex<double> complexPermittivity(double permittivity, double conductivity, double frequency);

// Polygons first..last (0-based primitives, both included) of a scene file have material `material`.
struct LineRange {
  long first, last;
  int material;
};

// Which material each polygon of the two scene files has (the run's material table).
struct MaterialAssignment {
  std::vector<Material> materials;  // the run's material table; Interaction::material indexes it
  int fileMaterial[2] = {0, 1};     // buildings, terrain: the file's material
  std::vector<LineRange> lineRanges[2];  // per scene file, ascending and disjoint; others: fileMaterial
  int materialOf(int sceneFile, int primitive) const;
};

// Reads a materials file (materials.toml); a missing file gives the defaults (concrete buildings,
// medium dry ground terrain). false with *error naming the key or line on a fault.
bool loadMaterials(const std::string& path, MaterialAssignment* out, std::string* error);
// The same from the file's text; sourceName names it in errors.
bool parseMaterials(const std::string& text, const std::string& sourceName, MaterialAssignment* out,
                    std::string* error);
// Checks every material of the table at frequency (Hz); false with *error naming the first out of range.
bool checkMaterials(const MaterialAssignment& assignment, double frequency, std::string* error);

}  // namespace launcher::channel
