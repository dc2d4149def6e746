// libmx of the stand-in host: the mxArray and every mx* call of
// host/MatlabMex.h, plus the accounting in StandinHost.h.

#include "StandinHost.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

// One type serves three layouts. Full arrays use real and, if complex, imag; sparse arrays add ir,
// jc and nzmax; cell arrays use cells alone. A cell owns its elements through cells, and each
// element points back through container, which is how the calls below tell a free array from an
// owned one.
struct mxArray_tag {
    mxClassID cls = mxDOUBLE_CLASS;
    mwSize m = 0;
    mwSize n = 0;
    bool sparse = false;
    bool complex = false;
    // Words keep every element type aligned.
    std::vector<std::uint64_t> real;
    std::vector<std::uint64_t> imag;
    // ir holds nzmax row indices and jc holds n + 1 column starts; both stay empty unless the
    // array is sparse.
    std::vector<mwIndex> ir;
    std::vector<mwIndex> jc;
    mwSize nzmax = 0;
    std::vector<std::unique_ptr<mxArray_tag>> cells;
    const mxArray_tag* container = nullptr;  // the cell holding this element

    mxArray_tag() = default;
    mxArray_tag(const mxArray_tag&) = delete;
    mxArray_tag& operator=(const mxArray_tag&) = delete;
    ~mxArray_tag();
};

namespace {

long requestCount = 0;
// Requests left until the one that fails; 0 means that none is due to fail.
long failCountdown = 0;
long misuseCount = 0;

// Holds the arrays handed out and not yet destroyed, including those now owned by a cell.
std::unordered_set<const mxArray*>& LiveArrays()
{
    static std::unordered_set<const mxArray*> live;
    return live;
}

std::string& LastMisuse()
{
    static std::string text;
    return text;
}

// The count goes up before the text is stored, so a misuse still counts if keeping its description
// fails.
void NoteMisuse(const char* what)
{
    ++misuseCount;
    try {
        LastMisuse() = what;
    } catch (...) {
    }
}

// Looks the address up without reading through it, so it can be asked about a pointer whose array
// is already gone.
bool IsLive(const mxArray* a) { return LiveArrays().count(a) != 0; }

std::size_t ElementSize(mxClassID cls)
{
    switch (cls) {
    case mxDOUBLE_CLASS: return sizeof(double);
    case mxSINGLE_CLASS: return sizeof(float);
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxLOGICAL_CLASS: return sizeof(mxLogical);
    case mxCHAR_CLASS: return sizeof(std::uint16_t);
    default: return 0;
    }
}

// The range test depends on the enum listing the integer classes in one unbroken run from
// mxINT8_CLASS to mxUINT64_CLASS.
bool IsNumericClass(mxClassID cls)
{
    return cls == mxDOUBLE_CLASS || cls == mxSINGLE_CLASS || (cls >= mxINT8_CLASS && cls <= mxUINT64_CLASS);
}

// Counts the request and says whether this one is to fail.
bool RequestFails()
{
    ++requestCount;
    // Armed with 3, the countdown goes to 2, then 1, and the third request brings it to 0 and
    // fails. It then rests at 0, so later requests succeed until it is armed again.
    if (failCountdown > 0 && --failCountdown == 0) return true;
    return false;
}

// product is written only on success. A zero a cannot overflow and is excluded to avoid dividing
// by zero.
bool MultiplyFits(std::size_t a, std::size_t b, std::size_t& product)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    product = a * b;
    return true;
}

// Rounds the byte count up to whole zeroed words: 3 elements of 4 bytes are 12 bytes, and (12 + 7)
// / 8 gives 2 words. The second test keeps that + 7 from wrapping. A count of 0 leaves the vector
// empty.
bool ResizeWords(std::vector<std::uint64_t>& words, std::size_t count, std::size_t elementSize)
{
    std::size_t bytes = 0;
    if (!MultiplyFits(count, elementSize, bytes)) return false;
    if (bytes > std::numeric_limits<std::size_t>::max() - 7) return false;
    words.assign((bytes + 7) / 8, 0);
    return true;
}

// Hands a finished array to the caller, registered as live.
mxArray* Publish(std::unique_ptr<mxArray_tag> a)
{
    // Registration comes before release: if the insert throws, the unique_ptr still owns the array
    // and frees it.
    LiveArrays().insert(a.get());
    return a.release();
}

