// Every vector variant this machine can run against the plain pass: zero
// differing bytes is the only pass.
#include <gtest/gtest.h>
#include <immintrin.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pass_table.h"

using namespace pixwash;

namespace {

using pixwash::testing::Pass;

struct Variant {
    const char* name;
    bool available;
    std::function<Pass(const std::string&)> pass;
    // The capabilities kept while it runs: the AVX2 passes hand Sharpen to
    // its FMA variant when FMA is among them.
    std::uint32_t capabilities;
};

std::vector<Variant> variants() {
    const std::uint32_t found = queryCapabilities();
    const bool avx2 = (found & capability::kAvx2) != 0, fma = avx2 && (found & capability::kFma) != 0;
    const bool avx512 = (found & capability::kAvx512) != 0;
    return {
        {"plain", true, PIXWASH_PASS_TABLE(plain), found},
        {"sse2", true, PIXWASH_PASS_TABLE(sse2), found},
        {"avx2", avx2, PIXWASH_PASS_TABLE(avx2), found & ~capability::kFma},
        {"avx2_fma", fma, PIXWASH_PASS_TABLE(avx2), found},
        {"avx512", avx512, PIXWASH_PASS_TABLE(avx512), found},
        {"dispatched", true, PIXWASH_PASS_TABLE(pixwash), found},
    };
}

void runVariant(const Variant& variant, const char* filter, const BitmapView& view, std::int32_t argument) {
    restrictCapabilities(variant.capabilities);
    variant.pass(filter)(view, argument);
    forgetCapabilities();
}

// Every filter but Frost, whose variants draw from the runtime's generator
// and are compared with scripted draws in test_passes.cpp.
std::vector<const char*> filtersCompared() {
    std::vector<const char*> out;
    for (const char* name : pixwash::testing::kFilterNames)
        if (std::string(name) != "Frost") out.push_back(name);
    return out;
}
const std::vector<const char*> kFilters = filtersCompared();

// Bytes drawn half from the edge values, half at random.
std::vector<std::uint8_t> pixelBytes(std::mt19937& rng, std::size_t pixels) {
    static const std::uint8_t edges[] = {0, 1, 127, 128, 254, 255};
    std::vector<std::uint8_t> out(pixels * 4);
    for (auto& b : out) {
        const std::uint32_t v = rng();
        b = (v & 1) ? edges[(v >> 1) % 6] : static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

// Runs plain and variant on copies of `input` laid out as w x h, and
// returns the number of bytes that differ, reporting the first one.
std::size_t differingBytes(const Variant& variant, const char* filter, std::int32_t w, std::int32_t h,
                           std::int32_t argument, const std::vector<std::uint8_t>& input) {
    std::vector<std::uint8_t> want = input, got = input;
    const std::size_t last = static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(w) * 4;
    variants()[0].pass(filter)(BitmapView{want.data() + last, w, h}, argument);
    runVariant(variant, filter, BitmapView{got.data() + last, w, h}, argument);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i]) continue;
        if (differ++ == 0) {
            const std::size_t pixel = (want.size() - 4 - (i & ~std::size_t(3))) / 4;  // bottom-up storage
            ADD_FAILURE() << variant.name << " " << filter << " " << w << "x" << h << " argument " << argument
                          << ": first difference at row " << pixel / std::size_t(w) << " col "
                          << (w - 1 - std::int32_t(pixel % std::size_t(w))) << " byte " << (i & 3) << ": got "
                          << int(got[i]) << " want " << int(want[i]);
        }
    }
    return differ;
}

// Pages that no access is allowed to, right before and right after
// `bytes` of memory: a bitmap laid against either end faults on any read or
// write past its rows.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) {
#ifdef _WIN32
        page_ = 4096;
#else
        page_ = std::size_t(sysconf(_SC_PAGESIZE));
#endif
        data_ = (bytes + page_ - 1) / page_ * page_;
        const std::size_t total = data_ + 2 * page_;
#ifdef _WIN32
        region_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(region_, page_, PAGE_NOACCESS, &old);
        VirtualProtect(region_ + page_ + data_, page_, PAGE_NOACCESS, &old);
#else
        void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        region_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
        if (region_) {
            mprotect(region_, page_, PROT_NONE);
            mprotect(region_ + page_ + data_, page_, PROT_NONE);
        }
