// The output arrays of one call: real double columns, created together in
// output order. They pass to the host only through HandTo; until then they
// belong to this object, which releases them on every other way out. A
// creation the host refuses throws std::bad_alloc with nothing left behind.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "host/MexInterface.h"

class ResultColumns {
public:
    explicit ResultColumns(std::initializer_list<std::size_t> rows);
    ~ResultColumns();
    ResultColumns(const ResultColumns&) = delete;
    ResultColumns& operator=(const ResultColumns&) = delete;

    double* operator[](int slot) const { return mxGetPr(columns_[slot]); }
    void HandTo(mxArray* plhs[]);

private:
    void Release();
    std::vector<mxArray*> columns_;
};

// Runs one gateway call so that no exception reaches the host: storage the
// call cannot obtain becomes the warning "Out of memory".
template <class Call>
void RunGuarded(Call&& call) noexcept
{
    try {
        call();
    } catch (...) {
        mexWarnMsgTxt("Out of memory");
    }
}
