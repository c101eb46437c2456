// SPDX-License-Identifier: MIT
// The fast paths against the plain code they replace, on random data, bit for
// bit: every sum keeps its order and rounding, so any difference at all (not
// just a large one) is a fault. NaNs compare equal to NaNs whatever their
// payload, since the two paths may pass on either operand's payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/bank_energy.h"
#include "plugins/Pulsor/energy_groups.h"
#include "plugins/Pulsor/energy_shadow.h"
#include "plugins/Pulsor/onsets.h"
#include "plugins/Pulsor/window_power.h"
#include "stage_record.h"
#include "support/signals.h"

namespace {

using pulsor::test::Noise;
using pulsor::test::StageRecord;

bool same_bits(double a, double b)
{
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string hex(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", v, static_cast<unsigned long long>(bits));
    return text;
}

bool same_bits(float a, float b)
{
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Values of every sign and of magnitudes from 2^-40 to 2^40, with zeros and
// numbers below the normal range mixed in, so that rounding differs from
// element to element and any change of order shows.
double random_value(Noise& noise, bool specials)
{
    const uint32_t pick = noise.next_u32() % 100u;
    if (pick < 4) {
        return 0.0;
    }
    if (pick < 6) {
        return 4.9e-321 * static_cast<double>(1 + noise.next_u32() % 1000u);
    }
    if (specials && pick < 8) {
        const double special[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), -0.0};
        return special[noise.next_u32() % 4u];
    }
    const int exponent = static_cast<int>(noise.next_u32() % 81u) - 40;
    return std::ldexp(static_cast<double>(noise.next_uniform()), exponent);
}

// Floats of every sign and of magnitudes from 2^-70 to 2^70 (squares then
// reach beyond single precision at both ends), with the specials mixed in.
std::vector<float> random_floats(Noise& noise, int n)
{
    std::vector<float> v(n);
    for (float& f : v) {
        const uint32_t pick = noise.next_u32() % 100u;
        if (pick < 3) {
            const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(), 1e-41f};
            f = special[noise.next_u32() % 5u];
        } else {
            f = std::ldexp(noise.next_uniform(), static_cast<int>(noise.next_u32() % 141u) - 70);
        }
    }
    return v;
}

// Sizes around the four- and sixteen-value steps: none, less than one step, steps with
// and without a remainder, and the frame sizes the unit uses.
const int kKernelSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 256, 1024, 4096};

using WindowFunc = void (*)(float*, const float*, int);
using PowerFunc = void (*)(float*, int);

void expect_window_equals_plain(WindowFunc window_func)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    for (int n : kKernelSizes) {
        SCOPED_TRACE("n " + std::to_string(n));
        const std::vector<float> frame = random_floats(noise, n);
        const std::vector<float> window = random_floats(noise, n);
        std::vector<float> fast = frame;
        std::vector<float> plain = frame;
        window_func(fast.data(), window.data(), n);
        applyWindowPlain(plain.data(), window.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(same_bits(fast[i], plain[i])) << "value " << i << ": " << fast[i] << " vs " << plain[i];
        }
    }
}

void expect_power_equals_plain(PowerFunc power_func)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    for (int half : kKernelSizes) {
        SCOPED_TRACE("half " + std::to_string(half));
        const std::vector<float> spectrum = random_floats(noise, 2 * half);
        std::vector<float> fast = spectrum;
        std::vector<float> plain = spectrum;
        power_func(fast.data(), half);
        powerSpectrumPlain(plain.data(), half);
        // The upper half holds leftovers; both must leave the same ones.
        for (int i = 0; i < 2 * half; ++i) {
            ASSERT_TRUE(same_bits(fast[i], plain[i])) << "value " << i << ": " << fast[i] << " vs " << plain[i];
        }
    }
}

TEST(FrontEndKernels, WindowEqualsThePlainLoopBitForBit) { expect_window_equals_plain(&applyWindow); }

TEST(FrontEndKernels, PowerSpectrumEqualsThePlainLoopBitForBit) { expect_power_equals_plain(&powerSpectrum); }