#endif
    }
    ~Guarded() {
#ifdef _WIN32
        VirtualFree(region_, 0, MEM_RELEASE);
#else
        if (region_) munmap(region_, data_ + 2 * page_);
#endif
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    bool ok() const { return region_ != nullptr; }
    // Where `bytes` begin right after the first guard page, or end right
    // before the second.
    std::uint8_t* afterGuard() { return region_ + page_; }
    std::uint8_t* beforeGuard(std::size_t bytes) { return region_ + page_ + data_ - bytes; }

private:
    std::size_t page_, data_;
    std::uint8_t* region_;
};

const std::int32_t kAmounts[] = {0,           1,           7,           127,         128,         255,
                                 256,         300,         1000000,     -1,          -20,         -128,
                                 -255,        -256,        -300,        -1000000,    2147483647,  2147483646,
                                 2147483647 - 254, 2147483647 - 255, 2147483647 - 256, -2147483647 - 1,
                                 -2147483647, -2147483647 + 254, -2147483647 + 255, -2147483647 + 256};

}  // namespace

TEST(Variants, SmallAndOddSizes) {
    std::mt19937 rng(11);
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        for (const char* filter : kFilters) {
            const bool shifts = std::string(filter) == "Brighten" || std::string(filter) == "Darken";
            for (std::int32_t h = 1; h <= 5; ++h)
                for (std::int32_t w = 1; w <= 70; ++w) {
                    const auto input = pixelBytes(rng, std::size_t(w * h));
                    const std::int32_t amount = shifts ? kAmounts[rng() % std::size(kAmounts)] : 0;
                    ASSERT_EQ(differingBytes(variant, filter, w, h, amount, input), 0u);
                }
        }
    }
}

// Bitmaps of every width from 1 to 70 (every tail length of every vector
// width) laid against a page that faults on any access, below their first
// byte and above their last: no variant reads or writes outside the rows.
TEST(Variants, NothingOutsideTheRows) {
    constexpr std::int32_t kWidest = 70, kTallest = 3;
    Guarded memory(std::size_t(kWidest) * kTallest * 4);
    ASSERT_TRUE(memory.ok());
    std::mt19937 rng(19);
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        for (const char* filter : kFilters)
            for (std::int32_t h = 1; h <= kTallest; ++h)
                for (std::int32_t w = 1; w <= kWidest; ++w) {
                    const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
                    const auto input = pixelBytes(rng, std::size_t(w * h));
                    std::vector<std::uint8_t> want = input;
                    variants()[0].pass(filter)(BitmapView{want.data() + bytes - std::size_t(w) * 4, w, h}, 20);
                    for (std::uint8_t* start : {memory.afterGuard(), memory.beforeGuard(bytes)}) {
                        std::memcpy(start, input.data(), bytes);
                        runVariant(variant, filter, BitmapView{start + bytes - std::size_t(w) * 4, w, h}, 20);
                        ASSERT_EQ(std::memcmp(start, want.data(), bytes), 0)
                            << variant.name << " " << filter << " " << w << "x" << h << (start == memory.afterGuard() ? " after" : " before")
                            << " a guard page";
                    }
                }
    }
}

// The AVX-512 variants are held to the plain passes by every test of this
// file where the CPU has AVX-512; this one says so when it has not.
TEST(Variants, Avx512OnThisCpu) {
    if (!(queryCapabilities() & capability::kAvx512))
        GTEST_SKIP() << "no AVX-512 (F, BW, DQ, VL with opmask and ZMM state) here: its variants are not tested";
}

TEST(Variants, LargeSizes) {
    std::mt19937 rng(12);
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1000, 3}, {257, 129}, {3, 700}, {1031, 67}};
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        for (const char* filter : kFilters)
            for (auto [w, h] : sizes) {
                const auto input = pixelBytes(rng, std::size_t(w * h));
                ASSERT_EQ(differingBytes(variant, filter, w, h, 20, input), 0u);
            }
    }
}

TEST(Variants, EveryAmountClass) {
    std::mt19937 rng(13);
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        for (const char* filter : {"Brighten", "Darken"})
            for (std::int32_t amount : kAmounts) {
                // Every byte value in every channel, at an odd size.
                std::vector<std::uint8_t> input(256 * 4 * 3);
                for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i / 4 + i % 4 * 85 + rng() % 2);
                ASSERT_EQ(differingBytes(variant, filter, 97, 31, amount, pixelBytes(rng, 97 * 31)), 0u);
                ASSERT_EQ(differingBytes(variant, filter, 256 * 3, 1, amount, input), 0u);
            }
    }
}

