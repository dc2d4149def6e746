// The plug-ins driven through the stand-in host exactly as a script would
// call them: worked examples, every warning and its place in the check order,
// output shapes, untouched inputs, resuming from the returned alpha; the
// threaded plug-ins' own checks and their agreement with the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BitExact.h"
#include "ProjectionCap.h"
#include "constrained/ConstrainedFista.h"
#include "plain/PlainFista.h"
#include "standin/Loader.h"

using standin::ArrayPtr;
using standin::CallResult;
using standin::MakeColumn;
using standin::MakeEmpty;
using standin::MakeMatrix;
using standin::MakeScalar;
using standin::MakeSparse;
using standin::Plugin;
using standin::RealValues;

namespace {

// Warnings are compared as whole strings, so the spacing and bracket text here are part of the
// check. Both plain plug-ins are expected to give this same text on a wrong argument count; the
// threaded ones have usage texts of their own below.
const std::string kUsage = "Usage: [X,rval,v,Obj,niter]=quorvex(W,s,alpha,L,r2,u,C, MAXITER,EPS)";
// Covers an s that is too short, too long, a row or without columns, because the check is on the
// shape of s and not just on how many values it holds: a 1x2 row for a two-node graph gets this
// text too.
const std::string kLengthOfS =
    "Length of the vector is not the same as the number of the rows of the sparse matrix";
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The four plug-ins: [mex_tarnaq][_threads form].
const Plugin& PluginOf(bool tarnaq, bool threads)
{
    static const Plugin plugins[2][2] = {
        {Plugin(PLUGIN_DIR "/mex_quorvex" MEX_SUFFIX), Plugin(PLUGIN_DIR "/mex_quorvex_threads" MEX_SUFFIX)},
        {Plugin(PLUGIN_DIR "/mex_tarnaq" MEX_SUFFIX), Plugin(PLUGIN_DIR "/mex_tarnaq_threads" MEX_SUFFIX)}};
    return plugins[tarnaq][threads];
}

const Plugin& Quorvex() { return PluginOf(false, false); }
const Plugin& Tarnaq() { return PluginOf(true, false); }
const Plugin& QuorvexThreads() { return PluginOf(false, true); }
const Plugin& TarnaqThreads() { return PluginOf(true, true); }

// The threaded forms take their inputs in the same slots as the plain ones, with threads added at
// the end. That makes 8 inputs and 4 outputs here, 12 inputs and 5 outputs for the constrained
// form.
const std::string kQuorvexThreadsUsage =
    "Usage: [X,alpha,rval,niter]=mex_quorvex_threads(W,s,alpha,MAXITER,EPS,L,lambda,threads)";
const std::string kTarnaqThreadsUsage =
    "Usage: [X,alpha,z,rval,niter]=mex_tarnaq_threads(W,s,alpha,MAXITER,EPS,L,b,z,gamma,delta,any,threads)";
// The upper bound is the largest signed 32-bit value. BadThreads() covers both ends of the range:
// -1 and 2147483648 are refused, while 0 and 2147483647 are accepted.
const std::string kBadThreads = "threads must be a whole number from 0 to 2147483647";

// The two-node graph with one edge stored in both orientations.
ArrayPtr PairGraph()
{
    return MakeSparse(2, 2, {0, 1, 2}, {1, 0}, {1, 1});
}

// A call's inputs by slot; a case replaces the slots it is about.
struct Inputs {
    std::vector<ArrayPtr> slots;
    // The raw pointers are borrowed from slots. Replacing or removing a slot makes a list taken
    // earlier stale, so CallChecked builds the list at the moment of the call.
    std::vector<const mxArray*> Pointers() const
    {
        std::vector<const mxArray*> p;
        for (const ArrayPtr& a : slots)
            p.push_back(a.get());
        return p;
    }
    // Copies the state of the inputs, so that two lists taken around a call can be compared
    // element by element.
    std::vector<standin::Snapshot> Snapshots() const
    {
        std::vector<standin::Snapshot> s;
        for (const ArrayPtr& a : slots)
            s.push_back(standin::TakeSnapshot(a.get()));
        return s;
    }
};

// Slots 0 to 5 are common to both kinds of plug-in. Slot 6 is lambda here, but b in the
// constrained call.
enum { IN_W, IN_S, IN_ALPHA, IN_MAXITER, IN_EPS, IN_L, IN_LAMBDA };
// Starts again at 6 because the constrained call has no lambda: b takes that slot, and z, gamma,
// delta and the unread last input follow as 7 to 10. Using IN_LAMBDA on constrained inputs would
// replace b.
enum { IN_B = 6, IN_Z, IN_GAMMA, IN_DELTA, IN_ANY };
enum { IN_QUORVEX_THREADS = 7, IN_TARNAQ_THREADS = 11 };

// Seven valid inputs for the plain call: two nodes with s = {1, -1}, alpha starting at zero, EPS
// 1e-6, L 8 and lambda 1. With the default MAXITER the solver stops by itself after 2 iterations,
// far below the limit. Tests that replace a slot rely on all the others being valid, so that just
// the replaced one can cause a warning.
Inputs QuorvexExample(double MAXITER = 100)
{
    Inputs in;
    in.slots.push_back(PairGraph());
    in.slots.push_back(MakeColumn({1, -1}));
    in.slots.push_back(MakeColumn({0, 0}));
    in.slots.push_back(MakeScalar(MAXITER));
    in.slots.push_back(MakeScalar(1e-6));
    in.slots.push_back(MakeScalar(8));
    in.slots.push_back(MakeScalar(1));
    return in;
}

// Eleven valid inputs. Removing lambda leaves slots 0 to 5, so the next five values pushed land on
// IN_B to IN_ANY; changing the order of the pushes would break those constants. The default
// MAXITER is 0, not 100 as in the plain example, and a limit of 0 still runs one iteration.
Inputs TarnaqExample(double MAXITER = 0)
{
    // The common inputs of the plain example, then the constrained ones.
    Inputs in = QuorvexExample(MAXITER);
    in.slots.pop_back();  // lambda
    in.slots.push_back(MakeColumn({0, 0}));
    in.slots.push_back(MakeColumn({0.5, 0.5}));
    in.slots.push_back(MakeScalar(1));
    in.slots.push_back(MakeScalar(1));
    in.slots.push_back(MakeEmpty());
    return in;
}

// Runs a call and checks what every call must leave behind: its inputs
// bit-identical and nothing written past the offered output slots.
CallResult CallChecked(const Plugin& plugin, int nlhs, const Inputs& in)
{
    const auto before = in.Snapshots();
    CallResult result = plugin.Call(nlhs, in.Pointers());
    // Has to come after the call. The inputs are held by const pointers, but a plug-in could still
    // write through them, for instance by updating alpha in place instead of in a copy.
    const auto after = in.Snapshots();
    for (std::size_t k = 0; k < before.size(); ++k)
        EXPECT_TRUE(before[k] == after[k])
            << "input " << k + 1 << " changed: " << standin::DescribeDifference(before[k], after[k]);
    EXPECT_TRUE(result.stray.empty());
    return result;
}

// Checks type and shape before the values: a full real double array of exactly one column, so an
// empty result must be 0x1 and not 0x0. Values are compared as bits, which tells -0.0 from 0.0 and
// lets a NaN match itself.
void ExpectColumn(const mxArray* a, const std::vector<double>& expected, const char* what)
{
    // The null check must stop the helper, because the calls below read the array. An ASSERT
    // leaves just this function and not the test that called it, so a test goes on to its next
    // column.
    ASSERT_NE(a, nullptr) << what;
    EXPECT_TRUE(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a)) << what;
    EXPECT_EQ(mxGetM(a), expected.size()) << what;
    EXPECT_EQ(mxGetN(a), 1u) << what;
    EXPECT_BITEQ_ARRAY(expected, RealValues(a)) << what;
}

