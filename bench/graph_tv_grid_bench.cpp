// graph_tv_grid's benchmark (make bench-graph-tv-grid): on the 2048² image
// (weight 0.5, Gaussian noise 0.3) the anisotropic grid solve against
// graph_tv on the explicit 4-neighbour graph (each edge once), per
// iteration on one thread and on all cores, the isotropic iteration
// against the anisotropic one, the passes each solve chose on this machine,
// the sweep's two bounds (its bytes over a stream of the same bytes on as
// many threads, and its work where its arrays fit a core's own cache),
// which binds and the fraction reached, instructions per node where the
// machine counts them, and both certified solves; then a 256³ volume
// (6 neighbours) certified to 1e-4 on all cores, its time and peak storage
// per voxel. Then the model's options on the image: an iteration with a
// fidelity and bounds per node against the plain one (fused and two-pass),
// and a path of scales certified to 1e-4 from the largest scale down
// (GraphTvGridPath) against the same scales cold and warm-started from the
// smallest up. Each group of per-iteration timings is taken in turns, the
// shortest of several turns. Arguments: [image side] [volume side]
// [iterations per timing] [turns].
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/FistaOptions.h"
#include "core/MachineCaches.h"
#include "core/WorkArray.h"
#include "tv/GraphTv.h"
#include "tv/GraphTvGrid.h"

#include "MachineBounds.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The process's peak resident set (VmHWM), in bytes.
double PeakResident()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atof(line + 6);
    std::fclose(f);
    return kib * 1024;
}

// A piecewise-constant picture (rectangles and a disc) with noise sigma.
std::vector<double> NoisyImage(std::int64_t n0, std::int64_t n1, std::int64_t n2, double sigma)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0, sigma);
    std::vector<double> s(static_cast<std::size_t>(n0 * n1 * n2));
    std::size_t j = 0;
    for (std::int64_t i2 = 0; i2 < n2; ++i2)
        for (std::int64_t i1 = 0; i1 < n1; ++i1)
            for (std::int64_t i0 = 0; i0 < n0; ++i0) {
                const double u = double(i0) / n0, v = double(i1) / n1, w = double(i2) / n2;
                double value = (u > 0.2 && u < 0.7 && v > 0.3 && v < 0.8) ? 1 : 0;
                if ((u - 0.6) * (u - 0.6) + (v - 0.35) * (v - 0.35) + (w - 0.5) * (w - 0.5) < 0.04)
                    value += 0.5;
                s[j++] = value + noise(rng);
            }
    return s;
}

struct ExplicitGrid {
    std::vector<HostIndex> colStart, rowIndex;
    std::vector<double> weight;
    SparseWeights View() const
    {
        return {static_cast<std::int32_t>(colStart.size() - 1), colStart.data(), rowIndex.data(),
                weight.data()};
    }
};

// The 4-neighbour graph of an n0 x n1 image, each edge once (rows j + 1
// and j + n0 of column j), weight w.
ExplicitGrid GridGraph(std::int64_t n0, std::int64_t n1, double w)
{
    ExplicitGrid g;
    g.colStart.push_back(0);
    for (std::int64_t i1 = 0; i1 < n1; ++i1)
        for (std::int64_t i0 = 0; i0 < n0; ++i0) {
            const std::int64_t j = i0 + n0 * i1;
            if (i0 + 1 < n0)
                g.rowIndex.push_back(static_cast<HostIndex>(j + 1));
            if (i1 + 1 < n1)
                g.rowIndex.push_back(static_cast<HostIndex>(j + n0));
            g.colStart.push_back(static_cast<HostIndex>(g.rowIndex.size()));
        }
    g.weight.assign(g.rowIndex.size(), w);
    return g;
}