// Edge maps whose three magnitudes sum to about 60, where single precision
// alone cannot decide the threshold: small differences around a grey.
TEST(Variants, HcontrastNearTheThreshold) {
    std::mt19937 rng(14);
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        for (int round = 0; round < 200; ++round) {
            const std::int32_t w = 64, h = 3;
            std::vector<std::uint8_t> input(std::size_t(w * h) * 4);
            for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(100 + int(rng() % 41) - 20);
            ASSERT_EQ(differingBytes(variant, "Hcontrast", w, h, 0, input), 0u);
            // Exact whole-number sums: channel steps of 10, 20 and 30.
            for (std::size_t i = 0; i < input.size(); i += 4) {
                const int k = int(rng() % 3);
                input[i] = std::uint8_t(100 + (k == 0) * 10), input[i + 1] = std::uint8_t(100 + (k == 1) * 20),
                input[i + 2] = std::uint8_t(100 + (k == 2) * 30);
            }
            ASSERT_EQ(differingBytes(variant, "Hcontrast", w, h, 0, input), 0u);
        }
    }
}

// Gradients (d1, d2 per channel) whose three magnitudes sum to within 3e-5
// of 60 without being whole numbers, and some that sum to exactly 60: in
// every order of the channels, at pixels that the vectors cover.
TEST(Variants, HcontrastThresholdFixtures) {
    struct Gradient {
        int d1[3], d2[3];
    };
    const int pairs[][6] = {
        {3,2, 7,4, 44,20},
        {4,4, 9,0, 34,30},
        {6,2, 14,4, 33,21},
        {7,0, 8,5, 37,23},
        {7,4, 21,11, 26,11},
        {10,3, 11,4, 37,8},
        {9,7, 13,5, 29,19},
        {9,7, 12,8, 32,12},
        {11,6, 20,4, 27,2},
        {14,1, 18,12, 24,4},
        {12,8, 16,1, 27,12},
        {16,7, 14,13, 18,15},
        {15,11, 15,14, 20,6},
        {10,0, 20,0, 30,0}, {6,8, 20,0, 30,0}, {0,0, 0,0, 60,0}, {36,48, 0,0, 0,0},
    };
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::vector<Gradient> gradients;
    for (const auto& p : pairs)
        for (const auto& o : orders) {
            Gradient g{};
            for (int ch = 0; ch < 3; ++ch) g.d1[ch] = p[2 * o[ch]], g.d2[ch] = p[2 * o[ch] + 1];
            gradients.push_back(g);
        }
    // Test pixels in the even columns of row 0, grey 100 everywhere else:
    // pixel c sees d1 = x(0, c) - 100 and d2 = x(1, c) - 100.
    const std::int32_t w = std::int32_t(2 * gradients.size() + 1), h = 2;
    std::vector<std::uint8_t> input(std::size_t(w * h) * 4, 100);
    for (std::size_t i = 0; i < gradients.size(); ++i) {
        std::uint8_t* row0 = &input[(std::size_t(w) + 2 * i) * 4];  // row 0 is the upper half
        std::uint8_t* row1 = &input[(2 * i) * 4];
        for (int ch = 0; ch < 3; ++ch) {
            row0[ch] = std::uint8_t(100 + gradients[i].d1[ch]);
            row1[ch] = std::uint8_t(100 + gradients[i].d2[ch]);
        }
    }
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        ASSERT_EQ(differingBytes(variant, "Hcontrast", w, h, 0, input), 0u);
    }
}

// Every gradient a channel can have, (|d1|, |d2|) from (0, 0) to (255, 255),
// in each channel and next to different gradients in the other two: test
// pixels in the even columns of row 0, zero everywhere else, so that pixel c
// sees d1 = x(0, c) and d2 = x(1, c).
TEST(Variants, HcontrastEveryGradient) {
    const std::int32_t count = 65536, w = 2 * count + 1, h = 2;
    std::vector<std::uint8_t> input(std::size_t(w) * h * 4, 0);
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* row0 = &input[(std::size_t(w) + 2 * std::size_t(i)) * 4];
        std::uint8_t* row1 = &input[2 * std::size_t(i) * 4];
        const std::uint32_t gradient[3] = {std::uint32_t(i), (std::uint32_t(i) * 40503u + 12345u) & 0xFFFF,
                                           (std::uint32_t(i) * 9973u + 777u) & 0xFFFF};
        for (int ch = 0; ch < 3; ++ch) {
            row0[ch] = std::uint8_t(gradient[ch] & 0xFF);
            row1[ch] = std::uint8_t(gradient[ch] >> 8);
        }
        row0[3] = row1[3] = std::uint8_t(i);
    }
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        ASSERT_EQ(differingBytes(variant, "Hcontrast", w, h, 0, input), 0u) << variant.name;
    }
}