// Each kernel on its own, whatever this processor would pick.
struct FrontEndCase {
    const char* name;
    FrontEndKernel kernel;
};

const FrontEndCase kFrontEndKernels[] = {{"sse2", FrontEndKernel::sse2}, {"avx512", FrontEndKernel::avx512}};

class FrontEndKernelsEach : public ::testing::TestWithParam<FrontEndCase> {};

TEST_P(FrontEndKernelsEach, WindowAndPowerSpectrumEqualThePlainLoopsBitForBit)
{
    WindowFunc window_func = nullptr;
    PowerFunc power_func = nullptr;
    if (!frontEndKernelsWith(GetParam().kernel, &window_func, &power_func)) {
        GTEST_SKIP() << "this build or processor does not run the " << GetParam().name << " kernel";
    }
    expect_window_equals_plain(window_func);
    expect_power_equals_plain(power_func);
}

INSTANTIATE_TEST_SUITE_P(Kernels, FrontEndKernelsEach, ::testing::ValuesIn(kFrontEndKernels),
                         pulsor::test::CaseName());

TEST(FiltEnergyLanes, EqualsFiltEnergyOnEveryLineBitForBit)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Any count (chunks of eight lanes, odd remainders), lengths in any
        // order, from 1 up.
        const int count = 1 + static_cast<int>(noise.next_u32() % 40u);
        std::vector<std::vector<double>> lines(count);
        std::vector<const double*> ptrs(count);
        std::vector<int> lengths(count);
        for (int i = 0; i < count; ++i) {
            lengths[i] = 1 + static_cast<int>(noise.next_u32() % (trial % 3 == 0 ? 5u : 400u));
            lines[i].resize(lengths[i]);
            for (double& v : lines[i]) {
                v = random_value(noise, trial % 10 == 9);
            }
            ptrs[i] = lines[i].data();
        }
        std::vector<double> got(count, -1.0);
        filtEnergyLanes(ptrs.data(), lengths.data(), count, got.data());
        for (int i = 0; i < count; ++i) {
            const double want = filtEnergy(ptrs[i], lengths[i]);
            ASSERT_TRUE(same_bits(got[i], want))
                << "line " << i << " of " << count << ", length " << lengths[i] << ": got " << hex(got[i])
                << ", plain " << hex(want);
        }
    }
}

TEST(FiltEnergyLanes, OnlyReadsTheLines)
{
    std::vector<std::vector<double>> lines = {{1.0, -2.0, 3.0}, {0.5, 0.25, 0.125}, {4.0}};
    const auto before = lines;
    const double* ptrs[] = {lines[0].data(), lines[1].data(), lines[2].data()};
    const int lengths[] = {3, 3, 1};
    double out[3];
    filtEnergyLanes(ptrs, lengths, 3, out);
    EXPECT_EQ(lines, before);
}

// Delays as the bank builds them: the beat periods of a logarithmic tempo
// grid in frames (at 44100 Hz and hop 128), repeats dropped.
std::vector<int> tempo_grid_delays(double min_bpm, double max_bpm, int requested)
{
    const double frames_per_minute = 44100.0 / 128.0 * 60.0;
    std::vector<int> delays;
    for (int i = 0; i < requested; ++i) {
        const double bpm = min_bpm * std::pow(max_bpm / min_bpm, static_cast<double>(i) / requested);
        const int d = static_cast<int>(std::floor(frames_per_minute / bpm + 0.5));
        if (delays.empty() || delays.back() != d) {
            delays.push_back(d);
        }
    }
    return delays;
}

// Every kernel filtEnergyLanes can run, each on its own, whatever this
// processor would pick: a kernel the processor lacks is skipped.
struct KernelCase {
    const char* name;
    EnergyKernel kernel;
};

const KernelCase kKernels[] = {
    {"plain", EnergyKernel::plain},
    {"sse2", EnergyKernel::sse2},
    {"avx", EnergyKernel::avx},
};

