/*
 * Opens a plug-in library, calls its gateway with spare output slots, and gathers the arrays and
 * messages it leaves into owned results. Builders check the sizes they are given before asking the
 * host for an array, and snapshots copy an array's state into plain vectors, so that a comparison
 * still works after the array has changed. A test can thus snapshot an input, call the plug-in,
 * snapshot again and ask where the two differ. The message records are held by the host and not by
 * the plug-in object, so a call clears them first and copies them out before it returns.
 */
#include "Loader.h"

#include <dlfcn.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace standin {

namespace {

// Slots past nlhs that the plug-in has no business writing.
constexpr int GuardSlots = 4;

// The texts are copied into strings because the host's pointers last only until its records are
// cleared, which the next call does.
std::vector<Record> CollectRecords()
{
    std::vector<Record> records;
    const int count = StandinRecordCount();
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) records.push_back(Record{StandinRecordKind(i), StandinRecordText(i)});
    return records;
}

std::vector<std::string> TextsOfKind(const std::vector<Record>& records, int kind)
{
    std::vector<std::string> texts;
    for (const Record& r : records)
        if (r.kind == kind) texts.push_back(r.text);
    return texts;
}

// Turns a null from the host into an exception and otherwise puts the array under an owner at
// once, so a throw later in a builder still frees it.
ArrayPtr Checked(mxArray* a, const char* what)
{
    if (a == nullptr) throw std::runtime_error(std::string("stand-in host refused to create ") + what);
    return ArrayPtr(a);
}

void CheckCount(std::size_t have, std::size_t want, const char* what)
{
    if (have != want) {
        std::ostringstream s;
        s << what << ": " << have << " values given, " << want << " needed";
        throw std::runtime_error(s.str());
    }
}

// Tests by division, since the product itself would wrap. With a 64-bit mwSize, m = 2^33 and n =
// 2^31 multiply to 2^64, which wraps to 0; the limit for n is 2^31 - 1, so this throws. m = 0 is
// let through first to avoid dividing by zero.
std::size_t ElementCount(mwSize m, mwSize n)
{
    if (m != 0 && n > static_cast<mwSize>(-1) / m) throw std::runtime_error("dimensions overflow");
    return m * n;
}

// data needs room for values.size() elements of T. Integer classes truncate toward zero, so 2.7 is
// stored as 2, and a value must fit T after truncation because the cast is undefined otherwise.
template <typename T>
void StoreAs(void* data, const std::vector<double>& values)
{
    auto* out = static_cast<T*>(data);
    for (std::size_t k = 0; k < values.size(); ++k) out[k] = static_cast<T>(values[k]);
}

// Empty input returns before the class is looked at, as the data pointer of an empty array may be
// null. With values present, logical, char and cell classes throw.
void StoreConverted(mxClassID cls, void* data, const std::vector<double>& values)
{
    if (values.empty()) return;
    switch (cls) {
    case mxDOUBLE_CLASS: StoreAs<double>(data, values); break;
    case mxSINGLE_CLASS: StoreAs<float>(data, values); break;
    case mxINT8_CLASS: StoreAs<std::int8_t>(data, values); break;
    case mxUINT8_CLASS: StoreAs<std::uint8_t>(data, values); break;
    case mxINT16_CLASS: StoreAs<std::int16_t>(data, values); break;
    case mxUINT16_CLASS: StoreAs<std::uint16_t>(data, values); break;
    case mxINT32_CLASS: StoreAs<std::int32_t>(data, values); break;
    case mxUINT32_CLASS: StoreAs<std::uint32_t>(data, values); break;
    case mxINT64_CLASS: StoreAs<std::int64_t>(data, values); break;
    case mxUINT64_CLASS: StoreAs<std::uint64_t>(data, values); break;
    default: throw std::runtime_error("not a numeric class");
    }
}

// Classes without plain element data give 0, which makes the byte count in TakeSnapshot 0 and the
// stored data empty.
std::size_t ElementSize(mxClassID cls)
{
    switch (cls) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxLOGICAL_CLASS: return sizeof(mxLogical);
    default: return 0;
    }
}

std::vector<std::uint8_t> Bytes(const void* data, std::size_t count)
{
    if (data == nullptr || count == 0) return {};
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + count);
}

