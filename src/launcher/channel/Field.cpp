#include "launcher/channel/Field.h"

namespace launcher::channel {

PathField pathField(const PathGeometry&, const FieldSetup&) { return {}; }

}  // namespace launcher::channel