// Asks for exactly one warning, so a plug-in that reported a second fault after the first would
// fail here as well. The output slots must still be null: a warning means that no result is handed
// back, not even a partial one.
void ExpectFailure(const CallResult& r, const std::string& warning)
{
    ASSERT_EQ(r.Warnings(), std::vector<std::string>{warning});
    for (const ArrayPtr& out : r.outputs)
        EXPECT_EQ(out, nullptr) << "an output slot was filled after a warning";
}

void ExpectSuccess(const CallResult& r)
{
    // gtest evaluates the streamed message just when the check fails, so front() is reached only
    // with at least one warning in the list.
    EXPECT_TRUE(r.Warnings().empty()) << r.Warnings().front();
    for (const ArrayPtr& out : r.outputs)
        ASSERT_NE(out, nullptr);
}

// The limit of 100 is not reached: the second iteration brings rval to 0, below EPS, so niter is
// 2. alpha ends at -0.5 on the entry in row 1 of column 0 and at 0.5 on its mirror entry.
TEST(QuorvexGateway, WorkedExampleEndToEnd)
{
    const CallResult r = CallChecked(Quorvex(), 4, QuorvexExample());
    ExpectSuccess(r);
    ExpectColumn(r.outputs[0].get(), {0, 0}, "X");
    ExpectColumn(r.outputs[1].get(), {-0.5, 0.5}, "alpha");
    ExpectColumn(r.outputs[2].get(), {0}, "rval");
    ExpectColumn(r.outputs[3].get(), {2}, "niter");
}

// A limit of -1 runs no iteration at all. alpha comes back as given, X is zero, niter is 0, and
// rval is EPS + 1, a value that no stopping test against EPS would take for convergence. The
// expected value is written as the sum so that it rounds in the same way as that sum in double.
TEST(QuorvexGateway, NoIterationReturnsTheStartingPoint)
{
    Inputs in = QuorvexExample(-1);
    in.slots[IN_ALPHA] = MakeColumn({0.25, -3});
    const CallResult r = CallChecked(Quorvex(), 4, in);
    ExpectSuccess(r);
    ExpectColumn(r.outputs[0].get(), {0, 0}, "X");
    ExpectColumn(r.outputs[1].get(), {0.25, -3}, "alpha");
    ExpectColumn(r.outputs[2].get(), {1e-6 + 1}, "rval");
    ExpectColumn(r.outputs[3].get(), {0}, "niter");
}

// The limit is counted from 0, so a whole limit k allows k + 1 iterations: 1.9 becomes 1 and gives
// 2, while -0.5 becomes 0 and still gives 1. Rounding down would turn -0.5 into -1 and give 0.
// NaN, the infinities and values outside the signed 32-bit range must all give no iteration.
TEST(QuorvexGateway, IterationLimitTruncatesTowardZero)
{
    struct Case {
        double MAXITER;
        double niter;
    } cases[] = {{-0.5, 1}, {0.9, 1}, {1.9, 2}, {-1, 0}, {kNaN, 0}, {kInf, 0}, {-kInf, 0},
                 {2147483648.0, 0}, {-2147483649.0, 0}};
    for (const Case& c : cases) {
        Inputs in = QuorvexExample(c.MAXITER);
        in.slots[IN_L] = MakeScalar(1);  // keeps iterating: no early stop within 3 iterations
        in.slots[IN_EPS] = MakeScalar(0);
        const CallResult r = CallChecked(Quorvex(), 4, in);
        ExpectSuccess(r);
        EXPECT_EQ(RealValues(r.outputs[3].get()).at(0), c.niter) << "MAXITER " << c.MAXITER;
    }
}

// The graph has 2 stored entries, but alpha has 4 values. The first two are solved for, and the
// other two must come back in place with their bits unchanged, which the -0.0 makes visible:
// adding +0.0 to it would turn it into +0.0.
TEST(QuorvexGateway, LongerDualVectorKeepsItsTail)
{
    Inputs in = QuorvexExample();
    in.slots[IN_ALPHA] = MakeColumn({0, 0, -0.0, 7.5});
    const CallResult r = CallChecked(Quorvex(), 4, in);
    ExpectSuccess(r);
    ExpectColumn(r.outputs[1].get(), {-0.5, 0.5, -0.0, 7.5}, "alpha");
}

// With no nodes the column starts still hold their one closing element, {0}. The solver is
// expected to run one iteration, find rval 0 and stop, so niter is 1 although the limit is 100.
TEST(QuorvexGateway, EmptyGraphGivesEmptyColumns)
{
    Inputs in = QuorvexExample();
    in.slots[IN_W] = MakeSparse(0, 0, {0}, {}, {});
    in.slots[IN_S] = MakeMatrix(0, 1, {});
    in.slots[IN_ALPHA] = MakeMatrix(0, 1, {});
    const CallResult r = CallChecked(Quorvex(), 4, in);
    ExpectSuccess(r);
    ExpectColumn(r.outputs[0].get(), {}, "X");
    ExpectColumn(r.outputs[1].get(), {}, "alpha");
    ExpectColumn(r.outputs[2].get(), {0}, "rval");
    ExpectColumn(r.outputs[3].get(), {1}, "niter");
}

// A random graph with every kind of entry the host can hand over: empty
// columns, diagonal entries, zero weights, both orientations of an edge.
struct RandomGraph {
    std::int32_t n;
    std::vector<mwIndex> colStart, rowIndex;
    std::vector<double> weight, s, b, z;
    explicit RandomGraph(unsigned seed, std::int32_t nodes) : n(nodes)
    {
        // All values come from this one generator, so adding or moving a draw changes everything
        // drawn after it.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> value(-2, 2);
        colStart.push_back(0);
        for (std::int32_t j = 0; j < n; ++j) {
            // Walking the rows upwards keeps the row indices of a column ascending and free of
            // duplicates, as the compressed column format requires. About one position in four is
            // filled; the diagonal is not skipped, and a column in which no draw hits stays empty.
            for (std::int32_t i = 0; i < n; ++i)
                if (rng() % 4 == 0) {
                    rowIndex.push_back(mwIndex(i));
                    // A weight of 0.0 is still pushed as a stored entry, so it counts towards nnz
                    // and has its own alpha value. The other weights are made non-negative with
                    // fabs.
                    weight.push_back(rng() % 7 == 0 ? 0.0 : std::fabs(value(rng)));
                }
            // Written after the column is filled, so it is the end of column j and the start of
            // the next one. An empty column repeats the previous value.
            colStart.push_back(rowIndex.size());
        }
        for (std::int32_t l = 0; l < n; ++l) {
            s.push_back(value(rng));
            b.push_back(value(rng));
            z.push_back(value(rng));
        }
    }
    // Holds pointers into the vectors of this object, so the graph must outlive the view and its
    // vectors must not grow while the view is in use.
    SparseWeights View() const { return {n, colStart.data(), rowIndex.data(), weight.data()}; }
    ArrayPtr Host() const { return MakeSparse(n, n, colStart, rowIndex, weight); }
};