// Relies on CheckSparseShape having passed: cols + 1 starts are read from colStart, and the row
// indices must fit the capacity the array was created with. Row slots beyond the given indices are
// left as the host made them.
void FillSparseStructure(mxArray* a, mwSize cols, const std::vector<mwIndex>& colStart,
                         const std::vector<mwIndex>& rowIndex)
{
    if (!colStart.empty()) std::memcpy(mxGetJc(a), colStart.data(), (cols + 1) * sizeof(mwIndex));
    if (!rowIndex.empty()) std::memcpy(mxGetIr(a), rowIndex.data(), rowIndex.size() * sizeof(mwIndex));
}

// The length check has to precede back(), which needs a non-empty vector. For cols = 2, colStart
// {0, 2, 3} passes with exactly 3 row indices and 3 values.
void CheckSparseShape(mwSize cols, const std::vector<mwIndex>& colStart, std::size_t rowCount,
                      std::size_t valueCount)
{
    CheckCount(colStart.size(), cols + 1, "sparse column starts");
    CheckCount(valueCount, rowCount, "sparse values");
    CheckCount(colStart.back(), rowCount, "sparse entries (last column start)");
}

// Returns an empty string for equality and otherwise names the first mismatch. The prefix grows
// with each level of nesting, so a change deep inside reads "cell 1: cell 0: real data differs".
std::string Differ(const Snapshot& a, const Snapshot& b, bool identity, const std::string& where)
{
    auto say = [&](const char* what) { return where + what + " differs"; };
    if (a.present != b.present) return say("presence");
    // Two absent arrays are equal, and their other fields hold nothing but defaults.
    if (!a.present) return {};
    if (a.cls != b.cls) return say("class");
    if (a.m != b.m || a.n != b.n) return say("dimensions");
    if (a.sparse != b.sparse) return say("sparsity");
    if (a.complex != b.complex) return say("complexity");
    // Storage is compared as bytes, not as numbers: a NaN equals a NaN with the same bits, while
    // 0.0 and -0.0 differ.
    if (a.real != b.real) return say("real data");
    if (a.imag != b.imag) return say("imaginary data");
    if (a.ir != b.ir) return say("ir");
    if (a.jc != b.jc) return say("jc");
    // Comparing pointers reveals an element that was swapped for an equal copy. SameBits turns
    // this off, because two separate cell arrays hold separate elements.
    if (identity && a.cellIdentity != b.cellIdentity) return say("cell element identity");
    if (a.cells.size() != b.cells.size()) return say("cell count");
    for (std::size_t k = 0; k < a.cells.size(); ++k) {
        std::string inner = Differ(a.cells[k], b.cells[k], identity, where + "cell " + std::to_string(k) + ": ");
        if (!inner.empty()) return inner;
    }
    return {};
}

}  // namespace

std::vector<std::string> CallResult::Warnings() const { return TextsOfKind(records, StandinWarning); }
std::vector<std::string> CallResult::Prints() const { return TextsOfKind(records, StandinPrint); }

Plugin::Plugin(const std::string& path)
{
    // Clears any older error, so that the text read after a failure belongs to this dlopen.
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of a call.
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load plug-in " + path + ": " + (why ? why : "unknown reason"));
    }
    dlerror();
    void* symbol = dlvsym(handle_, "mexFunction", "MEX");
    if (symbol == nullptr) {
        const char* why = dlerror();
        // The message is built before dlclose, which may replace or release the text that dlerror
        // returned.
        const std::string message = "plug-in " + path + " does not export mexFunction@MEX" +
                                    (why ? std::string(": ") + why : std::string());
        // A constructor that throws gets no destructor call, so the handle has to be closed here.
        dlclose(handle_);
        handle_ = nullptr;
        throw std::runtime_error(message);
    }
    gateway_ = reinterpret_cast<Gateway>(symbol);
}

Plugin::~Plugin()
{
    if (handle_ != nullptr) dlclose(handle_);
}

