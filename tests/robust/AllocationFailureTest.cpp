// Every storage request of a call failing in turn: the mxCreate* calls of the
// outputs and the plug-in's own storage (its operator new, in the test builds
// that link FailableStorage.cpp). Whichever request fails, the call must end
// with the one warning "Out of memory", no output slot filled, its inputs
// untouched and nothing left behind, and the next call must be unaffected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/standin/Loader.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The conditions are nested because a compiler without __has_feature could not parse the inner
// test if it shared a line with the defined check. Where the macro is set, the walk test ends with
// a leak check.
#define UNDER_LEAK_SANITIZER 1
#include <sanitizer/lsan_interface.h>
#endif
#endif

using standin::ArrayPtr;
using standin::CallResult;
using standin::MakeColumn;
using standin::MakeEmpty;
using standin::MakeMatrix;
using standin::MakeScalar;
using standin::MakeSparse;
using standin::Plugin;

namespace {

// The first call loads all four plug-ins, whichever is asked for, and the references stay valid
// until the program exits.
const Plugin& Product(bool tarnaq, bool threads)
{
    static const Plugin quorvex(PLUGIN_DIR "/mex_quorvex" MEX_SUFFIX);
    static const Plugin constrained(PLUGIN_DIR "/mex_tarnaq" MEX_SUFFIX);
    static const Plugin quorvexThreads(PLUGIN_DIR "/mex_quorvex_threads" MEX_SUFFIX);
    static const Plugin constrainedThreads(PLUGIN_DIR "/mex_tarnaq_threads" MEX_SUFFIX);
    if (threads)
        return tarnaq ? constrainedThreads : quorvexThreads;
    return tarnaq ? constrained : quorvex;
}

// The same selection as in Product, over the test builds, so equal flags name two builds of one
// plug-in that can be compared directly.
const Plugin& Failable(bool tarnaq, bool threads)
{
    static const Plugin quorvex(FAILABLE_DIR "/mex_quorvex_failable" MEX_SUFFIX);
    static const Plugin constrained(FAILABLE_DIR "/mex_tarnaq_failable" MEX_SUFFIX);
    static const Plugin quorvexThreads(FAILABLE_DIR "/mex_quorvex_threads_failable" MEX_SUFFIX);
    static const Plugin constrainedThreads(FAILABLE_DIR "/mex_tarnaq_threads_failable" MEX_SUFFIX);
    if (threads)
        return tarnaq ? constrainedThreads : quorvexThreads;
    return tarnaq ? constrained : quorvex;
}

// The pointers are borrowed, so slots must outlive every use of the result.
std::vector<const mxArray*> Pointers(const std::vector<ArrayPtr>& slots)
{
    std::vector<const mxArray*> p;
    for (const ArrayPtr& a : slots)
        p.push_back(a.get());
    return p;
}

std::vector<standin::Snapshot> Snapshots(const std::vector<ArrayPtr>& slots)
{
    std::vector<standin::Snapshot> s;
    for (const ArrayPtr& a : slots)
        s.push_back(standin::TakeSnapshot(a.get()));
    return s;
}

// Two nodes joined in both directions: column starts 0, 1, 2 give each column one entry, row 1 in
// column 0 and row 0 in column 1, both of weight 1. With 2 stored entries, alpha needs at least 2
// values.
ArrayPtr PairGraph()
{
    return MakeSparse(2, 2, {0, 1, 2}, {1, 0}, {1, 1});
}

// Seven inputs in the order the plug-in takes them. WalkCases replaces some by slot number (0 the
// graph, 1 s, 2 alpha, 6 lambda), so a change of order here must be made there too.
std::vector<ArrayPtr> QuorvexCall(double MAXITER, double EPS = 1e-6, double L = 8)
{
    std::vector<ArrayPtr> in;
    in.push_back(PairGraph());
    in.push_back(MakeColumn({1, -1}));
    in.push_back(MakeColumn({0, 0}));
    in.push_back(MakeScalar(MAXITER));
    in.push_back(MakeScalar(EPS));
    in.push_back(MakeScalar(L));
    in.push_back(MakeScalar(1));
    return in;
}

// Eleven inputs, the last an empty array. Slots 6 and 7 are b and z, which WalkCases replaces to
// provoke a warning.
std::vector<ArrayPtr> TarnaqCall(double MAXITER)
{
    std::vector<ArrayPtr> in;
    in.push_back(PairGraph());
    in.push_back(MakeColumn({1, -1}));
    in.push_back(MakeColumn({0, 0}));
    in.push_back(MakeScalar(MAXITER));
    in.push_back(MakeScalar(1e-6));
    in.push_back(MakeScalar(8));
    in.push_back(MakeColumn({0, 0}));
    in.push_back(MakeColumn({0.5, 0.5}));
    in.push_back(MakeScalar(1));
    in.push_back(MakeScalar(1));
    in.push_back(MakeEmpty());
    return in;
}

// A graph with empty columns, diagonal entries and zero weights, and a dual
// vector longer than its entries; EPS = 0 keeps both solvers iterating.
std::vector<ArrayPtr> IteratingCall(bool tarnaq, double MAXITER)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-2, 2);
    const std::size_t n = 9;
    std::vector<mwIndex> colStart{0}, rowIndex;
    std::vector<double> weight;
    for (std::size_t j = 0; j < n; ++j) {
        // Columns 3 and 7 fail j % 4 != 3 and stay empty, so their start equals the next one.
        // Elsewhere about one row in three is stored, in rising row order.
        for (std::size_t i = 0; i < n; ++i)
            if (j % 4 != 3 && rng() % 3 == 0) {
                rowIndex.push_back(i);
                // About one entry in five is a stored zero, which still takes a place in alpha;
                // fabs keeps the others from being negative.
                weight.push_back(rng() % 5 == 0 ? 0.0 : std::fabs(value(rng)));
            }
        colStart.push_back(rowIndex.size());
    }
    std::vector<double> s(n), b(n), z(n), alpha(rowIndex.size() + 3);
    for (std::size_t l = 0; l < n; ++l) {
        s[l] = value(rng);
        b[l] = value(rng);
        z[l] = value(rng);
    }
    for (double& a : alpha)
        a = value(rng) / 4;
    std::vector<ArrayPtr> in;
    in.push_back(MakeSparse(n, n, colStart, rowIndex, weight));
    in.push_back(MakeColumn(s));
    in.push_back(MakeColumn(alpha));
    in.push_back(MakeScalar(MAXITER));
    in.push_back(MakeScalar(0));
    in.push_back(MakeScalar(tarnaq ? 40 : 20));
    if (tarnaq) {
        in.push_back(MakeColumn(b));
        in.push_back(MakeColumn(z));
        in.push_back(MakeScalar(1.5));
        in.push_back(MakeScalar(0.8));
        in.push_back(MakeEmpty());
    } else {
        in.push_back(MakeScalar(0.7));
    }
    return in;
}