// Two chains run side by side. PlainFista updates the local alpha in place, while the host chain
// is fed from its own previous output, so a plug-in that lost or rounded a value on the way out
// would drift apart in the next call. The limits 0, 5, 1 and 40 mix single steps with longer runs.
TEST(QuorvexGateway, ResumedCallsMatchTheSolverCalledDirectly)
{
    // Each call starts a fresh momentum sequence from the alpha it is given:
    // a chain of calls through the host equals the same chain of solver
    // calls, bit for bit.
    const RandomGraph g(7, 23);
    const std::size_t nnz = g.rowIndex.size();
    std::vector<double> alpha(nnz, 0.0), X(g.n);
    Inputs in;
    in.slots.push_back(g.Host());
    in.slots.push_back(MakeColumn(g.s));
    in.slots.push_back(MakeColumn(alpha));
    in.slots.push_back(MakeScalar(0));
    in.slots.push_back(MakeScalar(1e-9));
    in.slots.push_back(MakeScalar(12));
    in.slots.push_back(MakeScalar(0.7));
    for (const int MAXITER : {0, 5, 1, 40}) {
        SCOPED_TRACE("MAXITER " + std::to_string(MAXITER));
        in.slots[IN_MAXITER] = MakeScalar(MAXITER);
        const CallResult r = CallChecked(Quorvex(), 4, in);
        ExpectSuccess(r);
        const FistaResult direct = PlainFista(g.View(), g.s.data(), alpha.data(), std::int32_t(nnz),
                                              MAXITER, 1e-9, 12, 0.7, X.data());
        ExpectColumn(r.outputs[0].get(), X, "X");
        ExpectColumn(r.outputs[1].get(), alpha, "alpha");
        ExpectColumn(r.outputs[2].get(), {direct.rval}, "rval");
        ExpectColumn(r.outputs[3].get(), {double(direct.niter)}, "niter");
        // Takes the alpha that the plug-in returned and not the local one, which keeps the host
        // chain independent of the direct solver.
        in.slots[IN_ALPHA] = MakeColumn(RealValues(r.outputs[1].get()));
    }
}

// Fits the printf-like callback that ConstrainedFista takes and drops the text, for tests that
// compare numbers and not prints.
int SilentSink(const char*, ...)
{
    return 0;
}

// Works like the plain chain, but two vectors carry over between calls: alpha and z. Both are
// updated in place by the direct solver and both must be fed back to the plug-in. Resuming with
// alpha alone would pair it with the old z, and the chains would part at the second call.
TEST(TarnaqGateway, ResumedCallsMatchTheSolverCalledDirectly)
{
    const RandomGraph g(11, 19);
    const std::size_t nnz = g.rowIndex.size();
    std::vector<double> alpha(nnz, 0.0), z = g.z, X(g.n);
    Inputs in;
    in.slots.push_back(g.Host());
    in.slots.push_back(MakeColumn(g.s));
    in.slots.push_back(MakeColumn(alpha));
    in.slots.push_back(MakeScalar(0));
    in.slots.push_back(MakeScalar(1e-9));
    in.slots.push_back(MakeScalar(30));
    in.slots.push_back(MakeColumn(g.b));
    in.slots.push_back(MakeColumn(z));
    in.slots.push_back(MakeScalar(1.5));
    in.slots.push_back(MakeScalar(0.8));
    in.slots.push_back(MakeEmpty());
    for (const int MAXITER : {0, 6, 2, 50}) {
        SCOPED_TRACE("MAXITER " + std::to_string(MAXITER));
        in.slots[IN_MAXITER] = MakeScalar(MAXITER);
        const CallResult r = CallChecked(Tarnaq(), 5, in);
        ExpectSuccess(r);
        const FistaResult direct =
            ConstrainedFista(g.View(), g.s.data(), alpha.data(), std::int32_t(nnz), MAXITER, 1e-9, 30,
                             g.b.data(), z.data(), 1.5, 0.8, SilentSink, X.data());
        ExpectColumn(r.outputs[0].get(), X, "X");
        ExpectColumn(r.outputs[1].get(), alpha, "alpha");
        ExpectColumn(r.outputs[2].get(), z, "z");
        ExpectColumn(r.outputs[3].get(), {direct.rval}, "rval");
        ExpectColumn(r.outputs[4].get(), {double(direct.niter)}, "niter");
        in.slots[IN_ALPHA] = MakeColumn(RealValues(r.outputs[1].get()));
        in.slots[IN_Z] = MakeColumn(RealValues(r.outputs[2].get()));
    }
}