// Sizes that overflow give null, while running out of memory throws and is turned into null by
// Guarded. Either way the unique_ptr frees the unfinished array, which was never registered as
// live.
mxArray* CreateFull(mwSize m, mwSize n, mxClassID cls, mxComplexity c)
{
    std::size_t count = 0;
    if (!MultiplyFits(m, n, count)) return nullptr;
    auto a = std::make_unique<mxArray_tag>();
    a->cls = cls;
    a->m = m;
    a->n = n;
    a->complex = (c == mxCOMPLEX);
    if (!ResizeWords(a->real, count, ElementSize(cls))) return nullptr;
    if (a->complex && !ResizeWords(a->imag, count, ElementSize(cls))) return nullptr;
    return Publish(std::move(a));
}

mxArray* CreateSparse(mwSize m, mwSize n, mwSize nzmax, mxClassID cls, mxComplexity c)
{
    // jc needs n + 1 entries, which would wrap to 0 for the largest n.
    if (n == std::numeric_limits<mwSize>::max()) return nullptr;
    std::size_t count = 0;
    // The product does not size any storage here; the check lets mxGetNumberOfElements multiply m
    // by n later without overflow.
    if (!MultiplyFits(m, n, count)) return nullptr;
    auto a = std::make_unique<mxArray_tag>();
    a->cls = cls;
    a->m = m;
    a->n = n;
    a->sparse = true;
    a->complex = (c == mxCOMPLEX);
    // At least one slot is reserved, so a sparse array has non-null data, even with no entries.
    a->nzmax = nzmax == 0 ? 1 : nzmax;
    if (!ResizeWords(a->real, a->nzmax, ElementSize(cls))) return nullptr;
    if (a->complex && !ResizeWords(a->imag, a->nzmax, ElementSize(cls))) return nullptr;
    a->ir.assign(a->nzmax, 0);
    // All column starts at 0 describe a matrix with no entries, so a new array is consistent
    // before the caller fills it.
    a->jc.assign(n + 1, 0);
    return Publish(std::move(a));
}

// Counts one request per creation call, however many vectors the call fills, and does so before
// the arguments are examined. Exceptions become null here, so they do not cross the C interface.
template <typename Create>
mxArray* Guarded(Create create)
{
    if (RequestFails()) return nullptr;
    try {
        return create();
    } catch (...) {
        return nullptr;
    }
}

// index counts elements of T, not words: element 5 of a 16-bit class is at bytes 10 and 11.
// Copying the bytes out avoids reading a word through a pointer of another type. 64-bit integers
// beyond 2^53 may be rounded.
template <typename T>
double ReadAs(const std::vector<std::uint64_t>& words, std::size_t index)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(words.data()) + index * sizeof(T), sizeof(T));
    return static_cast<double>(value);
}

// Reads the real part alone and does not check index; the caller must know that the element
// exists.
double ElementAsDouble(const mxArray* a, std::size_t index)
{
    switch (a->cls) {
    case mxDOUBLE_CLASS: return ReadAs<double>(a->real, index);
    case mxSINGLE_CLASS: return ReadAs<float>(a->real, index);
    case mxINT8_CLASS: return ReadAs<std::int8_t>(a->real, index);
    case mxUINT8_CLASS: return ReadAs<std::uint8_t>(a->real, index);
    case mxINT16_CLASS: return ReadAs<std::int16_t>(a->real, index);
    case mxUINT16_CLASS: return ReadAs<std::uint16_t>(a->real, index);
    case mxINT32_CLASS: return ReadAs<std::int32_t>(a->real, index);
    case mxUINT32_CLASS: return ReadAs<std::uint32_t>(a->real, index);
    case mxINT64_CLASS: return ReadAs<std::int64_t>(a->real, index);
    case mxUINT64_CLASS: return ReadAs<std::uint64_t>(a->real, index);
    case mxLOGICAL_CLASS: return ReadAs<mxLogical>(a->real, index);
    case mxCHAR_CLASS: return ReadAs<std::uint16_t>(a->real, index);
    default: return 0.0;
    }
}

// NULL is no array; it is answered harmlessly but counted.
bool Present(const mxArray* a, const char* call)
{
    if (a != nullptr) return true;
    NoteMisuse(call);
    return false;
}

// Gives null for cells and for empty storage, which is also how mxGetPi answers for a real array.
// The cast is needed because the mx interface returns writable pointers from const arrays.
void* DataOf(const mxArray* a, const std::vector<std::uint64_t>& words)
{
    if (a->cls == mxCELL_CLASS || words.empty()) return nullptr;
    return const_cast<std::uint64_t*>(words.data());
}

}  // namespace

// The elements of a cell are destroyed after this body and run the same destructor, so the whole
// tree leaves the live set.
mxArray_tag::~mxArray_tag()
{
    LiveArrays().erase(this);
}

