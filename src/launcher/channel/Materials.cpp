#include "launcher/channel/Materials.h"

namespace launcher::channel {

const std::vector<Material>& standardMaterials() {
  static const std::vector<Material> table;
  return table;
}

bool standardMaterial(const std::string&, Material*) { return false; }

Material constantMaterial(const std::string& name, double permittivity, double conductivity) {
  Material m;
  m.name = name;
  m.a = permittivity;
  m.c = conductivity;
  return m;
}

bool materialProperties(const Material&, double, double*, double*, std::string*) { return false; }

std::complex<double> complexPermittivity(double permittivity, double, double) { return permittivity; }

int MaterialAssignment::materialOf(int sceneFile, int) const { return fileMaterial[sceneFile]; }

bool loadMaterials(const std::string&, MaterialAssignment*, std::string*) { return false; }
bool parseMaterials(const std::string&, const std::string&, MaterialAssignment*, std::string*) { return false; }
bool checkMaterials(const MaterialAssignment&, double, std::string*) { return false; }

}  // namespace launcher::channel
