#pragma once

#include <array>

#include "frame/main_menu.h"
#include "frame/place_entry.h"
#include "frame/start_up.h"

namespace fenru {

// The frame's own entries of the place table.
inline constexpr std::array kFramePlaces{
    PlaceEntry{Place::StartUp, "StartUp", startUp},
    PlaceEntry{Place::StartUpRest, "StartUpRest", startUpRest},
    PlaceEntry{Place::MainMenu, "MainMenu", mainMenu},
    PlaceEntry{Place::ExitScreen, "ExitScreen", exitScreen},
};

}  // namespace fenru