// The shortest stretch between two checks of a solve that checks every
// `every` iterations, three stretches long.
double Stretch(const std::function<GraphTvResult(GraphTvOptions)>& solve, GraphTvCount every,
               int& threads, std::string& passes)
{
    GraphTvOptions o;
    o.tol = 0;
    o.maxIter = 3 * every;
    o.checkEvery = every;
    const GraphTvResult r = solve(o);
    threads = r.threads;
    passes = r.passes;
    double best = 1e300;
    for (std::size_t c = 1; c < r.history.size(); ++c)
        best = std::min(best, r.history[c].seconds - r.history[c - 1].seconds);
    return best;
}

// One solve timed per iteration without its checks.
struct Timed {
    std::function<GraphTvResult(GraphTvOptions)> solve;
    double one = 1e300, two = 1e300;  // shortest stretches of n and of 2n iterations
    int threads = 0;
    std::string passes = {};  // of the last solve timed
    double PerIteration(int n) const { return (two - one) / n; }
};

// Times the solves in turn, `rounds` times over, so that the machine's load
// falls on all of them alike; each keeps its shortest stretches, and its
// seconds per iteration without the checks are the stretch of 2n iterations
// and a check less the stretch of n iterations and a check, over n. `alongside`
// runs once a round (a stream timed in the same turns).
void TimeInTurns(std::vector<Timed>& solves, int n, int rounds,
                 const std::function<void()>& alongside = [] {})
{
    for (int round = 0; round < rounds; ++round) {
        alongside();
        for (Timed& t : solves) {
            t.one = std::min(t.one, Stretch(t.solve, n, t.threads, t.passes));
            t.two = std::min(t.two, Stretch(t.solve, 2 * n, t.threads, t.passes));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::int64_t side = argc > 1 ? std::atoll(argv[1]) : 2048;
    const std::int64_t cube = argc > 2 ? std::atoll(argv[2]) : 256;
    const int iterations = argc > 3 ? std::atoi(argv[3]) : 40;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const int cores = ThreadsAvailable();
    PrintMachine();
    std::printf("graph_tv_grid bench: %lld^2 image (w 0.5, noise 0.3), %lld^3 volume, %d cores\n",
                static_cast<long long>(side), static_cast<long long>(cube), cores);

    const std::vector<double> s = NoisyImage(side, side, 1, 0.3);
    const ExplicitGrid graph = GridGraph(side, side, 0.5);
    GridProblem aniso;
    aniso.dims = 2;
    aniso.size[0] = side;
    aniso.size[1] = side;
    aniso.neighbours = 4;
    aniso.weights = {0.5};
    GridProblem iso = aniso;
    iso.norm = GridNorm::Isotropic;

    // The stream is timed in the same turns as the solves, on as many threads.
    double stream[2] = {0, 0};
    double tv[2], grid[2], round[2];
    int teams[3][2];
    std::string passes[3][2];
    for (int t = 0; t < 2; ++t) {
        const int threads = t == 0 ? 1 : 0;
        // On all cores an iteration is short beside a check (whose time
        // varies with the machine's load): longer stretches.
        const int stretch = t == 0 ? iterations : 20 * iterations;
        std::vector<Timed> solves = {
            {[&](GraphTvOptions o) {
                o.threads = threads;
                return GraphTv(graph.View(), s.data(), o);
            }},
            {[&](GraphTvOptions o) {
                o.threads = threads;
                return GraphTvGrid(aniso, s.data(), o);
            }},
            {[&](GraphTvOptions o) {
                o.threads = threads;
                return GraphTvGrid(iso, s.data(), o);
            }}};
        TimeInTurns(solves, stretch, rounds, [&] {
            stream[t] = std::max(stream[t], StreamBandwidth(side * side, t == 0 ? 1 : cores, 2));
        });
        tv[t] = solves[0].PerIteration(stretch);
        grid[t] = solves[1].PerIteration(stretch);
        round[t] = solves[2].PerIteration(stretch);
        for (int k = 0; k < 3; ++k) {
            teams[k][t] = solves[k].threads;
            passes[k][t] = solves[k].passes;
        }
    }
    std::printf("\nper iteration (stretches of %d | %d iterations, the shortest of %d turns)\n"
                "                                           1 thread      all cores\n",
                iterations, 20 * iterations, rounds);
    std::printf("  graph_tv, explicit graph              %8.2f ms   %8.2f ms (%d threads)\n",
                1e3 * tv[0], 1e3 * tv[1], teams[0][1]);
    std::printf("  graph_tv_grid, anisotropic            %8.2f ms   %8.2f ms (%d threads)\n",
                1e3 * grid[0], 1e3 * grid[1], teams[1][1]);
    std::printf("  graph_tv_grid, isotropic              %8.2f ms   %8.2f ms (%d threads)\n",
                1e3 * round[0], 1e3 * round[1], teams[2][1]);
    std::printf("  graph_tv / anisotropic grid           %8.2f x    %8.2f x\n", tv[0] / grid[0],
                tv[1] / grid[1]);
    std::printf("  isotropic / anisotropic grid          %8.2f x    %8.2f x\n", round[0] / grid[0],
                round[1] / grid[1]);
    const char* names[3] = {"graph_tv", "grid, anisotropic", "grid, isotropic"};
    std::printf("\nthe passes each chose on this machine (1 thread; all cores):\n");
    for (int k = 0; k < 3; ++k)
        std::printf("  %-18s %s;\n  %-18s %s\n", names[k], passes[k][0].c_str(), "",
                    passes[k][1].c_str());

    // The anisotropic sweep's two bounds: its bytes over the stream, and its
    // work where every array fits a core's own cache (a small image, the
    // time per node times the nodes, over the threads).
    {
        const std::int64_t cached = std::max<std::int64_t>(
            32, static_cast<std::int64_t>(std::sqrt(TheMachineCaches().l2 / 2 / 56.0)));
        const std::vector<double> small = NoisyImage(cached, cached, 1, 0.3);
        GridProblem inCache = aniso;
        inCache.size[0] = inCache.size[1] = cached;
        std::vector<Timed> work = {{[&](GraphTvOptions o) {
            o.threads = 1;
            return GraphTvGrid(inCache, small.data(), o);
        }}};
        const int smallStretch = 2000;
        TimeInTurns(work, smallStretch, rounds);
        const double perNode = work[0].PerIteration(smallStretch) / static_cast<double>(cached * cached);
        const double nodes = static_cast<double>(side * side);
        const double bytes = 56.0 * nodes;
        std::printf("\nthe anisotropic sweep's bounds (%.0f bytes per node an iteration)    1 thread      all cores\n", 56.0);
        std::printf("  stream of those bytes                                %8.2f GB/s %8.2f GB/s (%d threads)\n",
                    stream[0] / 1e9, stream[1] / 1e9, cores);
        double bound[2];
        for (int t = 0; t < 2; ++t) {
            const double flow = bytes / stream[t];
            const double compute = perNode * nodes / (t == 0 ? 1 : teams[1][1]);
            bound[t] = std::max(flow, compute);
            if (t == 0)
                std::printf("  bytes over the stream                                %8.2f ms", 1e3 * flow);
            else
                std::printf("   %8.2f ms\n", 1e3 * flow);
        }
        std::printf("  work in cache (%lld² image: %.2f ns a node, over the threads) %8.2f ms   %8.2f ms\n",
                    static_cast<long long>(cached), 1e9 * perNode, 1e3 * perNode * nodes,
                    1e3 * perNode * nodes / teams[1][1]);
        std::printf("  the bound (the larger)                               %8.2f ms   %8.2f ms  (%s; %s)\n",
                    1e3 * bound[0], 1e3 * bound[1], bound[0] == bytes / stream[0] ? "bandwidth" : "work",
                    bound[1] == bytes / stream[1] ? "bandwidth" : "work");
        std::printf("  measured                                             %8.2f ms   %8.2f ms\n",
                    1e3 * grid[0], 1e3 * grid[1]);
        std::printf("  fraction of the bound reached                        %8.2f      %8.2f\n",
                    bound[0] / grid[0], bound[1] / grid[1]);
        // Instructions per node and iteration, one thread: a solve of 2n
        // iterations less one of n (their checks alike).
        InstructionCounter counter;
        if (counter.Available()) {
            const auto count = [&](const std::function<GraphTvResult(GraphTvOptions)>& solve) {
                double used[2];
                for (int k = 0; k < 2; ++k) {
                    GraphTvOptions o;
                    o.tol = 0;
                    o.threads = 1;
                    o.maxIter = (k + 1) * iterations;
                    o.checkEvery = iterations;
                    counter.Start();
                    solve(o);
                    used[k] = counter.Stop();
                }
                return (used[1] - used[0]) / (iterations * nodes);
            };
            const double gridCount = count([&](GraphTvOptions o) { return GraphTvGrid(aniso, s.data(), o); });
            const double graphCount = count([&](GraphTvOptions o) { return GraphTv(graph.View(), s.data(), o); });
            std::printf("  instructions per node and iteration, 1 thread: %.1f (graph_tv %.1f)\n",
                        gridCount, graphCount);
        } else {
            std::printf("  instructions per node and iteration: not counted (no hardware counters here)\n");
        }
    }

    std::printf("\ncertified to 1e-4, all cores               iterations   seconds   gap\n");
    {
        GraphTvOptions o;
        o.tol = 1e-4;
        const GraphTvResult a = GraphTv(graph.View(), s.data(), o);
        std::printf("  graph_tv, explicit graph              %8lld   %8.2f   %.2e\n",
                    static_cast<long long>(a.iterations), a.time, a.gap);
        const GraphTvResult b = GraphTvGrid(aniso, s.data(), o);
        std::printf("  graph_tv_grid, anisotropic            %8lld   %8.2f   %.2e  (P %.10g, graph_tv %.10g)\n",
                    static_cast<long long>(b.iterations), b.time, b.gap, b.primal, a.primal);
        const GraphTvResult c = GraphTvGrid(iso, s.data(), o);
        std::printf("  graph_tv_grid, isotropic              %8lld   %8.2f   %.2e\n",
                    static_cast<long long>(c.iterations), c.time, c.gap);
    }

    {
        std::printf("\nthe model's options, per iteration                1 thread      all cores\n");
        const std::int64_t n = side * side;
        std::vector<double> mu(static_cast<std::size_t>(n)), lo(mu), hi(mu);
        for (std::int64_t j = 0; j < n; ++j) {
            mu[j] = 0.75 + 0.5 * ((j * 7919) % 101) / 100.0;
            lo[j] = -0.1 + 0.1 * ((j * 104729) % 7) / 6.0;
            hi[j] = 1.0 + 0.1 * ((j * 15485863) % 5) / 4.0;
        }
        GraphTvModel model;
        model.mu = NodeValues{mu.data(), 0};
        model.lower = NodeValues{lo.data(), 0};
        model.upper = NodeValues{hi.data(), 0};
        double plain[2], twoPass[2], modelled[2];
        for (int t = 0; t < 2; ++t) {
            const int threads = t == 0 ? 1 : 0;
            const int stretch = t == 0 ? iterations : 20 * iterations;
            std::vector<Timed> solves = {
                {[&](GraphTvOptions o) {
                    o.threads = threads;
                    return GraphTvGrid(aniso, s.data(), o);
                }},
                {[&](GraphTvOptions o) {
                    o.threads = threads;
                    return GraphTvGrid(aniso, s.data(), o, GridPasses::TwoPass);
                }},
                {[&](GraphTvOptions o) {
                    o.threads = threads;
                    return GraphTvGrid(aniso, model, s.data(), o);
                }}};
            TimeInTurns(solves, stretch, rounds);
            plain[t] = solves[0].PerIteration(stretch);
            twoPass[t] = solves[1].PerIteration(stretch);
            modelled[t] = solves[2].PerIteration(stretch);
        }
        std::printf("  plain (fused sweep)                   %8.2f ms   %8.2f ms\n", 1e3 * plain[0],
                    1e3 * plain[1]);
        std::printf("  plain, two passes                     %8.2f ms   %8.2f ms\n", 1e3 * twoPass[0],
                    1e3 * twoPass[1]);
        std::printf("  fidelity and bounds per node          %8.2f ms   %8.2f ms\n", 1e3 * modelled[0],
                    1e3 * modelled[1]);
        std::printf("  model / plain, model / two passes     %5.2f, %.2f x  %5.2f, %.2f x\n",
                    modelled[0] / plain[0], modelled[0] / twoPass[0], modelled[1] / plain[1],
                    modelled[1] / twoPass[1]);

        // A path of scales, certified to 1e-4 on all cores.
        const std::vector<double> scales = {2.0, 1.0, 0.5, 0.25};
        GraphTvOptions o;
        o.tol = 1e-4;
        const auto begin = Clock::now();
        const std::vector<GraphTvResult> path = GraphTvGridPath(aniso, model, s.data(), scales, o);
        const double pathSeconds = Seconds(begin);
        GraphTvCount pathIterations = 0, coldIterations = 0, upIterations = 0;
        for (const GraphTvResult& r : path)
            pathIterations += r.iterations;
        double coldSeconds = 0, upSeconds = 0;
        std::vector<double> start;
        double before = 0;
        for (std::size_t k = 0; k < scales.size(); ++k) {
            const GraphTvResult cold = GraphTvGridPath(aniso, model, s.data(), {scales[k]}, o)[0];
            coldIterations += cold.iterations;
            coldSeconds += cold.time;
            // From the smallest scale up: the last dual point times t/t'.
            const double t = scales[scales.size() - 1 - k];
            GraphTvOptions up = o;
            for (double& v : start)
                v = v * (t / before);
            up.alphaStart = start.empty() ? nullptr : start.data();
            const GraphTvResult r = GraphTvGridPath(aniso, model, s.data(), {t}, up)[0];
            upIterations += r.iterations;
            upSeconds += r.time;
            start = r.alpha;
            before = t;
        }
        std::printf("\npath of scales 2, 1, 0.5, 0.25 (fidelity and bounds per node), 1e-4, all cores:\n"
                    "  from the largest down (GraphTvGridPath) %6lld iterations %7.2f s\n"
                    "  each scale cold                         %6lld iterations %7.2f s\n"
                    "  from the smallest up, warm              %6lld iterations %7.2f s\n",
                    static_cast<long long>(pathIterations), pathSeconds,
                    static_cast<long long>(coldIterations), coldSeconds,
                    static_cast<long long>(upIterations), upSeconds);
    }

    if (cube > 0) {
        const std::vector<double> v = NoisyImage(cube, cube, cube, 0.3);
        GridProblem volume;
        volume.dims = 3;
        volume.size[0] = volume.size[1] = volume.size[2] = cube;
        volume.neighbours = 6;
        volume.weights = {0.2};
        GraphTvOptions o;
        o.tol = 1e-4;
        const double before = PeakResident();
        const GraphTvResult r = GraphTvGrid(volume, v.data(), o);
        const double voxels = static_cast<double>(cube * cube * cube);
        const double peak = PeakResident();
        // The solve's own arrays: x, alpha and the other dual point (3 values
        // each per voxel), the grouped candidate, and its root and count.
        const double own = 8.0 * (1 + 3 + 3 + 1) + 4.0 * 2;
        std::printf("\n%lld^3 volume, 6 neighbours, w 0.2, noise 0.3, certified to 1e-4 on %d threads:\n"
                    "  %lld iterations, %.2f s (%.1f ms per iteration with checks), gap %.2e, stop %s\n"
                    "  peak storage: %.0f bytes per voxel for the solve's arrays (%.0f with the input);\n"
                    "  process peak %.1f bytes per voxel (%.1f before the solve)\n",
                    static_cast<long long>(cube), r.threads, static_cast<long long>(r.iterations), r.time,
                    1e3 * r.time / std::max<GraphTvCount>(r.iterations, 1), r.gap, GraphTvStopName(r.stop),
                    own, own + 8, peak / voxels, before / voxels);
    }
    return 0;
}
