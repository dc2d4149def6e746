// graph_tv_labels against α-expansion (bench/AlphaExpansion.h) on the same
// W and C:
//
//   labels_bench [--large] [--reps R] [--threads T,T,...] [--seeds S]
//                [--problems NAME,NAME,...] [--max-time SECONDS]
//
// Problems (LabelProblems.h): image512x4, image512x8 (4-neighbour images of
// 4 and 8 labels, noise 0.3, every edge of weight 2, which leaves 0.3% of
// the pixels off their region's label in α-expansion's result) and planted1000000x10 (a planted partition of 1e6 nodes,
// 10 labels, S seeds a group, default 10); --large adds image2048x4 and
// image2048x8. Our side solves the images with GraphTvGridLabels on the
// anisotropic 4-neighbour grid (channels = L) and the planted partition with
// GraphTvLabels, tol 1e-4, on each thread count T (default 1 and 0, every
// core); α-expansion runs on the explicit graph, on one thread. Every time is
// the median of R whole calls (default 1). Per problem and thread count a
// row: the two times and their ratio, both energies, our bound, α-expansion's
// energy measured against our bound, our label gap, and how many labels
// agree with the ones the problem was drawn from; then a line with the
// targets (our energy within 0.5% of α-expansion's or lower, a label gap of
// at most 1% on the images, our time on every core within twice
// α-expansion's) and whether each is met.
//
// Built without LABELS_BENCH_SOLVER (before the labels solver's sources
// exist) it runs α-expansion alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AlphaExpansion.h"
#include "LabelProblems.h"
#if defined(LABELS_BENCH_SOLVER)
#include "tv/GraphTvLabels.h"
#endif

namespace {

struct Arguments {
    bool large = false;
    int reps = 1;
    std::vector<int> threads = {1, 0};
    std::int32_t seeds = 10;
    std::vector<std::string> problems;
    double maxTime = 0;  // 0: none
};

std::vector<std::string> Split(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == 0) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*c == 0)
                return words;
        } else {
            word += *c;
        }
    }
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: labels_bench [--large] [--reps R] [--threads T,T,...] [--seeds S]\n"
                 "                    [--problems NAME,...] [--max-time SECONDS]\n");
    std::exit(2);
}

Arguments Parse(int argc, char** argv)
{
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--large")
            a.large = true;
        else if (flag == "--reps" && hasValue)
            a.reps = std::max(1, std::atoi(argv[++i]));
        else if (flag == "--threads" && hasValue) {
            a.threads.clear();
            for (const std::string& t : Split(argv[++i]))
                a.threads.push_back(std::atoi(t.c_str()));
        } else if (flag == "--seeds" && hasValue)
            a.seeds = std::max(1, std::atoi(argv[++i]));
        else if (flag == "--problems" && hasValue)
            a.problems = Split(argv[++i]);
        else if (flag == "--max-time" && hasValue)
            a.maxTime = std::atof(argv[++i]);
        else
            Usage();
    }
    if (a.problems.empty()) {
        a.problems = {"image512x4", "image512x8", "planted1000000x10"};
        if (a.large) {
            a.problems.push_back("image2048x4");
            a.problems.push_back("image2048x8");
        }
    }
    return a;
}

// imageSIDExL or plantedNxL.
LabelProblem Make(const std::string& name, std::int32_t seeds)
{
    int size = 0, labels = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "image%dx%d%c", &size, &labels, &tail) == 2 && size > 0 &&
        labels >= 1 && labels <= 8)
        return MakeImageLabels(size, labels, 0.3, 2.0, 11);
    if (std::sscanf(name.c_str(), "planted%dx%d%c", &size, &labels, &tail) == 2 && size > 0 &&
        labels >= 1 && labels <= size)
        return MakePlantedLabels(size, labels, seeds, 12);
    std::fprintf(stderr, "unknown problem %s (imageSIDExL with L <= 8, or plantedNxL)\n",
                 name.c_str());
    std::exit(2);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

#if defined(LABELS_BENCH_SOLVER)
double Relative(double value, double reference)
{
    return value == reference ? 0.0 : (value - reference) / std::fabs(reference);
}
#endif

struct ExpansionRun {
    AlphaExpansionResult result;
    double seconds = 0;
    double truth = 0;
};

ExpansionRun RunExpansion(const LabelProblem& p, int reps)
{
    ExpansionRun run;
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
        run.result = AlphaExpansion(p.View(), p.C.data(), p.L);
        times.push_back(run.result.seconds);
    }
    run.seconds = Median(times);
    run.truth = TruthAgreement(p, run.result.labels.data());
    return run;
}

#if defined(LABELS_BENCH_SOLVER)
struct OurRun {
    GraphTvLabelsResult result;
    double seconds = 0;
    double truth = 0;
    double energyHere = 0;  // PottsEnergyOf the labels on the explicit graph
};