// One row of the walk. The inputs member is a builder and not a finished list, so each test makes
// its own arrays and shares none with another.
struct WalkCase {
    const char* name;
    bool tarnaq;
    int nlhs;
    std::function<std::vector<ArrayPtr>()> inputs;
    std::string warning;  // of the call when nothing fails; empty: it succeeds
    bool threads = false;  // the _threads form, its last input threads
};

// A call's inputs with a threads input appended, for the _threads forms.
std::function<std::vector<ArrayPtr>()> WithThreads(std::function<std::vector<ArrayPtr>()> inputs,
                                                   double threads)
{
    // Both values are captured by copy because the returned function runs after WithThreads has
    // ended. The scalar goes in last, where the _threads forms take it.
    return [inputs, threads] {
        std::vector<ArrayPtr> in = inputs();
        in.push_back(MakeScalar(threads));
        return in;
    };
}

std::vector<WalkCase> WalkCases()
{
    // Returns a builder that makes an accepted call and then replaces one slot with a bad array.
    // make runs inside the builder, so every run gets a fresh array, and the captures by value
    // outlive this helper.
    auto quorvexFailing = [](int slot, std::function<ArrayPtr()> make) {
        return [slot, make] {
            std::vector<ArrayPtr> in = QuorvexCall(100);
            in[slot] = make();
            return in;
        };
    };
    auto tarnaqFailing = [](int slot, std::function<ArrayPtr()> make) {
        return [slot, make] {
            std::vector<ArrayPtr> in = TarnaqCall(0);
            in[slot] = make();
            return in;
        };
    };
    // Rows with an empty warning must solve and fill nlhs outputs; the others must give exactly
    // the text shown. The two usage rows pass the worked example's inputs but ask for 4 outputs,
    // where the solving tarnaq rows ask for 5.
    return {
        {"quorvex worked example", false, 4, [] { return QuorvexCall(100); }, ""},
        {"quorvex no iteration", false, 4, [] { return QuorvexCall(-1); }, ""},
        {"quorvex one iteration by L", false, 4, [] { return QuorvexCall(2147483647.0, 0.5, 2); }, ""},
        {"quorvex iterating", false, 4, [] { return IteratingCall(false, 30); }, ""},
        {"quorvex empty graph", false, 4,
         [] {
             // No nodes at all: a 0x0 sparse matrix still has one column start, 0, and s and alpha
             // become 0x1 to agree with it.
             std::vector<ArrayPtr> in = QuorvexCall(5);
             in[0] = MakeSparse(0, 0, {0}, {}, {});
             in[1] = MakeMatrix(0, 1, {});
             in[2] = MakeMatrix(0, 1, {});
             return in;
         },
         ""},
        {"tarnaq worked example, MAXITER 0", true, 5, [] { return TarnaqCall(0); }, ""},
        {"tarnaq worked example, MAXITER 100", true, 5, [] { return TarnaqCall(100); }, ""},
        {"tarnaq no iteration", true, 5, [] { return TarnaqCall(-1); }, ""},
        {"tarnaq iterating", true, 5, [] { return IteratingCall(true, 25); }, ""},
        // Calls that fail a check: their warning text is storage too.
        {"quorvex short alpha", false, 4, quorvexFailing(2, [] { return MakeColumn({0}); }),
         "Length of alpha is smaller than the number of stored entries of the sparse matrix"},
        {"quorvex lambda empty", false, 4, quorvexFailing(6, [] { return MakeEmpty(); }),
         "lambda must be a real scalar"},
        {"tarnaq short b", true, 5, tarnaqFailing(6, [] { return MakeColumn({0}); }),
         "Length of b is smaller than the number of rows of the sparse matrix"},
        {"tarnaq complex z", true, 5, tarnaqFailing(7, [] { return MakeMatrix(2, 1, {0, 0}, {1, 1}); }),
         "z must be a real double vector"},
        {"tarnaq usage", true, 4, [] { return TarnaqCall(0); },
         "Usage: [X,rval,v,Obj,niter]=quorvex(W,s,alpha,L,r2,u,C, MAXITER,EPS)"},
        {"quorvex_threads iterating, threads 0", false, 4,
         WithThreads([] { return IteratingCall(false, 30); }, 0), "", true},
        {"quorvex_threads worked example, threads 16", false, 4,
         WithThreads([] { return QuorvexCall(100); }, 16), "", true},
        {"tarnaq_threads iterating, threads 4", true, 5,
         WithThreads([] { return IteratingCall(true, 25); }, 4), "", true},
        {"quorvex_threads bad threads", false, 4, WithThreads([] { return QuorvexCall(100); }, -1),
         "threads must be a whole number from 0 to 2147483647", true},
        {"tarnaq_threads usage", true, 4, WithThreads([] { return TarnaqCall(0); }, 1),
         "Usage: [X,alpha,z,rval,niter]=mex_tarnaq_threads(W,s,alpha,MAXITER,EPS,L,b,z,gamma,delta,any,threads)",
         true},
    };
}