// The fast path's claim: single-precision roots of the squared gradients
// truncate to the same integers as double-precision ones.
TEST(Variants, SinglePrecisionRootsTruncateExactly) {
    for (int n = 0; n <= 2 * 255 * 255; ++n)
        ASSERT_EQ(int(std::sqrt(float(n))), int(std::sqrt(double(n)))) << n;
}

// Every one of the 2^24 colours once, through each tone filter.
TEST(Variants, ToneFiltersOverAllColours) {
    const std::int32_t w = 4096, h = 4096;
    std::vector<std::uint8_t> input(std::size_t(w) * h * 4);
    for (std::uint32_t colour = 0; colour < (1u << 24); ++colour) {
        const std::uint32_t word = colour | ((colour * 2654435761u) & 0xFF000000u);
        std::memcpy(&input[std::size_t(colour) * 4], &word, 4);
    }
    std::vector<std::pair<const char*, std::int32_t>> runs = {{"Invert", 0}, {"Grayscale", 0}, {"Monochrome", 0}, {"Sepia", 0}};
    for (const char* filter : {"Brighten", "Darken"})
        for (std::int32_t amount : {20, -20, 300, -300, 2147483647, -2147483647 - 1}) runs.push_back({filter, amount});
    std::vector<std::uint8_t> want, got;
    for (auto [filter, amount] : runs) {
        want = input;
        variants()[0].pass(filter)(BitmapView{want.data(), w * h, 1}, amount);
        for (const Variant& variant : variants()) {
            if (!variant.available || std::string(variant.name) == "plain") continue;
            got = input;
            runVariant(variant, filter, BitmapView{got.data(), w * h, 1}, amount);
            ASSERT_TRUE(got == want) << variant.name << " " << filter << " " << amount;
        }
    }
}

// Frost on the Windows runtime's generator computed inline, against the
// plain walk drawing from a model of that generator (srand sets the state,
// rand steps it): the same bytes, and the state that the walk's draws leave.
TEST(Variants, FrostOnTheComputedGenerator) {
    struct Runtime {
        std::uint32_t state = 0;
        std::uint32_t clock = 0;
    };
    auto sourceOf = [](Runtime& runtime) {
        return RandomSource{
            &runtime,
            [](void* self) { return static_cast<Runtime*>(self)->clock; },
            [](void* self, unsigned seed) { static_cast<Runtime*>(self)->state = seed; },
            [](void* self) {
                auto* rt = static_cast<Runtime*>(self);
                rt->state = rt->state * 214013u + 2531011u;
                return static_cast<int>((rt->state >> 16) & 0x7FFF);
            },
        };
    };
    using FromState = std::uint32_t (*)(const BitmapView&, std::int32_t, std::uint32_t);
    std::vector<std::pair<const char*, FromState>> kernels = {{"sse2", sse2::frostFromState}};
    if (queryCapabilities() & capability::kAvx2) kernels.push_back({"avx2", avx2::frostFromState});
    if (queryCapabilities() & capability::kAvx512) kernels.push_back({"avx512", avx512::frostFromState});
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 9},  {9, 1},   {2, 2},   {3, 3},    {4, 4},
                                                          {5, 7}, {7, 5},  {17, 3},  {3, 17},  {64, 64},  {67, 45},
                                                          {1000, 4}, {257, 129}, {4, 301}};
    std::mt19937 rng(15);
    for (auto [name, fromState] : kernels)
        for (auto [w, h] : sizes)
            for (std::int32_t copyCount : {1, 1000, 0, -5}) {
                const std::uint32_t seed = rng();
                const auto input = pixelBytes(rng, std::size_t(w) * std::size_t(h));
                std::vector<std::uint8_t> want = input, got = input;
                const std::size_t last = std::size_t(h - 1) * std::size_t(w) * 4;
                Runtime runtime{0, seed};
                plain::frost(BitmapView{want.data() + last, w, h}, copyCount, sourceOf(runtime));
                const std::uint32_t after = fromState(BitmapView{got.data() + last, w, h}, copyCount, seed);
                ASSERT_TRUE(got == want) << name << " " << w << "x" << h << " copyCount " << copyCount;
                ASSERT_EQ(after, runtime.state) << name << " " << w << "x" << h;
            }
    // Nothing drawn for an empty view.
    for (auto [name, fromState] : kernels) EXPECT_EQ(fromState(BitmapView{nullptr, 0, 5}, 1, 77u), 77u) << name;
}

