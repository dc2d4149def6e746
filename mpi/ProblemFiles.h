// The problem and solution folders of graph_tv_mpi: a text header and raw
// little-endian arrays, one file each, so that every process reads only the
// stretch of each array its part needs (a positioned read, no parse).
//
//   PROBLEM/header.txt   "graph_tv problem 1", then "n <n>", "nnz <nnz>",
//                        "alpha 0|1", one per line
//   PROBLEM/col_start.bin  int64, n + 1 values: W's column offsets
//   PROBLEM/row_index.bin  int32, nnz values: rows, increasing within a column
//   PROBLEM/weight.bin     float64, nnz values: weights, finite and >= 0
//   PROBLEM/s.bin          float64, n values
//   PROBLEM/alpha.bin      float64, nnz values, when alpha is 1: a start
//
//   OUT/header.txt  "graph_tv solution 1", then "n", "nnz", "processes",
//                   "threads", "gap", "primal", "dual", "iterations", "time",
//                   "stop", "L", "checks" lines (doubles printed with 17
//                   digits, which read back as the same doubles)
//   OUT/x.bin       float64, n values
//   OUT/alpha.bin   float64, nnz values
//   OUT/history.bin float64, checks rows of [iteration, gap, seconds]
//
// Errors are InputError, whose message names the file and the position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the problem files are read as they lie in memory: little-endian hosts only");

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProblemHeader {
    std::int64_t n = 0;
    std::int64_t nnz = 0;
    bool hasAlpha = false;
};

// The header of folder dir, with every array file checked for its size.
ProblemHeader ReadProblemHeader(const std::string& dir);

// The nnz of a solution folder's header, its alpha.bin checked for its size.
std::int64_t ReadSolutionEntries(const std::string& dir);

// count values of width bytes from path, starting at value first (a
// positioned read). A short read or an I/O error is an InputError.
void ReadValues(const std::string& path, std::int64_t first, std::int64_t count,
                std::size_t width, void* out);

// "path: value k (byte b)", for messages about one value of a file.
std::string ValueAt(const std::string& path, std::int64_t k, std::size_t width);