// The limits 0, 100 and -1 show one step, a run to convergence and no step. After one step X is
// {0.5, -0.5} and rval equals its length, sqrt(0.25 + 0.25) = 0.7071. The second step brings X and
// rval to 0 but leaves alpha and z as they were, and z sums to 1 in all three rows. Without a
// step, rval is EPS + 1 = 1.000001.
TEST(TarnaqGateway, WorkedExampleEndToEnd)
{
    struct Case {
        double MAXITER;
        std::vector<double> X, alpha, z;
        double rval, niter;
    } cases[] = {
        {0, {0.5, -0.5}, {-0.25, 0.25}, {0.375, 0.625}, 0.7071067811865476, 1},
        {100, {0, 0}, {-0.25, 0.25}, {0.375, 0.625}, 0, 2},
        {-1, {0, 0}, {0, 0}, {0.5, 0.5}, 1.000001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("MAXITER " + std::to_string(c.MAXITER));
        const CallResult r = CallChecked(Tarnaq(), 5, TarnaqExample(c.MAXITER));
        ExpectSuccess(r);
        ExpectColumn(r.outputs[0].get(), c.X, "X");
        ExpectColumn(r.outputs[1].get(), c.alpha, "alpha");
        ExpectColumn(r.outputs[2].get(), c.z, "z");
        ExpectColumn(r.outputs[3].get(), {c.rval}, "rval");
        ExpectColumn(r.outputs[4].get(), {c.niter}, "niter");
    }
}

TEST(TarnaqGateway, EmptyGraphGivesEmptyColumns)
{
    // Empty b and z may come with no data pointer at all; that is no failed
    // check: the call succeeds, or warns about the input that is wrong.
    auto emptyGraph = [] {
        Inputs in = TarnaqExample();
        in.slots[IN_W] = MakeSparse(0, 0, {0}, {}, {});
        in.slots[IN_S] = MakeMatrix(0, 1, {});
        in.slots[IN_ALPHA] = MakeMatrix(0, 1, {});
        in.slots[IN_B] = MakeMatrix(0, 1, {});
        in.slots[IN_Z] = MakeMatrix(0, 0, {});
        return in;
    };
    const CallResult r = CallChecked(Tarnaq(), 5, emptyGraph());
    ExpectSuccess(r);
    ExpectColumn(r.outputs[0].get(), {}, "X");
    ExpectColumn(r.outputs[1].get(), {}, "alpha");
    ExpectColumn(r.outputs[2].get(), {}, "z");
    ExpectColumn(r.outputs[3].get(), {0}, "rval");
    ExpectColumn(r.outputs[4].get(), {1}, "niter");

    Inputs badZ = emptyGraph();
    // No values does not mean no check: an empty array of the wrong class is still refused for its
    // class.
    badZ.slots[IN_Z] = standin::MakeNumeric(mxUINT16_CLASS, 0, 0, {});
    ExpectFailure(CallChecked(Tarnaq(), 5, badZ), "z must be a real double vector");
    Inputs badGamma = emptyGraph();
    // An empty gamma is refused even though there is no node to apply it to, so the scalar checks
    // must not be skipped for an empty graph.
    badGamma.slots[IN_GAMMA] = MakeEmpty();
    ExpectFailure(CallChecked(Tarnaq(), 5, badGamma), "gamma must be a real scalar");
}

// Empty, char, cell and complex are the four kinds that the scalar checks refuse in other slots.
// Their success here shows that the slot gets no check, and the unchanged z shows that its content
// has no effect.
TEST(TarnaqGateway, LastInputIsNeverRead)
{
    std::vector<ArrayPtr> anything;
    anything.push_back(MakeEmpty());
    anything.push_back(standin::MakeString("ignored"));
    anything.push_back(standin::MakeCell(1, 1, {}));
    anything.push_back(MakeMatrix(1, 1, {kNaN}, {1}));
    for (ArrayPtr& last : anything) {
        Inputs in = TarnaqExample();
        in.slots[IN_ANY] = std::move(last);
        const CallResult r = CallChecked(Tarnaq(), 5, in);
        ExpectSuccess(r);
        ExpectColumn(r.outputs[2].get(), {0.375, 0.625}, "z");
    }
}

// With 2 nodes the third values, 99 and 5, must have no influence. The returned z has n = 2
// values, so its extra value is dropped, unlike alpha, whose extra values are returned. b is a 1x3
// row: b is measured by its number of values, whereas s and alpha given as rows are refused.
TEST(TarnaqGateway, LongerZUsesItsFirstNValues)
{
    Inputs in = TarnaqExample();
    in.slots[IN_Z] = MakeColumn({0.5, 0.5, 99});
    in.slots[IN_B] = MakeMatrix(1, 3, {0, 0, 5});
    const CallResult r = CallChecked(Tarnaq(), 5, in);
    ExpectSuccess(r);
    ExpectColumn(r.outputs[2].get(), {0.375, 0.625}, "z");
}

// A global, because the callback has no parameter for passing context. It must be cleared before a
// direct solve, or the prints of an earlier one would be compared too.
std::vector<std::string> directPrints;

// Formats the text at once, because the arguments exist only during the call. Text beyond 127
// characters would be cut off by vsnprintf, so longer messages need a bigger buffer before they
// can be compared.
int RecordingSink(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    directPrints.push_back(text);
    return 0;
}

TEST(TarnaqGateway, ProjectionCapReachesTheHostCommandWindow)
{
    // No edges, b = z = 0, gamma = delta = 1: y = s, which needs every pass.
    const std::vector<double> s = ProjectionCapVector();
    const std::size_t n = s.size();
    Inputs in;
    // A matrix without entries still needs n + 1 column starts, all zero here. alpha is then an
    // empty column, and X depends on the node vectors alone.
    in.slots.push_back(MakeSparse(n, n, std::vector<mwIndex>(n + 1, 0), {}, {}));
    in.slots.push_back(MakeColumn(s));
    in.slots.push_back(MakeMatrix(0, 1, {}));
    in.slots.push_back(MakeScalar(0));
    in.slots.push_back(MakeScalar(1e-6));
    in.slots.push_back(MakeScalar(8));
    in.slots.push_back(MakeColumn(std::vector<double>(n, 0.0)));
    in.slots.push_back(MakeColumn(std::vector<double>(n, 0.0)));
    in.slots.push_back(MakeScalar(1));
    in.slots.push_back(MakeScalar(1));
    in.slots.push_back(MakeEmpty());
    const CallResult r = CallChecked(Tarnaq(), 5, in);
    ExpectSuccess(r);
    const std::string expected = "Bug in Projection: " + std::to_string(kProjectionCapSurvivors) +
                                 ", Fval: " + std::to_string(kProjectionCapSurvivors) + "\n";
    ASSERT_FALSE(r.Prints().empty());
    EXPECT_EQ(r.Prints().front(), expected);

    // The same prints, in the same order, as the solver sends its own sink.
    std::vector<double> z(n, 0.0), b(n, 0.0), X(n);
    const std::vector<mwIndex> colStart(n + 1, 0);
    // The direct call repeats the inputs of the host call: no entries, limit 0, EPS 1e-6 and L 8.
    // Null row, weight and alpha pointers are fine because an entry count of 0 leaves nothing to
    // read through them. z starts again at zero, since the solver writes its result there.
    directPrints.clear();
    ConstrainedFista({std::int32_t(n), colStart.data(), nullptr, nullptr}, s.data(), nullptr, 0, 0,
                     1e-6, 8, b.data(), z.data(), 1, 1, RecordingSink, X.data());
    EXPECT_EQ(r.Prints(), directPrints);
    ExpectColumn(r.outputs[0].get(), X, "X");
    ExpectColumn(r.outputs[2].get(), z, "z");
}

// One row per failure: which plug-in, what to change, the one warning.
struct FailureCase {
    const char* name;
    bool tarnaq;
    int nlhs;
    // Applied to a fresh set of valid inputs. The same row serves both the plain and the threaded
    // plug-in, so a change may address slots by number or work on the end of the list, but must
    // not assume the total count.
    std::function<void(Inputs&)> change;
    std::string warning;
};

void Replace(Inputs& in, int slot, ArrayPtr a)
{
    in.slots[slot] = std::move(a);
}

std::vector<FailureCase> FailureCases()
{
    using standin::MakeNumeric;
    auto none = [](Inputs&) {};
    auto drop = [](Inputs& in) { in.slots.pop_back(); };
    auto extra = [](Inputs& in) { in.slots.push_back(MakeEmpty()); };
    // Stores a maker and not an array, so that each use of the row builds a new array; the table
    // is run through more than once. The capture is by value because the returned function
    // outlives this one.
    auto set = [](int slot, std::function<ArrayPtr()> make) {
        return [slot, make](Inputs& in) { Replace(in, slot, make()); };
    };
    // Builds four rows for one scalar slot: empty, complex, char and cell. The complex case has an
    // imaginary part of 0 and is refused all the same. The output count must be right for the
    // plug-in, 5 or 4, or the argument count would be reported first.
    auto scalarChecks = [&](bool tarnaq, int slot, const char* name) {
        const std::string text = std::string(name) + " must be a real scalar";
        return std::vector<FailureCase>{
            {"empty", tarnaq, tarnaq ? 5 : 4, set(slot, [] { return MakeEmpty(); }), text},
            {"complex", tarnaq, tarnaq ? 5 : 4, set(slot, [] { return MakeMatrix(1, 1, {1}, {0}); }), text},
            {"char", tarnaq, tarnaq ? 5 : 4, set(slot, [] { return standin::MakeString("8"); }), text},
            {"cell", tarnaq, tarnaq ? 5 : 4, set(slot, [] { return standin::MakeCell(1, 1, {}); }), text},
        };
    };
    // Shapes without columns tell close checks apart: a 2x0 s gets the length text, while a 2x0
    // alpha gets the real double vector text. The alpha of 2^31 + 5 rows and no columns needs no
    // memory for values, and shows that the size limit is checked before the missing columns. Its
    // 1 is a size_t, since shifting a plain int by 31 would not give 2^31.
    std::vector<FailureCase> cases = {
        {"too few outputs", false, 3, none, kUsage},
        {"no output", false, 0, none, kUsage},
        {"too many outputs", false, 5, none, kUsage},
        {"six inputs", false, 4, drop, kUsage},
        {"eight inputs", false, 4, extra, kUsage},
        {"tarnaq ten inputs", true, 5, drop, kUsage},
        {"tarnaq twelve inputs", true, 5, extra, kUsage},
        {"tarnaq four outputs", true, 4, none, kUsage},
        {"tarnaq six outputs", true, 6, none, kUsage},
        {"full W", false, 4, set(IN_W, [] { return MakeMatrix(2, 2, {0, 1, 1, 0}); }), "Matrix is not sparse"},
        {"full W before L", false, 4,
         [](Inputs& in) {
             // Two faults in one call: W is full and L is 0. The single warning that comes back
             // must be the one about W, which fixes the order of the two checks. The other rows
             // that replace two slots work in the same way.
             Replace(in, IN_W, MakeMatrix(2, 2, {0, 1, 1, 0}));
             Replace(in, IN_L, MakeScalar(0));
         },
         "Matrix is not sparse"},
        {"non-square W", false, 4, set(IN_W, [] { return MakeSparse(2, 3, {0, 1, 2, 2}, {1, 0}, {1, 1}); }),
         "Sparse matrix is not square"},
        {"s as a row", false, 4, set(IN_S, [] { return MakeMatrix(1, 2, {1, -1}); }), kLengthOfS},
        {"s too long", false, 4, set(IN_S, [] { return MakeColumn({1, -1, 0}); }), kLengthOfS},
        {"alpha of too many rows", false, 4,
         set(IN_ALPHA, [] { return MakeMatrix((std::size_t{1} << 31) + 5, 0, {}); }),
         "Input arrays are too large: sizes must stay below 2^31"},
        {"complex W", false, 4,
         set(IN_W, [] { return MakeSparse(2, 2, {0, 1, 2}, {1, 0}, {1, 1}, {0, 0}); }),
         "W must be a real double matrix"},
        {"logical W", false, 4,
         set(IN_W, [] { return standin::MakeSparseLogical(2, 2, {0, 1, 2}, {1, 0}, {true, true}); }),
         "W must be a real double matrix"},
        {"single s", false, 4, set(IN_S, [] { return MakeNumeric(mxSINGLE_CLASS, 2, 1, {1, -1}); }),
         "s must be a real double vector"},
        {"complex s", false, 4, set(IN_S, [] { return MakeMatrix(2, 1, {1, -1}, {0, 0}); }),
         "s must be a real double vector"},
        {"sparse s", false, 4, set(IN_S, [] { return MakeSparse(2, 1, {0, 1}, {0}, {1}); }),
         "s must be a real double vector"},
        {"s of no columns", false, 4, set(IN_S, [] { return MakeMatrix(2, 0, {}); }), kLengthOfS},
        {"int32 alpha", false, 4, set(IN_ALPHA, [] { return MakeNumeric(mxINT32_CLASS, 2, 1, {0, 0}); }),
         "alpha must be a real double vector"},
        {"alpha of no columns", false, 4, set(IN_ALPHA, [] { return MakeMatrix(2, 0, {}); }),
         "alpha must be a real double vector"},
        {"alpha shorter than the entries", false, 4, set(IN_ALPHA, [] { return MakeColumn({0}); }),
         "Length of alpha is smaller than the number of stored entries of the sparse matrix"},
        {"alpha as a row", false, 4, set(IN_ALPHA, [] { return MakeMatrix(1, 2, {0, 0}); }),
         "Length of alpha is smaller than the number of stored entries of the sparse matrix"},
        {"MAXITER before EPS", false, 4,
         [](Inputs& in) {
             // Both scalars are empty, so swapping their checks would make the warning name EPS
             // instead.
             Replace(in, IN_MAXITER, MakeEmpty());
             Replace(in, IN_EPS, MakeEmpty());
         },
         "MAXITER must be a real scalar"},
        {"L zero", false, 4, set(IN_L, [] { return MakeScalar(0); }), "Lipschitz constant has to be positive"},
        {"L negative", false, 4, set(IN_L, [] { return MakeScalar(-1); }), "Lipschitz constant has to be positive"},
        {"L minus zero", true, 5, set(IN_L, [] { return MakeScalar(-0.0); }), "Lipschitz constant has to be positive"},
        {"L minus infinity", true, 5, set(IN_L, [] { return MakeScalar(-kInf); }), "Lipschitz constant has to be positive"},
        {"L zero before a bad lambda", false, 4,
         [](Inputs& in) {
             // The sign of L is tested before the kind of lambda, so the positivity check sits
             // among the input checks and not after them.
             Replace(in, IN_L, MakeScalar(0));
             Replace(in, IN_LAMBDA, MakeEmpty());
         },
         "Lipschitz constant has to be positive"},
        {"L zero before a bad b", true, 5,
         [](Inputs& in) {
             // The constrained call keeps the same order: L is fully checked before the first
             // input that the plain call does not have.
             Replace(in, IN_L, MakeScalar(0));
             Replace(in, IN_B, MakeEmpty());
         },
         "Lipschitz constant has to be positive"},
        {"complex b", true, 5, set(IN_B, [] { return MakeMatrix(2, 1, {0, 0}, {1, 1}); }),
         "b must be a real double vector"},
        {"short b", true, 5, set(IN_B, [] { return MakeColumn({0}); }),
         "Length of b is smaller than the number of rows of the sparse matrix"},
        {"b before z", true, 5,
         [](Inputs& in) {
             // An empty b is reported as too short, not as a wrong type, and ahead of the equally
             // empty z.
             Replace(in, IN_B, MakeEmpty());
             Replace(in, IN_Z, MakeEmpty());
         },
         "Length of b is smaller than the number of rows of the sparse matrix"},
        {"logical z", true, 5, set(IN_Z, [] { return standin::MakeLogical(2, 1, {true, false}); }),
         "z must be a real double vector"},
        {"short z", true, 5, set(IN_Z, [] { return MakeColumn({0.5}); }),
         "Length of z is smaller than the number of rows of the sparse matrix"},
        {"z of no columns", true, 5, set(IN_Z, [] { return MakeMatrix(2, 0, {}); }),
         "Length of z is smaller than the number of rows of the sparse matrix"},
        {"gamma before delta", true, 5,
         [](Inputs& in) {
             Replace(in, IN_GAMMA, MakeEmpty());
             Replace(in, IN_DELTA, MakeEmpty());
         },
         "gamma must be a real scalar"},
    };
    // MAXITER, EPS and L have the same slots in both kinds, so their rows run against the plain
    // solver alone; gamma and delta use the constrained one. Six names with four rows each add 24
    // cases to the table.
    const std::pair<int, const char*> common[] = {{IN_MAXITER, "MAXITER"}, {IN_EPS, "EPS"}, {IN_L, "L"}};
    for (const auto& [slot, name] : common)
        for (FailureCase& c : scalarChecks(false, slot, name))
            cases.push_back(c);
    for (FailureCase& c : scalarChecks(false, IN_LAMBDA, "lambda"))
        cases.push_back(c);
    for (FailureCase& c : scalarChecks(true, IN_GAMMA, "gamma"))
        cases.push_back(c);
    for (FailureCase& c : scalarChecks(true, IN_DELTA, "delta"))
        cases.push_back(c);
    return cases;
}

TEST(GatewayChecks, EachFailureWarnsOnceAndFillsNoSlot)
{
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(std::string(c.name) + (c.tarnaq ? " (mex_tarnaq)" : " (mex_quorvex)"));
        // Fresh inputs for every row, because the change is made in place and would otherwise pile
        // up from row to row.
        Inputs in = c.tarnaq ? TarnaqExample() : QuorvexExample();
        c.change(in);
        const CallResult r = CallChecked(c.tarnaq ? Tarnaq() : Quorvex(), c.nlhs, in);
        ExpectFailure(r, c.warning);
    }
}

