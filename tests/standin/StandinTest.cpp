// Tests of the stand-in host: the mx interface behaves like MATLAB's, the
// accounting and failure injection are exact, and the loader calls plug-ins
// the way MATLAB does.

#include "Loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace standin;

namespace {

// Compares raw bytes, so a negative zero, whose sign bit is set, does not pass as zero. A length
// of 0 returns true without reading data, which may then be NULL.
bool AllZero(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < bytes; ++k)
        if (p[k] != 0) return false;
    return true;
}

// Every test starts from a clean host.
class StandinHostTest : public ::testing::Test {
protected:
    // Disarms a pending failure first, so that one armed by an earlier test cannot hit the first
    // array created here. The host's counters and records outlive a fixture, which is why each is
    // reset before every test.
    void SetUp() override
    {
        StandinFailAllocationAt(0);
        StandinResetAllocationCount();
        StandinClearMisuse();
        StandinClearRecords();
        // There is no call that resets the live count, so a baseline is taken instead. This keeps
        // tests independent: MisbehaviourIsVisible makes the plug-in leak an array on purpose, and
        // that array stays in the count for whatever runs later in the same process.
        liveBefore_ = StandinLiveArrays();
    }
    // Arrays created since SetUp and still alive. Cell elements count individually, so a cell
    // holding one scalar adds 2.
    long NewLive() const { return StandinLiveArrays() - liveBefore_; }

private:
    long liveBefore_ = 0;
};

using StandinArrays = StandinHostTest;
using StandinScalar = StandinHostTest;
using StandinCells = StandinHostTest;
using StandinAllocation = StandinHostTest;
using StandinRecords = StandinHostTest;
using StandinLoader = StandinHostTest;
using StandinSnapshot = StandinHostTest;

// One row of the creation table: a call that makes an array, and what the queries must report
// about it. elementSize is the byte size of one element in one part, real or imaginary; it is 0
// for cells, whose data is never scanned.
struct CreationCase {
    const char* name;
    std::function<mxArray*()> create;
    mxClassID cls;
    mwSize m, n;
    bool sparse, complex, numeric;
    std::size_t elementSize;
};

