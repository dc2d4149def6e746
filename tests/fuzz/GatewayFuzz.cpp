// libFuzzer target: each input decodes (FuzzCall.h) into one call of
// mex_quorvex, mex_tarnaq or their _threads forms through the stand-in
// host, and every call must
// keep the host's contract:
//   - a warning is the only one, and then no output slot is filled;
//     otherwise every output exists with its documented shape (X n x 1,
//     alpha m x 1, z n x 1, rval and niter 1 x 1, real full doubles) and
//     niter counts at most MAXITER + 1 iterations;
//   - a refused storage request (test builds) ends in "Out of memory";
//   - the inputs are bit for bit what they were, nothing is written past
//     the offered slots, the interface is never misused, and once the
//     outputs are destroyed the host holds no more arrays than before;
//   - and, through the sanitizers, no invalid access and no undefined behaviour.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCall.h"
#include "host/CommonInputs.h"

namespace {

// What the failing call was, for the report.
std::string callSummary;

[[noreturn]] void Fault(const std::string& what)
{
    std::fprintf(stderr, "gateway contract broken: %s\n(%s)\n", what.c_str(), callSummary.c_str());
    std::abort();
}

// The eight builds: [tarnaq][threads][failable].
const standin::Plugin& PluginFor(bool tarnaq, bool threads, bool failable)
{
    static const standin::Plugin plugins[2][2][2] = {
        {{standin::Plugin(PLUGIN_DIR "/mex_quorvex" MEX_SUFFIX),
          standin::Plugin(FAILABLE_DIR "/mex_quorvex_failable" MEX_SUFFIX)},
         {standin::Plugin(PLUGIN_DIR "/mex_quorvex_threads" MEX_SUFFIX),
          standin::Plugin(FAILABLE_DIR "/mex_quorvex_threads_failable" MEX_SUFFIX)}},
        {{standin::Plugin(PLUGIN_DIR "/mex_tarnaq" MEX_SUFFIX),
          standin::Plugin(FAILABLE_DIR "/mex_tarnaq_failable" MEX_SUFFIX)},
         {standin::Plugin(PLUGIN_DIR "/mex_tarnaq_threads" MEX_SUFFIX),
          standin::Plugin(FAILABLE_DIR "/mex_tarnaq_threads_failable" MEX_SUFFIX)}}};
    return plugins[tarnaq][threads][failable];
}

void CheckColumn(const mxArray* a, std::size_t rows, const char* name)
{
    if (a == nullptr)
        Fault(std::string(name) + " missing after a call without warning");
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a))
        Fault(std::string(name) + " is not a real full double array");
    if (mxGetM(a) != rows || mxGetN(a) != 1)
        Fault(std::string(name) + " is " + std::to_string(mxGetM(a)) + "x" + std::to_string(mxGetN(a)) +
              ", not " + std::to_string(rows) + "x1");
}

}  // namespace

// The plug-ins are opened before the first input, so that their coverage
// counters are known from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PluginFor(false, false, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const long arraysBefore = StandinLiveArrays();
    {
        fuzzcall::Call call = fuzzcall::Decode(data, size);
        std::vector<const mxArray*> inputs;
        std::vector<standin::Snapshot> before;
        for (const standin::ArrayPtr& a : call.inputs) {
            inputs.push_back(a.get());
            before.push_back(standin::TakeSnapshot(a.get()));
        }
        const long baseline = StandinLiveArrays();
        StandinClearMisuse();
        StandinResetAllocationCount();
        StandinFailAllocationAt(call.failAt);

        standin::CallResult r = PluginFor(call.tarnaq, call.threads, call.failable).Call(call.nlhs, inputs);
        const long requests = StandinAllocationCount();
        const bool refused = call.failAt > 0 && requests >= call.failAt;
        StandinFailAllocationAt(0);
        callSummary = std::string(call.tarnaq ? "mex_tarnaq" : "mex_quorvex") + (call.threads ? "_threads" : "") +
                      (call.failable ? " test build" : "") + ", nlhs " + std::to_string(call.nlhs) +
                      ", nrhs " + std::to_string(inputs.size()) + ", " + std::to_string(requests) +
                      " storage requests, request " + std::to_string(call.failAt) + " refused, " +
                      std::to_string(r.records.size()) + " records";

        if (StandinMisuseCount() != 0)
            Fault(std::string("interface misuse: ") + StandinLastMisuse());
        if (!r.stray.empty())
            Fault("an array written past the offered output slots");
        for (const std::string& p : r.Prints())
            if (!call.tarnaq || p.rfind("Bug in Projection: ", 0) != 0)
                Fault("unexpected print: " + p);
        const std::vector<std::string> warnings = r.Warnings();
        if (warnings.size() > 1)
            Fault("more than one warning: " + warnings[0] + " / " + warnings[1]);
        if (refused && (warnings.size() != 1 || warnings[0] != "Out of memory"))
            Fault("a refused request did not end in \"Out of memory\"");
        if (warnings.size() == 1) {
            for (const standin::ArrayPtr& out : r.outputs)
                if (out != nullptr)
                    Fault("an output slot filled after the warning " + warnings[0]);
        } else {
            const std::size_t n = mxGetM(inputs[fuzzcall::IN_W]);
            const std::size_t m = mxGetM(inputs[fuzzcall::IN_ALPHA]);
            const std::vector<std::size_t> rows =
                call.tarnaq ? std::vector<std::size_t>{n, m, n, 1, 1} : std::vector<std::size_t>{n, m, 1, 1};
            static const char* const kNames[2][5] = {{"X", "alpha", "rval", "niter", ""},
                                                     {"X", "alpha", "z", "rval", "niter"}};
            if (r.outputs.size() != rows.size())
                Fault("success with " + std::to_string(r.outputs.size()) + " output slots");
            for (std::size_t k = 0; k < rows.size(); ++k)
                CheckColumn(r.outputs[k].get(), rows[k], kNames[call.tarnaq][k]);
            const double niter = standin::RealValues(r.outputs.back().get())[0];
            const std::int32_t limit = IterationLimit(mxGetScalar(inputs[fuzzcall::IN_MAXITER]));
            const double most = limit < 0 ? 0.0 : double(limit) + 1;
            if (!(niter >= 0 && niter <= most && niter == std::floor(niter)))
                Fault("niter " + std::to_string(niter) + " for MAXITER " + std::to_string(limit));
        }
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const standin::Snapshot after = standin::TakeSnapshot(inputs[k]);
            if (after != before[k])
                Fault("input " + std::to_string(k + 1) + " changed: " +
                      standin::DescribeDifference(before[k], after));
        }
        r.outputs.clear();
        if (StandinLiveArrays() != baseline)
            Fault("host arrays left behind: " + std::to_string(StandinLiveArrays() - baseline));
    }
    if (StandinLiveArrays() != arraysBefore)
        Fault("decoder arrays left behind");
    return 0;
}