// Each form must end with niter 2. For a value of 100 that is the early stop; logical true becomes
// a limit of 1, which allows exactly 2 iterations. The longer array would give 0 iterations if its
// -1 or NaN were read instead of the first element.
TEST(GatewayChecks, ScalarsAcceptAnyRealNumericOrLogicalAndTakeTheFirstElement)
{
    std::vector<std::pair<const char*, std::function<ArrayPtr()>>> MAXITERs = {
        {"int8", [] { return standin::MakeNumeric(mxINT8_CLASS, 1, 1, {100}); }},
        {"single", [] { return standin::MakeNumeric(mxSINGLE_CLASS, 1, 1, {100}); }},
        {"logical true", [] { return standin::MakeLogical(1, 1, {true}); }},
        {"a longer array", [] { return MakeMatrix(1, 3, {100, -1, kNaN}); }},
    };
    for (const auto& [name, make] : MAXITERs) {
        SCOPED_TRACE(name);
        Inputs in = QuorvexExample();
        in.slots[IN_MAXITER] = make();
        const CallResult r = CallChecked(Quorvex(), 4, in);
        ExpectSuccess(r);
        ExpectColumn(r.outputs[3].get(), {2}, "niter");
    }
}

// Only the absence of a warning and the presence of all outputs are checked, as the numbers may
// well be NaN. The limit of 3 keeps the runs short when no stopping test can succeed.
TEST(GatewayChecks, ScalarsAreNotValidatedBeyondTheirKind)
{
    // lambda, gamma and delta of zero or NaN run through IEEE arithmetic.
    for (const double lambda : {0.0, kNaN, -1.0}) {
        Inputs in = QuorvexExample(3);
        in.slots[IN_LAMBDA] = MakeScalar(lambda);
        ExpectSuccess(CallChecked(Quorvex(), 4, in));
    }
    for (const double gamma : {0.0, kNaN, -2.0}) {
        Inputs in = TarnaqExample(3);
        in.slots[IN_GAMMA] = MakeScalar(gamma);
        in.slots[IN_DELTA] = MakeScalar(gamma);
        ExpectSuccess(CallChecked(Tarnaq(), 5, in));
    }
    Inputs nanL = QuorvexExample(3);
    // NaN has to get past the positivity check. A test written as L <= 0 lets it through, because
    // comparisons with NaN are false; one written as !(L > 0) would refuse it and break this case.
    nanL.slots[IN_L] = MakeScalar(kNaN);
    ExpectSuccess(CallChecked(Quorvex(), 4, nanL));
}