extern "C" {

std::size_t mxGetM(const mxArray* a) { return Present(a, "mxGetM(NULL)") ? a->m : 0; }
std::size_t mxGetN(const mxArray* a) { return Present(a, "mxGetN(NULL)") ? a->n : 0; }
std::size_t mxGetNumberOfElements(const mxArray* a)
{
    return Present(a, "mxGetNumberOfElements(NULL)") ? a->m * a->n : 0;
}
bool mxIsSparse(const mxArray* a) { return Present(a, "mxIsSparse(NULL)") && a->sparse; }
bool mxIsDouble(const mxArray* a) { return Present(a, "mxIsDouble(NULL)") && a->cls == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* a) { return Present(a, "mxIsComplex(NULL)") && a->complex; }
bool mxIsNumeric(const mxArray* a) { return Present(a, "mxIsNumeric(NULL)") && IsNumericClass(a->cls); }
bool mxIsLogical(const mxArray* a) { return Present(a, "mxIsLogical(NULL)") && a->cls == mxLOGICAL_CLASS; }
mxClassID mxGetClassID(const mxArray* a) { return Present(a, "mxGetClassID(NULL)") ? a->cls : mxUNKNOWN_CLASS; }

// The class is not checked: for a single array this is the same address as mxGetData, typed as
// double.
double* mxGetPr(const mxArray* a)
{
    return Present(a, "mxGetPr(NULL)") ? static_cast<double*>(DataOf(a, a->real)) : nullptr;
}
double* mxGetPi(const mxArray* a)
{
    return Present(a, "mxGetPi(NULL)") ? static_cast<double*>(DataOf(a, a->imag)) : nullptr;
}
void* mxGetData(const mxArray* a) { return Present(a, "mxGetData(NULL)") ? DataOf(a, a->real) : nullptr; }
void* mxGetImagData(const mxArray* a) { return Present(a, "mxGetImagData(NULL)") ? DataOf(a, a->imag) : nullptr; }

// A full array gives null without being counted as misuse.
mwIndex* mxGetIr_730(const mxArray* a)
{
    if (!Present(a, "mxGetIr(NULL)") || !a->sparse) return nullptr;
    return const_cast<mwIndex*>(a->ir.data());
}
mwIndex* mxGetJc_730(const mxArray* a)
{
    if (!Present(a, "mxGetJc(NULL)") || !a->sparse) return nullptr;
    return const_cast<mwIndex*>(a->jc.data());
}

double mxGetScalar(const mxArray* a)
{
    // Besides giving empty arrays a result, the size test guarantees that jc[1] and element 0
    // exist below.
    if (!Present(a, "mxGetScalar(NULL)") || a->cls == mxCELL_CLASS || a->m == 0 || a->n == 0) return 0.0;
    if (!a->sparse) return ElementAsDouble(a, 0);
    // The entry at (0,0) exists only if column 0 stores row 0 first.
    const mwIndex first = a->jc[0];
    // Column 0 must have an entry, its position must lie within ir, and its row must be 0. With jc
    // {0, 1} and ir {2}, the first entry is in row 2, so the result is 0. The test against nzmax
    // keeps malformed column starts from reading past ir.
    if (first < a->jc[1] && first < a->nzmax && a->ir[first] == 0) return ElementAsDouble(a, first);
    return 0.0;
}

// The cell keeps ownership of what is returned. An empty slot gives null and is not misuse, unlike
// a bad index.
mxArray* mxGetCell(const mxArray* a, mwIndex i)
{
    if (!Present(a, "mxGetCell(NULL)")) return nullptr;
    if (a->cls != mxCELL_CLASS || i >= a->cells.size()) {
        NoteMisuse("mxGetCell on a non-cell or out of range");
        return nullptr;
    }
    return a->cells[i].get();
}

mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity c)
{
    return Guarded([&] { return CreateFull(m, n, mxDOUBLE_CLASS, c); });
}

mxArray* mxCreateNumericMatrix_730(mwSize m, mwSize n, mxClassID cls, mxComplexity c)
{
    return Guarded([&]() -> mxArray* {
        // Logical is accepted as long as it is real. Other classes, such as char and cell, count
        // as misuse, but only if this request was not chosen to fail first.
        if (IsNumericClass(cls) || (cls == mxLOGICAL_CLASS && c == mxREAL)) return CreateFull(m, n, cls, c);
        NoteMisuse("mxCreateNumericMatrix with a non-numeric class");
        return nullptr;
    });
}

mxArray* mxCreateLogicalMatrix_730(mwSize m, mwSize n)
{
    return Guarded([&] { return CreateFull(m, n, mxLOGICAL_CLASS, mxREAL); });
}

