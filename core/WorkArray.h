// Working storage of one solve, owned and released like a std::vector; its
// contents are undefined until written. Arrays of 4 MiB and more are aligned
// to 2 MiB and advised onto huge pages: the edge passes touch node values at
// random, and on small pages most of those touches would also miss the TLB.
// Throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

template <class T>
class WorkArray {
public:
    explicit WorkArray(std::size_t count) : bytes_(count * sizeof(T))
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void* p = ::operator new(bytes_ == 0 ? 1 : bytes_, std::align_val_t(Alignment()));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes_ >= kHugeThreshold)
            madvise(p, bytes_, MADV_HUGEPAGE);
#endif
        data_.reset(static_cast<T*>(p));
        data_.get_deleter().alignment = Alignment();
    }

    T* data() const { return data_.get(); }
    T& operator[](std::size_t i) const { return data_.get()[i]; }

private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::size_t kHugeThreshold = std::size_t{4} << 20;

    std::size_t Alignment() const
    {
        return bytes_ >= kHugeThreshold ? kHugePage : alignof(std::max_align_t);
    }

    struct Release {
        std::size_t alignment = alignof(std::max_align_t);
        void operator()(T* p) const { ::operator delete(p, std::align_val_t(alignment)); }
    };

    std::size_t bytes_;
    std::unique_ptr<T, Release> data_;
};
