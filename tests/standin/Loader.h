// Test-side half of the stand-in host: loads a MEX plug-in, calls its
// mexFunction the way MATLAB does, and offers owning builders and bit-exact
// snapshots of mxArrays.
#pragma once

#include "StandinHost.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace standin {

struct Destroyer {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using ArrayPtr = std::unique_ptr<mxArray, Destroyer>;

struct Record {
    int kind;  // StandinWarning or StandinPrint
    std::string text;
};

struct CallResult {
    // One slot per requested output, at least one (MATLAB always offers
    // plhs[0], for "ans"). A slot the plug-in did not fill stays null.
    std::vector<ArrayPtr> outputs;
    // Arrays written beyond the offered slots; a correct plug-in leaves none.
    std::vector<ArrayPtr> stray;
    std::vector<Record> records;  // warnings and prints, in order
    std::vector<std::string> Warnings() const;
    std::vector<std::string> Prints() const;
};

class Plugin {
public:
    // Opens the file with dlopen(RTLD_NOW | RTLD_LOCAL) and binds
    // mexFunction@MEX; throws std::runtime_error saying what is missing.
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Clears the host's records, calls mexFunction(nlhs, plhs, nrhs, prhs)
    // with every plhs slot null, and collects the outputs and records. The
    // inputs stay owned by the caller.
    CallResult Call(int nlhs, const std::vector<const mxArray*>& inputs) const;

private:
    using Gateway = void (*)(int, mxArray**, int, const mxArray**);
    void* handle_ = nullptr;
    Gateway gateway_ = nullptr;
};

// Builders; each throws std::runtime_error if the host refuses the array or
// the sizes given do not fit.
ArrayPtr MakeEmpty();  // 0x0 real double
ArrayPtr MakeScalar(double value);
ArrayPtr MakeColumn(const std::vector<double>& values);
ArrayPtr MakeRow(const std::vector<double>& values);
// Column-major values, m*n of them; a non-empty imag makes it complex.
ArrayPtr MakeMatrix(mwSize m, mwSize n, const std::vector<double>& values,
                    const std::vector<double>& imag = {});
// Any numeric class, values converted from double by a C++ cast.
ArrayPtr MakeNumeric(mxClassID cls, mwSize m, mwSize n, const std::vector<double>& values,
                     const std::vector<double>& imag = {});
ArrayPtr MakeLogical(mwSize m, mwSize n, const std::vector<bool>& values);
ArrayPtr MakeString(const std::string& text);
// Takes ownership of the elements (null ones stay empty), column-major;
// no elements at all gives a cell of empty elements.
ArrayPtr MakeCell(mwSize m, mwSize n, std::vector<ArrayPtr> elements);
// Sparse double in compressed columns: colStart has cols+1 entries and
// colStart[cols] == rowIndex.size() == values.size(). Order and range of the
// row indices are not checked, so malformed matrices can be built on
// purpose. nzmax below the entry count is raised to it.
ArrayPtr MakeSparse(mwSize rows, mwSize cols, const std::vector<mwIndex>& colStart,
                    const std::vector<mwIndex>& rowIndex, const std::vector<double>& values,
                    const std::vector<double>& imag = {}, mwSize nzmax = 0);
ArrayPtr MakeSparseLogical(mwSize rows, mwSize cols, const std::vector<mwIndex>& colStart,
                           const std::vector<mwIndex>& rowIndex, const std::vector<bool>& values,
                           mwSize nzmax = 0);

// Readers for checking outputs: the m*n elements of a full double array or
// the colStart[cols] stored entries of a sparse one.
std::vector<double> RealValues(const mxArray* a);
std::vector<double> ImagValues(const mxArray* a);

// Everything a plug-in could observe or alter through the interface, byte for
// byte: class, dimensions, sparsity, complexity, real and imaginary storage
// (all nzmax slots for sparse arrays), ir and jc, and cell elements
// (identity and contents).
struct Snapshot {
    bool present = false;
    mxClassID cls = mxUNKNOWN_CLASS;
    mwSize m = 0;
    mwSize n = 0;
    bool sparse = false;
    bool complex = false;
    std::vector<std::uint8_t> real;
    std::vector<std::uint8_t> imag;
    std::vector<mwIndex> ir;
    std::vector<mwIndex> jc;
    std::vector<const mxArray*> cellIdentity;
    std::vector<Snapshot> cells;
};
Snapshot TakeSnapshot(const mxArray* a);
// Empty when the two are identical, otherwise where they first differ.
std::string DescribeDifference(const Snapshot& before, const Snapshot& after);
bool operator==(const Snapshot& a, const Snapshot& b);
inline bool operator!=(const Snapshot& a, const Snapshot& b) { return !(a == b); }
// Same contents bit for bit (cell element identity ignored).
bool SameBits(const mxArray* a, const mxArray* b);

}  // namespace standin