mxArray* mxCreateSparse_730(mwSize m, mwSize n, mwSize nzmax, mxComplexity c)
{
    return Guarded([&] { return CreateSparse(m, n, nzmax, mxDOUBLE_CLASS, c); });
}

mxArray* mxCreateSparseLogicalMatrix_730(mwSize m, mwSize n, mwSize nzmax)
{
    return Guarded([&] { return CreateSparse(m, n, nzmax, mxLOGICAL_CLASS, mxREAL); });
}

mxArray* mxCreateCellMatrix_730(mwSize m, mwSize n)
{
    return Guarded([&]() -> mxArray* {
        std::size_t count = 0;
        if (!MultiplyFits(m, n, count)) return nullptr;
        auto a = std::make_unique<mxArray_tag>();
        a->cls = mxCELL_CLASS;
        a->m = m;
        a->n = n;
        // The slots start out null, and mxGetCell reports them as such until they are set.
        a->cells.resize(count);
        return Publish(std::move(a));
    });
}

// Like MATLAB, an element being replaced is released from the cell, not
// destroyed: the caller still owns it, and StandinLiveArrays shows a leak.
void mxSetCell_730(mxArray* a, mwIndex i, mxArray* value)
{
    if (!Present(a, "mxSetCell(NULL, ...)")) return;
    if (a->cls != mxCELL_CLASS || i >= a->cells.size()) {
        NoteMisuse("mxSetCell on a non-cell or out of range");
        return;
    }
    // The value must be live, outside any cell and not the cell itself. Storing the same element a
    // second time is therefore refused, which prevents two owners. After a refusal the caller
    // still owns the value.
    if (value != nullptr && (!IsLive(value) || value->container != nullptr || value == a)) {
        NoteMisuse("mxSetCell with an array that is not free to be owned");
        return;
    }
    // The old element must be released before the reset below, which would otherwise destroy it.
    // Clearing its container makes it free to be destroyed or stored again.
    if (a->cells[i]) a->cells[i].release()->container = nullptr;
    if (value != nullptr) value->container = a;
    a->cells[i].reset(value);
}

mxArray* mxCreateString(const char* text)
{
    return Guarded([&]() -> mxArray* {
        // Null is treated as empty text and gives a 1x0 array.
        const std::size_t length = text != nullptr ? std::strlen(text) : 0;
        mxArray* a = CreateFull(1, length, mxCHAR_CLASS, mxREAL);
        if (a == nullptr) return nullptr;
        auto* chars = reinterpret_cast<std::uint16_t*>(a->real.data());
        // Going through unsigned char keeps high bytes positive: byte 0xE9 becomes 233, where a
        // signed char would be extended to 65513.
        for (std::size_t k = 0; k < length; ++k) chars[k] = static_cast<unsigned char>(text[k]);
        return a;
    });
}

void mxDestroyArray(mxArray* a)
{
    if (a == nullptr) return;
    // Must come before the look at container, which reads the array's memory; that memory may
    // already have been freed.
    if (!IsLive(a)) {
        NoteMisuse("mxDestroyArray on an array that is not live");
        return;
    }
    // The cell will destroy this element itself, so deleting it here would leave the cell with a
    // dangling pointer.
    if (a->container != nullptr) {
        NoteMisuse("mxDestroyArray on an element owned by a cell");
        return;
    }
    delete a;
}

// k counts from the next request, so 1 fails the very next one; 0 or less disarms. The request
// count is left as it is.
void StandinFailAllocationAt(long k) { failCountdown = k > 0 ? k : 0; }
// Asking is itself a request: it raises the count and moves the countdown, so it must be called
// once per allocation.
bool StandinAllocationShouldFail(void) { return RequestFails(); }
long StandinAllocationCount(void) { return requestCount; }
// Leaves an armed failure in place.
void StandinResetAllocationCount(void) { requestCount = 0; }
// Elements inside cells count too: a 1x2 cell with both slots filled adds 3.
long StandinLiveArrays(void) { return static_cast<long>(LiveArrays().size()); }

long StandinMisuseCount(void) { return misuseCount; }
// The text is overwritten by the next misuse and emptied by StandinClearMisuse, so copy it if it
// has to last.
const char* StandinLastMisuse(void) { return LastMisuse().c_str(); }
void StandinClearMisuse(void)
{
    misuseCount = 0;
    LastMisuse().clear();
}

// Null and full arrays give 0, and null is not counted as misuse here.
mwSize StandinGetNzmax(const mxArray* a) { return a != nullptr && a->sparse ? a->nzmax : 0; }

}  // extern "C"
