#include "state/ParametricRangeFit.h"

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/EQBand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace tavrin {
namespace {
// Named, so that these helpers cannot meet another file's in a unity build.
namespace rangefit {

constexpr double kLimit = ParametricBand::maxGainDB;
constexpr auto kRates = ParametricRangeFit::sampleRates;
constexpr std::size_t kRateCount = kRates.size();
constexpr std::size_t kMiddleRate = 1;
static_assert(kRates[kMiddleRate] == 48000.0);
// The fit holds the curve a little inside the limit where it cannot follow, and pushes
// back hard just short of it, so that the final check seldom has to pull it in.
constexpr double kHeldDB = kLimit - 0.1;
constexpr double kHingeDB = kLimit - 0.03;
constexpr double kHingeWeight = 30.0;
// Beyond the limit the curve is wanted this close to it, corners aside.
constexpr double kHeldToleranceDB = 1.0;
// The in-range curve near a corner follows loosely.
constexpr double kCornerWeight = 0.1;
// A point strays when it is off by more than this share of what is allowed there; the
// rest is margin for the points between the fit's grid points.
constexpr double kStrayShare = 0.8;
constexpr int kFitPointsPerOctave = 32;
// The rates' sections differ little below their top octave or so: the fit looks at the
// middle rate (48 kHz) everywhere and at the others from here up; the check looks at all
// of them everywhere.
constexpr double kOthersFromHz = 8000.0;
constexpr int kCheckPointsPerOctave = ParametricRangeFit::checkPointsPerOctave;
constexpr std::size_t kBandsPerRound = 3;
constexpr int kIterationsPerRound = 15;
constexpr int kPolishIterations = 10;
constexpr double kDBPerNeper = 10.0 / std::numbers::ln10; // of a power ratio

// The same frequencies once per rate, one block after another.
struct Grid {
    std::array<std::size_t, kRateCount + 1> begin{}; // block r is [begin[r], begin[r + 1])
    std::vector<double> hz;
    std::vector<double> cw, sw, c2w, s2w;
    std::size_t size() const { return hz.size(); }
};

// From 20 Hz up in steps of 1/pointsPerOctave octave, and 20 kHz itself, at each rate;
// at the rates other than the first from `othersFromHz` up only.
Grid makeGrid(int pointsPerOctave, double othersFromHz = 0.0) {
    Grid g;
    const double step = std::exp2(1.0 / pointsPerOctave);
    const std::size_t perRate = std::size_t(std::ceil(std::log2(ParametricBand::maxFrequencyHz /
                                                                ParametricBand::minFrequencyHz) *
                                                      pointsPerOctave)) +
                                2;
    for (auto* v : {&g.hz, &g.cw, &g.sw, &g.c2w, &g.s2w})
        v->reserve(perRate * kRateCount);
    for (std::size_t r = 0; r < kRateCount; ++r) {
        g.begin[r] = g.size();
        const double from = r == kMiddleRate ? 0.0 : othersFromHz;
        const auto add = [&](double f) {
            const double w = 2.0 * std::numbers::pi * f / kRates[r];
            g.hz.push_back(f);
            g.cw.push_back(std::cos(w));
            g.sw.push_back(std::sin(w));
            g.c2w.push_back(std::cos(2.0 * w));
            g.s2w.push_back(std::sin(2.0 * w));
        };
        for (double f = ParametricBand::minFrequencyHz;
             f < ParametricBand::maxFrequencyHz / std::sqrt(step); f *= step)
            if (f >= from * (1 - 1e-9))
                add(f);
        add(ParametricBand::maxFrequencyHz);
    }
    g.begin[kRateCount] = g.size();
    return g;
}

// A section's coefficients at each rate.
using Designs = std::array<BiquadCoefficients, kRateCount>;

template <class Band>
Designs designsOf(const Band& band) {
    Designs d;
    for (std::size_t r = 0; r < kRateCount; ++r)
        d[r] = band.biquadCoefficients(kRates[r]);
    return d;
}

// One section on the grid: its numerator and denominator there, their inverse squared
// magnitudes, and its gain in dB (floored as ExpertEQParams floors it).
struct Section {
    Designs designs;
    std::vector<double> nr, ni, dr, di, invN2, invD2, db;

    void evaluate(const Designs& coefficients, const Grid& g) {
        designs = coefficients;
        const std::size_t m = g.size();
        for (auto* v : {&nr, &ni, &dr, &di, &invN2, &invD2, &db})
            v->resize(m);
        for (std::size_t r = 0; r < kRateCount; ++r)
            evaluateBlock(coefficients[r], g, g.begin[r], g.begin[r + 1]);
    }

    // d(dB)/dp on the grid, from dc = the coefficients' derivative by p at each rate.
    void derivative(const Designs& dc, const Grid& g, double* out) const {
        for (std::size_t r = 0; r < kRateCount; ++r)
            derivativeBlock(dc[r], g, g.begin[r], g.begin[r + 1], out);
    }

private:
    void evaluateBlock(const BiquadCoefficients& c, const Grid& g, std::size_t from,
                       std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            nr[k] = c.b0 + c.b1 * g.cw[k] + c.b2 * g.c2w[k];
            ni[k] = -(c.b1 * g.sw[k] + c.b2 * g.s2w[k]);
            dr[k] = 1.0 + c.a1 * g.cw[k] + c.a2 * g.c2w[k];
            di[k] = -(c.a1 * g.sw[k] + c.a2 * g.s2w[k]);
            const double n2 = nr[k] * nr[k] + ni[k] * ni[k];
            const double d2 = dr[k] * dr[k] + di[k] * di[k];
            const double m2 = d2 > 0.0 ? n2 / d2 : 0.0;
            invN2[k] = n2 > 0.0 ? 1.0 / n2 : 0.0;
            invD2[k] = d2 > 0.0 ? 1.0 / d2 : 0.0;
            db[k] = kDBPerNeper * std::log(std::max(m2, 1e-24));
        }
    }

    void derivativeBlock(const BiquadCoefficients& dc, const Grid& g, std::size_t from,
                         std::size_t to, double* out) const {
        for (std::size_t k = from; k < to; ++k) {
            const double dnr = dc.b0 + dc.b1 * g.cw[k] + dc.b2 * g.c2w[k];
            const double dni = -(dc.b1 * g.sw[k] + dc.b2 * g.s2w[k]);
            const double ddr = dc.a1 * g.cw[k] + dc.a2 * g.c2w[k];
            const double ddi = -(dc.a1 * g.sw[k] + dc.a2 * g.s2w[k]);
            out[k] =
                2.0 * kDBPerNeper *
                ((nr[k] * dnr + ni[k] * dni) * invN2[k] - (dr[k] * ddr + di[k] * ddi) * invD2[k]);
        }
    }
};

// A peaking band as the fit moves it: frequency and quality in logarithms, so that a
// step means the same anywhere in their range. A band taken from the caller keeps its
// shape: only its gain moves, or nothing when it is far from where the curve must change.
struct FitBand {
    enum class Moves { nothing, gain, all };
    double logHz = 0.0;
    double logQ = 0.0;
    double gainDB = 0.0;
    Moves moves = Moves::all;

    int parameterCount() const { return moves == Moves::all ? 3 : moves == Moves::gain ? 1 : 0; }
    bool gainOnly() const { return moves != Moves::all; }
    double& parameter(int i) { return gainOnly() || i == 2 ? gainDB : i == 0 ? logHz : logQ; }
    Designs design() const {
        EQBand band;
        band.type = FilterType::peaking;
        band.frequency = std::exp(logHz);
        band.q = std::exp(logQ);
        band.gainDB = gainDB;
        return designsOf(band);
    }
};

// A value as a user could type it on the page, within the band's limits.
double rounded(double value, double stepsPerUnit, double low, double high) {
    return std::clamp(std::round(value * stepsPerUnit) / stepsPerUnit, low, high);
}
double roundedFrequency(double hz) {
    return rounded(hz, ParametricRangeFit::frequencyStepsPerHz, ParametricBand::minFrequencyHz,
                   ParametricBand::maxFrequencyHz);
}
double roundedQ(double q) {
    return rounded(q, ParametricRangeFit::qStepsPerUnit, ParametricBand::minQ,
                   ParametricBand::maxQ);
}
double roundedGain(double gainDB) {
    return rounded(gainDB, ParametricRangeFit::gainStepsPerDB, ParametricBand::minGainDB,
                   ParametricBand::maxGainDB);
}

struct Bounds {
    double low, high;
};

Bounds boundsOf(const FitBand& band, int i) {
    if (band.gainOnly() || i == 2)
        return {ParametricBand::minGainDB, ParametricBand::maxGainDB};
    if (i == 0)
        return {std::log(ParametricBand::minFrequencyHz), std::log(ParametricBand::maxFrequencyHz)};
    return {std::log(ParametricBand::minQ), std::log(ParametricBand::maxQ)};
}

// What the fit asks of the curve on a grid: the original curve where it is in range
// (loosely near a corner), kHeldDB where it is beyond, and nowhere beyond kHingeDB.
struct Problem {
    Grid grid;
    std::vector<double> target;
    std::vector<bool> beyond;
    std::vector<bool> corner; // in range, within cornerOctaves of a point beyond
    std::vector<double> goal;
    std::vector<double> weight;

    struct Residual {
        double fit;   // weight · (curve − goal)
        double hinge; // kHingeWeight · excess beyond kHingeDB, signed; 0 within
    };
    Residual residualAt(std::size_t k, double curve) const {
        const double over = std::fabs(curve) - kHingeDB;
        return {weight[k] * (curve - goal[k]),
                over > 0 ? kHingeWeight * std::copysign(over, curve) : 0.0};
    }
    double costOf(const std::vector<double>& curve) const {
        double cost = 0.0;
        for (std::size_t k = 0; k < curve.size(); ++k) {
            const Residual r = residualAt(k, curve[k]);
            cost += r.fit * r.fit + r.hinge * r.hinge;
        }
        return cost;
    }

    // Points where the curve strays, by how much relative to what is allowed there,
    // worst first; touching the limit is worse than any.
    std::vector<std::pair<double, std::size_t>> strays(const std::vector<double>& curve) const {
        std::vector<std::pair<double, std::size_t>> found;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            if (std::fabs(curve[k]) > kLimit - 0.01) {
                found.push_back({1.0 + std::fabs(curve[k]) - kLimit, k});
                continue;
            }
            if (weight[k] < 1.0)
                continue; // followed loosely
            const double share =
                beyond[k] ? (std::fabs(goal[k]) - std::fabs(curve[k])) / kHeldToleranceDB
                          : std::fabs(curve[k] - target[k]) / ParametricRangeFit::toleranceDB;
            if (share > kStrayShare)
                found.push_back({share, k});
        }
        std::sort(found.begin(), found.end(), std::greater<>());
        return found;
    }
};

// Projected Levenberg–Marquardt over the bands' free parameters, with the Jacobian
// from each section's coefficients (the response's derivative is then exact).
class Fitter {
public:
    Fitter(const Problem& problem, std::vector<FitBand> bands)
        : p_(&problem)
        , bands_(std::move(bands)) {
        evaluate(bands_, sections_, curve_);
    }

    const std::vector<FitBand>& bands() const { return bands_; }
    const std::vector<double>& curve() const { return curve_; }

    void add(const FitBand& band) {
        bands_.push_back(band);
        evaluate(bands_, sections_, curve_);
    }

    void moveTo(const Problem& problem) {
        p_ = &problem;
        evaluate(bands_, sections_, curve_);
    }

    // The added bands' frequency and quality go to the page's steps and stay there, so
    // that the gains can be refitted around them.
    void roundShapes() {
        for (auto& band : bands_) {
            if (band.moves != FitBand::Moves::all)
                continue;
            band.logHz = std::log(roundedFrequency(std::exp(band.logHz)));
            band.logQ = std::log(roundedQ(std::exp(band.logQ)));
            band.moves = FitBand::Moves::gain;
        }
        evaluate(bands_, sections_, curve_);
    }

    // Stops when a step gains little, when nothing strays, or after maxIterations.
    void run(int maxIterations) {
        const Problem& p = *p_;
        const std::size_t m = p.grid.size();
        double cost = p.costOf(curve_);
        double lambda = 1e-2;
        std::vector<FitBand>& trial = trial_;
        std::vector<Section>& trialSections = trialSections_;
        std::vector<double>& trialCurve = trialCurve_;
        for (int iteration = 0; iteration < maxIterations; ++iteration) {
            const std::size_t n = parameterCount();
            jacobian_.resize(n * m);
            std::size_t j = 0;
            for (std::size_t b = 0; b < bands_.size(); ++b) {
                for (int i = 0; i < bands_[b].parameterCount(); ++i, ++j) {
                    FitBand moved = bands_[b];
                    const Bounds bounds = boundsOf(moved, i);
                    const double h = moved.gainOnly() || i == 2 ? 1e-5 : 1e-6;
                    double& x = moved.parameter(i);
                    const double step = x + h > bounds.high ? -h : h;
                    x += step;
                    const Designs cs = moved.design();
                    Designs dc;
                    for (std::size_t r = 0; r < kRateCount; ++r) {
                        const BiquadCoefficients& c = cs[r];
                        const BiquadCoefficients& c0 = sections_[b].designs[r];
                        dc[r] = {(c.b0 - c0.b0) / step, (c.b1 - c0.b1) / step,
                                 (c.b2 - c0.b2) / step, (c.a1 - c0.a1) / step,
                                 (c.a2 - c0.a2) / step};
                    }
                    sections_[b].derivative(dc, p.grid, &jacobian_[j * m]);
                }
            }
            // Jᵀ·C·J and Jᵀ·r, as dot products along the grid.
            std::vector<double>& c = c_;
            std::vector<double>& g = g_;
            c.resize(m);
            g.resize(m);
            for (std::size_t k = 0; k < m; ++k) {
                const Problem::Residual r = p.residualAt(k, curve_[k]);
                c[k] = p.weight[k] * p.weight[k] +
                       (r.hinge != 0.0 ? kHingeWeight * kHingeWeight : 0.0);
                g[k] = p.weight[k] * r.fit + kHingeWeight * r.hinge;
            }
            std::vector<double>& normal = normal_; // lower triangle
            std::vector<double>& gradient = gradient_;
            std::vector<double>& weighted = weighted_;
            normal.assign(n * n, 0.0);
            gradient.assign(n, 0.0);
            weighted.resize(m);
            for (std::size_t a = 0; a < n; ++a) {
                const double* ja = &jacobian_[a * m];
                double ga = 0.0;
                for (std::size_t k = 0; k < m; ++k) {
                    ga += g[k] * ja[k];
                    weighted[k] = c[k] * ja[k];
                }
                gradient[a] = ga;
                for (std::size_t b = 0; b <= a; ++b) {
                    const double* jb = &jacobian_[b * m];
                    double sum = 0.0;
                    for (std::size_t k = 0; k < m; ++k)
                        sum += weighted[k] * jb[k];
                    normal[a * n + b] = sum;
                }
            }
            // A parameter at a bound that the descent would push past stays there.
            std::size_t q = 0;
            for (auto& band : bands_)
                for (int i = 0; i < band.parameterCount(); ++i, ++q) {
                    const Bounds bounds = boundsOf(band, i);
                    const double x = band.parameter(i);
                    if ((x <= bounds.low && gradient[q] > 0) ||
                        (x >= bounds.high && gradient[q] < 0)) {
                        for (std::size_t b = 0; b < n; ++b)
                            normal[q * n + b] = normal[b * n + q] = 0.0;
                        normal[q * n + q] = 1.0;
                        gradient[q] = 0.0;
                    }
                }
            bool improved = false;
            for (int attempt = 0; attempt < 10 && !improved; ++attempt) {
                std::vector<double>& step = step_;
                if (solveDamped(normal, gradient, lambda, cholesky_, step)) {
                    trial = bands_;
                    std::size_t s = 0;
                    for (auto& band : trial)
                        for (int i = 0; i < band.parameterCount(); ++i, ++s) {
                            const Bounds bounds = boundsOf(band, i);
                            double& x = band.parameter(i);
                            x = std::clamp(x + step[s], bounds.low, bounds.high);
                        }
                    evaluate(trial, trialSections, trialCurve);
                    const double trialCost = p.costOf(trialCurve);
                    if (trialCost < cost) {
                        const double gain = cost - trialCost;
                        std::swap(bands_, trial);
                        std::swap(sections_, trialSections);
                        std::swap(curve_, trialCurve);
                        cost = trialCost;
                        lambda = std::max(lambda / 3.0, 1e-7);
                        improved = true;
                        if (gain < 1e-5 * cost || p.strays(curve_).empty())
                            return;
                        continue;
                    }
                }
                lambda *= 8.0;
            }
            if (!improved)
                return;
        }
    }

private:
    std::size_t parameterCount() const {
        std::size_t n = 0;
        for (const auto& band : bands_)
            n += std::size_t(band.parameterCount());
        return n;
    }

    void evaluate(const std::vector<FitBand>& bands, std::vector<Section>& sections,
                  std::vector<double>& curve) const {
        const Grid& g = p_->grid;
        sections.resize(bands.size());
        curve.assign(g.size(), 0.0);
        for (std::size_t b = 0; b < bands.size(); ++b) {
            sections[b].evaluate(bands[b].design(), g);
            for (std::size_t k = 0; k < g.size(); ++k)
                curve[k] += sections[b].db[k];
        }
    }

    // (N + λ·diag(N)) x = −g by Cholesky; N holds its lower triangle.
    static bool solveDamped(const std::vector<double>& normal, const std::vector<double>& gradient,
                            double lambda, std::vector<double>& l, std::vector<double>& x) {
        const std::size_t n = gradient.size();
        l.assign(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j <= i; ++j) {
                double s = normal[i * n + j];
                if (i == j)
                    s += lambda * normal[i * n + i] + 1e-9;
                for (std::size_t k = 0; k < j; ++k)
                    s -= l[i * n + k] * l[j * n + k];
                if (i == j) {
                    if (!(s > 0.0))
                        return false;
                    l[i * n + i] = std::sqrt(s);
                } else {
                    l[i * n + j] = s / l[j * n + j];
                }
            }
        }
        x.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double s = -gradient[i];
            for (std::size_t k = 0; k < i; ++k)
                s -= l[i * n + k] * x[k];
            x[i] = s / l[i * n + i];
        }
        for (std::size_t i = n; i-- > 0;) {
            double s = x[i];
            for (std::size_t k = i + 1; k < n; ++k)
                s -= l[k * n + i] * x[k];
            x[i] = s / l[i * n + i];
        }
        return true;
    }

    const Problem* p_;
    std::vector<FitBand> bands_;
    std::vector<Section> sections_;
    std::vector<double> curve_;
    std::vector<double> jacobian_;
    // Kept between runs so that their storage is reused.
    std::vector<FitBand> trial_;
    std::vector<Section> trialSections_;
    std::vector<double> trialCurve_;
    std::vector<double> c_, g_, normal_, gradient_, weighted_, cholesky_, step_;
};

