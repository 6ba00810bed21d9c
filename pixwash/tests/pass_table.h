// Calls a pass by its export name, in its plain or its dispatched variant.
#pragma once

#include <cstring>
#include <string>

#include "passes.h"

namespace pixwash::testing {

inline const char* const kFilterNames[] = {"Brighten", "Darken", "Emboss", "Frost", "Grayscale", "Hcontrast",
                                           "Invert", "Monochrome", "Sepia", "Sharpen", "Soften"};

enum class Variant { Plain, Dispatched };

// Runs the named pass; Frost takes `random`, the others ignore it.
inline void runPass(const char* name, Variant variant, const BitmapView& view, std::int32_t argument,
                    const RandomSource& random) {
    const bool p = variant == Variant::Plain;
    const std::string n = name;
    if (n == "Brighten") return p ? plain::brighten(view, argument) : brighten(view, argument);
    if (n == "Darken") return p ? plain::darken(view, argument) : darken(view, argument);
    if (n == "Emboss") return p ? plain::emboss(view) : emboss(view);
    if (n == "Frost") return p ? plain::frost(view, argument, random) : frost(view, argument, random);
    if (n == "Grayscale") return p ? plain::grayscale(view) : grayscale(view);
    if (n == "Hcontrast") return p ? plain::hcontrast(view) : hcontrast(view);
    if (n == "Invert") return p ? plain::invert(view) : invert(view);
    if (n == "Monochrome") return p ? plain::monochrome(view) : monochrome(view);
    if (n == "Sepia") return p ? plain::sepia(view) : sepia(view);
    if (n == "Sharpen") return p ? plain::sharpen(view) : sharpen(view);
    if (n == "Soften") return p ? plain::soften(view) : soften(view);
}

// A generator that plays back a script of draws and records what was asked.
struct ScriptedRandom {
    std::uint32_t clock = 1234567;
    std::vector<int> draws;  // played in a loop
    std::size_t next = 0;
    int seedCalls = 0;
    unsigned seededWith = 0;
    std::size_t drawCalls = 0;

    RandomSource source() {
        return RandomSource{
            this,
            [](void* self) { return static_cast<ScriptedRandom*>(self)->clock; },
            [](void* self, unsigned seed) {
                auto* s = static_cast<ScriptedRandom*>(self);
                ++s->seedCalls;
                s->seededWith = seed;
            },
            [](void* self) {
                auto* s = static_cast<ScriptedRandom*>(self);
                ++s->drawCalls;
                const int v = s->draws.empty() ? 0 : s->draws[s->next % s->draws.size()];
                ++s->next;
                return v;
            },
        };
    }
};

}  // namespace pixwash::testing