OurRun RunOurs(const LabelProblem& p, int threads, int reps, double maxTime)
{
    GraphTvLabelsOptions options;
    options.solve.threads = threads;
    if (maxTime > 0)
        options.solve.maxTime = maxTime;
    OurRun run;
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
        const auto begin = std::chrono::steady_clock::now();
        if (p.side > 0) {
            GridProblem grid;
            grid.dims = 2;
            grid.size[0] = p.side;
            grid.size[1] = p.side;
            grid.channels = p.L;
            grid.norm = GridNorm::Anisotropic;
            grid.weights = {p.gridWeight};
            run.result = GraphTvGridLabels(grid, p.C.data(), options);
        } else {
            run.result = GraphTvLabels(p.View(), p.C.data(), p.L, options);
        }
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    run.seconds = Median(times);
    run.truth = TruthAgreement(p, run.result.labels.data());
    run.energyHere = PottsEnergyOf(p.View(), p.C.data(), run.result.labels.data());
    return run;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    const Arguments args = Parse(argc, argv);
    std::printf("labels against alpha-expansion: tol 1e-4, median of %d call%s, "
                "energies E = sum C + sum w [labels differ]\n",
                args.reps, args.reps > 1 ? "s" : "");
#if !defined(LABELS_BENCH_SOLVER)
    std::printf("(built without the labels solver: alpha-expansion alone)\n");
#endif
    for (const std::string& name : args.problems) {
        const LabelProblem p = Make(name, args.seeds);
        std::printf("\n%s: %d nodes, %d entries, %d labels", p.name.c_str(), p.n, p.Entries(), p.L);
        if (p.side > 0)
            std::printf(", noise 0.3, weight %g\n", p.gridWeight);
        else
            std::printf(", %d seeds a label, seed cost %g\n", std::min(args.seeds, p.n / p.L),
                        p.large);
        std::fflush(stdout);
        const ExpansionRun alpha = RunExpansion(p, args.reps);
        std::printf("alpha-expansion: %.3f s, E %.10g, %lld cuts (%lld kept), truth %.4f\n",
                    alpha.seconds, alpha.result.energy, static_cast<long long>(alpha.result.moves),
                    static_cast<long long>(alpha.result.kept), alpha.truth);
#if defined(LABELS_BENCH_SOLVER)
        std::printf("%3s %4s %9s %9s %7s %16s %16s %10s %16s %11s %10s %10s %6s %7s %7s\n", "T", "ran",
                    "ours s", "alpha s", "ours/a", "E ours", "E alpha", "vs alpha", "bound",
                    "a vs bound", "label gap", "iters", "stop", "truth", "truth a");
        double allCoresRatio = NAN, worstEnergy = -INFINITY, worstLabelGap = -INFINITY;
        for (const int t : args.threads) {
            const OurRun ours = RunOurs(p, t, args.reps, args.maxTime);
            const GraphTvLabelsResult& r = ours.result;
            const double ratio = ours.seconds / alpha.seconds;
            const double vsAlpha = Relative(r.energy, alpha.result.energy);
            std::printf("%3d %4d %9.3f %9.3f %7.3f %16.10g %16.10g %+10.2e %16.10g %+11.2e %10.2e "
                        "%10lld %6s %7.4f %7.4f\n",
                        t, r.threads, ours.seconds, alpha.seconds, ratio, r.energy,
                        alpha.result.energy, vsAlpha, r.bound,
                        Relative(alpha.result.energy, r.bound), r.labelGap,
                        static_cast<long long>(r.iterations), GraphTvStopName(r.stop), ours.truth,
                        alpha.truth);
            if (std::fabs(ours.energyHere - r.energy) > 1e-12 * std::fabs(r.energy))
                std::printf("    the labels' energy on the explicit graph is %.17g, not %.17g\n",
                            ours.energyHere, r.energy);
            if (t == 0)
                allCoresRatio = ratio;
            worstEnergy = std::max(worstEnergy, vsAlpha);
            worstLabelGap = std::max(worstLabelGap, r.labelGap);
        }
        std::printf("targets: energy within 0.5%% of alpha's or lower: %s (%+.4f%%)",
                    worstEnergy <= 0.005 ? "met" : "MISSED", 100 * worstEnergy);
        if (p.side > 0)
            std::printf("; label gap <= 1%%: %s (%.4f%%)", worstLabelGap <= 0.01 ? "met" : "MISSED",
                        100 * worstLabelGap);
        if (!std::isnan(allCoresRatio))
            std::printf("; time on every core within 2x alpha's: %s (%.2fx)",
                        allCoresRatio <= 2 ? "met" : "MISSED", allCoresRatio);
        std::printf("\n");
#endif
        std::fflush(stdout);
    }
    return 0;
}