// A section's dB at one grid point.
double sectionDB(const BiquadCoefficients& c, const Grid& g, std::size_t k) {
    const double nr = c.b0 + c.b1 * g.cw[k] + c.b2 * g.c2w[k];
    const double ni = -(c.b1 * g.sw[k] + c.b2 * g.s2w[k]);
    const double dr = 1.0 + c.a1 * g.cw[k] + c.a2 * g.c2w[k];
    const double di = -(c.a1 * g.sw[k] + c.a2 * g.s2w[k]);
    const double d2 = dr * dr + di * di;
    const double m2 = d2 > 0.0 ? (nr * nr + ni * ni) / d2 : 0.0;
    return kDBPerNeper * std::log(std::max(m2, 1e-24));
}

// curve += sign · a band's dB on the grid.
void accumulate(const ParametricBand& band, const Grid& g, double sign,
                std::vector<double>& curve) {
    const Designs designs = designsOf(band);
    for (std::size_t r = 0; r < kRateCount; ++r)
        for (std::size_t k = g.begin[r]; k < g.begin[r + 1]; ++k)
            curve[k] += sign * sectionDB(designs[r], g, k);
}

std::size_t rateOf(const Grid& g, std::size_t k) {
    std::size_t r = 0;
    while (k >= g.begin[r + 1])
        ++r;
    return r;
}

