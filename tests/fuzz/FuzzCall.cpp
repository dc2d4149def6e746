/*
 * Turns arbitrary bytes into one plug-in call, and builds such bytes for the seeds. Decode pulls
 * the fields through one Reader, whose position is the state the Read helpers share, so the order
 * of reads is the format. It builds the documented input list first, lets leftover bytes replace
 * inputs, then trims or pads the list and last bounds the work. Writer encodes the same fields, so
 * a change to a reading step needs a matching change there and in the seeds.
 */
#include "FuzzCall.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "host/CommonInputs.h"

namespace fuzzcall {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The position of a number is its byte code, so reordering entries changes what existing inputs
// mean. A list shorter than kEdgeValueCount would be filled up with 0.0.
const double kEdgeValue[kEdgeValueCount] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 2.0, std::numeric_limits<double>::quiet_NaN(), kInf,
    -kInf, 1e300, -1e300, std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(), 1e-300,
    2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 1e9, 1e-6, 1e-9, 8.0,
    100.0, 3.5, -0.5, 0.9, 1.9, 1e20, 4.0, 16.0};

namespace {

using standin::ArrayPtr;

// Borrows the bytes, which must outlive it. Running out is no error: reads go on yielding 0, and
// Value then gives kEdgeValue[0], which is 0.0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    bool Empty() const { return left_ == 0; }
    std::uint8_t U8()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *data_++;
    }
    unsigned U16()
    {
        // The low byte has a statement of its own because the operands of | have no fixed order of
        // evaluation. Bytes 0x91 0x01 give 401.
        const unsigned low = U8();
        return low | unsigned(U8()) << 8;
    }
    double Value()
    {
        const std::uint8_t code = U8();
        if (code < kEdgeValueCount)
            return kEdgeValue[code];
        if (code < kRawDouble)
            return (double(code) - 136) / 8;
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k)
            bits |= std::uint64_t(U8()) << (8 * k);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::vector<double> Values(std::size_t count)
    {
        std::vector<double> v(count);
        for (double& x : v)
            x = Value();
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

// A square sparse matrix by compressed columns: the entries of column j lie from colStart[j] up
// to, not including, colStart[j + 1] in rowIndex and weight. With n = 0 colStart still holds one
// 0.
struct Graph {
    std::size_t n = 0;
    std::vector<mwIndex> colStart{0};
    std::vector<mwIndex> rowIndex;
    std::vector<double> weight;
};

Graph ReadGraph(Reader& r)
{
    Graph g;
    g.n = r.U8();
    const unsigned requested = r.U16() % 401;
    const unsigned mode = r.U8();
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // (column, row)
    for (unsigned k = 0; k < requested; ++k) {
        const std::size_t row = r.U8(), col = r.U8();
        // The two bytes are consumed even without nodes, so later fields stay in place; the test
        // also keeps % g.n from dividing by zero.
        if (g.n == 0)
            continue;
        entries.emplace_back(col % g.n, row % g.n);
        if (mode & 1)
            entries.emplace_back(row % g.n, col % g.n);
    }
    if (mode & 2)
        for (std::size_t i = 0; i < g.n; ++i)
            entries.emplace_back(i, i);
    // Pairs compare by column first, the order compressed columns need. unique drops just
    // neighbouring repeats, so the sort has to come first.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    g.colStart.assign(g.n + 1, 0);
    for (const auto& [col, row] : entries) {
        g.rowIndex.push_back(row);
        // Counts go one place up, so that the running sum below turns them into starts: two nodes
        // with entries (0,1) and (1,0) count 0, 1, 1 and end as 0, 1, 2.
        ++g.colStart[col + 1];
    }
    for (std::size_t j = 0; j < g.n; ++j)
        g.colStart[j + 1] += g.colStart[j];
    const unsigned weights = (mode >> 2) & 3;
    // Runs after repeats are dropped, so value codes belong to the stored entries in column order,
    // not to the entries as they came.
    for (std::size_t k = 0; k < g.rowIndex.size(); ++k)
        g.weight.push_back(weights == 0   ? r.Value()
                           : weights == 1 ? 1.0
                           : weights == 2 ? 0.0
                                          : double(k % 2));
    return g;
}

// A node vector of about n values, by length code.
ArrayPtr ReadNodeVector(Reader& r, std::size_t n)
{
    switch (r.U8() % 8) {
    case 1: return standin::MakeColumn(r.Values(n + 1));
    // n - 1 is unsigned and would wrap at n = 0.
    case 2: return standin::MakeColumn(r.Values(n > 0 ? n - 1 : 0));
    case 3: return standin::MakeMatrix(0, 1, {});
    case 4: return standin::MakeRow(r.Values(n));
    case 5: return standin::MakeMatrix(n, 2, r.Values(2 * n));
    default: return standin::MakeColumn(r.Values(n));
    }
}

// Dimensions of a replacing array: small, or (only beside an empty other
// dimension) at and beyond the host's 2^31 limits.
mwSize ReadDimension(Reader& r)
{
    // Picked by codes 248 to 255, with 255 coming back to the first. A cut to 32 bits turns the
    // last two, 2^32 and 2^32 + 2, into 0 and 2.
    static const mwSize kLarge[] = {mwSize{1} << 31,        (mwSize{1} << 31) - 1, (mwSize{1} << 31) + 5,
                                    mwSize(1) << (sizeof(mwSize) * 8 - 1), ~mwSize{0},
                                    sizeof(mwSize) == 8 ? mwSize(std::uint64_t{1} << 32) : mwSize{3},
                                    sizeof(mwSize) == 8 ? mwSize((std::uint64_t{1} << 32) + 2) : mwSize{2}};
    const std::uint8_t code = r.U8();
    if (code >= 248)
        return kLarge[(code - 248) % 7];
    return code % 7;
}

// An array of any class the host offers, in place of an input.
ArrayPtr ReadGeneric(Reader& r)
{
    static const mxClassID kNumeric[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                         mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                         mxINT64_CLASS,  mxUINT64_CLASS};
    const unsigned kind = r.U8() % 15;
    const bool complex = r.U8() & 1;
    mwSize m = ReadDimension(r), n = ReadDimension(r);
    const bool sparse = kind == 13 || kind == 14;
    // Keep storage small: a full array has at most one large dimension and
    // then an empty other one; a sparse one may have many rows, few columns.
    if (sparse) {
        // Many rows cost nothing in compressed columns, but colStart below has n + 1 elements, so
        // n stays at most 6.
        n = n % 7;
        if (m > 6 && n > 1)
            n = 1;
    } else if (m > 6) {
        n = 0;
    } else if (n > 6) {
        m = 0;
    }
    if (kind < 10) {
        const mxClassID cls = kNumeric[kind % 10];
        // Cannot overflow: one factor is 0 whenever the other is above 6, so count is at most 36.
        const std::size_t count = m * n;
        std::vector<double> re(count), im(complex ? count : 0);
        // The whole real part is read before the imaginary one, which is empty for a real array.
        for (std::vector<double>* part : {&re, &im})
            for (double& v : *part) {
                if (cls == mxDOUBLE_CLASS) {
                    v = r.Value();
                } else if (cls == mxSINGLE_CLASS) {
                    v = r.Value();
                    // Converting a finite value beyond float's range would be undefined, so 1e300
                    // becomes 1e38; NaN and infinities stay as they are.
                    if (std::isfinite(v))
                        v = double(float(std::fmax(-1e38, std::fmin(1e38, v))));
                } else {
                    // Integer classes take small integers: a conversion of
                    // anything beyond their range would be undefined.
                    v = double(r.U8() % 128);
                }
            }
        return cls == mxDOUBLE_CLASS ? standin::MakeMatrix(m, n, re, im)
                                     : standin::MakeNumeric(cls, m, n, re, im);
    }
    if (kind == 10) {
        std::vector<bool> values(m * n);
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = r.U8() & 1;
        return standin::MakeLogical(m, n, values);
    }
    if (kind == 11) {
        std::string text(n % 7, 'x');
        for (char& c : text)
            c = char(' ' + r.U8() % 90);
        return standin::MakeString(text);
    }
    if (kind == 12)
        return standin::MakeCell(m % 7, n % 7, {});
    // Sparse, well formed as every host's sparse arrays are.
    std::vector<std::pair<mwSize, mwSize>> entries;
    const unsigned count = r.U8() % 17;
    for (unsigned k = 0; k < count; ++k) {
        const mwSize row = r.U8(), col = r.U8();
        if (m > 0 && n > 0)
            entries.emplace_back(col % n, row % m);
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::vector<mwIndex> colStart(n + 1, 0), rowIndex;
    for (const auto& [col, row] : entries) {
        rowIndex.push_back(row);
        ++colStart[col + 1];
    }
    for (mwSize j = 0; j < n; ++j)
        colStart[j + 1] += colStart[j];
    // Up to 3 places beyond the stored entries, so nzmax and the entry count can differ.
    const mwSize nzmax = r.U8() % 4 + rowIndex.size();
    if (kind == 14) {
        std::vector<bool> values(rowIndex.size());
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = r.U8() & 1;
        return standin::MakeSparseLogical(m, n, colStart, rowIndex, values, nzmax);
    }
    std::vector<double> re = r.Values(rowIndex.size());
    std::vector<double> im = complex ? r.Values(rowIndex.size()) : std::vector<double>{};
    return standin::MakeSparse(m, n, colStart, rowIndex, re, im, nzmax);
}

bool RealScalar(const mxArray* a, double& value)
{
    // value is left unset on false, so callers have to test the result before using it.
    if (mxGetNumberOfElements(a) == 0 || mxIsComplex(a) || !(mxIsNumeric(a) || mxIsLogical(a)))
        return false;
    value = mxGetScalar(a);
    return true;
}

// Lowers MAXITER where the call could iterate past the work budget.
void CapWork(Call& call)
{
    const std::vector<ArrayPtr>& in = call.inputs;
    const int inputs = InputsOf(call);
    const int outputs = call.tarnaq ? kTarnaqOutputs : kQuorvexOutputs;
    // The count test also keeps the IN_ indexes below inside the list.
    if (int(in.size()) != inputs || call.nlhs != outputs)
        return;
    const mxArray* W = in[IN_W].get();
    if (!mxIsSparse(W) || mxGetM(W) != mxGetN(W) || mxGetM(W) > 1000)
        return;
    double MAXITER, EPS, L, gamma = 1;
    if (!RealScalar(in[IN_MAXITER].get(), MAXITER) || !RealScalar(in[IN_EPS].get(), EPS) ||
        !RealScalar(in[IN_L].get(), L))
        return;
    if (call.tarnaq && !RealScalar(in[IN_GAMMA].get(), gamma))
        return;
    const std::int32_t limit = IterationLimit(MAXITER);
    // Written with ! so that a NaN in gamma or EPS also leaves here.
    if (limit < 0 || !(gamma * (EPS + 1) > EPS) || L >= 1 / EPS)
        return;  // no iteration, or just one
    const double n = double(mxGetM(W));
    const double nnz = double(mxGetJc(W)[mxGetN(W)]);
    // A projection's passes are bounded by its length.
    const double perIteration = (n + nnz + 1) * (call.tarnaq ? n + 2 : 1);
    // For n = 2 and 2 entries an iteration costs 5 in quorvex and 5 * 4 = 20 in tarnaq, so the
    // budget of 1048576 allows 209715 or 52428. MAXITER k permits k + 1 iterations, so a larger
    // limit is lowered to 209714 or 52427.
    const double allowed = std::floor(kWorkBudget / perIteration);
    if (double(limit) + 1 <= allowed)
        return;
    call.iterationCap = long(std::max(0.0, allowed - 1));
    call.inputs[IN_MAXITER] = standin::MakeScalar(double(call.iterationCap));
}

}  // namespace

Call Decode(const std::uint8_t* data, std::size_t size)
{
    Reader r(data, size);
    Call call;
    const std::uint8_t header = r.U8();
    call.tarnaq = header & 1;
    call.failable = header & 2;
    call.threads = header & 4;
    if (call.failable)
        call.failAt = r.U8();
    const int inputs = InputsOf(call);
    const int outputs = call.tarnaq ? kTarnaqOutputs : kQuorvexOutputs;
    const std::uint8_t nlhs = r.U8(), nrhs = r.U8();
    call.nlhs = nlhs < 240 ? outputs : nlhs & 7;
    const int inputCount = nrhs < 240 ? inputs : nrhs & 15;

    const Graph g = ReadGraph(r);
    std::vector<ArrayPtr>& in = call.inputs;
    in.push_back(standin::MakeSparse(g.n, g.n, g.colStart, g.rowIndex, g.weight));
    in.push_back(ReadNodeVector(r, g.n));
    // Signed arithmetic, because up to 4 is taken off a count that may be 0; byte 4 gives exactly
    // one row per stored entry.
    const long m = std::max(0L, long(g.rowIndex.size()) + long(r.U8() % 9) - 4);
    in.push_back(standin::MakeColumn(r.Values(std::size_t(m))));
    for (int k = 0; k < 3; ++k)
        in.push_back(standin::MakeScalar(r.Value()));
    if (call.tarnaq) {
        in.push_back(ReadNodeVector(r, g.n));
        in.push_back(ReadNodeVector(r, g.n));
        in.push_back(standin::MakeScalar(r.Value()));
        in.push_back(standin::MakeScalar(r.Value()));
        in.push_back(standin::MakeEmpty());
    } else {
        in.push_back(standin::MakeScalar(r.Value()));
    }
    if (call.threads)
        in.push_back(standin::MakeScalar(r.Value()));
    // Ends because each pass takes at least the slot byte. An array cut off by the end of the data
    // is completed with zeros, so a lone slot byte puts a 0x0 double there.
    while (!r.Empty()) {
        const std::size_t slot = r.U8() % in.size();
        in[slot] = ReadGeneric(r);
    }
    // Done after the replacements, so a slot is taken modulo the documented count whatever nrhs
    // says.
    while (int(in.size()) > inputCount)
        in.pop_back();
    while (int(in.size()) < inputCount)
        in.push_back(standin::MakeEmpty());
    // Comes last because replacements and trimming decide which W and MAXITER the plug-in gets.
    CapWork(call);
    return call;
}

Writer& Writer::U8(unsigned v)
{
    bytes.push_back(std::uint8_t(v));
    return *this;
}

Writer& Writer::U16(unsigned v)
{
    return U8(v & 0xff).U8(v >> 8);
}

Writer& Writer::Value(double v)
{
    // Comparing bytes rather than values tells -0.0 from 0.0 and lets NaN find its entry.
    for (int k = 0; k < kEdgeValueCount; ++k)
        if (std::memcmp(&kEdgeValue[k], &v, sizeof v) == 0)
            return U8(unsigned(k));
    const double scaled = v * 8 + 136;
    // 1.5 gives 148 and takes one byte; 0.7 gives about 141.6 and goes raw.
    if (scaled >= kEdgeValueCount && scaled < kRawDouble && scaled == std::floor(scaled))
        return U8(unsigned(scaled));
    U8(kRawDouble);
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    for (int k = 0; k < 8; ++k)
        U8(unsigned(bits >> (8 * k)) & 0xff);
    return *this;
}

Writer& Writer::Values(const std::vector<double>& v)
{
    for (double x : v)
        Value(x);
    return *this;
}

}  // namespace fuzzcall