// Sharpen's FMA variant divides by 3 as q = RN(s t + RN(s t')), t = RN(1/3),
// t' = RN(1/3 - t) = 2^-54 t. It must equal s / 3.0 for every running sum
// that Sharpen forms (here over all 2^24 colours and a random bitmap, the
// definition followed step by step), and it does for random doubles too.
__attribute__((target("fma"))) double thirdByFma(double s) {
    const __m128d v = _mm_set_sd(s);
    const __m128d rest = _mm_mul_sd(v, _mm_set_sd((1.0 / 3.0) * 0x1p-54));
    return _mm_cvtsd_f64(_mm_fmadd_sd(v, _mm_set_sd(1.0 / 3.0), rest));
}

// A running value one unit in the last place off shows in a byte only now
// and then: Sharpen over many pixels, every colour among them.
TEST(Variants, SharpenOverAllColours) {
    std::vector<std::uint8_t> colours(std::size_t(1) << 26);
    for (std::uint32_t colour = 0; colour < (1u << 24); ++colour) std::memcpy(&colours[std::size_t(colour) * 4], &colour, 4);
    std::mt19937 rng(18);
    for (const Variant& variant : variants()) {
        if (!variant.available || std::string(variant.name) == "plain") continue;
        ASSERT_EQ(differingBytes(variant, "Sharpen", 4096, 4096, 0, colours), 0u);
        ASSERT_EQ(differingBytes(variant, "Sharpen", 1021, 1031, 0, pixelBytes(rng, 1021 * 1031)), 0u);
    }
}

TEST(Variants, SharpenThirdByFmaIsTheDivision) {
    if (!(queryCapabilities() & capability::kFma)) GTEST_SKIP() << "no FMA on this CPU";
    std::size_t checked = 0, differ = 0;
    auto check = [&](double s) {
        ++checked;
        if (thirdByFma(s) != s / 3.0 && differ++ < 5) ADD_FAILURE() << "s = " << std::hexfloat << s;
        return s / 3.0;
    };
    // The running sums of the definition, pixel by pixel, row r at byte
    // 4 w r (the row order does not matter to what is checked).
    auto sumsOf = [&](const std::vector<std::uint8_t>& bytes, std::size_t w, std::size_t h) {
        double running[3] = {0, 0, 0};
        for (std::size_t r = 0; r < h; ++r)
            for (std::size_t c = 0; c < w; ++c) {
                const std::uint8_t* p = &bytes[(r * w + c) * 4];
                const std::uint8_t* partner = r + 1 < h && c + 1 < w ? &bytes[((r == 0 ? 0 : r + 1) * w + c + 1) * 4] : nullptr;
                for (int ch = 0; ch < 3; ++ch) {
                    double s = running[ch];
                    if (partner) s += partner[ch];
                    const double x = p[ch];
                    double v = x + (x - check(s)) * 0.8;
                    running[ch] = v > 255.0 ? 255.0 : v < 0.0 ? 0.0 : v;
                }
            }
    };
    std::vector<std::uint8_t> colours(std::size_t(1) << 26);
    for (std::uint32_t colour = 0; colour < (1u << 24); ++colour) std::memcpy(&colours[std::size_t(colour) * 4], &colour, 4);
    sumsOf(colours, 4096, 4096);
    std::mt19937 rng(16);
    sumsOf(pixelBytes(rng, 1024 * 1024), 1024, 1024);
    std::mt19937_64 wide(17);
    std::uniform_real_distribution<double> below510(0.0, 510.0);
    for (int i = 0; i < 10000000; ++i) {
        check(below510(wide));
        check(std::ldexp(1.0 + double(wide() >> 12) * 0x1p-52, int(wide() % 69) - 60));
    }
    EXPECT_EQ(differ, 0u) << "of " << checked;
}