std::vector<double> curveOn(const std::vector<ParametricBand>& bands, const Grid& grid) {
    std::vector<double> curve(grid.size(), 0.0);
    for (const auto& band : ExpertEQParams::audibleBands(bands))
        accumulate(band, grid, 1.0, curve);
    return curve;
}

Problem problemOn(Grid grid, const std::vector<ParametricBand>& bands) {
    Problem p{std::move(grid), {}, {}, {}, {}, {}};
    const std::size_t m = p.grid.size();
    p.target = curveOn(bands, p.grid);
    p.beyond.resize(m);
    p.corner.resize(m);
    for (std::size_t k = 0; k < m; ++k)
        p.beyond[k] = std::fabs(p.target[k]) > kLimit;
    const double reach = std::exp2(ParametricRangeFit::cornerOctaves) * (1 + 1e-9);
    for (std::size_t r = 0; r < kRateCount; ++r) {
        const std::size_t from = p.grid.begin[r], to = p.grid.begin[r + 1];
        for (std::size_t k = from; k < to; ++k) {
            if (!p.beyond[k])
                continue;
            for (std::size_t j = k; j-- > from && p.grid.hz[j] * reach >= p.grid.hz[k];)
                p.corner[j] = p.corner[j] || !p.beyond[j];
            for (std::size_t j = k + 1; j < to && p.grid.hz[j] <= p.grid.hz[k] * reach; ++j)
                p.corner[j] = p.corner[j] || !p.beyond[j];
        }
    }
    // Just below 20 kHz the rates' sections differ so much that no one band list holds
    // the curve at the limit at all of them: the limit binds at every rate, but the
    // curve is held there firmly at the middle rate only.
    p.goal = p.target;
    p.weight.assign(m, 1.0);
    for (std::size_t k = 0; k < m; ++k) {
        const bool middle = k >= p.grid.begin[kMiddleRate] && k < p.grid.begin[kMiddleRate + 1];
        if (p.beyond[k])
            p.goal[k] = std::copysign(kHeldDB, p.target[k]);
        if (p.corner[k] || (p.beyond[k] && !middle))
            p.weight[k] = kCornerWeight;
    }
    return p;
}