TEST_F(StandinArrays, CreatedArraysReportClassShapeAndAreZeroFilled)
{
    const std::vector<CreationCase> cases = {
        {"double 3x2", [] { return mxCreateDoubleMatrix(3, 2, mxREAL); }, mxDOUBLE_CLASS, 3, 2, false, false, true, 8},
        {"complex double", [] { return mxCreateDoubleMatrix(2, 2, mxCOMPLEX); }, mxDOUBLE_CLASS, 2, 2, false, true, true, 8},
        {"single", [] { return mxCreateNumericMatrix(1, 5, mxSINGLE_CLASS, mxREAL); }, mxSINGLE_CLASS, 1, 5, false, false, true, 4},
        {"int8", [] { return mxCreateNumericMatrix(4, 1, mxINT8_CLASS, mxREAL); }, mxINT8_CLASS, 4, 1, false, false, true, 1},
        {"complex uint16", [] { return mxCreateNumericMatrix(2, 3, mxUINT16_CLASS, mxCOMPLEX); }, mxUINT16_CLASS, 2, 3, false, true, true, 2},
        {"int32", [] { return mxCreateNumericMatrix(3, 3, mxINT32_CLASS, mxREAL); }, mxINT32_CLASS, 3, 3, false, false, true, 4},
        {"uint64", [] { return mxCreateNumericMatrix(2, 1, mxUINT64_CLASS, mxREAL); }, mxUINT64_CLASS, 2, 1, false, false, true, 8},
        {"logical", [] { return mxCreateLogicalMatrix(2, 2); }, mxLOGICAL_CLASS, 2, 2, false, false, false, sizeof(mxLogical)},
        {"string", [] { return mxCreateString("\0"); }, mxCHAR_CLASS, 1, 0, false, false, false, 2},
        {"sparse", [] { return mxCreateSparse(5, 4, 3, mxREAL); }, mxDOUBLE_CLASS, 5, 4, true, false, true, 8},
        {"complex sparse", [] { return mxCreateSparse(2, 7, 2, mxCOMPLEX); }, mxDOUBLE_CLASS, 2, 7, true, true, true, 8},
        {"sparse logical", [] { return mxCreateSparseLogicalMatrix(3, 3, 4); }, mxLOGICAL_CLASS, 3, 3, true, false, false, sizeof(mxLogical)},
        {"cell", [] { return mxCreateCellMatrix(2, 3); }, mxCELL_CLASS, 2, 3, false, false, false, 0},
    };
    for (const CreationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes ownership of the raw result, so a failed ASSERT still destroys the array. The
        // explicit reset at the end of the loop body lets the live count be checked before the
        // next case starts from 0.
        ArrayPtr a(c.create());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(NewLive(), 1);
        EXPECT_EQ(mxGetClassID(a.get()), c.cls);
        EXPECT_EQ(mxGetM(a.get()), c.m);
        EXPECT_EQ(mxGetN(a.get()), c.n);
        EXPECT_EQ(mxGetNumberOfElements(a.get()), c.m * c.n);
        EXPECT_EQ(mxIsSparse(a.get()), c.sparse);
        EXPECT_EQ(mxIsComplex(a.get()), c.complex);
        EXPECT_EQ(mxIsNumeric(a.get()), c.numeric);
        EXPECT_EQ(mxIsDouble(a.get()), c.cls == mxDOUBLE_CLASS);
        EXPECT_EQ(mxIsLogical(a.get()), c.cls == mxLOGICAL_CLASS);
        EXPECT_EQ(static_cast<void*>(mxGetPr(a.get())), mxGetData(a.get()));
        EXPECT_EQ(static_cast<void*>(mxGetPi(a.get())), mxGetImagData(a.get()));
        // The imaginary pointer matches the complex flag here because no complex case in the table
        // is empty. For empty arrays the two differ, as EmptyFullArraysHaveNoData shows.
        EXPECT_EQ(mxGetPi(a.get()) != nullptr, c.complex);
        EXPECT_EQ(mxGetIr(a.get()) != nullptr, c.sparse);
        EXPECT_EQ(mxGetJc(a.get()) != nullptr, c.sparse);
        // Sparse storage is sized by capacity, not by shape. The 5x4 case with nzmax 3 has 3 slots
        // of 8 bytes, so scanning m * n = 20 elements would read 160 bytes from a 24-byte block.
        const std::size_t slots = c.sparse ? StandinGetNzmax(a.get()) : c.m * c.n;
        if (c.cls == mxCELL_CLASS) {
            EXPECT_EQ(mxGetData(a.get()), nullptr);
            // A slot that was never set reads as NULL. Reading it is legal, and the misuse count
            // checked after the loop would reveal it if the host thought otherwise.
            for (mwIndex k = 0; k < c.m * c.n; ++k) EXPECT_EQ(mxGetCell(a.get(), k), nullptr);
        } else if (slots != 0) {
            // The real and imaginary parts are separate blocks of equal length. For the complex
            // 2x3 uint16 case each holds 6 slots of 2 bytes, so 12 bytes are scanned in either
            // one.
            EXPECT_TRUE(AllZero(mxGetData(a.get()), slots * c.elementSize));
            if (c.complex) {
                EXPECT_TRUE(AllZero(mxGetImagData(a.get()), slots * c.elementSize));
            }
        }
        if (c.sparse) {
            EXPECT_TRUE(AllZero(mxGetIr(a.get()), slots * sizeof(mwIndex)));
            // Column starts have one entry more than there are columns, the last being the number
            // of stored entries. With 4 columns that is 5 entries, all zero while nothing is
            // stored.
            EXPECT_TRUE(AllZero(mxGetJc(a.get()), (c.n + 1) * sizeof(mwIndex)));
        }
        // Holds for cells and for arrays without elements too, where 0 is the fallback and not a
        // value read from storage.
        EXPECT_EQ(mxGetScalar(a.get()), 0.0);
        a.reset();
        EXPECT_EQ(NewLive(), 0);
    }
    // Also shows that asking an array for something it lacks, such as the row indices of a full
    // matrix or the data of a cell, answers NULL without counting as misuse.
    EXPECT_EQ(StandinMisuseCount(), 0);
}

TEST_F(StandinArrays, SparseStorageHasAtLeastOneSlot)
{
    // A requested capacity of 0 is raised to 1, even for a 0x0 array. The last row asks for 9
    // slots in a 4x2 matrix, which has only 8 elements, and must get all 9: capacity is not cut
    // down to the shape.
    const struct {
        mwSize m, n, nzmax, expected;
    } cases[] = {{0, 0, 0, 1}, {3, 3, 0, 1}, {3, 3, 1, 1}, {4, 2, 9, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " nzmax " << c.nzmax);
        for (int logical = 0; logical < 2; ++logical) {
            ArrayPtr a(logical ? mxCreateSparseLogicalMatrix(c.m, c.n, c.nzmax) : mxCreateSparse(c.m, c.n, c.nzmax, mxCOMPLEX));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(StandinGetNzmax(a.get()), c.expected);
            EXPECT_NE(mxGetData(a.get()), nullptr);
            EXPECT_NE(mxGetIr(a.get()), nullptr);
            // Entry n is the last column start and thus the stored count. For the 0x0 case it is
            // entry 0, so the column starts must exist even without columns.
            EXPECT_EQ(mxGetJc(a.get())[c.n], 0u);
            EXPECT_EQ(mxGetImagData(a.get()) != nullptr, !logical);
        }
    }
}