// Later lines rely on the ASSERTs: equal sizes make b.outputs[k] valid, and equal nullness lets
// the test of a alone cover b as well. A failed ASSERT leaves only this helper, and the calling
// test goes on.
void ExpectSameOutputs(const CallResult& a, const CallResult& b, const char* what)
{
    ASSERT_EQ(a.outputs.size(), b.outputs.size()) << what;
    for (std::size_t k = 0; k < a.outputs.size(); ++k) {
        ASSERT_EQ(a.outputs[k] == nullptr, b.outputs[k] == nullptr) << what << ", output " << k + 1;
        if (a.outputs[k] != nullptr) {
            EXPECT_TRUE(standin::SameBits(a.outputs[k].get(), b.outputs[k].get()))
                << what << ", output " << k + 1;
        }
    }
    EXPECT_EQ(a.Warnings(), b.Warnings()) << what;
}

// Both builds get the same input arrays and must agree bit for bit. Without this, the walk below
// would say something about the test builds only.
TEST(AllocationFailure, TestBuildsGiveTheProductResults)
{
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<ArrayPtr> in = c.inputs();
        const CallResult product = Product(c.tarnaq, c.threads).Call(c.nlhs, Pointers(in));
        const CallResult failable = Failable(c.tarnaq, c.threads).Call(c.nlhs, Pointers(in));
        ExpectSameOutputs(product, failable, "test build against product");
        if (c.warning.empty()) {
            EXPECT_TRUE(product.Warnings().empty());
        } else {
            EXPECT_EQ(product.Warnings(), std::vector<std::string>{c.warning});
        }
    }
}