// ------------------------------------------------ the threaded plug-ins

Inputs WithThreads(Inputs in, ArrayPtr threads)
{
    in.slots.push_back(std::move(threads));
    return in;
}

TEST(ThreadsGatewayChecks, EveryCheckOfThePlainPlugInComesFirstWithTheSameText)
{
    // The whole table of the plain plug-ins, with a valid threads input
    // appended: the same one warning, except that the arity check names
    // the threaded call.
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(std::string(c.name) + (c.tarnaq ? " (mex_tarnaq_threads)" : " (mex_quorvex_threads)"));
        // threads is appended before the change is applied. A row that drops the last input then
        // removes threads and leaves 7 of the 8 inputs, and a row that adds one makes 9, so both
        // are still wrong by one for the threaded call.
        Inputs in = WithThreads(c.tarnaq ? TarnaqExample() : QuorvexExample(), MakeScalar(2));
        c.change(in);
        const std::string usage = c.tarnaq ? kTarnaqThreadsUsage : kQuorvexThreadsUsage;
        const CallResult r = CallChecked(PluginOf(c.tarnaq, true), c.nlhs, in);
        ExpectFailure(r, c.warning == kUsage ? usage : c.warning);
    }
}

// The correct counts are 8 inputs with 4 outputs and 12 inputs with 5 outputs. The rows move one
// count at a time away from that, apart from the call with nothing at all. The input list is cut
// or filled up with valid scalars to reach nrhs, so the count is the fault being tested.
TEST(ThreadsGatewayChecks, ArityCountsTheThreadsInput)
{
    struct Case {
        bool tarnaq;
        int nlhs, nrhs;
    } cases[] = {{false, 4, 7}, {false, 4, 9}, {false, 3, 8}, {false, 5, 8}, {false, 0, 8}, {false, 0, 0},
                 {true, 5, 11}, {true, 5, 13}, {true, 4, 12}, {true, 6, 12}, {true, 1, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tarnaq ? "mex_tarnaq_threads" : "mex_quorvex_threads") + ", nlhs " +
                     std::to_string(c.nlhs) + ", nrhs " + std::to_string(c.nrhs));
        Inputs in = WithThreads(c.tarnaq ? TarnaqExample() : QuorvexExample(), MakeScalar(1));
        while (int(in.slots.size()) > c.nrhs)
            in.slots.pop_back();
        while (int(in.slots.size()) < c.nrhs)
            in.slots.push_back(MakeScalar(1));
        const CallResult r = CallChecked(PluginOf(c.tarnaq, true), c.nlhs, in);
        ExpectFailure(r, c.tarnaq ? kTarnaqThreadsUsage : kQuorvexThreadsUsage);
    }
    // The plain plug-ins keep their own count: a threads input is one too many.
    ExpectFailure(CallChecked(Quorvex(), 4, WithThreads(QuorvexExample(), MakeScalar(1))), kUsage);
    ExpectFailure(CallChecked(Tarnaq(), 5, WithThreads(TarnaqExample(), MakeScalar(1))), kUsage);
}

// Several rows catch a check made after conversion: -0.5 and 0.5 would truncate to 0, and 2^32
// would wrap to 0 in 32 bits, both valid counts. The double after 4 is 4 + 2^-50, so no tolerance
// is allowed. The last row has a valid 2 behind a NaN, and just the first element counts.
std::vector<std::pair<const char*, std::function<ArrayPtr()>>> BadThreads()
{
    using standin::MakeNumeric;
    return {
        {"-1", [] { return MakeScalar(-1); }},
        {"-0.5", [] { return MakeScalar(-0.5); }},
        {"0.5", [] { return MakeScalar(0.5); }},
        {"2.25", [] { return MakeScalar(2.25); }},
        {"the double after 4", [] { return MakeScalar(FromBits(BitsOf(4) + 1)); }},
        {"NaN", [] { return MakeScalar(kNaN); }},
        {"Inf", [] { return MakeScalar(kInf); }},
        {"-Inf", [] { return MakeScalar(-kInf); }},
        {"2^31", [] { return MakeScalar(2147483648.0); }},
        {"1e300", [] { return MakeScalar(1e300); }},
        {"-2^31", [] { return MakeScalar(-2147483648.0); }},
        {"empty", [] { return MakeEmpty(); }},
        {"0x1 double", [] { return MakeMatrix(0, 1, {}); }},
        {"complex 2+0i", [] { return MakeMatrix(1, 1, {2}, {0}); }},
        {"char", [] { return standin::MakeString("2"); }},
        {"cell", [] { return standin::MakeCell(1, 1, {}); }},
        {"int8 -3", [] { return MakeNumeric(mxINT8_CLASS, 1, 1, {-3}); }},
        {"single 1.5", [] { return MakeNumeric(mxSINGLE_CLASS, 1, 1, {1.5}); }},
        {"uint64 2^32", [] { return MakeNumeric(mxUINT64_CLASS, 1, 1, {4294967296.0}); }},
        {"first element NaN", [] { return MakeMatrix(1, 2, {kNaN, 2}); }},
    };
}