// Line lengths of one call each. The kernels run lines in pairs (eight at a
// time) or fours (sixteen at a time), side by side up to the shortest line of
// the group and then up to the shortest of each register's lines, in steps of
// two or four elements.
std::vector<std::vector<int>> kernel_shapes()
{
    std::vector<std::vector<int>> shapes = {
        {1},
        {3, 3, 3},
        {4, 4, 4, 4, 4},
        {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
        // One short line in one register, the others long.
        {17, 17, 17, 3, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17},
        {2, 9, 9, 9, 9, 9, 9, 9, 9},
        // Every line of its own length, up and down.
        {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
        {1033, 1032, 1031, 1030, 1029, 1028, 1027, 1026, 1025, 1024, 1023, 1022, 1021, 1020, 1019, 1018, 1017, 1016},
    };
    // Equal lengths, every count from 1 to 40: chunks of sixteen with every
    // remainder, fours and pairs with every remainder.
    for (int count = 1; count <= 40; ++count) {
        shapes.push_back(std::vector<int>(count, 37 + count % 4));
    }
    // A bank's lines in the order they are measured: tempo index by tempo
    // index, all bands of one index together.
    for (int bands : {1, 3, 25}) {
        std::vector<int> lines;
        for (int d : tempo_grid_delays(60, 240, 100)) {
            lines.insert(lines.end(), bands, d);
        }
        shapes.push_back(lines);
    }
    return shapes;
}

class EnergyKernels : public ::testing::TestWithParam<KernelCase> {};

// Each kernel on the shapes above and on random ones, against filtEnergy on
// each line, bit for bit.
TEST_P(EnergyKernels, EqualFiltEnergyOnEveryLineBitForBit)
{
    const EnergyKernel kernel = GetParam().kernel;
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    std::vector<std::vector<int>> shapes = kernel_shapes();
    for (int trial = 0; trial < 100; ++trial) {
        // Lengths near a common one, as neighbouring tempo indices have.
        const int count = 1 + static_cast<int>(noise.next_u32() % 40u);
        const int base = 1 + static_cast<int>(noise.next_u32() % 400u);
        std::vector<int> lengths(count);
        for (int& n : lengths) {
            n = base + static_cast<int>(noise.next_u32() % 9u);
        }
        shapes.push_back(lengths);
    }
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        const std::vector<int>& lengths = shapes[shape];
        const int count = static_cast<int>(lengths.size());
        std::vector<std::vector<double>> lines(count);
        std::vector<const double*> ptrs(count);
        for (int i = 0; i < count; ++i) {
            lines[i].resize(lengths[i]);
            for (double& v : lines[i]) {
                v = random_value(noise, shape % 7 == 6);
            }
            ptrs[i] = lines[i].data();
        }
        std::vector<double> got(count, -1.0);
        if (!filtEnergyLanesWith(kernel, ptrs.data(), lengths.data(), count, got.data())) {
            GTEST_SKIP() << "this processor does not run the " << GetParam().name << " kernel";
        }
        for (int i = 0; i < count; ++i) {
            const double want = filtEnergy(ptrs[i], lengths[i]);
            ASSERT_TRUE(same_bits(got[i], want))
                << "line " << i << " of " << count << ", length " << lengths[i] << ": got " << hex(got[i])
                << ", plain " << hex(want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EnergyKernels, ::testing::ValuesIn(kKernels), pulsor::test::CaseName());

struct BankCase {
    const char* name;
    int bands;
    std::vector<int> delays;
    bool specials;       // infinities and NaNs in the rings
    bool out_of_step;    // bands at different ring positions
    bool payloads = false;  // NaNs with payloads of every sign in the rings as well
};

const BankCase kBankCases[] = {
    {"example_bank_3_bands_100_resonators", 3, tempo_grid_delays(60, 240, 100), false, false},
    {"one_band_odd_resonator_count", 1, {9, 8, 6, 5, 3, 2, 1}, false, false},
    {"five_bands_of_short_lines", 5, {3, 2, 1}, false, false},
    {"eight_bands_one_chunk_per_index", 8, tempo_grid_delays(90, 180, 12), false, false},
    {"twenty_five_bands_slow_tempi", 25, tempo_grid_delays(20, 40, 8), false, false},
    {"rings_with_infinities_and_nans", 3, {17, 16, 11, 4}, true, false},
    {"bands_at_different_ring_positions", 4, {13, 12, 7}, false, true},
};

// How the fast bank's copy follows its rings: as built for its size, or
// forced to catch up at each measure whatever the size.
enum class CopyFollows { as_built, at_each_measure };

// Two identical banks with random rings, gains, divisors and ring positions
// run the same random onsets, one through the fast stage and one through the
// plain one, with a decision every third frame. With energy_copy, the fast
// bank carries the interleaved copy of its lines that constructed units
// have, built after the rings are filled.
void compare_resonator_stages(const BankCase& c, bool energy_copy, CopyFollows follows = CopyFollows::as_built,
                              int decision_every = 3)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);

    StageRecord fast(c.bands, c.delays);
    StageRecord plain(c.bands, c.delays);
    const int num_reson = static_cast<int>(c.delays.size());
    for (int r = 0; r < num_reson; ++r) {
        const double alpha = 0.5 + 0.49 * static_cast<double>(noise.next_uniform());
        const double norm = 1.0 + 100.0 * std::fabs(static_cast<double>(noise.next_uniform()));
        const int start = static_cast<int>(noise.next_u32() % static_cast<uint32_t>(c.delays[r]));
        for (int b = 0; b < c.bands; ++b) {
            const int pos = c.out_of_step ? static_cast<int>(noise.next_u32() % static_cast<uint32_t>(c.delays[r]))
                                          : start;
            for (StageRecord* rec : {&fast, &plain}) {
                rec->comb(b, r).alpha = alpha;
                rec->comb(b, r).norm = norm;
                rec->comb(b, r).curInd = pos;
            }
            for (int k = 0; k < c.delays[r]; ++k) {
                double v = random_value(noise, c.specials);
                if (c.payloads && noise.next_u32() % 16u == 0) {
                    const uint64_t payload = noise.next_u32() & 0x7ffffu;
                    const uint64_t sign = static_cast<uint64_t>(noise.next_u32() & 1u) << 63;
                    const uint64_t bits = sign | 0x7ff0000000000000ull | (payload == 0 ? 1 : payload) << 30;
                    std::memcpy(&v, &bits, sizeof v);
                }
                fast.comb(b, r).output[k] = v;
                plain.comb(b, r).output[k] = v;
            }
        }
    }

    if (energy_copy) {
        ASSERT_TRUE(pulsor_build_energy_shadow(fast.get()));
        if (follows == CopyFollows::at_each_measure) {
            fast.get()->energyLag->eager = false;
        }
    }

    // Long enough for every ring to wrap round at least once, and for three
    // decisions.
    const int frames = std::max(c.delays.front() + 7, 3 * decision_every);
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        for (int b = 0; b < c.bands; ++b) {
            // Onset values are rises in dB: zero or positive.
            const double onset = noise.next_u32() % 3u == 0 ? 0.0 : 30.0 * std::fabs(static_cast<double>(noise.next_uniform()));
            fast.get()->curRecti[b] = onset;
            plain.get()->curRecti[b] = onset;
        }
        const int decision = frame % decision_every == decision_every - 1;
        pulsor_resonators(fast.get(), decision);
        pulsor_resonators_plain(plain.get(), decision);
        for (int b = 0; b < c.bands; ++b) {
            for (int r = 0; r < num_reson; ++r) {
                const CombFilter& f = fast.comb(b, r);
                const CombFilter& p = plain.comb(b, r);
                ASSERT_EQ(f.curInd, p.curInd) << "band " << b << " resonator " << r;
                ASSERT_TRUE(same_bits(f.energy, p.energy))
                    << "band " << b << " resonator " << r << ": fast " << hex(f.energy) << ", plain " << hex(p.energy);
                for (int k = 0; decision && k < f.delay; ++k) {
                    ASSERT_TRUE(same_bits(f.output[k], p.output[k])) << "band " << b << " resonator " << r << " slot " << k;
                    // With payloads, the rings' NaNs must keep theirs as well.
                    ASSERT_TRUE(!c.payloads || std::memcmp(&f.output[k], &p.output[k], sizeof(double)) == 0)
                        << "band " << b << " resonator " << r << " slot " << k << ": fast " << hex(f.output[k])
                        << ", plain " << hex(p.output[k]);
                }
            }
        }
    }
    pulsor_release_energy_shadow(fast.get());
}

class ResonatorStage : public ::testing::TestWithParam<BankCase> {};

TEST_P(ResonatorStage, FastAndPlainAgreeBitForBit) { compare_resonator_stages(GetParam(), false); }

TEST_P(ResonatorStage, FastWithTheInterleavedCopyAndPlainAgreeBitForBit)
{
    compare_resonator_stages(GetParam(), true);
}

// The small banks above get a copy the update writes as it goes; here the
// copy is left to catch up from the rings at each measure, as a large bank's
// is: over three frames, or over more than a whole ring for the shortest
// lines.
TEST_P(ResonatorStage, FastWithTheCopyCatchingUpAtEachMeasureAndPlainAgreeBitForBit)
{
    compare_resonator_stages(GetParam(), true, CopyFollows::at_each_measure);
}

INSTANTIATE_TEST_SUITE_P(Banks, ResonatorStage, ::testing::ValuesIn(kBankCases), pulsor::test::CaseName());

// A large bank's rings and copy take the frames kept at each measure, two
// bands at a time when the bands are in step (a band without a partner
// alone), else line by line. The cases force that path on banks of even and
// odd band counts,
// with rings shorter than the frames kept (a line's run wraps round it more
// than once), specials and NaN payloads, bands out of step, and measures
// further apart than the frames a bank keeps (the rings take them before
// the measure).
struct KeptFramesCase {
    const char* name;
    BankCase bank;
    int decision_every;
};

const KeptFramesCase kKeptFramesCases[] = {
    {"command_grid_six_bands_decision_every_11th", {"", 6, tempo_grid_delays(60, 200, 200), false, false}, 11},
    {"six_bands_specials_and_payloads", {"", 6, {17, 16, 11, 4}, true, false, true}, 3},
    {"six_bands_rings_shorter_than_the_frames_kept", {"", 6, {9, 5, 3, 2, 1}, true, false, true}, 37},
    {"two_bands_measures_far_apart", {"", 2, tempo_grid_delays(90, 180, 12), true, false, true}, 70},
    {"six_bands_out_of_step", {"", 6, {13, 12, 7}, false, true}, 37},
    {"twenty_four_bands", {"", 24, tempo_grid_delays(20, 40, 8), true, false, true}, 5},
    {"seven_bands_pairs_and_singles", {"", 7, {23, 12, 5, 1}, true, false, true}, 33},
    {"three_bands_specials_and_payloads", {"", 3, {17, 16, 11, 4, 3}, true, false, true}, 3},
    {"three_bands_out_of_step", {"", 3, {13, 12, 7}, false, true}, 5},
};

class KeptFrames : public ::testing::TestWithParam<KeptFramesCase> {};

TEST_P(KeptFrames, FastTakingTheFramesAtEachMeasureAndPlainAgreeBitForBit)
{
    compare_resonator_stages(GetParam().bank, true, CopyFollows::at_each_measure, GetParam().decision_every);
}

INSTANTIATE_TEST_SUITE_P(Banks, KeptFrames, ::testing::ValuesIn(kKeptFramesCases), pulsor::test::CaseName());

// Every kernel filtEnergyGroups can run, each on its own.
struct GroupKernelCase {
    const char* name;
    GroupKernel kernel;
};

const GroupKernelCase kGroupKernels[] = {
    {"plain", GroupKernel::plain},
    {"sse2", GroupKernel::sse2},
    {"avx2", GroupKernel::avx2},
    {"avx512", GroupKernel::avx512},
};

// Lane lengths of the groups of one call. The kernels run up to four groups
// in step, to the shortest group's longest line, then each group alone; the
// second pass runs every line to its own length.
std::vector<std::vector<int>> group_shapes(Noise& noise)
{
    std::vector<std::vector<int>> shapes;
    // Every lane of one length, from 1 up; groups of a bank, lengths falling
    // by tempo index with three bands to an index.
    for (int n : {1, 2, 5, 16, 173}) {
        shapes.push_back(std::vector<int>(kEnergyLanes, n));
    }
    const std::vector<int> delays = tempo_grid_delays(60, 240, 100);
    std::vector<int> bank;
    for (int d : delays) {
        bank.insert(bank.end(), 3, d);
    }
    while (bank.size() % kEnergyLanes != 0) {
        bank.push_back(bank[bank.size() - bank.size() % kEnergyLanes]);
    }
    shapes.push_back(bank);
    // One lane much shorter or longer than the rest, and random lengths,
    // for every group count from one to nine.
    std::vector<int> odd(kEnergyLanes, 40);
    odd[7] = 1;
    odd[11] = 90;
    shapes.push_back(odd);
    for (int groups = 1; groups <= 9; ++groups) {
        std::vector<int> lengths(static_cast<size_t>(groups) * kEnergyLanes);
        const int base = 1 + static_cast<int>(noise.next_u32() % 200u);
        for (int& n : lengths) {
            n = base + static_cast<int>(noise.next_u32() % (groups % 2 == 0 ? 3u : 60u));
        }
        shapes.push_back(lengths);
    }
    return shapes;
}

class GroupKernels : public ::testing::TestWithParam<GroupKernelCase> {};

// Each kernel against filtEnergy on every lane's line, bit for bit, with the
// slots past a lane's length zero as the interleaved copy keeps them.
TEST_P(GroupKernels, EqualFiltEnergyOnEveryLaneBitForBit)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    const std::vector<std::vector<int>> shapes = group_shapes(noise);
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        const std::vector<int>& lengths = shapes[shape];
        const int count = static_cast<int>(lengths.size()) / kEnergyLanes;
        std::vector<EnergyGroup> groups(count);
        std::vector<std::vector<double>> storage(count);
        std::vector<std::vector<double>> lines(lengths.size());
        for (int g = 0; g < count; ++g) {
            const int* len = lengths.data() + g * kEnergyLanes;
            const int longest = *std::max_element(len, len + kEnergyLanes);
            storage[g].assign(static_cast<size_t>(longest) * kEnergyLanes, 0.0);
            groups[g].base = storage[g].data();
            for (int i = 0; i < kEnergyLanes; ++i) {
                groups[g].lengths[i] = len[i];
                std::vector<double>& line = lines[g * kEnergyLanes + i];
                for (int k = 0; k < len[i]; ++k) {
                    line.push_back(random_value(noise, shape % 4 == 3));
                    storage[g][static_cast<size_t>(k) * kEnergyLanes + i] = line.back();
                }
            }
        }
        std::vector<double> got(lengths.size(), -1.0);
        if (!filtEnergyGroupsWith(GetParam().kernel, groups.data(), count, got.data())) {
            GTEST_SKIP() << "this processor does not run the " << GetParam().name << " kernel";
        }
        for (size_t n = 0; n < lines.size(); ++n) {
            const double want = filtEnergy(lines[n].data(), lengths[n]);
            ASSERT_TRUE(same_bits(got[n], want))
                << "lane " << n % kEnergyLanes << " of group " << n / kEnergyLanes << ", length " << lengths[n]
                << ": got " << hex(got[n]) << ", plain " << hex(want);
        }
    }
}

