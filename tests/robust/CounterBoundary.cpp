// The iteration counter at its top: MAXITER = 2^31 - 1 on a call whose
// iterations are empty (no nodes) and never stop early (EPS < 0, L NaN), so
// every one of the 2^31 iterations runs and niter must come back as 2^31.
// Takes tens of seconds per plug-in; run by `make check-long`.
//
//   counter_boundary [quorvex|tarnaq]...   (both when none is named)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/standin/Loader.h"

using standin::ArrayPtr;

namespace {

bool Run(const char* name, bool tarnaq)
{
    const standin::Plugin plugin(std::string(PLUGIN_DIR "/") + name + MEX_SUFFIX);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ArrayPtr> in;
    in.push_back(standin::MakeSparse(0, 0, {0}, {}, {}));
    in.push_back(standin::MakeMatrix(0, 1, {}));
    in.push_back(standin::MakeMatrix(0, 1, {}));
    in.push_back(standin::MakeScalar(2147483647.0));
    in.push_back(standin::MakeScalar(-1));
    in.push_back(standin::MakeScalar(nan));
    if (tarnaq) {
        in.push_back(standin::MakeMatrix(0, 1, {}));
        in.push_back(standin::MakeMatrix(0, 1, {}));
        in.push_back(standin::MakeScalar(1));
        in.push_back(standin::MakeScalar(1));
        in.push_back(standin::MakeEmpty());
    } else {
        in.push_back(standin::MakeScalar(1));
    }
    std::vector<const mxArray*> pointers;
    for (const ArrayPtr& a : in)
        pointers.push_back(a.get());

    const auto start = std::chrono::steady_clock::now();
    const standin::CallResult r = plugin.Call(tarnaq ? 5 : 4, pointers);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::size_t niterSlot = tarnaq ? 4 : 3;
    bool ok = r.Warnings().empty() && r.outputs.size() == niterSlot + 1;
    double niter = nan;
    if (ok) {
        const mxArray* out = r.outputs[niterSlot].get();
        ok = out != nullptr && mxGetM(out) == 1 && mxGetN(out) == 1;
        if (ok)
            niter = standin::RealValues(out).at(0);
    }
    ok = ok && niter == 2147483648.0;
    std::printf("%s %s: niter = %.17g (want 2147483648), %.1f s\n", ok ? "ok  " : "FAIL", name, niter,
                seconds);
    for (const std::string& w : r.Warnings())
        std::printf("     warning: %s\n", w.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    bool quorvex = argc < 2, tarnaq = argc < 2;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "quorvex") == 0)
            quorvex = true;
        else if (std::strcmp(argv[k], "tarnaq") == 0)
            tarnaq = true;
        else {
            std::fprintf(stderr, "usage: %s [quorvex|tarnaq]...\n", argv[0]);
            return 2;
        }
    }
    bool ok = true;
    if (quorvex)
        ok = Run("mex_quorvex", false) && ok;
    if (tarnaq)
        ok = Run("mex_tarnaq", true) && ok;
    return ok ? 0 : 1;
}
