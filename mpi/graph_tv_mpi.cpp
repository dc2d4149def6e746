// graph_tv_mpi: graph_tv on the processes of an MPI job.
//
//   mpirun -n P graph_tv_mpi --problem DIR --out DIR [--tol 1e-6]
//       [--max-iter 100000] [--max-time S] [--threads T (0: the share of the cores)] [--check-every K]
//       [--alpha DIR] [--verbose]
//
// Reads the problem folder (ProblemFiles.h), each process its own part,
// solves as graph_tv does (DistributedGraphTv.h) and writes the solution
// folder (SolutionFiles.h). Process 0 prints a line per check and one at
// the end; --verbose adds each process's part, its traffic and its storage.
// Exit status: 0 solved (any stop), 1 bad command line, 2 bad input,
// 3 a process failed during the solve, 4 the output could not be written.
#include <mpi.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Collective.h"
#include "DistributedGraphTv.h"
#include "GraphPart.h"
#include "SolutionFiles.h"

namespace {

const char* const kUsage =
    "usage: mpirun -n P graph_tv_mpi --problem DIR --out DIR [--tol 1e-6] [--max-iter 100000]\n"
    "       [--max-time S] [--threads T] [--check-every K] [--alpha DIR] [--verbose]\n"
    "  --problem DIR    problem folder (header.txt, col_start.bin, row_index.bin, weight.bin,\n"
    "                   s.bin, alpha.bin), e.g. from graphtv.write_problem or graph_tv_write\n"
    "  --out DIR        solution folder to make (must not exist), written as DIR.partial\n"
    "                   and renamed when complete\n"
    "  --tol T          relative gap to reach, >= 0 (graph_tv's Tol)\n"
    "  --max-iter N     iterations at most, >= 0 (graph_tv's MaxIter)\n"
    "  --max-time S     seconds at most, > 0 (graph_tv's MaxTime; default none)\n"
    "  --threads T      threads per process, >= 0 (default 1); 0: the process's share of\n"
    "                   the cores it may run on (those cores over the processes on the\n"
    "                   node that may run on the same ones, rounded down, at least 1)\n"
    "  --check-every K  iterations between checks, >= 0; 0 chooses as graph_tv does\n"
    "                   (graph_tv's CheckEvery)\n"
    "  --alpha DIR      start from the alpha of an earlier solution folder\n"
    "  --verbose        print each process's part, traffic and storage\n";

struct Command {
    std::string problem, out, alpha;
    DistributedOptions options;
    bool verbose = false;
};

bool Parse(int argc, char** argv, Command& c, std::string& error)
{
    for (int a = 1; a < argc; ++a) {
        const std::string name = argv[a];
        if (name == "--verbose") {
            c.verbose = true;
            continue;
        }
        if (name == "--help" || name == "-h") {
            error = "";
            return false;
        }
        if (a + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        const std::string value = argv[++a];
        char* end = nullptr;
        const auto number = [&](double& out, bool ok(double)) {
            errno = 0;
            out = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !ok(out)) {
                error = "bad value for " + name + ": " + value;
                return false;
            }
            return true;
        };
        const auto count = [&](std::int64_t& out, std::int64_t least) {
            errno = 0;
            const long long v = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || v < least) {
                error = "bad value for " + name + ": " + value;
                return false;
            }
            out = v;
            return true;
        };
        std::int64_t threads = 1;
        if (name == "--problem")
            c.problem = value;
        else if (name == "--out")
            c.out = value;
        else if (name == "--alpha")
            c.alpha = value;
        else if (name == "--tol") {
            if (!number(c.options.tol, [](double v) { return v >= 0; }))
                return false;
        } else if (name == "--max-time") {
            if (!number(c.options.maxTime, [](double v) { return v > 0; }))
                return false;
        } else if (name == "--max-iter") {
            if (!count(c.options.maxIter, 0))
                return false;
        } else if (name == "--check-every") {
            if (!count(c.options.checkEvery, 0))
                return false;
        } else if (name == "--threads") {
            if (!count(threads, 0) || threads > 4096) {
                error = "bad value for --threads: " + value;
                return false;
            }
            c.options.threads = static_cast<int>(threads);
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    while (c.out.size() > 1 && c.out.back() == '/')
        c.out.pop_back();
    if (c.problem.empty() || c.out.empty()) {
        error = "--problem and --out are required";
        return false;
    }
    return true;
}

// Collective: this process's share of the cores it may run on, the
// processes on its node whose CPU affinity is the same set sharing them
// (all of the node's under `--bind-to none`, one under `--bind-to core`):
// the set's size over their number, rounded down, at least 1.
int ThreadsOfShare(MPI_Comm comm)
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    int cores = 1;
    if (sched_getaffinity(0, sizeof mine, &mine) == 0)
        cores = CPU_COUNT(&mine);
    else
        CPU_ZERO(&mine);
    MPI_Comm node;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int local = 1;
    MPI_Comm_size(node, &local);
    std::vector<unsigned char> sets(static_cast<std::size_t>(local) * sizeof mine);
    MPI_Allgather(&mine, sizeof mine, MPI_BYTE, sets.data(), sizeof mine, MPI_BYTE, node);
    MPI_Comm_free(&node);
    int sharing = 0;
    for (int q = 0; q < local; ++q)
        sharing += std::memcmp(sets.data() + q * sizeof mine, &mine, sizeof mine) == 0;
    return std::max(1, cores / std::max(sharing, 1));
}

// Peak resident storage of this process, in bytes (VmHWM).
double PeakBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) * 1024;
    return 0;
}

