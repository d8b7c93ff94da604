// The routes: entries that the whole-column call hands to the indicator engine.
#pragma once

#include "ta/registry/registry.h"

namespace kr::ta {

// True unless KR_TA_NO_ROUTES holds a non-zero whole number (read once per process).
bool ta_routes_enabled() noexcept;
// Turns the routes on or off for the rest of the process, as KR_TA_NO_ROUTES read at the first
// call would; for benchmarks that time both roads of an entry in one run.
void ta_set_routes_enabled(bool on) noexcept;
// Parses a KR_TA_NO_ROUTES text: true when it disables the routes.
bool ta_no_routes_text(const char* text) noexcept;

// Runs the entry's route when it has one whose condition holds for these parameters and
// bindings: *taken is set, and the route's status returned (0 with the outputs written over all
// series). *taken stays false when there is no such route.
int32_t ta_try_route(const TaDescriptor* e, const TaParams* p, const IndicatorShape* shape, const TaBinding* b,
                     double* const out[4], bool* taken) noexcept;

}  // namespace kr::ta
