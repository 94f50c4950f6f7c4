#pragma once

#include <string_view>

namespace fenru {

// The title line inside the frame, on row 22 from column 8; it must end before column 78.
inline constexpr std::string_view kTitleLine =
    "    FENRU Version 1.6  Scanner front end by the FENRU team";
static_assert(kTitleLine.size() <= 70, "the title line must stay inside the frame");

}  // namespace fenru
