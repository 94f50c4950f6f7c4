#pragma once

#include <array>

#include "frame/place_entry.h"
#include "scan/report_viewer.h"
#include "scan/scan_launch.h"
#include "scan/scan_options.h"

namespace fenru {

// The scan screens' entries of the place table.
inline constexpr std::array kScanPlaces{
    PlaceEntry{Place::ScanOptions, "ScanOptions", scanOptions},
    PlaceEntry{Place::ScanLaunch, "ScanLaunch", scanLaunch},
    PlaceEntry{Place::ReportViewer, "ReportViewer", reportViewer},
    PlaceEntry{Place::ReportViewerFailed, "ReportViewerFailed", reportViewerFailed},
};

}  // namespace fenru
