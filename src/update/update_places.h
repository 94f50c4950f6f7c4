#pragma once

#include <array>

#include "frame/place_entry.h"
#include "update/data_update.h"
#include "update/installation.h"

namespace fenru {

// The update screens' entries of the place table.
inline constexpr std::array kUpdatePlaces{
    PlaceEntry{Place::DataUpdate, "DataUpdate", dataUpdate},
    PlaceEntry{Place::ListFileMissing, "ListFileMissing", listFileMissing},
    PlaceEntry{Place::Installation, "Installation", installation},
};

}  // namespace fenru
