/*
 * Finds Octave's definitions of names that the forwarding library defines too, by searching
 * through liboctinterp's handle. The handle is opened on first use and kept for the life of the
 * process. Every failed step prints its reason and aborts, so OctaveSymbol never returns null.
 */
#include "host/forward/OctaveEntry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// liboctinterp, found through a symbol only it defines, opened without
// loading anything new.
void* OctaveLibrary()
{
    static void* const handle = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&mxGetIr), &info) == 0 || info.dli_fname == nullptr) {
            std::fprintf(stderr, "mex forwarding: Octave's interpreter library is not loaded\n");
            std::abort();
        }
        // RTLD_NOLOAD yields a handle only for a library already in the process.
        void* h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (h == nullptr) {
            std::fprintf(stderr, "mex forwarding: cannot open %s: %s\n", info.dli_fname, dlerror());
            std::abort();
        }
        return h;
    }();
    return handle;
}

}  // namespace

void* OctaveSymbol(const char* name)
{
    void* symbol = dlsym(OctaveLibrary(), name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "mex forwarding: Octave defines no %s\n", name);
        std::abort();
    }
    return symbol;
}
