#pragma once
// The graphics tests' own shader library (tests/graphics/shaders/manifest.txt),
// built next to the test program.
#include <string>

#include "core/types.h"

// Slots of the test library.
constexpr u32 kTestSlotBindingProbe = 0;  // compute: one resource of every kind, sets 0 and 2
constexpr u32 kTestSlotPushOnly = 1;      // compute: push constants only
constexpr u32 kTestSlotTexturedVS = 2;
constexpr u32 kTestSlotTexturedPS = 3;
constexpr u32 kTestSlotFullscreenVS = 4;  // no descriptors
constexpr u32 kTestSlotSolidPS = 5;       // push constants only
constexpr u32 kTestSlotRayGen = 6;
constexpr u32 kTestSlotMiss = 7;
constexpr u32 kTestSlotClosestHit = 8;
constexpr u32 kTestSlotMovedGlobalPS = 9;       // "_GlobalCB" at set 3, binding 1
constexpr u32 kTestSlotBindingProbeAgain = 10;  // the build of slot 0 again
constexpr u32 kTestSlotPushOnlyVariant = 11;    // slot 1 with VARIANT=1
constexpr u32 kTestSlotLast = 11;

// The directory holding the test library's kiv_sl.slbin.
std::string test_shader_directory();
