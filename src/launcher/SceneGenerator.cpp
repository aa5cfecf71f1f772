#include "launcher/SceneGenerator.h"
