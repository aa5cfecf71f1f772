#include "launcher/channel/Antenna.h"

namespace launcher::channel {

bool parseAntennaPattern(const std::string&, AntennaPattern*) { return false; }
bool parsePolarization(const std::string&, Polarization*) { return false; }
int antennaPorts(const Antenna& antenna) { return antenna.polarization == Polarization::Dual ? 2 : 1; }
FieldPattern antennaField(const Antenna&, int, const Vec3&) { return {1, 0}; }

}  // namespace launcher::channel
