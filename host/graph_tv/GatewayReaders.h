// What the gateways of graph_tv and graph_tv_grid (mex_graph_tv.cpp,
// mex_graph_tv_grid.cpp) share: the readers of the host's scalars, node
// values and solve options, the solve's guard, and the copy of a solve's
// (or a path's) results into the four outputs x, alpha, info, history
// (and, on request, the partitions of x into two more).
// Contract: a reader that refuses its input issues that input's one
// warning (the text it is given, word for word) and returns false; readers
// view the host's arrays and never write them; nothing here throws but
// std::bad_alloc (from the outputs' creation, which RunGuarded turns into
// its warning), and the outputs reach plhs only when all of them exist.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "host/MexInterface.h"
#include "tv/GraphTv.h"
#include "tv/GraphTvPartition.h"
#include "tv/GraphTvLabels.h"
#include "tv/GraphTvModel.h"
#include "tv/grid/GridStencil.h"

namespace graph_gateway {

// Warns with text; false, for `return Fail(...)` in a reader.
bool Fail(const char* text);

// A real (not complex) double array, sparse or full; and full too.
bool IsRealDouble(const mxArray* a);
bool IsFullRealDouble(const mxArray* a);

// One real numeric or logical value, not sparse, as a double.
bool ReadNumber(const mxArray* a, const char* text, double& value);

// A count as the solvers take it: +Inf and values beyond the range as the
// largest count; NaN and negative values as -1, which they reject.
GraphTvCount Count(double value);

// The options both gateways take as five inputs in a row, prhs[first] on:
// tol, maxIter, maxTime, threads, checkEvery (each warning "<name> must be
// a real scalar"); verbose comes on its own (its place differs).
struct SolveScalars {
    double tol;
    double maxIter;
    double maxTime;
    double threads;
    double checkEvery;
};
bool ReadSolveScalars(const mxArray* const prhs[], int first, SolveScalars& scalars);
bool ReadVerbose(const mxArray* a, double& verbose);

// The solve's options from those values: counts as Count reads them,
// threads outside [0, 1e6) as -1 (refused by the solver), the start alpha
// (or null), and with verbose != 0 a line per check, "<name>: iteration
// <k>, gap <g>, <t> s".
GraphTvOptions GatewayOptions(const SolveScalars& scalars, const double* alphaStart, double verbose,
                              const char* name);

// A node vector of the model (mu, lower, upper): one value or n values.
//   With a fallback (graph_tv's form): an empty array of any kind stands
//   for it; otherwise a full real double array of 1 or n values, one value
//   held as the scalar, n > 1 values viewed in place.
//   Without (graph_tv_grid's form): a full real double array of 1 or n
//   values, always; one value held as the scalar unless n is 1, every
//   other count viewed in place.
// (The solver's plain passes look for a scalar, so each form keeps its own
// choice.)
bool ReadNodeValues(const mxArray* a, std::size_t n, const double* fallback, const char* text,
                    NodeValues& values);

// A start dual point: empty (null, start from zeros) or a full real double
// array of count values, viewed in place; otherwise the warning text.
bool ReadStart(const mxArray* a, double count, const char* text, const double*& start);

// W: a square sparse real double matrix of n and nnz below 2^31, viewed
// in place ("W must be a sparse real double matrix", "W must be square",
// "W is too large: n and nnz must stay below 2^31").
bool ReadWeightMatrix(const mxArray* a, SparseWeights& W);

// The grid of graph_tv_grid's gateways: size (1 to 3 whole extents below
// 2^31), neighbours (a whole number 0..26), norm (0 anisotropic, 1
// isotropic), w (a full real double vector); channels and coupling are
// the caller's.
bool ReadGridShape(const mxArray* size, const mxArray* neighbours, const mxArray* norm,
                   const mxArray* w, GridProblem& problem);
// A whole number in [low, high], or fail with text.
bool ReadWhole(const mxArray* a, const char* text, double low, double high, double& value);

// Runs solve; an argument the solver rejects (std::invalid_argument)
// becomes its warning (what()) and false.
bool RunChecked(const std::function<void()>& solve);

// The rows of info's columns, in order. The graph's gateway adds a row,
// the count of the column's checks (CopyOut's form kWithChecks).
enum InfoRow {
    INFO_GAP, INFO_PRIMAL, INFO_DUAL, INFO_ITERATIONS, INFO_TIME, INFO_STOP, INFO_L, INFO_THREADS,
    INFO_ROWS, INFO_CHECKS = INFO_ROWS
};
enum class InfoForm { kPlain, kWithChecks };

// The outputs of one solve (scales empty: `whole` is its result) or of a
// path (scales the results in the order of the scales given, `whole` their
// GraphTvPathTotals), into plhs[0..3]:
//   x, alpha: whole's; for a path, each scale's, scale after scale;
//   info:     a column per result, whole's first, then (path) each
//             scale's: INFO_ROWS rows (stop as its code), and with
//             kWithChecks the count of its checks after them;
//   history:  3 values per check (iteration, gap, seconds) of whole; with
//             kWithChecks and a path, each scale's checks after them,
//             scale after scale (the counts of info's last row);
// and with partitions (one per result: whole's, or each scale's in order)
// into plhs[4..5] too:
//   component: each partition's component numbers plus 1 (1 .. count),
//             partition after partition;
//   value:    each partition's count×d values (column-major), partition
//             after partition.
void CopyOut(const GraphTvResult& whole, const std::vector<GraphTvResult>& scales, InfoForm form,
             mxArray* plhs[], const std::vector<GraphTvPartition>& partitions = {});

// The outputs of a labels solve into plhs[0..4]: labels (n values, 1 to
// L), X, alpha (the result's), info [gap; primal; bound; energy; labelGap;
// iterations; time; stop; threads] (stop as its code), history 5 values
// per check (iteration, gap, seconds, bound, energy).
enum LabelsInfoRow {
    LABELS_GAP, LABELS_PRIMAL, LABELS_BOUND, LABELS_ENERGY, LABELS_LABEL_GAP,
    LABELS_ITERATIONS, LABELS_TIME, LABELS_STOP, LABELS_THREADS, LABELS_INFO_ROWS
};
void CopyOutLabels(const GraphTvLabelsResult& result, mxArray* plhs[]);

}  // namespace graph_gateway
