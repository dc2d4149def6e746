// graphtv._graphtv: the solvers PlainFista, ConstrainedFista and GraphTv
// over NumPy arrays. The package's __init__.py converts the caller's inputs
// (any scipy.sparse matrix, array-likes) and applies the plug-ins' rules;
// this module takes the converted arrays, checks again everything the
// solvers would otherwise read past (so no call can crash the interpreter),
// views them, releases the GIL for the solve, and returns new arrays.
//
//   quorvex(indptr, indices, data, s, alpha, maxiter, eps, L, lam, threads)
//       -> (X, alpha, rval, niter)
//   tarnaq(indptr, indices, data, s, alpha, maxiter, eps, L, b, z, gamma, delta, threads)
//       -> (X, alpha, z, rval, niter)
//   graph_tv(indptr, indices, data, s, alpha or None, tol, max_iter, max_time,
//            threads, check_every, verbose, *, columns, fidelity, lower, upper,
//            coupled, scales, partition) -> (x, alpha, stats, history)
//   graph_tv_grid(s, size, weights, neighbours, isotropic, channels, alpha or None,
//                 tol, max_iter, max_time, threads, check_every, verbose,
//                 *, fidelity, lower, upper, coupled, scales, partition)
//       -> (x, alpha, stats, history)
//   graph_tv_labels(indptr, indices, data, C, labels, coupled, alpha or None, tol,
//                   max_iter, max_time, threads, check_every, verbose)
//   graph_tv_grid_labels(C, size, weights, neighbours, isotropic, labels, coupled, alpha or None,
//                        tol, max_iter, max_time, threads, check_every, verbose)
//       -> (labels, X, alpha, stats, history)
// With scales, both: x and alpha scale after scale (in the order given),
// stats the path's totals (GraphTvPathTotals, time the path's wall
// seconds) with "path" (a dict per scale: its stats, scale and history),
// history the totals'. With partition, the stats of each result (each
// scale's with scales) hold "component" (int64, a node's region of x,
// 0 .. count - 1) and "value" (count·d values, column-major) of
// GraphTvPartitionOf or GraphTvGridPartitionOf.
//
// W is compressed-column with n = len(indptr) - 1 (int64 offsets and row
// indices, float64 weights); s holds at least n values, alpha m >= nnz, b and
// z at least n; nothing given is written. Text the constrained solver sends
// its diagnostic sink is written to sys.stdout once the solve has returned.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "constrained/ConstrainedFista.h"
#include "core/FistaOptions.h"
#include "plain/PlainFista.h"
#include "tv/GraphTv.h"
#include "tv/GraphTvSolve.h"
#include "tv/GraphTvGrid.h"
#include "tv/GraphTvPartition.h"
#include "tv/GraphTvLabels.h"
#include "tv/solve/GraphTvPath.h"

namespace py = pybind11;

// ViewWeights passes the data pointers of indptr and indices into SparseWeights without converting
// them, so the two index types must agree when this is compiled.
static_assert(std::is_same<HostIndex, std::int64_t>::value,
              "the module views NumPy's int64 sparse indices: build with HOST_INDEX_INT64");

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Indices = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The limit is exclusive: the largest accepted count is 2147483647, the top of std::int32_t, so
// the narrowing casts after each check keep the value.
constexpr std::int64_t kSizeLimit = std::int64_t{1} << 31;

// ------------------------------------------------------------------ checks

// The compressed-column arrays, checked to be well formed as SparseWeights
// requires; the view borrows them.
SparseWeights ViewWeights(const Indices& indptr, const Indices& indices, const Doubles& data)
{
    // The size() calls below count over all axes, so a two-dimensional array could otherwise pass
    // them.
    if (indptr.ndim() != 1 || indices.ndim() != 1 || data.ndim() != 1)
        throw py::value_error("W: indptr, indices and data must be one-dimensional");
    // An empty indptr gives -1 and is refused before start[columns] is read; a single offset gives
    // n = 0, a graph with no nodes.
    const std::int64_t columns = static_cast<std::int64_t>(indptr.size()) - 1;
    if (columns < 0)
        throw py::value_error("W: indptr must hold n + 1 offsets");
    if (columns >= kSizeLimit)
        throw py::value_error("W is too large: n and nnz must stay below 2^31");
    const std::int64_t* start = indptr.data();
    const std::int64_t nnz = start[columns];
    // Fixing both ends also rules out a negative nnz, because it has to equal an array size.
    if (start[0] != 0 || nnz != static_cast<std::int64_t>(indices.size()) ||
        nnz != static_cast<std::int64_t>(data.size()))
        throw py::value_error("W: indptr must run from 0 to the number of stored entries");
    if (nnz >= kSizeLimit)
        throw py::value_error("W is too large: n and nnz must stay below 2^31");
    // With the ends fixed at 0 and nnz, this order puts each offset within the stored entries. For
    // example {0, 5, 3} with three entries passes the end test, but fails here because 3 < 5.
    for (std::int64_t j = 0; j < columns; ++j)
        if (start[j + 1] < start[j])
            throw py::value_error("W: indptr must be non-decreasing");
    const std::int64_t* row = indices.data();
    // W is square, so the column count bounds the rows as well. This scan reads up to row[nnz -
    // 1], which the size test above has shown to exist.
    for (std::int64_t k = 0; k < nnz; ++k)
        if (row[k] < 0 || row[k] >= columns)
            throw py::value_error("W: every row index must lie in [0, n)");
    return SparseWeights{static_cast<std::int32_t>(columns), start, row, data.data()};
}

