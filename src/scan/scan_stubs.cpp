// Placeholders until the scan screens land; delete this file with them.
#include "frame/program.h"
namespace fenru {
Place scanOptions(Program&) { return Place::MainMenu; }
Place scanLaunch(Program&) { return Place::MainMenu; }
Place reportViewer(Program&) { return Place::MainMenu; }
Place reportViewerFailed(Program&) { return Place::MainMenu; }
}  // namespace fenru