// `coarse` with those points of `fine` where `curve` (on fine) passes kHingeDB: a few steps on it
// take back what the coarse grid missed, for much less than steps on the whole of `fine`.
Problem withPointsNearTheLimit(const Problem& coarse, const Problem& fine,
                               const std::vector<double>& curve) {
    Problem p;
    const auto take = [&p](const Problem& from, std::size_t k) {
        p.grid.hz.push_back(from.grid.hz[k]);
        p.grid.cw.push_back(from.grid.cw[k]);
        p.grid.sw.push_back(from.grid.sw[k]);
        p.grid.c2w.push_back(from.grid.c2w[k]);
        p.grid.s2w.push_back(from.grid.s2w[k]);
        p.target.push_back(from.target[k]);
        p.beyond.push_back(from.beyond[k]);
        p.corner.push_back(from.corner[k]);
        p.goal.push_back(from.goal[k]);
        p.weight.push_back(from.weight[k]);
    };
    for (std::size_t r = 0; r < kRateCount; ++r) {
        p.grid.begin[r] = p.grid.size();
        for (std::size_t k = coarse.grid.begin[r]; k < coarse.grid.begin[r + 1]; ++k)
            take(coarse, k);
        for (std::size_t k = fine.grid.begin[r]; k < fine.grid.begin[r + 1]; ++k)
            if (std::fabs(curve[k]) > kHingeDB)
                take(fine, k);
    }
    p.grid.begin[kRateCount] = p.grid.size();
    return p;
}