// Group lengths that move the kernels between their ways of running a call:
// longest lines falling and rising through a few hundred (the AVX-512
// kernel takes short and long groups in different slabs), long and short
// groups alternating, single groups, and groups whose second half of lanes
// is much longer or shorter than the first (a slab's neighbour outlasting
// its shortest line, or ending before it).
std::vector<std::vector<int>> crossing_shapes()
{
    std::vector<std::vector<int>> shapes;
    std::vector<int> falling;
    for (int g = 0; g < 14; ++g) {
        for (int i = 0; i < kEnergyLanes; ++i) {
            falling.push_back(std::max(1, 400 - 29 * g - i % 5));
        }
    }
    shapes.push_back(falling);
    shapes.emplace_back(falling.rbegin(), falling.rend());
    std::vector<int> alternating;
    for (int n : {300, 10, 250, 193, 192, 191, 1, 345, 2}) {
        alternating.insert(alternating.end(), kEnergyLanes, n);
    }
    shapes.push_back(alternating);
    for (int n : {193, 192}) {
        shapes.push_back(std::vector<int>(kEnergyLanes, n));
    }
    std::vector<int> halves;
    for (const auto& [first, second] : {std::pair{50, 300}, std::pair{300, 50}, std::pair{100, 200}, std::pair{7, 1}}) {
        halves.insert(halves.end(), kEnergyLanes / 2, first);
        halves.insert(halves.end(), kEnergyLanes / 2, second);
    }
    shapes.push_back(halves);
    return shapes;
}