// Returns a pointer into a, so the array has to outlive its use. A longer array is accepted and
// the values past n are ignored. The global type of the same name is a different thing, which
// ReadNodeValues reaches by writing ::NodeValues.
const double* NodeValues(const Doubles& a, const char* name, std::int32_t n)
{
    if (a.size() < n)
        throw py::value_error(std::string(name) + " must hold at least n = " + std::to_string(n) +
                              " values");
    return a.data();
}

// alpha's length m: at least nnz, below 2^31.
std::int32_t DualLength(const Doubles& alpha, const SparseWeights& W)
{
    const auto m = static_cast<std::int64_t>(alpha.size());
    // Tested before the cast at the end, which would otherwise change a length of 2^31 or more.
    if (m >= kSizeLimit)
        throw py::value_error("alpha is too large: its length must stay below 2^31");
    // A longer alpha is allowed: with 6 stored entries and 8 values, m is 8, and PlainFista copies
    // the last two through from the start values.
    if (m < StoredEntries(W))
        throw py::value_error("alpha must hold at least one value per stored entry of W (" +
                              std::to_string(StoredEntries(W)) + ")");
    return static_cast<std::int32_t>(m);
}

// The threads of a FISTA solve, and the thresholds that decide when threads
// pay (negative: the solver's own; tests lower them to take the parallel
// paths on small graphs).
FistaOptions SolveOptions(int threads, bool beyondCores, std::int64_t workPerThread,
                          int smallestTeam, int firstIterations)
{
    // Zero passes and is handed on as it is; only negative counts are refused.
    if (threads < 0)
        throw py::value_error("threads must be >= 0");
    FistaOptions options;
    options.threads = threads;
    options.beyondCores = beyondCores;
    // Zero is a real setting here and replaces the default; a negative value, such as the
    // bindings' -1, leaves the field as FistaOptions initialises it.
    if (workPerThread >= 0)
        options.workPerThread = workPerThread;
    if (smallestTeam >= 0)
        options.smallestTeam = smallestTeam;
    if (firstIterations >= 0)
        options.firstIterations = firstIterations;
    return options;
}

// -------------------------------------------------- the diagnostic sink

// The sink is a plain printf-style function: the text of a solve goes to
// the collector of the thread that runs it, or, sent from a thread with
// none, to a shared one, which the next solve to finish drains.
struct SinkText {
    // Guards text. The shared collector can be reached from several threads at once, and a
    // thread's own collector goes through the same code path.
    std::mutex lock;
    std::string text;
};
// One pointer per thread, null except while a SinkScope lives on that thread. Threads started by a
// solve do not inherit it, so what they send goes to sharedSink.
thread_local SinkText* threadSink = nullptr;
SinkText sharedSink;

// Formats into a fixed buffer and appends the result to this thread's collector or the shared one.
// It touches no Python object, so it can run while the GIL is released.
int CollectingSink(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative length is a formatting error; the buffer is then not used.
    if (length < 0)
        return length;
    SinkText& sink = threadSink ? *threadSink : sharedSink;
    const std::lock_guard<std::mutex> hold(sink.lock);
    // vsnprintf returns the length the full text would have, not what fitted. A text of 300
    // characters returns 300 but leaves 255 in the buffer, so the append is capped at 255.
    sink.text.append(buffer, std::min<std::size_t>(std::size_t(length), sizeof buffer - 1));
    return length;
}

// Collects the sink's text on this thread while it lives.
class SinkScope {
public:
    // Has to be constructed on the thread that will call the solver, because it sets that thread's
    // pointer. Scopes on one thread must not nest, since the destructor sets the pointer to null
    // instead of restoring an earlier one.
    SinkScope() { threadSink = &own_; }
    ~SinkScope() { threadSink = nullptr; }
    // threadSink holds the address of own_, so a copy would not be the collector the sink writes
    // to.
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

    // The text collected here and any left in the shared collector.
    std::string Take()
    {
        std::string text;
        {
            // This lock is released before the shared one is taken, so the two are not held
            // together here.
            const std::lock_guard<std::mutex> hold(own_.lock);
            text.swap(own_.text);
        }
        const std::lock_guard<std::mutex> hold(sharedSink.lock);
        text += sharedSink.text;
        // Cleared under the same lock as the read, so each piece of shared text is handed out
        // once. When solves overlap, that text may come from another one.
        sharedSink.text.clear();
        return text;
    }

private:
    SinkText own_;
};

// Needs the GIL. The text goes through Python's sys.stdout, so a replaced or captured stream
// receives it, and an exception raised by that stream leaves here as py::error_already_set.
void WriteToStdout(const std::string& text)
{
    // Returns before the flush as well, so a solve that printed nothing leaves the stream
    // untouched.
    if (text.empty())
        return;
    py::object out = py::module_::import("sys").attr("stdout");
    out.attr("write")(text);
    out.attr("flush")();
}

