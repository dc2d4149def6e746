// Linked into test builds of the plug-ins only: every form of the plug-in's
// operator new first asks the stand-in host whether this request is to fail,
// so a test can make the k-th request of a call fail whether it is an
// mxCreate* call or the plug-in's own storage. Granted requests and every
// delete go to the process's global operator new and delete (the ones an
// executable's sanitizer runtime provides, say), so that storage the plug-in
// hands to or takes from the shared C++ runtime stays paired. The plug-in's
// version script keeps these definitions local to it.
#include <dlfcn.h>

#include <cstddef>
#include <exception>
#include <new>

#include "tests/standin/StandinHost.h"

namespace {

using PlainNew = void* (*)(std::size_t);
using AlignedNew = void* (*)(std::size_t, std::align_val_t);
using PlainDelete = void (*)(void*);
using AlignedDelete = void (*)(void*, std::align_val_t);

// The process-wide definition of a mangled name; ours are local, so the
// lookup never finds them. The names spell std::size_t as unsigned long
// ("m") or, in the 32-bit tree, unsigned int ("j").
template <class F>
F Global(const char* name64, const char* name32)
{
    void* f = dlsym(RTLD_DEFAULT, sizeof(std::size_t) == 8 ? name64 : name32);
    if (f == nullptr)
        std::terminate();
    return reinterpret_cast<F>(f);
}

PlainNew GlobalNew()
{
    static const PlainNew f = Global<PlainNew>("_Znwm", "_Znwj");
    return f;
}
PlainNew GlobalNewArray()
{
    static const PlainNew f = Global<PlainNew>("_Znam", "_Znaj");
    return f;
}
AlignedNew GlobalAlignedNew()
{
    static const AlignedNew f = Global<AlignedNew>("_ZnwmSt11align_val_t", "_ZnwjSt11align_val_t");
    return f;
}
AlignedNew GlobalAlignedNewArray()
{
    static const AlignedNew f = Global<AlignedNew>("_ZnamSt11align_val_t", "_ZnajSt11align_val_t");
    return f;
}
PlainDelete GlobalDelete()
{
    static const PlainDelete f = Global<PlainDelete>("_ZdlPv", "_ZdlPv");
    return f;
}
PlainDelete GlobalDeleteArray()
{
    static const PlainDelete f = Global<PlainDelete>("_ZdaPv", "_ZdaPv");
    return f;
}
AlignedDelete GlobalAlignedDelete()
{
    static const AlignedDelete f = Global<AlignedDelete>("_ZdlPvSt11align_val_t", "_ZdlPvSt11align_val_t");
    return f;
}
AlignedDelete GlobalAlignedDeleteArray()
{
    static const AlignedDelete f = Global<AlignedDelete>("_ZdaPvSt11align_val_t", "_ZdaPvSt11align_val_t");
    return f;
}

}  // namespace

void* operator new(std::size_t size)
{
    if (StandinAllocationShouldFail())
        throw std::bad_alloc();
    return GlobalNew()(size);
}

void* operator new[](std::size_t size)
{
    if (StandinAllocationShouldFail())
        throw std::bad_alloc();
    return GlobalNewArray()(size);
}

void* operator new(std::size_t size, std::align_val_t align)
{
    if (StandinAllocationShouldFail())
        throw std::bad_alloc();
    return GlobalAlignedNew()(size, align);
}

void* operator new[](std::size_t size, std::align_val_t align)
{
    if (StandinAllocationShouldFail())
        throw std::bad_alloc();
    return GlobalAlignedNewArray()(size, align);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size, align);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return operator new[](size, align);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { GlobalDelete()(p); }
void operator delete[](void* p) noexcept { GlobalDeleteArray()(p); }
void operator delete(void* p, std::size_t) noexcept { GlobalDelete()(p); }
void operator delete[](void* p, std::size_t) noexcept { GlobalDeleteArray()(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { GlobalDelete()(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { GlobalDeleteArray()(p); }
void operator delete(void* p, std::align_val_t align) noexcept { GlobalAlignedDelete()(p, align); }
void operator delete[](void* p, std::align_val_t align) noexcept
{
    GlobalAlignedDeleteArray()(p, align);
}
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept
{
    GlobalAlignedDelete()(p, align);
}
void operator delete[](void* p, std::size_t, std::align_val_t align) noexcept
{
    GlobalAlignedDeleteArray()(p, align);
}
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept
{
    GlobalAlignedDelete()(p, align);
}
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept
{
    GlobalAlignedDeleteArray()(p, align);
}