TEST(ThreadsGatewayChecks, BadThreadsWarnsOnce)
{
    for (const bool tarnaq : {false, true})
        for (const auto& [name, make] : BadThreads()) {
            SCOPED_TRACE(std::string(name) + (tarnaq ? " (mex_tarnaq_threads)" : " (mex_quorvex_threads)"));
            const Inputs in = WithThreads(tarnaq ? TarnaqExample() : QuorvexExample(), make());
            ExpectFailure(CallChecked(PluginOf(tarnaq, true), tarnaq ? 5 : 4, in),
                          kBadThreads);
        }
}

// Each row spoils one other input and also passes a bad threads value, -1, NaN or 0.5. The warning
// about the other input must win, even for delta, the last checked input before threads.
TEST(ThreadsGatewayChecks, BadThreadsIsTheLastCheck)
{
    // A bad threads input is reported only once every other input passed.
    struct Case {
        const char* name;
        bool tarnaq;
        int slot;
        std::function<ArrayPtr()> make;
        std::string warning;
    } cases[] = {
        {"full W", false, IN_W, [] { return MakeMatrix(2, 2, {0, 1, 1, 0}); }, "Matrix is not sparse"},
        {"L zero", false, IN_L, [] { return MakeScalar(0); }, "Lipschitz constant has to be positive"},
        {"lambda empty", false, IN_LAMBDA, [] { return MakeEmpty(); }, "lambda must be a real scalar"},
        {"short alpha", true, IN_ALPHA, [] { return MakeColumn({0}); },
         "Length of alpha is smaller than the number of stored entries of the sparse matrix"},
        {"short z", true, IN_Z, [] { return MakeColumn({0.5}); },
         "Length of z is smaller than the number of rows of the sparse matrix"},
        {"delta char", true, IN_DELTA, [] { return standin::MakeString("d"); }, "delta must be a real scalar"},
    };
    for (const Case& c : cases)
        for (const double threads : {-1.0, kNaN, 0.5}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Inputs in = WithThreads(c.tarnaq ? TarnaqExample() : QuorvexExample(), MakeScalar(threads));
            in.slots[c.slot] = c.make();
            ExpectFailure(CallChecked(PluginOf(c.tarnaq, true), c.tarnaq ? 5 : 4, in),
                          c.warning);
        }
}

// Every accepted form must give the numbers of the plain worked examples: the plain solver with
// limit 100 stops after 2 iterations, the constrained one with limit 0 does 1. The longer array
// holds -1 and NaN behind its valid 2, which would be refused if they were looked at.
TEST(ThreadsGatewayChecks, AnyWholeNumberFromZeroIsAccepted)
{
    // Up to 2^31 - 1 (capped at the cores there are), any real numeric or
    // logical class, the first element of a longer array, -0 as 0.
    using standin::MakeNumeric;
    std::vector<std::pair<const char*, std::function<ArrayPtr()>>> good = {
        {"0", [] { return MakeScalar(0); }},
        {"-0", [] { return MakeScalar(-0.0); }},
        {"1", [] { return MakeScalar(1); }},
        {"7", [] { return MakeScalar(7); }},
        {"1e6", [] { return MakeScalar(1e6); }},
        {"2^31 - 1", [] { return MakeScalar(2147483647.0); }},
        {"logical true", [] { return standin::MakeLogical(1, 1, {true}); }},
        {"logical false", [] { return standin::MakeLogical(1, 1, {false}); }},
        {"int8 3", [] { return MakeNumeric(mxINT8_CLASS, 1, 1, {3}); }},
        {"uint64 16", [] { return MakeNumeric(mxUINT64_CLASS, 1, 1, {16}); }},
        {"single 4", [] { return MakeNumeric(mxSINGLE_CLASS, 1, 1, {4}); }},
        {"a longer array", [] { return MakeMatrix(1, 3, {2, -1, kNaN}); }},
    };
    for (const auto& [name, make] : good) {
        SCOPED_TRACE(name);
        const CallResult q = CallChecked(QuorvexThreads(), 4, WithThreads(QuorvexExample(), make()));
        ExpectSuccess(q);
        ExpectColumn(q.outputs[0].get(), {0, 0}, "X");
        ExpectColumn(q.outputs[1].get(), {-0.5, 0.5}, "alpha");
        ExpectColumn(q.outputs[2].get(), {0}, "rval");
        ExpectColumn(q.outputs[3].get(), {2}, "niter");
        const CallResult t = CallChecked(TarnaqThreads(), 5, WithThreads(TarnaqExample(), make()));
        ExpectSuccess(t);
        ExpectColumn(t.outputs[0].get(), {0.5, -0.5}, "X");
        ExpectColumn(t.outputs[1].get(), {-0.25, 0.25}, "alpha");
        ExpectColumn(t.outputs[2].get(), {0.375, 0.625}, "z");
        ExpectColumn(t.outputs[3].get(), {0.7071067811865476}, "rval");
        ExpectColumn(t.outputs[4].get(), {1}, "niter");
    }
}

// Large enough that the solvers split it over a team when the machine has
// the cores (each thread needs 2^17 entries plus nodes, a team at least
// four): a ring with chords, diagonal entries, empty columns, zero weights.
// n stays below 2^16, so that the stand-in host's n x n fits a 32-bit size.
struct LargeGraph {
    std::int32_t n;
    std::vector<mwIndex> colStart{0}, rowIndex;
    std::vector<double> weight, s, b, z;
    explicit LargeGraph(unsigned seed, std::int32_t nodes) : n(nodes)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> value(-2, 2);
        for (std::int32_t j = 0; j < n; ++j) {
            std::vector<std::int32_t> rows;
            // Columns 0, 97, 194 and so on stay empty, 619 of them for 60000 nodes.
            if (j % 97 != 0) {
                // Steps come in pairs, k and n - k, so j is linked to the nodes k ahead and k
                // behind on the ring. An edge is thus stored from both ends, unless one of them is
                // an empty column. The sum stays below 2n, well within 32 bits.
                for (const std::int32_t step : {1, n - 1, 31, n - 31, 257, n - 257, 4099, n - 4099})
                    rows.push_back((j + step) % n);
                if (j % 13 == 0)
                    rows.push_back(j);
                if (rng() % 3 == 0)
                    rows.push_back(std::int32_t(rng() % unsigned(n)));
            }
            // The modulo and the random row leave the list unsorted, and the random row can repeat
            // a neighbour or the diagonal. Sorting before unique is needed, since unique removes
            // only neighbouring duplicates, and the column format wants ascending rows without
            // repeats.
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            for (const std::int32_t i : rows) {
                rowIndex.push_back(mwIndex(i));
                weight.push_back(rng() % 11 == 0 ? 0.0 : std::fabs(value(rng)));
            }
            colStart.push_back(rowIndex.size());
        }
        for (std::int32_t l = 0; l < n; ++l) {
            s.push_back(value(rng));
            b.push_back(value(rng));
            // The mean of |value| is 1, so dividing by n makes the entries of z non-negative with
            // a sum near 1.
            z.push_back(std::fabs(value(rng)) / n);
        }
    }
    ArrayPtr Host() const { return MakeSparse(n, n, colStart, rowIndex, weight); }
};