// Ordinary values (magnitudes 2^-40 to 2^40, both signs, with zeros of both
// signs and subnormals mixed in), or, as a line's one special element
// (special true), a NaN with a payload (either sign, quiet or signalling),
// an infinity, or a magnitude whose square overflows or underflows.
double crossing_value(Noise& noise, bool special)
{
    if (special) {
        const uint64_t bits[] = {0x7ff8000000000123u, 0xfff80000000abcdeu, 0x7ff0000000000001u,
                                 0xfff0000000f00001u, 0x7ff0000000000000u, 0xfff0000000000000u,
                                 0x6000000000000000u, 0x2000000000000000u};
        double v;
        std::memcpy(&v, &bits[noise.next_u32() % 8u], sizeof v);
        return v;
    }
    const uint32_t pick = noise.next_u32() % 100u;
    if (pick < 3) {
        return 4.9e-324 * static_cast<double>(noise.next_u32() % 4096u) * (pick % 2 == 0 ? 1.0 : -1.0);
    }
    if (pick < 5) {
        return pick % 2 == 0 ? 0.0 : -0.0;
    }
    const int exponent = static_cast<int>(noise.next_u32() % 81u) - 40;
    return std::ldexp(static_cast<double>(noise.next_uniform()), exponent);
}

TEST_P(GroupKernels, EqualFiltEnergyAcrossGroupLengthsWithSpecialValues)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    const std::vector<std::vector<int>> shapes = crossing_shapes();
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        const std::vector<int>& lengths = shapes[shape];
        const int count = static_cast<int>(lengths.size()) / kEnergyLanes;
        std::vector<EnergyGroup> groups(count);
        std::vector<std::vector<double>> storage(count);
        for (int g = 0; g < count; ++g) {
            const int* len = lengths.data() + g * kEnergyLanes;
            storage[g].assign(static_cast<size_t>(*std::max_element(len, len + kEnergyLanes)) * kEnergyLanes, 0.0);
            groups[g].base = storage[g].data();
            std::copy(len, len + kEnergyLanes, groups[g].lengths);
            for (int i = 0; i < kEnergyLanes; ++i) {
                // One line in four holds one special element.
                const int special = noise.next_u32() % 4u == 0 ? static_cast<int>(noise.next_u32() % len[i]) : -1;
                for (int k = 0; k < len[i]; ++k) {
                    storage[g][static_cast<size_t>(k) * kEnergyLanes + i] = crossing_value(noise, k == special);
                }
            }
        }
        std::vector<double> got(lengths.size(), -1.0);
        if (!filtEnergyGroupsWith(GetParam().kernel, groups.data(), count, got.data())) {
            GTEST_SKIP() << "this processor does not run the " << GetParam().name << " kernel";
        }
        for (size_t n = 0; n < lengths.size(); ++n) {
            const int g = static_cast<int>(n) / kEnergyLanes;
            std::vector<double> line(static_cast<size_t>(lengths[n]));
            for (int k = 0; k < lengths[n]; ++k) {
                line[k] = storage[g][static_cast<size_t>(k) * kEnergyLanes + n % kEnergyLanes];
            }
            const double want = filtEnergy(line.data(), lengths[n]);
            // NaN payloads compared too.
            ASSERT_EQ(std::memcmp(&got[n], &want, sizeof want), 0) << "lane " << n % kEnergyLanes << " of group " << g << ", length "
                                                 << lengths[n] << ": got " << hex(got[n]) << ", plain " << hex(want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, GroupKernels, ::testing::ValuesIn(kGroupKernels), pulsor::test::CaseName());

// Band layouts of one frame size: bins per band, lowest band first.
struct LayoutCase {
    const char* name;
    int size;
    std::vector<int> bins;
    int resonators;
};

const LayoutCase kLayouts[] = {
    {"example_three_bands", 1024, {25, 61, 426}, 60},
    {"six_bands_of_2048", 2048, {24, 26, 43, 79, 125, 727}, 40},
    {"one_band", 256, {128}, 9},
    {"widest_band_first", 512, {200, 30, 26}, 12},
    {"more_resonators_than_bins", 128, {20, 2, 42}, 80},
    {"equal_widths", 512, {64, 64, 64, 64}, 7},
};

class LevelsAndUpdate : public ::testing::TestWithParam<LayoutCase> {};

// The tick's band levels and fast update (its copy brought up to date after
// each frame) against the front end's band levels followed by the plain
// resonator stage, frame after frame, on random
// audio with the odd infinity and NaN (which leave a band at its previous
// level): levels, onsets, rings, copy and ring positions all bit for bit.
TEST_P(LevelsAndUpdate, EqualTheFrontEndThenThePlainUpdate)
{
    const LayoutCase& c = GetParam();
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    const int bands = static_cast<int>(c.bins.size());
    std::vector<int> delays;
    for (int r = 0; r < c.resonators; ++r) {
        delays.push_back(c.resonators + 3 - r);
    }
    StageRecord fast(bands, delays, 0.9);
    StageRecord plain(bands, delays, 0.9);
    for (StageRecord* rec : {&fast, &plain}) {
        rec->set_front_end(c.size, c.bins, 1);
    }
    ASSERT_TRUE(pulsor_build_energy_shadow(fast.get()));
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        std::vector<float> audio = random_floats(noise, c.size);
        if (frame % 5 != 4) {
            // Mostly ordinary audio levels, so that the levels stay finite.
            for (float& v : audio) {
                v = std::isfinite(v) ? std::ldexp(v, -std::max(0, std::ilogb(v) + 1)) : v;
            }
        }
        fast.frame() = audio;
        plain.frame() = audio;
        pulsor_spectrum_front(fast.get());
        pulsor_band_levels(fast.get());
        pulsor_resonators(fast.get(), 0);
        pulsor_refresh_energy_shadow(fast.get());
        pulsor_spectrum(plain.get());
        pulsor_resonators_plain(plain.get(), 0);
        const Pulsor* f = fast.get();
        const Pulsor* p = plain.get();
        for (int b = 0; b < bands; ++b) {
            ASSERT_TRUE(same_bits(f->oldInput[b], p->oldInput[b])) << "level of band " << b;
            ASSERT_TRUE(same_bits(f->curInput[b], p->curInput[b])) << "previous level of band " << b;
            ASSERT_TRUE(same_bits(f->curRecti[b], p->curRecti[b])) << "onset of band " << b;
            for (int r = 0; r < c.resonators; ++r) {
                const CombFilter& fc = fast.comb(b, r);
                const CombFilter& pc = plain.comb(b, r);
                ASSERT_EQ(fc.curInd, pc.curInd) << "band " << b << " resonator " << r;
                for (int k = 0; k < fc.delay; ++k) {
                    ASSERT_TRUE(same_bits(fc.output[k], pc.output[k]))
                        << "band " << b << " resonator " << r << " slot " << k;
                    ASSERT_TRUE(same_bits(energyLane(f, b, r)[k * kEnergyLanes], pc.output[k]))
                        << "copy of band " << b << " resonator " << r << " slot " << k;
                }
            }
        }
    }
    pulsor_release_energy_shadow(fast.get());
}

INSTANTIATE_TEST_SUITE_P(Layouts, LevelsAndUpdate, ::testing::ValuesIn(kLayouts), pulsor::test::CaseName());

}  // namespace