TEST_F(StandinArrays, EmptyFullArraysHaveNoData)
{
    const std::vector<std::pair<mwSize, mwSize>> shapes = {{0, 0}, {0, 3}, {5, 0}};
    for (const auto& [m, n] : shapes) {
        ArrayPtr a(mxCreateDoubleMatrix(m, n, mxCOMPLEX));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(mxGetNumberOfElements(a.get()), 0u);
        EXPECT_EQ(mxGetPr(a.get()), nullptr);
        EXPECT_EQ(mxGetPi(a.get()), nullptr);
        // Complexity has to be remembered apart from the imaginary pointer, which is NULL here.
        // Deriving it from that pointer would turn an empty complex array into a real one.
        EXPECT_TRUE(mxIsComplex(a.get()));
    }
}

TEST_F(StandinArrays, RefusedRequestsReturnNullAndAreCounted)
{
    // The first two name classes the numeric call does not make. The others are sizes whose
    // arithmetic wraps: with a 64-bit mwSize, -1 becomes 2^64 - 1, so n + 1 column starts would
    // come to 0, and 2^63 - 1 entries of 8 bytes would wrap as well. A host that multiplied
    // unchecked could hand out a block far too small.
    const std::vector<std::function<mxArray*()>> refused = {
        [] { return mxCreateNumericMatrix(2, 2, mxCELL_CLASS, mxREAL); },
        [] { return mxCreateNumericMatrix(2, 2, mxCHAR_CLASS, mxREAL); },
        [] { return mxCreateDoubleMatrix(static_cast<mwSize>(-1), 2, mxREAL); },
        [] { return mxCreateSparse(2, static_cast<mwSize>(-1), 1, mxREAL); },
        [] { return mxCreateSparse(1, 1, static_cast<mwSize>(-1) / 2, mxREAL); },
    };
    for (const auto& create : refused) EXPECT_EQ(create(), nullptr);
    // A refused request still uses up a number in the sequence, so five refusals count as 5.
    // Failure injection relies on this numbering.
    EXPECT_EQ(StandinAllocationCount(), static_cast<long>(refused.size()));
    EXPECT_EQ(NewLive(), 0);
}