CallResult Plugin::Call(int nlhs, const std::vector<const mxArray*>& inputs) const
{
    if (nlhs < 0) throw std::invalid_argument("nlhs must not be negative");
    // nlhs = 0 still offers one slot, giving a vector of 5 with the guard slots; nlhs = 3 gives 7.
    const std::size_t offered = nlhs > 0 ? static_cast<std::size_t>(nlhs) : 1;
    std::vector<mxArray*> plhs(offered + GuardSlots, nullptr);
    // The gateway takes a non-const pointer array. Handing it a copy means that a plug-in which
    // overwrites prhs entries does not disturb the caller's list.
    std::vector<const mxArray*> prhs(inputs);
    // Must come before the gateway, or messages from an earlier call would be reported as this
    // one's.
    StandinClearRecords();
    gateway_(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.empty() ? nullptr : prhs.data());

    CallResult result;
    result.outputs.reserve(offered);
    // Puts an owner on what the plug-in wrote. Offered slots keep their position even when null,
    // whereas guard slots are kept only if filled: after nlhs = 1 and a write to plhs[1], outputs
    // has one entry and stray has one.
    for (std::size_t k = 0; k < plhs.size(); ++k) {
        if (k < offered)
            result.outputs.emplace_back(plhs[k]);
        else if (plhs[k] != nullptr)
            result.stray.emplace_back(plhs[k]);
    }
    result.records = CollectRecords();
    return result;
}

ArrayPtr MakeEmpty() { return Checked(mxCreateDoubleMatrix(0, 0, mxREAL), "an empty matrix"); }

ArrayPtr MakeScalar(double value) { return MakeMatrix(1, 1, {value}); }

ArrayPtr MakeColumn(const std::vector<double>& values) { return MakeMatrix(values.size(), 1, values); }

ArrayPtr MakeRow(const std::vector<double>& values) { return MakeMatrix(1, values.size(), values); }

ArrayPtr MakeMatrix(mwSize m, mwSize n, const std::vector<double>& values, const std::vector<double>& imag)
{
    return MakeNumeric(mxDOUBLE_CLASS, m, n, values, imag);
}

// The counts are checked before anything is created. An empty imag means real, so a matrix without
// elements always comes out real, even if the caller had a complex one in mind.
ArrayPtr MakeNumeric(mxClassID cls, mwSize m, mwSize n, const std::vector<double>& values,
                     const std::vector<double>& imag)
{
    const std::size_t count = ElementCount(m, n);
    CheckCount(values.size(), count, "real values");
    if (!imag.empty()) CheckCount(imag.size(), count, "imaginary values");
    ArrayPtr a = Checked(mxCreateNumericMatrix(m, n, cls, imag.empty() ? mxREAL : mxCOMPLEX), "a numeric matrix");
    StoreConverted(cls, mxGetData(a.get()), values);
    if (!imag.empty()) StoreConverted(cls, mxGetImagData(a.get()), imag);
    return a;
}

ArrayPtr MakeLogical(mwSize m, mwSize n, const std::vector<bool>& values)
{
    CheckCount(values.size(), ElementCount(m, n), "logical values");
    ArrayPtr a = Checked(mxCreateLogicalMatrix(m, n), "a logical matrix");
    auto* out = static_cast<mxLogical*>(mxGetData(a.get()));
    // std::vector<bool> may pack its values into bits and has no data() to copy from, hence the
    // loop.
    for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k];
    return a;
}

// The text passes as a C string, so it ends at the first zero character.
ArrayPtr MakeString(const std::string& text) { return Checked(mxCreateString(text.c_str()), "a string"); }

ArrayPtr MakeCell(mwSize m, mwSize n, std::vector<ArrayPtr> elements)
{
    // An empty list skips the check and is accepted for any shape; a non-empty one must cover all
    // m*n slots, with null for those to stay empty.
    if (!elements.empty()) CheckCount(elements.size(), ElementCount(m, n), "cell elements");
    ArrayPtr cell = Checked(mxCreateCellMatrix(m, n), "a cell array");
    // release() gives up ownership just as the cell takes it; keeping the unique_ptr as well would
    // destroy the element twice.
    for (std::size_t k = 0; k < elements.size(); ++k) mxSetCell(cell.get(), k, elements[k].release());
    return cell;
}

ArrayPtr MakeSparse(mwSize rows, mwSize cols, const std::vector<mwIndex>& colStart,
                    const std::vector<mwIndex>& rowIndex, const std::vector<double>& values,
                    const std::vector<double>& imag, mwSize nzmax)
{
    CheckSparseShape(cols, colStart, rowIndex.size(), values.size());
    if (!imag.empty()) CheckCount(imag.size(), values.size(), "sparse imaginary values");
    // Takes the larger of the two: with 3 values, nzmax 10 reserves 10 slots, while 0 or 2 gives
    // 3. A larger nzmax lets a test see how a plug-in treats unused slots.
    const mwSize capacity = nzmax > values.size() ? nzmax : values.size();
    ArrayPtr a = Checked(mxCreateSparse(rows, cols, capacity, imag.empty() ? mxREAL : mxCOMPLEX), "a sparse matrix");
    FillSparseStructure(a.get(), cols, colStart, rowIndex);
    if (!values.empty()) std::memcpy(mxGetPr(a.get()), values.data(), values.size() * sizeof(double));
    if (!imag.empty()) std::memcpy(mxGetPi(a.get()), imag.data(), imag.size() * sizeof(double));
    return a;
}