// ------------------------------------------------------------------ solves

py::tuple Quorvex(const Indices& indptr, const Indices& indices, const Doubles& data,
                  const Doubles& s, const Doubles& alpha, std::int32_t maxiter, double eps,
                  double L, double lam, int threads, bool beyondCores, std::int64_t workPerThread,
                  int smallestTeam, int firstIterations)
{
    // W comes first because the length checks on s and alpha need its n and nnz.
    const SparseWeights W = ViewWeights(indptr, indices, data);
    const double* sValues = NodeValues(s, "s", W.n);
    const std::int32_t m = DualLength(alpha, W);
    const FistaOptions options =
        SolveOptions(threads, beyondCores, workPerThread, smallestTeam, firstIterations);
    if (L <= 0)
        throw py::value_error("L (the Lipschitz constant) has to be positive");

    // New arrays, so the caller's alpha stays as it was. Their contents are uninitialised until
    // the solve, which fills all n values of X and all m of alphaOut.
    py::array_t<double> X(W.n), alphaOut(m);
    // The raw pointers are taken while the GIL is still held; the solve below then works on plain
    // memory without touching a Python object.
    double* xData = X.mutable_data();
    double* alphaData = alphaOut.mutable_data();
    const double* alphaStart = alpha.data();
    FistaResult result;
    {
        // Lives only for this block, so the GIL is back before the tuple is built. That also holds
        // when PlainFista throws std::bad_alloc, which pybind11 turns into a MemoryError.
        py::gil_scoped_release free;
        // Passing alphaStart makes the solver read the start from the caller's array and treat
        // alphaData as output only.
        result = PlainFista(W, sValues, alphaData, m, maxiter, eps, L, lam, xData, alphaStart,
                            options);
    }
    return py::make_tuple(X, alphaOut, result.rval, result.niter);
}

// Follows the same course as Quorvex, with two additions: z is both a start and a result, and the
// solver's diagnostics are collected during the solve and printed after it.
py::tuple Tarnaq(const Indices& indptr, const Indices& indices, const Doubles& data,
                 const Doubles& s, const Doubles& alpha, std::int32_t maxiter, double eps,
                 double L, const Doubles& b, const Doubles& z, double gamma, double delta,
                 int threads, bool beyondCores, std::int64_t workPerThread, int smallestTeam,
                 int firstIterations)
{
    const SparseWeights W = ViewWeights(indptr, indices, data);
    const double* sValues = NodeValues(s, "s", W.n);
    const std::int32_t m = DualLength(alpha, W);
    const double* bValues = NodeValues(b, "b", W.n);
    const double* zStart = NodeValues(z, "z", W.n);
    const FistaOptions options =
        SolveOptions(threads, beyondCores, workPerThread, smallestTeam, firstIterations);
    if (L <= 0)
        throw py::value_error("L (the Lipschitz constant) has to be positive");

    py::array_t<double> X(W.n), alphaOut(m), zOut(W.n);
    double* xData = X.mutable_data();
    double* alphaData = alphaOut.mutable_data();
    double* zData = zOut.mutable_data();
    const double* alphaStart = alpha.data();
    // The solver is given zData to work on, so the start is copied in and the caller's z is left
    // alone. Only the first n values are taken, and a longer z therefore comes back with n values.
    std::copy_n(zStart, W.n, zData);
    FistaResult result;
    std::string printed;
    {
        // Encloses the GIL release, so the collector is in place before the first message and is
        // removed even when the solve throws; the text gathered so far is then dropped.
        SinkScope sink;
        {
            py::gil_scoped_release free;
            result = ConstrainedFista(W, sValues, alphaData, m, maxiter, eps, L, bValues, zData,
                                      gamma, delta, &CollectingSink, xData, alphaStart, options);
        }
        // Runs after the inner block has taken the GIL back, but while the scope still owns the
        // text.
        printed = sink.Take();
    }
    // Writing is a Python call and needs the GIL. If the stream raises, that exception reaches the
    // caller in place of the results.
    WriteToStdout(printed);
    return py::make_tuple(X, alphaOut, zOut, result.rval, result.niter);
}

