#pragma once

#include <pybind11/pybind11.h>

namespace launcher {

// Adds launcher.channel(...) (the physical engine's paths run) to the module.
void registerChannelModule(pybind11::module_& m);

}  // namespace launcher
