#include "launcher/ExtractEdges.h"

namespace launcher {

std::vector<std::vector<double>> extractEdges(const std::vector<std::vector<double>>&) { return {}; }

bool saveEdges(const std::string&, const std::vector<std::vector<double>>&) { return false; }

}  // namespace launcher
