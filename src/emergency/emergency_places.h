#pragma once

#include <array>

#include "emergency/av_disk_set.h"
#include "emergency/boot_disk.h"
#include "emergency/emergency_menu.h"
#include "frame/place_entry.h"

namespace fenru {

// The emergency screens' entries of the place table.
inline constexpr std::array kEmergencyPlaces{
    PlaceEntry{Place::EmergencyEntry, "EmergencyEntry", enterEmergencyMenu},
    PlaceEntry{Place::EmergencyMenu, "EmergencyMenu", showEmergencyMenu},
    PlaceEntry{Place::Information, "Information", showInformation},
    PlaceEntry{Place::BootDisk, "BootDisk", bootDisk},
    PlaceEntry{Place::AvDiskSet, "AvDiskSet", createAvDiskSet},
};

}  // namespace fenru