// Measures an undisturbed call, repeats it once per storage request with that request failing, and
// then runs it with the failure set out of reach. A call with 12 requests is thus made 14 times:
// once clean, with failures at 1 to 12, and with 13 set.
TEST(AllocationFailure, EveryRequestOfACallMayFail)
{
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        const Plugin& plugin = Failable(c.tarnaq, c.threads);
        const std::vector<ArrayPtr> in = c.inputs();
        const auto before = Snapshots(in);
        StandinClearMisuse();

        // 0 switches the failure off. The count is reset right before the call and read right
        // after it, so that it covers this call's requests.
        StandinFailAllocationAt(0);
        StandinResetAllocationCount();
        const CallResult clean = plugin.Call(c.nlhs, Pointers(in));
        const long requests = StandinAllocationCount();
        // clean stays alive through the loop, so its arrays belong to every later count too;
        // releasing it earlier would break the comparison.
        const long baseline = StandinLiveArrays();  // the clean outputs included
        const long outputs = c.warning.empty() ? c.nlhs : 0;
        // Its own storage is counted beside the output arrays: a call that
        // solves needs at least its private copy of alpha.
        if (c.warning.empty()) {
            // With 4 outputs, a count of only 4 would mean that the plug-in's own storage is not
            // counted, and the walk would never make it fail.
            EXPECT_GT(requests, outputs);
        }
        SCOPED_TRACE("requests per call: " + std::to_string(requests));

        for (long k = 1; k <= requests; ++k) {
            SCOPED_TRACE("request " + std::to_string(k) + " fails");
            // The reset must precede each call because k is counted from it: k = 1 is the call's
            // first request.
            StandinResetAllocationCount();
            StandinFailAllocationAt(k);
            {
                // The enclosing block destroys r before the live arrays are counted below;
                // otherwise anything r still held would count as left behind.
                const CallResult r = plugin.Call(c.nlhs, Pointers(in));
                StandinFailAllocationAt(0);
                // Shows that request k was really reached. The count may go past k, since the call
                // can ask for more storage after the failure.
                EXPECT_GE(StandinAllocationCount(), k);
                EXPECT_EQ(r.Warnings(), std::vector<std::string>{"Out of memory"});
                EXPECT_TRUE(r.Prints().empty());
                for (const ArrayPtr& out : r.outputs)
                    EXPECT_EQ(out, nullptr) << "an output slot was filled";
                EXPECT_TRUE(r.stray.empty());
            }
            const auto after = Snapshots(in);
            for (std::size_t slot = 0; slot < in.size(); ++slot)
                ASSERT_TRUE(before[slot] == after[slot])
                    << "input " << slot + 1 << ": " << standin::DescribeDifference(before[slot], after[slot]);
            ASSERT_EQ(StandinLiveArrays(), baseline) << "host arrays left behind";
            ASSERT_EQ(StandinMisuseCount(), 0) << StandinLastMisuse();
        }

        // One past the last request: nothing fails, the outcome is the clean one.
        StandinResetAllocationCount();
        // The count must equal requests again, so the failed calls changed neither the number of
        // requests nor, by the comparison with clean, the results.
        StandinFailAllocationAt(requests + 1);
        const CallResult again = plugin.Call(c.nlhs, Pointers(in));
        StandinFailAllocationAt(0);
        EXPECT_EQ(StandinAllocationCount(), requests);
        ExpectSameOutputs(clean, again, "after the walk");
        if (c.warning.empty()) {
            EXPECT_TRUE(clean.Warnings().empty());
        } else {
            EXPECT_EQ(clean.Warnings(), std::vector<std::string>{c.warning});
        }
    }
#ifdef UNDER_LEAK_SANITIZER
    // Runs once after all cases and returns nonzero on a leak without ending the process, so a
    // leak shows as an ordinary test failure. It can also find storage that is not a host array,
    // which the live array count does not cover.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found storage left behind";
#endif
}

}  // namespace