// What a progress callback met that must reach the caller: a pending
// Python exception (Ctrl-C, a failing write to sys.stdout), kept as fetched
// and restored once the solve has returned.
class PendingError {
public:
    PendingError() = default;
    // The three pointers are owned references; a copy would release them a second time.
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    ~PendingError()
    {
        // Something is left here only if the object is destroyed before RaiseIfAny ran, for
        // instance when the solve itself throws. The GIL is taken for the releases because nothing
        // here tells whether this thread holds it.
        if (type_) {
            py::gil_scoped_acquire hold;
            Py_XDECREF(type_);
            Py_XDECREF(value_);
            Py_XDECREF(traceback_);
        }
    }
    // With the GIL held and an exception set.
    void Fetch()
    {
        // The first exception is the one kept. A later one is cleared, so no error indicator stays
        // set when the callback returns to the solver.
        if (!type_)
            PyErr_Fetch(&type_, &value_, &traceback_);
        else
            PyErr_Clear();
    }
    // With the GIL held: raises what was fetched, if anything.
    void RaiseIfAny()
    {
        if (!type_)
            return;
        // PyErr_Restore takes over the three references, so the members are reset to null
        // afterwards and the destructor has nothing to release.
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        // The constructor picks up the error just restored, and pybind11 hands it back to Python
        // with its original type and traceback.
        throw py::error_already_set();
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// At each check, on the solving thread: Ctrl-C and, verbose, the progress
// line "<name>: iteration k, gap g, t s", with the GIL held; a pending
// exception (kept in pending) stops the solve.
GraphTvCallback CheckProgress(PendingError& pending, bool verbose, const char* name)
{
    return [&pending, verbose, name](const GraphTvProgress& p) {
        py::gil_scoped_acquire hold;
        try {
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            if (verbose) {
                char line[160];
                std::snprintf(line, sizeof line, "%s: iteration %lld, gap %.3e, %.2f s\n", name,
                              static_cast<long long>(p.iteration), p.gap, p.seconds);
                WriteToStdout(line);
            }
        } catch (py::error_already_set& e) {
            e.restore();
            pending.Fetch();
            return false;
        }
        return true;
    };
}

// One value for all nodes or n values, from None (fallback), a number or an array.
::NodeValues ReadNodeValues(const py::object& value, std::int32_t n, double fallback,
                          const char* name, Doubles& held)
{
    ::NodeValues values{nullptr, fallback};
    // The null pointer in values.values marks the single-value case, here with the fallback.
    if (value.is_none())
        return values;
    // values.values may point into this array, which can be a converted temporary. The caller
    // therefore owns held and must keep it alive until the solve has ended.
    held = value.cast<Doubles>();
    // Tested before the length n, so a graph of one node takes the scalar form. With n = 5, one
    // value is a scalar, five are used per node, and three are refused.
    if (held.size() == 1) {
        values.scalar = held.data()[0];
    } else if (held.size() == n) {
        values.values = held.data();
    } else {
        throw py::value_error(std::string(name) + " must be a scalar or n = " + std::to_string(n) +
                              " values");
    }
    return values;
}

// Creates Python objects, so it runs with the GIL held, after the solve. The stop reason is given
// as its name instead of the enum value.
py::dict GraphTvStats(const GraphTvResult& r)
{
    py::dict stats;
    stats["gap"] = r.gap;
    stats["primal"] = r.primal;
    stats["dual"] = r.dual;
    stats["iterations"] = r.iterations;
    stats["time"] = r.time;
    stats["stop"] = GraphTvStopName(r.stop);
    stats["L"] = r.L;
    stats["threads"] = r.threads;
    return stats;
}

py::array_t<double> GraphTvHistory(const GraphTvResult& r)
{
    py::array_t<double> history({static_cast<py::ssize_t>(r.history.size()), py::ssize_t{3}});
    GraphTvHistoryRows(r.history, history.mutable_data());  // C order: row after row
    return history;
}

// A partition into stats: "component" (int64) and "value".
void AddPartition(py::dict& stats, const GraphTvPartition& p)
{
    py::array_t<std::int64_t> component(static_cast<py::ssize_t>(p.component.size()));
    py::array_t<double> value(static_cast<py::ssize_t>(p.value.size()));
    std::copy(p.component.begin(), p.component.end(), component.mutable_data());
    std::copy(p.value.begin(), p.value.end(), value.mutable_data());
    stats["component"] = component;
    stats["value"] = value;
}

// (x, alpha, stats, history) of one solve; with a partition (partitions
// holding one), its fields in stats.
py::tuple SolveTuple(const GraphTvResult& r, const std::vector<GraphTvPartition>& partitions)
{
    py::array_t<double> x(static_cast<py::ssize_t>(r.x.size()));
    py::array_t<double> alpha(static_cast<py::ssize_t>(r.alpha.size()));
    std::copy(r.x.begin(), r.x.end(), x.mutable_data());
    std::copy(r.alpha.begin(), r.alpha.end(), alpha.mutable_data());
    py::dict stats = GraphTvStats(r);
    if (!partitions.empty())
        AddPartition(stats, partitions[0]);
    return py::make_tuple(x, alpha, stats, GraphTvHistory(r));
}

// (x, alpha, stats, history) of a path over scales: x and alpha scale after
// scale, stats the totals' with "path", a dict per scale (its stats, scale
// and history, and its partition when partitions hold one per scale),
// history the totals'.
py::tuple PathTuple(const std::vector<double>& scales, const GraphTvPathRun& run,
                    const std::vector<GraphTvPartition>& partitions)
{
    const std::vector<GraphTvResult>& path = run.scales;
    std::size_t xCount = 0, alphaCount = 0;
    for (const GraphTvResult& r : path) {
        xCount += r.x.size();
        alphaCount += r.alpha.size();
    }
    py::array_t<double> x(static_cast<py::ssize_t>(xCount));
    py::array_t<double> alpha(static_cast<py::ssize_t>(alphaCount));
    double* xAt = x.mutable_data();
    double* alphaAt = alpha.mutable_data();
    py::list scalesOut;
    for (std::size_t k = 0; k < path.size(); ++k) {
        xAt = std::copy(path[k].x.begin(), path[k].x.end(), xAt);
        alphaAt = std::copy(path[k].alpha.begin(), path[k].alpha.end(), alphaAt);
        py::dict one = GraphTvStats(path[k]);
        one["scale"] = scales[k];
        one["history"] = GraphTvHistory(path[k]);
        if (!partitions.empty())
            AddPartition(one, partitions[k]);
        scalesOut.append(one);
    }
    py::dict stats = GraphTvStats(run.totals);
    stats["path"] = scalesOut;
    return py::make_tuple(x, alpha, stats, GraphTvHistory(run.totals));
}

// GraphTvSolve (or GraphTvSolvePath with scales) over compressed columns:
// s holds n·columns values, column-major; alpha None or nnz·columns. Returns
// SolveTuple's (x, alpha, stats, history), PathTuple's with scales.
py::tuple GraphTvCall(const Indices& indptr, const Indices& indices, const Doubles& data,
                      const Doubles& s, const py::object& alpha, double tol, GraphTvCount maxIter,
                      double maxTime, int threads, GraphTvCount checkEvery, bool verbose,
                      std::int32_t columns, const py::object& mu, const py::object& lower,
                      const py::object& upper, bool coupled, const py::object& scales,
                      bool partition)
{
    const SparseWeights W = ViewWeights(indptr, indices, data);
    if (columns < 1 || s.size() != std::int64_t{W.n} * columns)
        throw py::value_error("s must hold one value per row of W (" + std::to_string(W.n) +
                              ") in each column");
    GraphTvOptions options;
    Doubles alphaStart;
    if (!alpha.is_none()) {
        alphaStart = alpha.cast<Doubles>();
        if (alphaStart.size() != std::int64_t{StoredEntries(W)} * columns)
            throw py::value_error("alpha must hold one value per stored entry of W (" +
                                  std::to_string(StoredEntries(W)) + ") in each column");
        options.alphaStart = alphaStart.data();
    }
    GraphTvModel model;
    model.columns = columns;
    model.coupled = coupled;
    Doubles muHeld, lowerHeld, upperHeld;
    model.mu = ReadNodeValues(mu, W.n, 1.0, "fidelity", muHeld);
    model.lower = ReadNodeValues(lower, W.n, -std::numeric_limits<double>::infinity(), "lower",
                                 lowerHeld);
    model.upper = ReadNodeValues(upper, W.n, std::numeric_limits<double>::infinity(), "upper",
                                 upperHeld);
    std::vector<double> scaleList;
    if (!scales.is_none()) {
        const Doubles held = scales.cast<Doubles>();
        scaleList.assign(held.data(), held.data() + held.size());
    }
    options.tol = tol;
    options.maxIter = maxIter;
    options.maxTime = maxTime;
    options.threads = threads;
    options.checkEvery = checkEvery;
    PendingError pending;
    options.progress = CheckProgress(pending, verbose, "graph_tv");

    GraphTvPathRun run;
    std::vector<GraphTvPartition> partitions;
    {
        py::gil_scoped_release free;
        if (scales.is_none())
            run.totals = GraphTvSolve(W, s.data(), model, options);
        else
            run = GraphTvTimedPath(scaleList, [&] {
                return GraphTvSolvePath(W, s.data(), model, options, scaleList);
            });
        if (partition) {
            if (scales.is_none())
                partitions.push_back(GraphTvPartitionOf(W, run.totals.x.data(), columns, options));
            for (const GraphTvResult& r : run.scales)
                partitions.push_back(GraphTvPartitionOf(W, r.x.data(), columns, options));
        }
    }
    pending.RaiseIfAny();
    return scales.is_none() ? SolveTuple(run.totals, partitions)
                            : PathTuple(scaleList, run, partitions);
}

// graph_tv_grid over a grid's values: s holds channels·prod(size) values
// (column-major, channels last), alpha None or K·channels·prod(size).
GridProblem GridArguments(const std::vector<std::int64_t>& size, const Doubles& weights,
                          int neighbours, bool isotropic, std::int64_t channels)
{
    if (size.empty() || size.size() > 3)
        throw py::value_error("graph_tv_grid:badShape: the grid must have 1, 2 or 3 spatial axes");
    GridProblem problem;
    problem.dims = static_cast<int>(size.size());
    // A size of (64, 48) sets dims to 2 and fills the first two entries; the third keeps its
    // initial value.
    for (std::size_t a = 0; a < size.size(); ++a)
        problem.size[a] = size[a];
    if (weights.ndim() != 1)
        throw py::value_error("graph_tv_grid:badWeights: w must be one-dimensional");
    // Copied, so the returned problem does not depend on the array staying alive.
    problem.weights.assign(weights.data(), weights.data() + weights.size());
    problem.neighbours = neighbours;
    problem.norm = isotropic ? GridNorm::Isotropic : GridNorm::Anisotropic;
    problem.channels = channels;
    return problem;
}

py::tuple GraphTvGridCall(const Doubles& s, const std::vector<std::int64_t>& size,
                          const Doubles& weights, int neighbours, bool isotropic,
                          std::int64_t channels, const py::object& alpha, double tol,
                          GraphTvCount maxIter, double maxTime, int threads,
                          GraphTvCount checkEvery, bool verbose, bool beyondCores,
                          std::int64_t workPerThread, int smallestTeam, const py::object& mu,
                          const py::object& lower, const py::object& upper, bool coupled,
                          const py::object& scales, bool partition)
{
    GridProblem problem = GridArguments(size, weights, neighbours, isotropic, channels);
    problem.coupled = coupled;
    const GridStencil stencil = MakeGridStencil(problem);
    if (s.ndim() != 1 || s.size() != stencil.channels * stencil.nodes)
        throw py::value_error("S must hold channels * prod(size) = " +
                              std::to_string(stencil.channels * stencil.nodes) + " values");
    GraphTvOptions options;
    Doubles alphaStart;
    if (!alpha.is_none()) {
        alphaStart = alpha.cast<Doubles>();
        if (alphaStart.ndim() != 1 || alphaStart.size() != stencil.DualCount())
            throw py::value_error("graph_tv_grid:badAlpha: alpha must hold " +
                                  std::to_string(stencil.DualCount()) + " values");
        options.alphaStart = alphaStart.data();
    }
    // The model: one value for all nodes or one per node (every channel).
    GraphTvModel model;
    Doubles muHeld, lowerHeld, upperHeld;
    const auto nodes = static_cast<std::int32_t>(stencil.nodes);
    model.mu = ReadNodeValues(mu, nodes, 1.0, "fidelity", muHeld);
    model.lower = ReadNodeValues(lower, nodes, -std::numeric_limits<double>::infinity(), "lower",
                                 lowerHeld);
    model.upper = ReadNodeValues(upper, nodes, std::numeric_limits<double>::infinity(), "upper",
                                 upperHeld);
    std::vector<double> scaleList;
    if (!scales.is_none()) {
        const Doubles held = scales.cast<Doubles>();
        scaleList.assign(held.data(), held.data() + held.size());
    }
    options.tol = tol;
    options.maxIter = maxIter;
    options.maxTime = maxTime;
    options.threads = threads;
    options.checkEvery = checkEvery;
    options.beyondCores = beyondCores;
    if (workPerThread >= 0)
        options.workPerThread = workPerThread;
    if (smallestTeam >= 0)
        options.smallestTeam = smallestTeam;
    PendingError pending;
    options.progress = CheckProgress(pending, verbose, "graph_tv_grid");

    GraphTvPathRun run;
    std::vector<GraphTvPartition> partitions;
    {
        py::gil_scoped_release free;
        if (scales.is_none())
            run.totals = GraphTvGrid(problem, model, s.data(), options);
        else
            run = GraphTvTimedPath(scaleList, [&] {
                return GraphTvGridPath(problem, model, s.data(), scaleList, options);
            });
        if (partition) {
            if (scales.is_none())
                partitions.push_back(GraphTvGridPartitionOf(problem, run.totals.x.data(), options));
            for (const GraphTvResult& r : run.scales)
                partitions.push_back(GraphTvGridPartitionOf(problem, r.x.data(), options));
        }
    }
    pending.RaiseIfAny();
    return scales.is_none() ? SolveTuple(run.totals, partitions)
                            : PathTuple(scaleList, run, partitions);
}

// (labels, X, alpha, stats, history) of a labels solve: labels 0-based,
// history checks x 5 (iteration, gap, seconds, bound, energy).
py::tuple LabelsTuple(const GraphTvLabelsResult& r)
{
    py::array_t<std::int64_t> labels(static_cast<py::ssize_t>(r.labels.size()));
    std::copy(r.labels.begin(), r.labels.end(), labels.mutable_data());
    py::array_t<double> X(static_cast<py::ssize_t>(r.X.size()));
    py::array_t<double> alpha(static_cast<py::ssize_t>(r.alpha.size()));
    std::copy(r.X.begin(), r.X.end(), X.mutable_data());
    std::copy(r.alpha.begin(), r.alpha.end(), alpha.mutable_data());
    py::dict stats;
    stats["gap"] = r.gap;
    stats["primal"] = r.primal;
    stats["bound"] = r.bound;
    stats["energy"] = r.energy;
    stats["label_gap"] = r.labelGap;
    stats["iterations"] = r.iterations;
    stats["time"] = r.time;
    stats["stop"] = GraphTvStopName(r.stop);
    stats["threads"] = r.threads;
    py::array_t<double> history({static_cast<py::ssize_t>(r.history.size()), py::ssize_t{5}});
    double* row = history.mutable_data();
    for (const GraphTvLabelsCheck& c : r.history) {
        *row++ = static_cast<double>(c.iteration);
        *row++ = c.gap;
        *row++ = c.seconds;
        *row++ = c.bound;
        *row++ = c.energy;
    }
    return py::make_tuple(labels, X, alpha, stats, history);
}

// The options of a labels solve; alpha (None or count values) held in start.
GraphTvLabelsOptions LabelsOptions(const py::object& alpha, std::int64_t count, double tol,
                                   GraphTvCount maxIter, double maxTime, int threads,
                                   GraphTvCount checkEvery, bool coupled, bool beyondCores,
                                   std::int64_t workPerThread, int smallestTeam, Doubles& start)
{
    GraphTvLabelsOptions options;
    if (!alpha.is_none()) {
        start = alpha.cast<Doubles>();
        if (start.ndim() != 1 || start.size() != count)
            throw py::value_error("alpha must hold " + std::to_string(count) + " values");
        options.solve.alphaStart = start.data();
    }
    options.solve.tol = tol;
    options.solve.maxIter = maxIter;
    options.solve.maxTime = maxTime;
    options.solve.threads = threads;
    options.solve.checkEvery = checkEvery;
    options.solve.beyondCores = beyondCores;
    if (workPerThread >= 0)
        options.solve.workPerThread = workPerThread;
    if (smallestTeam >= 0)
        options.solve.smallestTeam = smallestTeam;
    options.coupling = coupled ? LabelCoupling::L2 : LabelCoupling::None;
    return options;
}

// GraphTvLabels over compressed columns: C holds n·labels values, column-major.
py::tuple GraphTvLabelsCall(const Indices& indptr, const Indices& indices, const Doubles& data,
                            const Doubles& C, std::int32_t labels, bool coupled,
                            const py::object& alpha, double tol, GraphTvCount maxIter,
                            double maxTime, int threads, GraphTvCount checkEvery, bool verbose,
                            bool beyondCores, std::int64_t workPerThread, int smallestTeam)
{
    const SparseWeights W = ViewWeights(indptr, indices, data);
    if (labels < 1 || C.ndim() != 1 || C.size() != std::int64_t{W.n} * labels)
        throw py::value_error("C must hold one value per row of W (" + std::to_string(W.n) +
                              ") for each of at least one label");
    Doubles start;
    GraphTvLabelsOptions options =
        LabelsOptions(alpha, std::int64_t{StoredEntries(W)} * labels, tol, maxIter, maxTime,
                      threads, checkEvery, coupled, beyondCores, workPerThread, smallestTeam, start);
    PendingError pending;
    options.solve.progress = CheckProgress(pending, verbose, "graph_tv_labels");
    GraphTvLabelsResult result;
    {
        py::gil_scoped_release free;
        result = GraphTvLabels(W, C.data(), labels, options);
    }
    pending.RaiseIfAny();
    return LabelsTuple(result);
}

// GraphTvGridLabels over a grid's costs: C holds labels·prod(size) values
// (column-major, labels last), alpha None or K·labels·prod(size).
py::tuple GraphTvGridLabelsCall(const Doubles& C, const std::vector<std::int64_t>& size,
                                const Doubles& weights, int neighbours, bool isotropic,
                                std::int64_t labels,
                                bool coupled, const py::object& alpha, double tol,
                                GraphTvCount maxIter, double maxTime, int threads,
                                GraphTvCount checkEvery, bool verbose, bool beyondCores,
                                std::int64_t workPerThread, int smallestTeam)
{
    const GridProblem problem = GridArguments(size, weights, neighbours, isotropic, labels);
    const GridStencil stencil = GridLabelsStencil(problem);
    if (C.ndim() != 1 || C.size() != stencil.channels * stencil.nodes)
        throw py::value_error("C must hold labels * prod(size) = " +
                              std::to_string(stencil.channels * stencil.nodes) + " values");
    Doubles start;
    GraphTvLabelsOptions options =
        LabelsOptions(alpha, stencil.DualCount(), tol, maxIter, maxTime, threads, checkEvery,
                      coupled, beyondCores, workPerThread, smallestTeam, start);
    PendingError pending;
    options.solve.progress = CheckProgress(pending, verbose, "graph_tv_grid_labels");
    GraphTvLabelsResult result;
    {
        py::gil_scoped_release free;
        result = GraphTvGridLabels(problem, C.data(), options);
    }
    pending.RaiseIfAny();
    return LabelsTuple(result);
}

// The stencil's classes: (offsets K x 3, weights K, L).
py::tuple GridStencilCall(const std::vector<std::int64_t>& size, const Doubles& weights,
                          int neighbours, bool isotropic, std::int64_t channels)
{
    const GridStencil g = MakeGridStencil(GridArguments(size, weights, neighbours, isotropic, channels));
    const auto K = static_cast<py::ssize_t>(g.classes.size());
    // Three columns whatever the number of grid axes, matching the three offsets stored per class.
    py::array_t<std::int64_t> offsets({K, py::ssize_t{3}});
    py::array_t<double> w(K);
    auto o = offsets.mutable_unchecked<2>();
    for (py::ssize_t k = 0; k < K; ++k) {
        for (py::ssize_t a = 0; a < 3; ++a)
            o(k, a) = g.classes[k].offset[a];
        w.mutable_data()[k] = g.classes[k].weight;
    }
    return py::make_tuple(offsets, w, g.L);
}

}  // namespace

PYBIND11_MODULE(_graphtv, module)
{
    module.doc() = "Solvers of the graphtv package over converted NumPy arrays (see graphtv).";
    // The thresholds of SolveOptions, keyword-only (for tests).
    const py::arg_v beyond = py::arg("beyond_cores") = false;
    const py::arg_v work = py::arg("work_per_thread") = -1;
    const py::arg_v team = py::arg("smallest_team") = -1;
    const py::arg_v first = py::arg("first_iterations") = -1;
    module.def("quorvex", &Quorvex, py::arg("indptr"), py::arg("indices"), py::arg("data"),
               py::arg("s"), py::arg("alpha"), py::arg("maxiter"), py::arg("eps"), py::arg("L"),
               py::arg("lam"), py::arg("threads") = 1, py::kw_only(), beyond, work, team, first,
               "PlainFista over compressed-column arrays: (X, alpha, rval, niter).");
    module.def("tarnaq", &Tarnaq, py::arg("indptr"), py::arg("indices"), py::arg("data"),
               py::arg("s"), py::arg("alpha"), py::arg("maxiter"), py::arg("eps"), py::arg("L"),
               py::arg("b"), py::arg("z"), py::arg("gamma"), py::arg("delta"),
               py::arg("threads") = 1, py::kw_only(), beyond, work, team, first,
               "ConstrainedFista over compressed-column arrays: (X, alpha, z, rval, niter).");
    module.def("graph_tv", &GraphTvCall, py::arg("indptr"), py::arg("indices"), py::arg("data"),
               py::arg("s"), py::arg("alpha"), py::arg("tol"), py::arg("max_iter"),
               py::arg("max_time"), py::arg("threads"), py::arg("check_every"),
               py::arg("verbose"), py::kw_only(), py::arg("columns") = 1,
               py::arg("fidelity") = py::none(), py::arg("lower") = py::none(),
               py::arg("upper") = py::none(), py::arg("coupled") = false,
               py::arg("scales") = py::none(), py::arg("partition") = false,
               "GraphTvSolve (GraphTvSolvePath with scales) over compressed-column arrays "
               "(s column-major, n x columns): (x, alpha, stats, history); with partition, "
               "stats hold each result's GraphTvPartitionOf.");
    module.def("graph_tv_grid", &GraphTvGridCall, py::arg("s"), py::arg("size"),
               py::arg("weights"), py::arg("neighbours"), py::arg("isotropic"),
               py::arg("channels"), py::arg("alpha"), py::arg("tol"), py::arg("max_iter"),
               py::arg("max_time"), py::arg("threads"), py::arg("check_every"),
               py::arg("verbose"), py::kw_only(), beyond, work, team,
               py::arg("fidelity") = py::none(), py::arg("lower") = py::none(),
               py::arg("upper") = py::none(), py::arg("coupled") = true,
               py::arg("scales") = py::none(), py::arg("partition") = false,
               "GraphTvGrid (GraphTvGridPath with scales) over a grid's values (column-major, "
               "channels last): (x, alpha, stats, history); with partition, stats hold each "
               "result's GraphTvGridPartitionOf.");
    module.def("graph_tv_labels", &GraphTvLabelsCall, py::arg("indptr"), py::arg("indices"),
               py::arg("data"), py::arg("C"), py::arg("labels"), py::arg("coupled"),
               py::arg("alpha"), py::arg("tol"), py::arg("max_iter"), py::arg("max_time"),
               py::arg("threads"), py::arg("check_every"), py::arg("verbose"), py::kw_only(),
               beyond, work, team,
               "GraphTvLabels over compressed-column arrays (C column-major, n x labels): "
               "(labels, X, alpha, stats, history).");
    module.def("graph_tv_grid_labels", &GraphTvGridLabelsCall, py::arg("C"), py::arg("size"),
               py::arg("weights"), py::arg("neighbours"), py::arg("isotropic"), py::arg("labels"),
               py::arg("coupled"),
               py::arg("alpha"), py::arg("tol"), py::arg("max_iter"), py::arg("max_time"),
               py::arg("threads"), py::arg("check_every"), py::arg("verbose"), py::kw_only(),
               beyond, work, team,
               "GraphTvGridLabels over a grid's costs (column-major, labels last): "
               "(labels, X, alpha, stats, history).");
    module.def("grid_stencil", &GridStencilCall, py::arg("size"), py::arg("weights"),
               py::arg("neighbours"), py::arg("isotropic"), py::arg("channels") = 1,
               "The stencil of graph_tv_grid: (offsets K x 3, weights K, L).");
    module.def("step_bound", [](const Indices& indptr, const Indices& indices, const Doubles& data) {
        return GraphTvStepBound(ViewWeights(indptr, indices, data));
    }, py::arg("indptr"), py::arg("indices"), py::arg("data"),
       "GraphTvStepBound: the bound on ||B||^2 graph_tv takes from W alone.");
    module.def("threads_available", &ThreadsAvailable,
               "The cores this process may run on (its CPU affinity).");
    module.def("threads_for",
               [](int threads, std::int64_t work, std::int32_t maxiter, bool beyondCores,
                  std::int64_t workPerThread, int smallestTeam, int firstIterations) {
                   return ThreadsFor(SolveOptions(threads, beyondCores, workPerThread,
                                                  smallestTeam, firstIterations),
                                     work, maxiter);
               },
               py::arg("threads"), py::arg("entries_and_nodes"), py::arg("maxiter"), py::kw_only(), beyond,
               work, team, first,
               "ThreadsFor: the threads a FISTA solve of work stored entries plus nodes runs on.");
}