// One call of both plug-ins of a kind on the same first inputs: every
// output bit for bit, the same warnings and prints in the same order.
void ExpectSameAsSerial(bool tarnaq, Inputs& in, double threads)
{
    const int nlhs = tarnaq ? 5 : 4;
    const CallResult serial = CallChecked(PluginOf(tarnaq, false), nlhs, in);
    in.slots.push_back(MakeScalar(threads));
    const CallResult r = CallChecked(PluginOf(tarnaq, true), nlhs, in);
    in.slots.pop_back();
    ASSERT_EQ(r.outputs.size(), serial.outputs.size());
    for (std::size_t k = 0; k < r.outputs.size(); ++k) {
        // Both sides must agree on whether an output exists before its values are read; only
        // outputs that exist are compared.
        ASSERT_EQ(r.outputs[k] == nullptr, serial.outputs[k] == nullptr) << "output " << k + 1;
        if (r.outputs[k] != nullptr) {
            EXPECT_TRUE(standin::SameBits(serial.outputs[k].get(), r.outputs[k].get())) << "output " << k + 1;
            EXPECT_BITEQ_ARRAY(RealValues(serial.outputs[k].get()), RealValues(r.outputs[k].get()))
                << "output " << k + 1;
        }
    }
    EXPECT_EQ(r.Warnings(), serial.Warnings());
    EXPECT_EQ(r.Prints(), serial.Prints());
}

// A call's inputs from a graph's host arrays and node vectors.
template <class Graph>
Inputs GraphCall(const Graph& g, bool tarnaq, double MAXITER, double EPS, std::size_t extraAlpha)
{
    std::mt19937 rng(g.n + 3);
    std::uniform_real_distribution<double> value(-0.25, 0.25);
    std::vector<double> alpha(g.rowIndex.size() + extraAlpha);
    for (double& a : alpha)
        a = value(rng);
    Inputs in;
    in.slots.push_back(g.Host());
    in.slots.push_back(MakeColumn(g.s));
    in.slots.push_back(MakeColumn(alpha));
    in.slots.push_back(MakeScalar(MAXITER));
    in.slots.push_back(MakeScalar(EPS));
    in.slots.push_back(MakeScalar(tarnaq ? 40 : 20));
    if (tarnaq) {
        in.slots.push_back(MakeColumn(g.b));
        in.slots.push_back(MakeColumn(g.z));
        in.slots.push_back(MakeScalar(1.5));
        in.slots.push_back(MakeScalar(0.8));
        in.slots.push_back(MakeEmpty());
    } else {
        in.slots.push_back(MakeScalar(0.7));
    }
    return in;
}

// Covers 0, one thread, even and uneven splits such as 3 and 7, and 16, which is more than the
// node count of several small graphs.
const double kThreadCounts[] = {0, 1, 2, 3, 4, 7, 16};

// Nine cases, two kinds and seven thread counts make 126 comparisons. The graphs lie far below the
// size at which work is split, so this checks that asking for many threads on little work, or on
// no nodes at all, changes nothing.
TEST(ThreadsGateway, SameDoublesAsThePlainPlugInsOnSmallGraphs)
{
    struct Case {
        const char* name;
        unsigned seed;
        std::int32_t n;
        double MAXITER, EPS;
        std::size_t extraAlpha;
        std::function<void(Inputs&)> change;
    } cases[] = {
        {"random 23", 7, 23, 40, 1e-9, 0, nullptr},
        {"random 19, m > nnz", 11, 19, 25, 0, 3, nullptr},
        {"random 9, no iteration", 5, 9, -1, 1e-6, 2, nullptr},
        {"random 9, MAXITER NaN", 5, 9, kNaN, 1e-6, 0, nullptr},
        {"random 12, one iteration by L", 3, 12, 2147483647.0, 0.5, 0,
         [](Inputs& in) { in.slots[IN_L] = MakeScalar(2); }},
        {"random 12, NaN and Inf in s", 13, 12, 30, 1e-9, 0,
         [](Inputs& in) {
             // The special values are put into the middle of ordinary ones, so they spread through
             // sums in the solver. Comparing bits is essential here, since a NaN is not equal to
             // itself.
             std::vector<double> s = RealValues(in.slots[IN_S].get());
             s[1] = kNaN;
             s[4] = kInf;
             s[7] = -kInf;
             in.slots[IN_S] = MakeColumn(s);
         }},
        {"random 12, NaN and Inf in alpha", 17, 12, 30, 1e-9, 1,
         [](Inputs& in) {
             // This case passes one alpha value more than there are stored entries, so back() is
             // that extra value: the -Inf lies in the tail, while the Inf at the front belongs to
             // an entry.
             std::vector<double> a = RealValues(in.slots[IN_ALPHA].get());
             a[0] = kInf;
             a[a.size() / 2] = kNaN;
             a.back() = -kInf;
             in.slots[IN_ALPHA] = MakeColumn(a);
         }},
        {"no nodes", 1, 0, 5, 1e-6, 0, nullptr},
        {"no nodes, m > nnz", 1, 0, 5, 1e-6, 4, nullptr},
    };
    for (const Case& c : cases)
        for (const bool tarnaq : {false, true})
            for (const double threads : kThreadCounts) {
                SCOPED_TRACE(std::string(c.name) + (tarnaq ? ", tarnaq" : ", quorvex") + ", threads " +
                             std::to_string(int(threads)));
                const RandomGraph g(c.seed, c.n);
                Inputs in = GraphCall(g, tarnaq, c.MAXITER, c.EPS, c.extraAlpha);
                if (c.change)
                    c.change(in);
                ExpectSameAsSerial(tarnaq, in, threads);
            }
}

// The first two cases differ in EPS: 1e-9 allows an early stop, 0 is paired with a longer alpha.
// Sums over many entries depend on the order of addition, so matching bits at all seven counts
// means that a split must not change how sums are grouped. On a machine with few cores the same
// checks hold without a team.
TEST(ThreadsGateway, SameDoublesAsThePlainPlugInsOnGraphsLargeEnoughToSplit)
{
    struct Case {
        const char* name;
        double MAXITER, EPS;
        std::size_t extraAlpha;
        bool nanWeight;
    } cases[] = {
        {"gap test live", 12, 1e-9, 0, false},
        {"EPS 0, m > nnz", 8, 0, 5, false},
        {"a NaN weight", 6, 1e-9, 0, true},
    };
    const LargeGraph g(29, 60000);
    for (const Case& c : cases)
        for (const bool tarnaq : {false, true})
            for (const double threads : kThreadCounts) {
                SCOPED_TRACE(std::string(c.name) + (tarnaq ? ", tarnaq" : ", quorvex") + ", threads " +
                             std::to_string(int(threads)));
                Inputs in = GraphCall(g, tarnaq, c.MAXITER, c.EPS, c.extraAlpha);
                if (c.nanWeight) {
                    // Works on a copy, because g is shared by all the cases and thread counts.
                    // Just the W slot is replaced, so s, alpha and the scalars stay those of the
                    // unchanged graph, and the NaN sits a third of the way into the entries, away
                    // from both ends.
                    LargeGraph h = g;
                    h.weight[h.weight.size() / 3] = kNaN;
                    in.slots[IN_W] = h.Host();
                }
                ExpectSameAsSerial(tarnaq, in, threads);
            }
}

}  // namespace