void Report(MPI_Comm comm, const GraphPart& part, const DistributedResult& r)
{
    // Per process: columns, entries, ghosts, node values and terms sent per
    // iteration, terms received, peak storage, seconds in exchanges.
    const double mine[8] = {double(part.nOwn),          double(part.nnzOwn),
                            double(part.ghostGlobal.size()), double(part.haloSend.size()),
                            double(part.termSend.size()), double(part.termCount - part.nnzOwn),
                            PeakBytes(),                 r.exchangeSeconds};
    std::vector<double> all(static_cast<std::size_t>(part.size) * 8);
    MPI_Gather(mine, 8, MPI_DOUBLE, all.data(), 8, MPI_DOUBLE, 0, comm);
    if (part.rank != 0)
        return;
    std::printf("graph_tv_mpi: process columns entries ghosts sent-values sent-terms "
                "received-terms bytes-sent/iter peak-MB exchange-s\n");
    for (int q = 0; q < part.size; ++q) {
        const double* v = all.data() + 8 * q;
        std::printf("graph_tv_mpi: %7d %7.0f %7.0f %6.0f %11.0f %10.0f %14.0f %15.0f %7.1f %10.3f\n",
                    q, v[0], v[1], v[2], v[3], v[4], v[5], 8 * (v[3] + v[4]), v[6] / 1e6, v[7]);
    }
    const double perIteration = r.iterations > 0 ? r.time / static_cast<double>(r.iterations) : 0;
    std::printf("graph_tv_mpi: %.6f s per iteration (whole solve over iterations)\n", perIteration);
}

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const MPI_Comm comm = MPI_COMM_WORLD;
    int status = 0;
    Command command;
    std::string error;
    if (!Parse(argc, argv, command, error)) {
        if (rank == 0) {
            if (!error.empty())
                std::fprintf(stderr, "graph_tv_mpi: %s\n", error.c_str());
            std::fputs(kUsage, error.empty() ? stdout : stderr);
        }
        MPI_Finalize();
        return error.empty() ? 0 : 1;
    }
    try {
        if (rank == 0) {
            struct stat st;
            if (::stat(command.out.c_str(), &st) == 0)
                error = command.out + ": exists; graph_tv_mpi makes --out itself (remove it first)";
        }
        AgreeOrStop(comm, error);
        if (command.options.threads == 0)
            command.options.threads = ThreadsOfShare(comm);
        const GraphPart part = ReadGraphPart(comm, command.problem, command.alpha);
        const DistributedResult result = SolveGraphTv(comm, part, command.options);
        WriteSolution(comm, part, result, command.out);
        if (command.verbose)
            Report(comm, part, result);
        if (rank == 0) {
            std::printf("graph_tv_mpi: stop %s after %lld iterations, gap %.3e, %.2f s, "
                        "%d processes x %d threads\n",
                        GraphTvStopName(result.stop), static_cast<long long>(result.iterations), result.gap,
                        result.time, part.size, result.threads);
            std::fflush(stdout);
        }
    } catch (const RunStopped& stop) {
        status = stop.code;
    }
    MPI_Finalize();
    return status;
}