TEST_F(StandinArrays, StringIsACharacterRow)
{
    ArrayPtr a(mxCreateString("Az~"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mxGetM(a.get()), 1u);
    EXPECT_EQ(mxGetN(a.get()), 3u);
    // Characters are 16-bit units, so the data cannot be read as a C string. The length comes from
    // the column count, 3 here, which includes no terminator.
    const auto* chars = static_cast<const std::uint16_t*>(mxGetData(a.get()));
    EXPECT_EQ(chars[0], 'A');
    EXPECT_EQ(chars[1], 'z');
    EXPECT_EQ(chars[2], '~');
    ArrayPtr empty(mxCreateString(""));
    EXPECT_EQ(mxGetM(empty.get()), 1u);
    EXPECT_EQ(mxGetN(empty.get()), 0u);
}

TEST_F(StandinScalar, FirstElementAsDoubleForEveryClass)
{
    // The sparse rows separate element (0,0) from the first stored entry. With column starts {0,
    // 1, 2} and rows {1, 0}, the first stored 9 sits at (1,0), so the answer is 0. With {0, 0, 1}
    // the 9 is in row 0 but belongs to column 1, so checking the row index alone would wrongly
    // give 9. All expected numbers are exact in a double, which permits comparison with ==.
    const struct {
        const char* name;
        std::function<ArrayPtr()> make;
        double expected;
    } cases[] = {
        {"double", [] { return MakeMatrix(2, 1, {-2.5, 7}); }, -2.5},
        {"complex takes real part", [] { return MakeMatrix(1, 1, {3}, {4}); }, 3},
        {"single", [] { return MakeNumeric(mxSINGLE_CLASS, 1, 1, {0.5}); }, 0.5},
        {"int8", [] { return MakeNumeric(mxINT8_CLASS, 1, 2, {-5, 1}); }, -5},
        {"uint16", [] { return MakeNumeric(mxUINT16_CLASS, 1, 1, {65535}); }, 65535},
        {"int32", [] { return MakeNumeric(mxINT32_CLASS, 1, 1, {-2147483647}); }, -2147483647},
        {"uint64", [] { return MakeNumeric(mxUINT64_CLASS, 1, 1, {4294967296.0}); }, 4294967296.0},
        {"logical", [] { return MakeLogical(1, 2, {true, false}); }, 1},
        {"char", [] { return MakeString("A"); }, 65},
        {"empty double", [] { return MakeEmpty(); }, 0},
        {"empty string", [] { return MakeString(""); }, 0},
        {"cell", [] { return MakeCell(1, 1, {}); }, 0},
        {"sparse (0,0) stored", [] { return MakeSparse(2, 2, {0, 2, 2}, {0, 1}, {9, 8}); }, 9},
        {"sparse column 0 starts at row 1", [] { return MakeSparse(2, 2, {0, 1, 2}, {1, 0}, {9, 8}); }, 0},
        {"sparse column 0 empty", [] { return MakeSparse(2, 2, {0, 0, 1}, {0}, {9}); }, 0},
        {"sparse 0x0", [] { return MakeSparse(0, 0, {0}, {}, {}); }, 0},
        {"sparse logical", [] { return MakeSparseLogical(1, 1, {0, 1}, {0}, {true}); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayPtr a = c.make();
        EXPECT_EQ(mxGetScalar(a.get()), c.expected);
    }
}

TEST_F(StandinCells, CellOwnsItsElementsAndFreesThemRecursively)
{
    {
        // The empty element list leaves both slots NULL. Slot 0 is never filled, so the recursive
        // destruction must also cope with an empty slot.
        ArrayPtr inner = MakeCell(1, 2, {});
        // release() hands the array over to the cell. If the smart pointer kept it, the array
        // would be destroyed twice, once by each owner.
        mxSetCell(inner.get(), 1, MakeScalar(1).release());
        ArrayPtr outer = MakeCell(2, 1, {});
        mxSetCell(outer.get(), 0, inner.release());
        mxSetCell(outer.get(), 1, MakeString("x").release());
        // Counts outer, inner, the scalar inside inner, and the string. Only outer is still held
        // by a smart pointer, so leaving this block must free all four through it.
        EXPECT_EQ(NewLive(), 4);
        EXPECT_EQ(mxGetScalar(mxGetCell(mxGetCell(outer.get(), 0), 1)), 1.0);
    }
    EXPECT_EQ(NewLive(), 0);
    EXPECT_EQ(StandinMisuseCount(), 0);
}

TEST_F(StandinCells, ReplacedElementGoesBackToTheCaller)
{
    ArrayPtr cell = MakeCell(1, 1, {});
    // The raw pointer is kept because replacing an element does not destroy it. After the second
    // mxSetCell the caller owns this array again and has to free it.
    mxArray* first = MakeScalar(1).release();
    mxSetCell(cell.get(), 0, first);
    mxSetCell(cell.get(), 0, MakeScalar(2).release());
    // The cell, the new element and the detached first one are all alive. A count of 2 would mean
    // that the replacement had destroyed the old element.
    EXPECT_EQ(NewLive(), 3);
    mxDestroyArray(first);
    EXPECT_EQ(NewLive(), 2);
    EXPECT_EQ(mxGetScalar(mxGetCell(cell.get(), 0)), 2.0);
    // Must be fetched before the slot is cleared. Afterwards the cell no longer refers to the
    // array, and without this pointer it could not be freed.
    mxArray* second = mxGetCell(cell.get(), 0);
    mxSetCell(cell.get(), 0, nullptr);
    EXPECT_EQ(NewLive(), 2);
    mxDestroyArray(second);
    EXPECT_EQ(NewLive(), 1);
    EXPECT_EQ(StandinMisuseCount(), 0);
}

TEST_F(StandinCells, MisuseIsSurvivedAndCounted)
{
    ArrayPtr cell = MakeCell(1, 2, {});
    mxSetCell(cell.get(), 0, MakeScalar(1).release());
    mxArray* element = mxGetCell(cell.get(), 0);
    // The address of this int serves as a pointer that no create call ever returned.
    int notAnArray = 0;
    ArrayPtr other = MakeCell(1, 1, {});
    const struct {
        const char* name;
        std::function<void()> misuse;
    } cases[] = {
        {"destroy a cell element", [&] { mxDestroyArray(element); }},
        {"give an owned element to another cell", [&] { mxSetCell(other.get(), 0, element); }},
        {"put a cell into itself", [&] { mxSetCell(other.get(), 0, other.get()); }},
        {"set out of range", [&] { mxSetCell(other.get(), 1, nullptr); }},
        {"set into a non-cell", [&] { mxSetCell(element, 0, nullptr); }},
        {"get out of range", [&] { EXPECT_EQ(mxGetCell(cell.get(), 2), nullptr); }},
        {"query NULL", [] { EXPECT_EQ(mxGetM(nullptr), 0u); }},
        {"destroy an unknown pointer", [&] { mxDestroyArray(reinterpret_cast<mxArray*>(&notAnArray)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that one bad call is seen to add exactly 1, rather than a total
        // in which a missed and a double count could cancel out.
        StandinClearMisuse();
        c.misuse();
        EXPECT_EQ(StandinMisuseCount(), 1);
        EXPECT_STRNE(StandinLastMisuse(), "");
    }
    // The cell, its element and the other cell. Refused calls must change nothing: the element
    // still sits in its first owner, and the slot of the other cell is still empty.
    EXPECT_EQ(NewLive(), 3);
    EXPECT_EQ(mxGetCell(cell.get(), 0), element);
    EXPECT_EQ(mxGetCell(other.get(), 0), nullptr);
    mxDestroyArray(nullptr);
    // The 1 is left over from the last table row, the unknown pointer. Destroying NULL is allowed
    // and must not add to it.
    EXPECT_EQ(StandinMisuseCount(), 1);

    // Destroying twice is caught too.
    StandinClearMisuse();
    mxArray* once = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxDestroyArray(once);
    mxDestroyArray(once);
    EXPECT_EQ(StandinMisuseCount(), 1);
}

TEST_F(StandinAllocation, ExactlyTheKthRequestFails)
{
    const std::vector<std::function<mxArray*()>> requests = {
        [] { return mxCreateDoubleMatrix(1, 1, mxREAL); },
        [] { return mxCreateString("s"); },
        [] { return mxCreateSparse(2, 2, 1, mxREAL); },
        [] { return mxCreateCellMatrix(1, 1); },
        [] { return mxCreateLogicalMatrix(1, 1); },
        [] { return mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL); },
        [] { return mxCreateSparseLogicalMatrix(1, 1, 1); },
    };
    // Runs from 0 to 8 for seven requests. 0 arms nothing and 8 lies past the end, so in both
    // cases every request succeeds; the values between make each kind of create call fail once.
    for (long k = 0; k <= static_cast<long>(requests.size()) + 1; ++k) {
        SCOPED_TRACE(testing::Message() << "fail at " << k);
        StandinResetAllocationCount();
        StandinFailAllocationAt(k);
        // Declared inside the loop so that the arrays of one round are destroyed before the next
        // round counts live ones.
        std::vector<ArrayPtr> made;
        for (const auto& request : requests) made.emplace_back(request());
        // Requests are numbered from 1 and the vector from 0. With k = 3 only made[2], the sparse
        // matrix, may be NULL, and the requests after it must succeed again.
        for (std::size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i] == nullptr, static_cast<long>(i) + 1 == k) << "request " << i + 1;
        EXPECT_EQ(StandinAllocationCount(), static_cast<long>(requests.size()));
        // The bracketed condition counts as 1 when k names one of the requests. So k = 3 leaves 6
        // arrays, while k = 0 or k = 8 leaves 7.
        const long succeeded = static_cast<long>(requests.size()) - (k >= 1 && k <= static_cast<long>(requests.size()));
        EXPECT_EQ(NewLive(), succeeded);
    }
    // A failure armed past the last request stays pending until disarmed.
    StandinFailAllocationAt(0);
    // The round with k = 8 made only seven requests, so without the disarming call this would be
    // the eighth and return NULL.
    ArrayPtr after(mxCreateDoubleMatrix(1, 1, mxREAL));
    EXPECT_NE(after, nullptr);
}

TEST_F(StandinAllocation, CountingStartsAtReset)
{
    ArrayPtr a(mxCreateDoubleMatrix(1, 1, mxREAL));
    ArrayPtr b(mxCreateDoubleMatrix(1, 1, mxREAL));
    EXPECT_EQ(StandinAllocationCount(), 2);
    StandinResetAllocationCount();
    EXPECT_EQ(StandinAllocationCount(), 0);
    // Counted from the moment of arming, not from the last reset of the counter: c is the first
    // request and d the second. The reset between them sets only the count back, so d still fails.
    StandinFailAllocationAt(2);
    ArrayPtr c(mxCreateDoubleMatrix(1, 1, mxREAL));
    StandinResetAllocationCount();  // does not disarm
    ArrayPtr d(mxCreateDoubleMatrix(1, 1, mxREAL));
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(d, nullptr);
    // Only d was requested since the reset, and it counts although it failed.
    EXPECT_EQ(StandinAllocationCount(), 1);
    EXPECT_EQ(NewLive(), 3);
}

TEST_F(StandinRecords, WarningsAndPrintsAreKeptInOrder)
{
    // Long enough to overrun a fixed formatting buffer of ordinary size, so truncation would show
    // in the returned length or in the recorded text.
    const std::string longRun(100000, 'q');
    mexPrintf("%d + %.2f = %s\n", 2, 0.5, "sum");
    mexWarnMsgTxt("first warning");
    EXPECT_EQ(mexPrintf("%s", longRun.c_str()), static_cast<int>(longRun.size()));
    // Empty output still makes a record. Both this print and the empty warning below are expected
    // among the five.
    mexPrintf("%s", "");
    mexWarnMsgTxt("");
    const struct {
        int kind;
        std::string text;
    } expected[] = {
        {StandinPrint, "2 + 0.50 = sum\n"},
        {StandinWarning, "first warning"},
        {StandinPrint, longRun},
        {StandinPrint, ""},
        {StandinWarning, ""},
    };
    ASSERT_EQ(StandinRecordCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(StandinRecordKind(i), expected[i].kind) << i;
        EXPECT_EQ(StandinRecordText(i), expected[i].text) << i;
    }
    // The pointer must survive later growth of the record list. A string this short may be stored
    // inside its string object, so a container that moved its elements while growing would leave
    // the pointer dangling.
    const char* kept = StandinRecordText(0);
    for (int i = 0; i < 100; ++i) mexPrintf("more %d", i);
    EXPECT_STREQ(kept, "2 + 0.50 = sum\n");
    EXPECT_EQ(StandinRecordKind(-1), -1);
    EXPECT_EQ(StandinRecordKind(StandinRecordCount()), -1);
    EXPECT_EQ(StandinRecordText(StandinRecordCount()), nullptr);
    StandinClearRecords();
    EXPECT_EQ(StandinRecordCount(), 0);
}

TEST_F(StandinLoader, RefusesFilesWithoutVersionedGateway)
{
    // The first path cannot be opened at all. The second plug-in fails later, when its entry point
    // is looked up, and the message has to name the versioned symbol that was wanted.
    const struct {
        const char* path;
        const char* mentions;
    } cases[] = {
        {"/nonexistent/plugin.mexa64", "cannot load"},
        {UNVERSIONED_PLUGIN_PATH, "mexFunction@MEX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Plugin plugin(c.path);
            // Reached only if the constructor did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST_F(StandinLoader, EchoCopiesEveryKindOfArrayAndLeavesInputsAlone)
{
    const Plugin echo(ECHO_PLUGIN_PATH);
    const struct {
        const char* name;
        std::function<ArrayPtr()> make;
    } cases[] = {
        {"empty", [] { return MakeEmpty(); }},
        {"scalar", [] { return MakeScalar(-0.0); }},
        {"matrix", [] { return MakeMatrix(2, 3, {1, 2, 3, 4, 5, 6}); }},
        {"complex column", [] { return MakeMatrix(2, 1, {1, 2}, {-1, -2}); }},
        {"int16", [] { return MakeNumeric(mxINT16_CLASS, 1, 3, {-3, 0, 3}); }},
        {"logical", [] { return MakeLogical(2, 1, {false, true}); }},
        {"string", [] { return MakeString("text"); }},
        {"sparse", [] { return MakeSparse(3, 3, {0, 1, 1, 3}, {2, 0, 1}, {1.5, -2, 4}, {}, 5); }},
        {"complex sparse", [] { return MakeSparse(2, 2, {0, 1, 2}, {0, 1}, {1, 2}, {3, 4}); }},
        {"sparse logical", [] { return MakeSparseLogical(2, 2, {0, 0, 1}, {1}, {true}); }},
        {"empty sparse", [] { return MakeSparse(4, 0, {0}, {}, {}); }},
        {"nested cell", [] {
             // Built step by step because the smart pointers have to be moved in, and an
             // initializer list could only copy them. The NULL second element checks that an empty
             // slot is echoed as well.
             std::vector<ArrayPtr> inner;
             inner.push_back(MakeScalar(1));
             inner.push_back(nullptr);
             std::vector<ArrayPtr> outer;
             outer.push_back(MakeCell(1, 2, std::move(inner)));
             outer.push_back(MakeString("s"));
             return MakeCell(2, 1, std::move(outer));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayPtr input = c.make();
        // Taken after the input exists, so only what the call itself leaves behind can change it.
        const long live = StandinLiveArrays();
        const Snapshot before = TakeSnapshot(input.get());
        CallResult r = echo.Call(1, {input.get()});
        ASSERT_EQ(r.outputs.size(), 1u);
        ASSERT_NE(r.outputs[0], nullptr);
        EXPECT_EQ(DescribeDifference(before, TakeSnapshot(input.get())), "");
        // Returning the input pointer as output would pass every content check and then lead to
        // the same array being destroyed twice.
        EXPECT_NE(r.outputs[0].get(), input.get());
        // A sparse copy has just the stored entries, so compare contents.
        if (!mxIsSparse(input.get())) {
            EXPECT_TRUE(SameBits(r.outputs[0].get(), input.get()));
        }
        if (mxIsSparse(input.get()) && mxIsDouble(input.get())) {
            EXPECT_EQ(RealValues(r.outputs[0].get()), RealValues(input.get()));
            EXPECT_EQ(ImagValues(r.outputs[0].get()), ImagValues(input.get()));
        }
        if (mxIsSparse(input.get())) {
            const Snapshot copied = TakeSnapshot(r.outputs[0].get());
            // The last column start gives the stored count. Only that many row indices are
            // compared, since the slots behind them are spare capacity: 3 of 5 in the first sparse
            // case, and none for the 4x0 matrix.
            const std::size_t nnz = before.jc.back();
            EXPECT_EQ(copied.jc, before.jc);
            EXPECT_EQ(std::vector<mwIndex>(copied.ir.begin(), copied.ir.begin() + nnz),
                      std::vector<mwIndex>(before.ir.begin(), before.ir.begin() + nnz));
        }
        EXPECT_TRUE(r.stray.empty());
        EXPECT_EQ(r.Prints(), std::vector<std::string>{"echo: 1 in, 1 out\n"});
        EXPECT_EQ(r.Warnings(), std::vector<std::string>{"echo: copied"});
        // The result owns the output arrays, so they have to go before the live count can return
        // to its earlier value.
        r.outputs.clear();
        EXPECT_EQ(StandinLiveArrays(), live);
    }
    EXPECT_EQ(StandinMisuseCount(), 0);
}

TEST_F(StandinLoader, UnfilledSlotsStayEmpty)
{
    const Plugin echo(ECHO_PLUGIN_PATH);
    ArrayPtr x = MakeScalar(5);
    const struct {
        int nlhs;
        std::size_t slots;
        bool filled;
    } cases[] = {{0, 1, false}, {1, 1, true}, {3, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nlhs);
        CallResult r = echo.Call(c.nlhs, {x.get()});
        ASSERT_EQ(r.outputs.size(), c.slots);
        EXPECT_EQ(r.outputs[0] != nullptr, c.filled);
        for (std::size_t k = 1; k < r.outputs.size(); ++k) EXPECT_EQ(r.outputs[k], nullptr);
    }
    CallResult none = echo.Call(1, {});
    EXPECT_EQ(none.outputs[0], nullptr);
    EXPECT_EQ(none.Warnings(), std::vector<std::string>{"echo: no input"});
    EXPECT_TRUE(none.Prints().empty());
}

TEST_F(StandinLoader, RecordsBelongToOneCallAndLongPrintsSurvive)
{
    const Plugin echo(ECHO_PLUGIN_PATH);
    ArrayPtr x = MakeScalar(1);
    ArrayPtr length = MakeScalar(70000);
    // Printed outside the call, so it must not turn up in the result. The expected three records
    // are the plug-in's summary line, the long run and the warning.
    mexPrintf("before the call");
    CallResult r = echo.Call(1, {x.get(), length.get()});
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0].kind, StandinPrint);
    EXPECT_EQ(r.records[1].kind, StandinPrint);
    EXPECT_EQ(r.records[1].text, std::string(70000, 'x'));
    EXPECT_EQ(r.records[2].kind, StandinWarning);
}

TEST_F(StandinLoader, MisbehaviourIsVisible)
{
    const Plugin echo(ECHO_PLUGIN_PATH);
    ArrayPtr x = MakeScalar(1);
    ArrayPtr zero = MakeScalar(0);
    // Taken before the block below. Its own input and the call's result are gone when the block
    // ends, so the single extra array can only come from the plug-in.
    const long live = StandinLiveArrays();
    {
        ArrayPtr leak = MakeScalar(1);
        CallResult r = echo.Call(1, {x.get(), zero.get(), leak.get()});
    }
    EXPECT_EQ(StandinLiveArrays(), live + 1);  // the plug-in's leaked array

    // Covers the slot limits: 0 and 1 both provide one slot and 2 provides two, and one stray
    // output must be reported each time.
    for (int nlhs : {0, 1, 2}) {
        ArrayPtr stray = MakeScalar(2);
        CallResult r = echo.Call(nlhs, {x.get(), zero.get(), stray.get()});
        EXPECT_EQ(r.stray.size(), 1u) << nlhs;
    }
}

TEST_F(StandinLoader, FailedAllocationInsideACallLeaksNothing)
{
    const Plugin echo(ECHO_PLUGIN_PATH);
    std::vector<ArrayPtr> elements;
    elements.push_back(MakeScalar(1));
    elements.push_back(MakeSparse(2, 1, {0, 1}, {1}, {3}));
    ArrayPtr input = MakeCell(1, 2, std::move(elements));
    const Snapshot before = TakeSnapshot(input.get());
    const long live = StandinLiveArrays();

    StandinResetAllocationCount();
    CallResult whole = echo.Call(1, {input.get()});
    const long requests = StandinAllocationCount();
    // Copying a cell with two elements takes one request for the cell and one for each element.
    // The loop below then fails each of the three in turn.
    ASSERT_EQ(requests, 3);
    // Drops the successful copy, whose three arrays would otherwise upset every comparison with
    // the earlier live count.
    whole.outputs.clear();

    for (long k = 1; k <= requests; ++k) {
        SCOPED_TRACE(testing::Message() << "fail at " << k);
        // Each round makes the armed request, so the failure is used up within the call and
        // nothing is left pending. With k = 3 two arrays already exist when the request fails, and
        // the plug-in has to free both.
        StandinFailAllocationAt(k);
        CallResult r = echo.Call(1, {input.get()});
        EXPECT_EQ(r.outputs[0], nullptr);
        EXPECT_EQ(r.Warnings(), std::vector<std::string>{"echo: out of memory"});
        EXPECT_EQ(StandinLiveArrays(), live);
        EXPECT_EQ(TakeSnapshot(input.get()), before);
    }
}

TEST_F(StandinSnapshot, EveryObservableChangeIsSeen)
{
    // Three entries are stored in a capacity of 4, so slot 3 is spare. One case below writes to
    // it, and the snapshot must notice although the matrix value is unchanged.
    auto makeSparse = [] { return MakeSparse(3, 2, {0, 2, 3}, {0, 2, 1}, {1, 2, 3}, {4, 5, 6}, 4); };
    auto makeCell = [] {
        std::vector<ArrayPtr> e;
        e.push_back(MakeMatrix(1, 2, {1, 2}));
        return MakeCell(1, 1, std::move(e));
    };
    const struct {
        const char* name;
        std::function<ArrayPtr()> make;
        std::function<void(mxArray*)> change;
        const char* mentions;
    } cases[] = {
        {"sign of a zero", [] { return MakeScalar(0.0); }, [](mxArray* a) { mxGetPr(a)[0] = -0.0; }, "real"},
        {"imaginary part", makeSparse, [](mxArray* a) { mxGetPi(a)[2] = 7; }, "imaginary"},
        {"spare sparse slot", makeSparse, [](mxArray* a) { mxGetPr(a)[3] = 1; }, "real"},
        {"row index", makeSparse, [](mxArray* a) { mxGetIr(a)[1] = 1; }, "ir"},
        {"column start", makeSparse, [](mxArray* a) { mxGetJc(a)[1] = 1; }, "jc"},
        {"cell content", makeCell, [](mxArray* a) { mxGetPr(mxGetCell(a, 0))[1] = 3; }, "cell 0: real"},
        {"cell identity", makeCell, [](mxArray* a) {
             mxArray* old = mxGetCell(a, 0);
             // The replacement has the same content, so only the element's address differs. It is
             // created while the old element is still alive; destroying the old one first might
             // let the new array take the same address and hide the change.
             mxSetCell(a, 0, MakeMatrix(1, 2, {1, 2}).release());
             mxDestroyArray(old);
         }, "identity"},
        {"int8 byte", [] { return MakeNumeric(mxINT8_CLASS, 1, 2, {1, 2}); },
         [](mxArray* a) { static_cast<std::int8_t*>(mxGetData(a))[1] = 3; }, "real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayPtr a = c.make();
        const Snapshot before = TakeSnapshot(a.get());
        // Two snapshots of an untouched array must be equal, otherwise the difference found after
        // the change would prove nothing.
        EXPECT_EQ(before, TakeSnapshot(a.get()));
        c.change(a.get());
        const std::string difference = DescribeDifference(before, TakeSnapshot(a.get()));
        EXPECT_NE(difference.find(c.mentions), std::string::npos) << difference;
    }
    // SameBits compares class and shape as well as values: double 1 differs from single 1, and a
    // 2x1 column from a 1x2 row. Unlike a snapshot it ignores the identity of cell elements, so
    // two separately built cells with equal content match.
    EXPECT_FALSE(SameBits(MakeScalar(1).get(), MakeNumeric(mxSINGLE_CLASS, 1, 1, {1}).get()));
    EXPECT_FALSE(SameBits(MakeColumn({1, 2}).get(), MakeRow({1, 2}).get()));
    EXPECT_TRUE(SameBits(makeCell().get(), makeCell().get()));
    EXPECT_FALSE(SameBits(MakeEmpty().get(), nullptr));
}

TEST_F(StandinSnapshot, BuildersRejectInconsistentSizes)
{
    // Each builder gets one count that does not fit the rest. For a 2x2 sparse matrix, {0, 1} is
    // one column start short of three, and {0, 1, 2} promises two entries where one row index is
    // given. The last case asks for a class that holds no numbers.
    const std::vector<std::function<void()>> cases = {
        [] { MakeMatrix(2, 2, {1, 2, 3}); },
        [] { MakeMatrix(1, 2, {1, 2}, {1}); },
        [] { MakeLogical(1, 1, {}); },
        [] {
            std::vector<ArrayPtr> one;
            one.push_back(MakeScalar(1));
            // The element has already been handed over when the size check throws, so the builder
            // must free it. The live count after the loop would show it otherwise.
            MakeCell(1, 2, std::move(one));
        },
        [] { MakeSparse(2, 2, {0, 1}, {0}, {1}); },
        [] { MakeSparse(2, 2, {0, 1, 2}, {0}, {1}); },
        [] { MakeSparse(2, 2, {0, 1, 1}, {0}, {1, 2}); },
        [] { MakeSparseLogical(2, 1, {0, 2}, {0}, {true}); },
        [] { MakeNumeric(mxCELL_CLASS, 1, 1, {1}); },
    };
    for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_THROW(cases[k](), std::runtime_error) << k;
    EXPECT_EQ(NewLive(), 0);
}

}  // namespace
