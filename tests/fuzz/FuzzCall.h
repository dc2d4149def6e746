// The byte format the gateway fuzzer decodes into one call of either plug-in,
// shared by the fuzz target and the seed corpus generator. Fields are read in
// order; a field past the end of the data reads as zero bytes.
//
//   header   u8   bit 0: mex_tarnaq (else mex_quorvex); bit 1: the test build
//                 whose storage can fail, failing request in the next byte;
//                 bit 2: the plug-in's _threads form
//  [fail k]  u8   only with header bit 1; 0: nothing fails
//   nlhs     u8   below 240: the documented count; else its low 3 bits
//   nrhs     u8   below 240: the documented count; else its low 4 bits
//                 (inputs dropped from the end; extra ones are 0x0 doubles)
//   W        n u8, entry count u16 (mod 401), mode u8, then per entry a row
//            and a column u8 (mod n); sorted by column and row, repeats
//            dropped. Mode bit 0: both orientations of each entry; bit 1: all
//            diagonal entries too; bits 2-3: weights from value codes, all 1,
//            all 0, or every other one 0
//            then, with weights from value codes, one per stored entry
//   s        length code u8, then values
//   alpha    rows = nnz + (u8 % 9) - 4 (at least 0), then values
//   MAXITER, EPS, L   value codes
//   quorvex  lambda: value code
//   tarnaq   b, z: length code and values each; gamma, delta: value codes;
//            the last input is a 0x0 double
//   threads  (_threads form only) value code
//   then, while data is left: a slot u8 (mod the input count) and an array
//   that replaces that input (see ReadGeneric in FuzzCall.cpp).
//
// Value code u8: below 32 a table entry (kEdgeValue), below 240 the small
// number (code - 136) / 8, else the 8 bytes that follow, as a double.
// Length code u8 % 8: n, n + 1, n - 1, 0, a 1 x n row, n x 2, n, n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/standin/Loader.h"

namespace fuzzcall {

constexpr int kEdgeValueCount = 32;
extern const double kEdgeValue[kEdgeValueCount];
constexpr std::uint8_t kRawDouble = 240;

struct Call {
    bool tarnaq = false;
    bool failable = false;
    bool threads = false;  // the _threads form: one more input, threads
    long failAt = 0;  // the request the host refuses, 0 for none
    int nlhs = 0;
    std::vector<standin::ArrayPtr> inputs;
    long iterationCap = -1;  // MAXITER the decoder substituted, -1 if none
};

constexpr int kQuorvexInputs = 7, kQuorvexOutputs = 4;
constexpr int kTarnaqInputs = 11, kTarnaqOutputs = 5;
// The inputs of a call's plug-in: the plain count, one more for threads.
inline int InputsOf(const Call& call)
{
    return (call.tarnaq ? kTarnaqInputs : kQuorvexInputs) + (call.threads ? 1 : 0);
}
enum { IN_W, IN_S, IN_ALPHA, IN_MAXITER, IN_EPS, IN_L, IN_LAMBDA = 6, IN_B = 6, IN_Z, IN_GAMMA, IN_DELTA };

// Iterations times nodes-and-entries that one decoded call may cost; a
// MAXITER that could exceed it is lowered unless the call is sure to stop
// within one iteration.
constexpr double kWorkBudget = 1 << 20;

Call Decode(const std::uint8_t* data, std::size_t size);

// Building seed inputs: appends fields in the format above.
struct Writer {
    std::vector<std::uint8_t> bytes;
    Writer& U8(unsigned v);
    Writer& U16(unsigned v);
    Writer& Value(double v);  // the table entry if one matches bit for bit, else raw
    Writer& Values(const std::vector<double>& v);
};

}  // namespace fuzzcall
