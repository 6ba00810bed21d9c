// The filters of the list as the tests call them: by export name, in the
// plain variant or the dispatched one, and the instruction sets that
// dispatch can be steered to on this machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu.h"
#include "passes.h"
#include "pixwash_filters.h"

namespace pixwash::testing {

#define PIXWASH_TEST_NAME(Name, ...) #Name,
#define PIXWASH_TEST_NAME_WITH_ARGUMENT(Name, ...) #Name,
inline const char* const kFilterNames[] = {PIXWASH_FILTERS(PIXWASH_TEST_NAME, PIXWASH_TEST_NAME_WITH_ARGUMENT)};
#undef PIXWASH_TEST_NAME
#undef PIXWASH_TEST_NAME_WITH_ARGUMENT

inline bool takesArgument(const std::string& name) {
#define PIXWASH_TEST_TAKES(Name, ...) \
    if (name == #Name) return false;
#define PIXWASH_TEST_TAKES_WITH_ARGUMENT(Name, ...) \
    if (name == #Name) return true;
    PIXWASH_FILTERS(PIXWASH_TEST_TAKES, PIXWASH_TEST_TAKES_WITH_ARGUMENT)
#undef PIXWASH_TEST_TAKES
#undef PIXWASH_TEST_TAKES_WITH_ARGUMENT
    return false;
}

// A pass of one set of variants, with the argument that only some take.
using Pass = void (*)(const BitmapView&, std::int32_t);

// The named pass of namespace ns (plain, sse2, avx2, avx512, or pixwash itself for
// the dispatched passes); null for a name that is not in the list.
#define PIXWASH_TEST_PASS(ns, Name, pass)              \
    if (name == #Name) return [](const BitmapView& view, std::int32_t) { ns::pass(view); };
#define PIXWASH_TEST_PASS_WITH_ARGUMENT(ns, Name, pass) \
    if (name == #Name) return [](const BitmapView& view, std::int32_t argument) { ns::pass(view, argument); };
#define PIXWASH_PASS_TABLE(ns)                                                                       \
    [](const std::string& name) -> Pass {                                                            \
        PIXWASH_FILTERS(PIXWASH_TEST_PASS_IN_##ns, PIXWASH_TEST_PASS_WITH_ARGUMENT_IN_##ns) return nullptr; \
    }
#define PIXWASH_TEST_PASS_IN_plain(Name, pass, ...) PIXWASH_TEST_PASS(plain, Name, pass)
#define PIXWASH_TEST_PASS_WITH_ARGUMENT_IN_plain(Name, pass, ...) PIXWASH_TEST_PASS_WITH_ARGUMENT(plain, Name, pass)
#define PIXWASH_TEST_PASS_IN_sse2(Name, pass, ...) PIXWASH_TEST_PASS(sse2, Name, pass)
#define PIXWASH_TEST_PASS_WITH_ARGUMENT_IN_sse2(Name, pass, ...) PIXWASH_TEST_PASS_WITH_ARGUMENT(sse2, Name, pass)
#define PIXWASH_TEST_PASS_IN_avx2(Name, pass, ...) PIXWASH_TEST_PASS(avx2, Name, pass)
#define PIXWASH_TEST_PASS_WITH_ARGUMENT_IN_avx2(Name, pass, ...) PIXWASH_TEST_PASS_WITH_ARGUMENT(avx2, Name, pass)
#define PIXWASH_TEST_PASS_IN_avx512(Name, pass, ...) PIXWASH_TEST_PASS(avx512, Name, pass)
#define PIXWASH_TEST_PASS_WITH_ARGUMENT_IN_avx512(Name, pass, ...) PIXWASH_TEST_PASS_WITH_ARGUMENT(avx512, Name, pass)
#define PIXWASH_TEST_PASS_IN_pixwash(Name, pass, ...) PIXWASH_TEST_PASS(pixwash, Name, pass)
#define PIXWASH_TEST_PASS_WITH_ARGUMENT_IN_pixwash(Name, pass, ...) PIXWASH_TEST_PASS_WITH_ARGUMENT(pixwash, Name, pass)

enum class Variant { Plain, Dispatched };

// Runs the named pass. Frost draws from `random`: the plain walk or the one
// that dispatch runs with the runtime's generator.
inline void runPass(const char* name, Variant variant, const BitmapView& view, std::int32_t argument,
                    const RandomSource& random) {
    const bool plainVariant = variant == Variant::Plain;
    if (std::string(name) == "Frost")
        return plainVariant ? plain::frost(view, argument, random) : fast::frost(view, argument, random);
    const Pass pass = plainVariant ? PIXWASH_PASS_TABLE(plain)(name) : PIXWASH_PASS_TABLE(pixwash)(name);
    pass(view, argument);
}

// The instruction sets that dispatch can be held to on this machine, each
// as the mask of the capabilities it leaves.
struct IsaLevel {
    const char* name;
    std::uint32_t mask;
};

inline std::vector<IsaLevel> isaLevels() {
    std::vector<IsaLevel> levels = {{"sse2", capability::kSse2}};
    const std::uint32_t found = queryCapabilities();
    if (found & capability::kAvx2) levels.push_back({"avx2", capability::kSse2 | capability::kAvx2});
    if ((found & capability::kAvx2) && (found & capability::kFma))
        levels.push_back({"avx2_fma", capability::kSse2 | capability::kAvx2 | capability::kFma});
    if (found & capability::kAvx512)
        levels.push_back({"avx512", capability::kSse2 | capability::kAvx2 | capability::kFma | capability::kAvx512});
    return levels;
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
