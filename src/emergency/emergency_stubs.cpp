// Placeholders until the emergency screens land; delete this file with them.
#include "frame/program.h"
namespace fenru {
Place enterEmergencyMenu(Program&) { return Place::MainMenu; }
Place showEmergencyMenu(Program&) { return Place::MainMenu; }
Place showInformation(Program&) { return Place::EmergencyMenu; }
Place bootDisk(Program&) { return Place::EmergencyMenu; }
Place createAvDiskSet(Program&) { return Place::EmergencyMenu; }
}  // namespace fenru