// Follows the same checks and capacity rule as MakeSparse, but has no imaginary part and writes
// mxLogical elements one by one.
ArrayPtr MakeSparseLogical(mwSize rows, mwSize cols, const std::vector<mwIndex>& colStart,
                           const std::vector<mwIndex>& rowIndex, const std::vector<bool>& values, mwSize nzmax)
{
    CheckSparseShape(cols, colStart, rowIndex.size(), values.size());
    const mwSize capacity = nzmax > values.size() ? nzmax : values.size();
    ArrayPtr a = Checked(mxCreateSparseLogicalMatrix(rows, cols, capacity), "a sparse logical matrix");
    FillSparseStructure(a.get(), cols, colStart, rowIndex);
    auto* out = static_cast<mxLogical*>(mxGetData(a.get()));
    for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k];
    return a;
}

namespace {

std::vector<double> DoubleValues(const mxArray* a, const double* data)
{
    if (a == nullptr || !mxIsDouble(a)) throw std::runtime_error("not a double array");
    // A sparse array may have more slots than entries, so the count comes from its last column
    // start. With nzmax 10 and Jc {0, 2, 3}, 3 values are returned.
    const std::size_t count = mxIsSparse(a) ? mxGetJc(a)[mxGetN(a)] : mxGetNumberOfElements(a);
    if (data == nullptr || count == 0) return {};
    return std::vector<double>(data, data + count);
}

}  // namespace

// The test for null keeps mxGetPr from being called without an array, which the host would count
// as misuse; DoubleValues then throws.
std::vector<double> RealValues(const mxArray* a) { return DoubleValues(a, a ? mxGetPr(a) : nullptr); }

// A real array has no imaginary storage, so the result is an empty vector and not zeros.
std::vector<double> ImagValues(const mxArray* a) { return DoubleValues(a, a ? mxGetPi(a) : nullptr); }

// Null gives a snapshot with present false. Cells are followed recursively, so the result holds
// copies of the whole tree and reads no array memory later.
Snapshot TakeSnapshot(const mxArray* a)
{
    Snapshot s;
    if (a == nullptr) return s;
    s.present = true;
    s.cls = mxGetClassID(a);
    s.m = mxGetM(a);
    s.n = mxGetN(a);
    s.sparse = mxIsSparse(a);
    s.complex = mxIsComplex(a);
    if (s.cls == mxCELL_CLASS) {
        const std::size_t count = mxGetNumberOfElements(a);
        for (std::size_t k = 0; k < count; ++k) {
            const mxArray* element = mxGetCell(a, k);
            // The address is kept for comparison and is not followed again. An empty slot adds a
            // null here and an absent snapshot to cells, so both lists keep the cell's numbering.
            s.cellIdentity.push_back(element);
            s.cells.push_back(TakeSnapshot(element));
        }
        return s;
    }
    const std::size_t size = ElementSize(s.cls);
    // Sparse arrays are read over their full capacity, so a write into a slot beyond the last
    // entry shows up as a difference too.
    const std::size_t slots = s.sparse ? StandinGetNzmax(a) : mxGetNumberOfElements(a);
    s.real = Bytes(mxGetData(a), slots * size);
    if (s.complex) s.imag = Bytes(mxGetImagData(a), slots * size);
    if (s.sparse) {
        const mwIndex* ir = mxGetIr(a);
        const mwIndex* jc = mxGetJc(a);
        s.ir.assign(ir, ir + slots);
        s.jc.assign(jc, jc + s.n + 1);
    }
    return s;
}

std::string DescribeDifference(const Snapshot& before, const Snapshot& after)
{
    return Differ(before, after, true, "");
}

bool operator==(const Snapshot& a, const Snapshot& b) { return Differ(a, b, true, "").empty(); }

// Two nulls count as the same. Capacity matters for sparse arrays: equal entries stored with nzmax
// 3 and nzmax 10 differ, because the unused slots are part of the snapshot.
bool SameBits(const mxArray* a, const mxArray* b)
{
    return Differ(TakeSnapshot(a), TakeSnapshot(b), false, "").empty();
}

}  // namespace standin
