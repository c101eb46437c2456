// SPDX-License-Identifier: MIT
// The transforms of this tree against those of another commit, bit for bit
// (NaNs alike): every power of two from 2 to 8192, the real transform both
// ways and the complex one both ways, on uniform data, data of wide dynamic
// range and data with signed zeros, infinities and subnormals. The other
// commit's transforms are compiled with their names prefixed old_ (run.sh).
//
//   compare [trials per size]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
extern "C" {
void fftComplex(int n, float* a, int notinverse, float* PtrMemory);
void fftRealfast(int n, float* r, float* PtrMemory);
void ifftRealfast(int n, float* r, float* PtrMemory);
void old_fftComplex(int n, float* a, int notinverse, float* PtrMemory);
void old_fftRealfast(int n, float* r, float* PtrMemory);
void old_ifftRealfast(int n, float* r, float* PtrMemory);
void fftReleaseScratch(const float*, long);
void old_fftReleaseScratch(const float*, long);
}
static bool same(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], 4) != 0) return false;
    }
    return true;
}
// Counts the transforms compared and reports each that differs.
struct Tally {
    long compared = 0, differ = 0;
    void add(bool equal, const char* what, int n, int t) {
        ++compared;
        if (equal) return;
        ++differ;
        std::printf("%s n=%d trial %d differs\n", what, n, t);
    }
};
int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    std::uniform_int_distribution<int> expo(-40, 40);
    using RealTransform = void (*)(int, float*, float*);
    const struct {
        const char* what;
        RealTransform now, old;
    } reals[] = {{"real fwd", fftRealfast, old_fftRealfast},
                 {"real inv", ifftRealfast, old_ifftRealfast}};
    Tally tally;
    for (int n = 2; n <= 8192; n *= 2) {
        std::vector<float> s1(4 * n), s2(4 * n), s3(8 * n), s4(8 * n);
        for (int t = 0; t < trials; ++t) {
            std::vector<float> x(n);
            for (auto& v : x) v = (t % 3 == 0) ? uni(rng) : std::ldexp(uni(rng), expo(rng));
            if (t % 7 == 6)
                for (int i = 0; i < n; i += 5)
                    x[i] = (i % 3 == 0) ? -0.0f : (i % 3 == 1 ? INFINITY : 1e-40f);
            for (const auto& real : reals) {
                auto a = x, b = x;
                real.now(n, a.data(), s1.data());
                real.old(n, b.data(), s2.data());
                tally.add(same(a, b), real.what, n, t);
            }
            std::vector<float> c(2 * n);
            for (auto& v : c) v = (t % 2 == 0) ? uni(rng) : std::ldexp(uni(rng), expo(rng));
            for (int dir : {1, 0}) {
                auto ca = c, cb = c;
                fftComplex(n, ca.data(), dir, s3.data());
                old_fftComplex(n, cb.data(), dir, s4.data());
                tally.add(same(ca, cb), dir == 1 ? "complex dir=1" : "complex dir=0", n, t);
            }
        }
        fftReleaseScratch(s1.data(), 4L * n);
        old_fftReleaseScratch(s2.data(), 4L * n);
        fftReleaseScratch(s3.data(), 8L * n);
        old_fftReleaseScratch(s4.data(), 8L * n);
    }
    std::printf("%ld transforms compared, %ld differ\n", tally.compared, tally.differ);
    return tally.differ != 0;
}