double deviationOf(const std::vector<double>& curve, const Problem& p) {
    double worst = 0.0;
    for (std::size_t k = 0; k < curve.size(); ++k)
        if (!p.beyond[k] && !p.corner[k])
            worst = std::max(worst, std::fabs(curve[k] - p.target[k]));
    return worst;
}

double peakOf(const std::vector<double>& curve) {
    double peak = 0.0;
    for (const double v : curve)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

std::vector<ParametricBand> bandsOf(const std::vector<FitBand>& fitted,
                                    const std::vector<ParametricBand>& original) {
    std::vector<ParametricBand> bands(original.begin(), original.end());
    for (std::size_t b = 0; b < fitted.size(); ++b) {
        if (b < original.size()) {
            if (fitted[b].moves != FitBand::Moves::nothing)
                bands[b].gainDB = roundedGain(fitted[b].gainDB);
            continue;
        }
        ParametricBand band; // fresh id, enabled, not dynamic
        band.type = FilterType::peaking;
        band.frequency = roundedFrequency(std::exp(fitted[b].logHz));
        band.q = roundedQ(std::exp(fitted[b].logQ));
        band.gainDB = roundedGain(fitted[b].gainDB);
        bands.push_back(band);
    }
    return ExpertEQParams::clampedBands(std::move(bands));
}

// Rounding the gains can leave the curve a hair beyond the limit: while it is, the band
// that adds most where the curve is furthest beyond gives up a step, a band the fit
// moved rather than one kept as it came. False when that does not bring it back.
bool stepBackIntoRange(std::vector<ParametricBand>& bands, const std::vector<FitBand>& fitted,
                       const Grid& grid) {
    constexpr int kMaxSteps = 40;
    std::vector<double> curve = curveOn(bands, grid);
    for (int step = 0; step < kMaxSteps; ++step) {
        std::size_t worst = 0;
        for (std::size_t k = 0; k < curve.size(); ++k)
            if (std::fabs(curve[k]) > std::fabs(curve[worst]))
                worst = k;
        const double sign = std::copysign(1.0, curve[worst]);
        if (std::fabs(curve[worst]) <= kLimit)
            return true;
        std::size_t chosen = bands.size();
        double most = 0.0;
        const double rate = kRates[rateOf(grid, worst)];
        for (const bool movedOnly : {true, false}) {
            for (std::size_t b = 0; b < bands.size(); ++b) {
                const bool moved = b < fitted.size() && fitted[b].moves != FitBand::Moves::nothing;
                const double adds =
                    sign * sectionDB(bands[b].biquadCoefficients(rate), grid, worst);
                if ((moved || !movedOnly) && adds > most)
                    chosen = b, most = adds;
            }
            if (chosen < bands.size())
                break;
        }
        if (chosen == bands.size())
            return false;
        ParametricBand& band = bands[chosen];
        accumulate(band, grid, -1.0, curve);
        band.gainDB = roundedGain(band.gainDB - sign / ParametricRangeFit::gainStepsPerDB);
        accumulate(band, grid, 1.0, curve);
    }
    return peakOf(curve) <= kLimit;
}

} // namespace rangefit
} // namespace

