// Placeholders until the update screens land; delete this file with them.
#include "frame/program.h"
namespace fenru {
Place dataUpdate(Program&) { return Place::MainMenu; }
Place listFileMissing(Program&) { return Place::MainMenu; }
Place installation(Program&) { return Place::StartUpRest; }
}  // namespace fenru