ParametricRangeFit fitWithinParametricRange(const std::vector<ParametricBand>& bands,
                                            std::size_t maxBands) {
    using namespace rangefit;
    const Problem check = problemOn(makeGrid(kCheckPointsPerOctave), bands);
    if (peakOf(check.target) <= kLimit)
        return {bands, true, 0.0};
    const Problem problem = problemOn(makeGrid(kFitPointsPerOctave, kOthersFromHz), bands);

    // A band whose centre is an octave or more from every point beyond the limit keeps
    // its gain (the bands added near the excess make up for what it adds there); the
    // others are refitted alone first, which often holds the curve with no band added.
    std::vector<FitBand> start;
    for (const auto& band : bands) {
        bool near = false;
        for (std::size_t k = 0; k < problem.grid.size() && !near; ++k)
            near = problem.beyond[k] &&
                   std::fabs(std::log2(problem.grid.hz[k] / band.frequency)) < 1.0;
        start.push_back({std::log(band.frequency), std::log(band.q), band.gainDB,
                         near ? FitBand::Moves::gain : FitBand::Moves::nothing});
    }
    Fitter fitter(problem, std::move(start));
    fitter.run(kIterationsPerRound);

    // While the curve strays, bands go where it strays most (a few at a time, half an
    // octave apart at least), and everything is refitted.
    while (fitter.bands().size() < maxBands) {
        const auto strays = problem.strays(fitter.curve());
        if (strays.empty())
            break;
        std::vector<std::size_t> chosen;
        for (const auto& [share, k] : strays) {
            if (chosen.size() == kBandsPerRound ||
                fitter.bands().size() + chosen.size() >= maxBands)
                break;
            if (std::all_of(chosen.begin(), chosen.end(), [&](std::size_t c) {
                    return std::fabs(std::log2(problem.grid.hz[c] / problem.grid.hz[k])) >= 0.5;
                }))
                chosen.push_back(k);
        }
        for (const std::size_t k : chosen) {
            const double missing = problem.goal[k] - fitter.curve()[k];
            fitter.add({std::log(problem.grid.hz[k]), std::log(4.0),
                        std::clamp(missing, -kLimit, kLimit), FitBand::Moves::all});
        }
        fitter.run(kIterationsPerRound);
    }

    // Bands as a user could type them in: shapes rounded, gains refitted around them
    // (and rounded when taken out of the fit).
    fitter.roundShapes();
    fitter.run(kIterationsPerRound);

    ParametricRangeFit result;
    result.bands = bandsOf(fitter.bands(), bands);
    std::vector<double> curve = curveOn(result.bands, check.grid);
    // A narrow band may reach the limit between the fit's grid points, or the curve
    // where the fit looks at one rate only: a few steps with those points added take
    // it back.
    Problem polish;
    if (peakOf(curve) > kLimit) {
        polish = withPointsNearTheLimit(problem, check, curve);
        fitter.moveTo(polish);
        fitter.run(kPolishIterations);
        result.bands = bandsOf(fitter.bands(), bands);
    }
    // Failing a few steps back, every gain is scaled down, as little as needed (and
    // rounded toward 0 dB).
    if (!stepBackIntoRange(result.bands, fitter.bands(), check.grid)) {
        const auto scaled = [&](double s) {
            auto copy = result.bands;
            for (auto& band : copy)
                band.gainDB = std::trunc(band.gainDB * s * ParametricRangeFit::gainStepsPerDB) /
                              ParametricRangeFit::gainStepsPerDB;
            return copy;
        };
        double low = 0.0, high = 1.0;
        for (int step = 0; step < 30; ++step) {
            const double mid = (low + high) / 2;
            (peakOf(curveOn(scaled(mid), check.grid)) > kLimit ? high : low) = mid;
        }
        result.bands = scaled(low);
    }
    curve = curveOn(result.bands, check.grid);
    result.deviationDB = deviationOf(curve, check);
    result.keepsCurve = result.deviationDB <= ParametricRangeFit::toleranceDB;
    return result;
}

} // namespace tavrin
