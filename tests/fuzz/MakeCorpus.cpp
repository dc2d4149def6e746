// Writes the gateway fuzzer's seed corpus: the worked examples of the
// plug-ins and their _threads forms, calls at the edges of their inputs and one call per failed
// check, encoded in the format of FuzzCall.h.
//
//   make_fuzz_corpus --write DIR   writes every seed into DIR
//   make_fuzz_corpus --check DIR   fails unless DIR holds exactly these seeds
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FuzzCall.h"

namespace {

using fuzzcall::Writer;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Header through nrhs; fail > 0 picks the test build and its failing request.
Writer Start(bool tarnaq, unsigned fail = 0, unsigned nlhs = 0, unsigned nrhs = 0)
{
    // Without a fail byte nlhs lies at index 1 and nrhs at index 2, which the seeds that patch
    // bytes count on. A 0 in either means the documented count.
    Writer w;
    w.U8((tarnaq ? 1 : 0) | (fail > 0 ? 2 : 0));
    if (fail > 0)
        w.U8(fail);
    return std::move(w.U8(nlhs).U8(nrhs));
}

// W with weights all 1: n, entries as (row, column).
void Graph(Writer& w, unsigned n, const std::vector<std::pair<unsigned, unsigned>>& entries,
           unsigned mode = 1 << 2)
{
    // With mode bits 2-3 at 0 the caller has to append the weights next, one per entry the decoder
    // stores and in column order; mirrored, diagonal and repeated entries change that number.
    w.U8(n).U16(unsigned(entries.size())).U8(mode);
    for (const auto& [row, col] : entries)
        w.U8(row).U8(col);
}

// Two nodes joined in both directions: 2 stored entries, so alpha has 2 rows at delta 0.
void Pair(Writer& w)
{
    Graph(w, 2, {{1, 0}, {0, 1}});
}

// Node vector: length code and values.
void Node(Writer& w, unsigned code, const std::vector<double>& v)
{
    // The decoder derives the number of values from code and n, not from v, so a v of another
    // length shifts the fields after it: for n = 2, code 0 needs 2 values, code 1 needs 3 and code
    // 2 needs 1.
    w.U8(code).Values(v);
}

// alpha: rows nnz + delta, then values.
void Alpha(Writer& w, int delta, const std::vector<double>& v)
{
    // delta runs from -4 to 4, and v must hold nnz + delta values; -1 is stored as 3.
    w.U8(unsigned(delta + 4)).Values(v);
}

// A complete call on the Pair graph without overrides, so a caller can append a threads value or
// overrides. alpha needs 2 + alphaDelta values.
std::vector<std::uint8_t> Quorvex(double MAXITER, double EPS = 1e-6, double L = 8, double lambda = 1,
                                  std::vector<double> alpha = {0, 0}, int alphaDelta = 0)
{
    Writer w = Start(false);
    Pair(w);
    Node(w, 0, {1, -1});
    Alpha(w, alphaDelta, alpha);
    w.Value(MAXITER).Value(EPS).Value(L).Value(lambda);
    return w.bytes;
}

// A positive fail adds its byte after the header, which moves nlhs and nrhs to indexes 2 and 3.
// The last input has no field here, as Decode adds the 0x0 array itself.
Writer TarnaqWriter(double MAXITER, unsigned fail = 0)
{
    Writer w = Start(true, fail);
    Pair(w);
    Node(w, 0, {1, -1});
    Alpha(w, 0, {0, 0});
    w.Value(MAXITER).Value(1e-6).Value(8);
    Node(w, 0, {0, 0});
    Node(w, 0, {0.5, 0.5});
    w.Value(1).Value(1);
    return w;
}

std::vector<std::uint8_t> Tarnaq(double MAXITER)
{
    return TarnaqWriter(MAXITER).bytes;
}

// The generic array of an override (FuzzCall.cpp, ReadGeneric).
enum Kind { kDouble, kSingle, kInt8, kUint8, kInt16, kUint16, kInt32, kUint32, kInt64, kUint64,
            // The order has to follow the kind codes in ReadGeneric: 0 to 9 index its numeric
            // classes, then come 10 logical, 11 char, 12 cell, 13 and 14 sparse.
            kLogical, kChar, kCell, kSparse, kSparseLogical };

// Has to follow the regular fields, threads included. The caller then appends the contents in
// ReadGeneric's order; bytes beyond them would be read as another override. Dimension codes below
// 248 count modulo 7, larger ones pick the huge sizes.
void Override(Writer& w, unsigned slot, Kind kind, bool complex, unsigned mCode, unsigned nCode)
{
    w.U8(slot).U8(kind).U8(complex ? 1 : 0).U8(mCode).U8(nCode);
}

std::vector<std::uint8_t> QuorvexWith(const std::function<void(Writer&)>& change)
{
    Writer w;
    w.bytes = Quorvex(100);
    change(w);
    return w.bytes;
}

std::vector<std::uint8_t> TarnaqWith(const std::function<void(Writer&)>& change)
{
    Writer w = TarnaqWriter(0);
    change(w);
    return w.bytes;
}

// A random graph like the gateway tests': empty columns, diagonal entries,
// zero weights; weights from value codes.
std::vector<std::uint8_t> Random(bool tarnaq, unsigned seed, unsigned n, double MAXITER, double EPS)
{
    // The draws share one generator with a fixed seed, so adding or moving a draw alters what
    // follows, and --check then reports the stored seed.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(-16, 16);
    std::vector<std::pair<unsigned, unsigned>> entries;
    // Column by column with rows ascending and no repeats, so the entries already have the
    // decoder's order: the weights pair up with them and entries.size() is nnz.
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i)
            if (rng() % 4 == 0)
                entries.emplace_back(i, j);
    Writer w = Start(tarnaq);
    Graph(w, n, entries, 0);
    for (std::size_t k = 0; k < entries.size(); ++k)
        w.Value(rng() % 7 == 0 ? 0.0 : std::fabs(small(rng)) / 8);
    std::vector<double> s(n), b(n), z(n);
    for (unsigned l = 0; l < n; ++l) {
        s[l] = small(rng) / 8.0;
        b[l] = small(rng) / 8.0;
        z[l] = small(rng) / 8.0;
    }
    Node(w, 0, s);
    Alpha(w, 0, std::vector<double>(entries.size(), 0.0));
    w.Value(MAXITER).Value(EPS).Value(tarnaq ? 30 : 12);
    if (tarnaq) {
        Node(w, 0, b);
        Node(w, 0, z);
        w.Value(1.5).Value(0.8);
    } else {
        w.Value(0.7);
    }
    return w.bytes;
}

void AddThreadedSeeds(std::map<std::string, std::vector<std::uint8_t>>& seeds);

// Maps file name to contents. A name used twice would silently keep the later bytes.
std::map<std::string, std::vector<std::uint8_t>> Seeds()
{
    std::map<std::string, std::vector<std::uint8_t>> seeds;
    // Worked examples and the calls around them.
    seeds["quorvex-worked-example"] = Quorvex(100);
    seeds["quorvex-no-iteration"] = Quorvex(-1, 1e-6, 8, 1, {0.25, -3});
    seeds["quorvex-longer-alpha"] = Quorvex(100, 1e-6, 8, 1, {0, 0, -0.0, 7.5}, 2);
    // L >= 1 / EPS holds as 2 >= 2, so CapWork returns before it could lower this MAXITER.
    seeds["quorvex-maxiter-top-stops-by-L"] = Quorvex(2147483647.0, 0.5, 2);
    // With EPS 0, 1 / EPS is infinite and L = 1 stays below it, so the L test in CapWork does not
    // apply to these three seeds.
    seeds["quorvex-maxiter-nan"] = Quorvex(kNaN, 0, 1);
    seeds["quorvex-maxiter-2^31"] = Quorvex(2147483648.0, 0, 1);
    seeds["quorvex-maxiter-fraction"] = Quorvex(1.9, 0, 1);
    seeds["quorvex-lambda-zero"] = Quorvex(3, 1e-6, 8, 0);
    seeds["quorvex-lambda-nan"] = Quorvex(3, 1e-6, 8, kNaN);
    seeds["quorvex-L-nan"] = Quorvex(3, 1e-6, kNaN);
    seeds["quorvex-alpha-extremes"] = Quorvex(5, 1e-9, 8, 1, {kInf, -std::numeric_limits<double>::denorm_min()});
    {
        Writer w = Start(false);
        Graph(w, 0, {});
        Node(w, 0, {});
        Alpha(w, 0, {});
        w.Value(5).Value(1e-6).Value(8).Value(1);
        seeds["quorvex-empty-graph"] = w.bytes;
    }
    {
        // Both orientations and every diagonal entry, weights from values.
        Writer w = Start(false);
        // Mode 3 stores 4 mirrored and 3 diagonal entries, so 7 weights follow; sorted by column
        // they give W(0,0) = 0, W(1,0) = 1e300 and so on. alpha has 7 + 1 = 8 rows.
        Graph(w, 3, {{1, 0}, {2, 1}}, 3);
        w.Values({0, 1e300, 2, 0.5, -0.0, 1, 4});
        Node(w, 0, {kNaN, 1e-300, -2});
        Alpha(w, 1, std::vector<double>(8, 0.0));
        w.Value(20).Value(1e-9).Value(16).Value(1);
        seeds["quorvex-diagonal-both-orientations"] = w.bytes;
    }
    seeds["quorvex-random-23"] = Random(false, 7, 23, 40, 1e-9);
    seeds["tarnaq-worked-example-0"] = Tarnaq(0);
    seeds["tarnaq-worked-example-100"] = Tarnaq(100);
    seeds["tarnaq-no-iteration"] = Tarnaq(-1);
    {
        Writer w = Start(true);
        Pair(w);
        Node(w, 0, {1, -1});
        Alpha(w, 0, {0, 0});
        w.Value(0).Value(1e-6).Value(8);
        Node(w, 1, {0, 0, 5});
        Node(w, 1, {0.5, 0.5, 99});
        w.Value(1).Value(1);
        seeds["tarnaq-longer-z"] = w.bytes;
    }
    {
        // Empty b and z may have no data pointer; the call still succeeds.
        Writer w = Start(true);
        Graph(w, 0, {});
        Node(w, 0, {});
        Alpha(w, 0, {});
        w.Value(0).Value(1e-6).Value(8);
        Node(w, 0, {});
        Node(w, 3, {});
        w.Value(1).Value(1);
        seeds["tarnaq-empty-graph"] = w.bytes;
    }
    seeds["tarnaq-random-19"] = Random(true, 11, 19, 50, 1e-9);
    seeds["tarnaq-gamma-zero"] = TarnaqWith([](Writer& w) {
        // Cuts off gamma and delta, one byte each because 1 is in the table, and puts 0 for both.
        // A raw value would take 9 bytes and break this count.
        w.bytes.resize(w.bytes.size() - 2);
        w.Value(0).Value(0);
    });
    seeds["tarnaq-last-input-string"] = TarnaqWith([](Writer& w) {
        // Slot 10 is the last tarnaq input, and nCode 5 sets the text length, so 5 bytes follow.
        Override(w, 10, kChar, false, 1, 5);
        w.Values({}).U8('i').U8('g').U8('n').U8('o').U8('r');
    });

    // One call per failed check.
    seeds["fail-usage-outputs"] = [] {
        Writer w;
        w.bytes = Quorvex(100);
        // 0xF3 asks for 3 outputs in place of 4; in the next seed 0xFA keeps 10 of 11 inputs.
        w.bytes[1] = 0xF0 | 3;
        return w.bytes;
    }();
    seeds["fail-usage-inputs"] = [] {
        Writer w = TarnaqWriter(0);
        w.bytes[2] = 0xF0 | 10;
        return w.bytes;
    }();
    seeds["fail-full-W"] = QuorvexWith([](Writer& w) {
        Override(w, 0, kDouble, false, 2, 2);
        w.Values({0, 1, 1, 0});
    });
    seeds["fail-non-square-W"] = QuorvexWith([](Writer& w) {
        Override(w, 0, kSparse, false, 2, 3);
        // Two entries, (row 1, column 0) and (row 0, column 1), then 0 for no spare nzmax, then
        // one value per entry. The other sparse overrides follow this layout.
        w.U8(2).U8(1).U8(0).U8(0).U8(1).U8(0).Values({1, 1});
    });
    seeds["fail-W-rows-2^32"] = [] {
        Writer w = Start(false);
        Graph(w, 0, {});
        Node(w, 0, {});
        Alpha(w, 0, {});
        w.Value(5).Value(1e-6).Value(8).Value(1);
        // Code 253 picks 2^32 rows where mwSize has 64 bits. Cut to 32 bits that is 0, which would
        // match the 0 columns and the empty s and alpha. The two zero bytes are the entry count
        // and the spare nzmax.
        Override(w, 0, kSparse, false, 248 + 5, 0);
        w.U8(0).U8(0);
        return w.bytes;
    }();
    seeds["fail-s-row"] = [] {
        Writer w = Start(false);
        Pair(w);
        Node(w, 4, {1, -1});
        Alpha(w, 0, {0, 0});
        w.Value(100).Value(1e-6).Value(8).Value(1);
        return w.bytes;
    }();
    // 2^31 + 5 rows by 0 columns: a huge size with no elements to store.
    seeds["fail-alpha-too-many-rows"] = QuorvexWith([](Writer& w) { Override(w, 2, kDouble, false, 248 + 2, 0); });
    seeds["fail-complex-W"] = QuorvexWith([](Writer& w) {
        Override(w, 0, kSparse, true, 2, 2);
        w.U8(2).U8(1).U8(0).U8(0).U8(1).U8(0).Values({1, 1}).Values({0, 0});
    });
    seeds["fail-logical-W"] = QuorvexWith([](Writer& w) {
        Override(w, 0, kSparseLogical, false, 2, 2);
        // After the spare nzmax a logical entry takes one byte, of which bit 0 counts, not a value
        // code.
        w.U8(2).U8(1).U8(0).U8(0).U8(1).U8(0).U8(1).U8(1);
    });
    seeds["fail-single-s"] = QuorvexWith([](Writer& w) {
        Override(w, 1, kSingle, false, 2, 1);
        w.Values({1, -1});
    });
    seeds["fail-int32-alpha"] = QuorvexWith([](Writer& w) {
        Override(w, 2, kInt32, false, 2, 1);
        w.U8(0).U8(0);
    });
    seeds["fail-short-alpha"] = Quorvex(100, 1e-6, 8, 1, {0}, -1);
    seeds["fail-maxiter-cell"] = QuorvexWith([](Writer& w) { Override(w, 3, kCell, false, 1, 1); });
    seeds["fail-eps-complex"] = QuorvexWith([](Writer& w) {
        Override(w, 4, kDouble, true, 1, 1);
        w.Values({1e-6, 0});
    });
    seeds["fail-L-zero"] = Quorvex(100, 1e-6, 0);
    seeds["fail-L-minus-zero"] = Quorvex(100, 1e-6, -0.0);
    seeds["fail-L-minus-inf"] = Quorvex(100, 1e-6, -kInf);
    seeds["fail-lambda-empty"] = QuorvexWith([](Writer& w) { Override(w, 6, kDouble, false, 0, 0); });
    seeds["fail-complex-b"] = TarnaqWith([](Writer& w) {
        // Slot 6 is b in tarnaq but lambda in quorvex.
        Override(w, 6, kDouble, true, 2, 1);
        w.Values({0, 0, 1, 1});
    });
    seeds["fail-short-b"] = [] {
        Writer w = Start(true);
        Pair(w);
        Node(w, 0, {1, -1});
        Alpha(w, 0, {0, 0});
        w.Value(0).Value(1e-6).Value(8);
        Node(w, 2, {0});
        Node(w, 0, {0.5, 0.5});
        w.Value(1).Value(1);
        return w.bytes;
    }();
    seeds["fail-logical-z"] = TarnaqWith([](Writer& w) {
        Override(w, 7, kLogical, false, 2, 1);
        w.U8(1).U8(0);
    });
    seeds["fail-short-z"] = [] {
        Writer w = Start(true);
        Pair(w);
        Node(w, 0, {1, -1});
        Alpha(w, 0, {0, 0});
        w.Value(0).Value(1e-6).Value(8);
        Node(w, 0, {0, 0});
        Node(w, 2, {0.5});
        w.Value(1).Value(1);
        return w.bytes;
    }();
    seeds["fail-gamma-char"] = TarnaqWith([](Writer& w) {
        Override(w, 8, kChar, false, 1, 1);
        // ReadGeneric adds ' ' back, so '8' - ' ' = 24 decodes to the text "8".
        w.U8('8' - ' ');
    });
    seeds["fail-delta-empty"] = TarnaqWith([](Writer& w) { Override(w, 9, kDouble, false, 0, 0); });

    // Refused storage in the test builds.
    for (unsigned k : {1u, 3u, 5u, 9u}) {
        Writer w;
        w.bytes = Quorvex(100);
        w.bytes[0] |= 2;
        // Quorvex wrote no fail byte, so it goes in right after the header, where Decode reads it
        // once bit 1 is set; nlhs and nrhs move up by one. TarnaqWriter does this itself.
        w.bytes.insert(w.bytes.begin() + 1, std::uint8_t(k));
        seeds["oom-quorvex-request-" + std::to_string(k)] = w.bytes;
        seeds["oom-tarnaq-request-" + std::to_string(k)] = TarnaqWriter(100, k).bytes;
    }
    AddThreadedSeeds(seeds);
    return seeds;
}

// The _threads form of a seed without overrides: header bit 2 and the
// threads value after the plug-in's own inputs.
std::vector<std::uint8_t> Threaded(std::vector<std::uint8_t> bytes, double threads)
{
    Writer w;
    w.bytes = std::move(bytes);
    // Works with or without a fail byte, since the header stays first and the value goes at the
    // end. An override has to be added afterwards, because Decode reads threads before it looks
    // for one.
    w.bytes[0] |= 4;
    w.Value(threads);
    return w.bytes;
}

void AddThreadedSeeds(std::map<std::string, std::vector<std::uint8_t>>& seeds)
{
    seeds["threads-quorvex-worked-example-0"] = Threaded(Quorvex(100), 0);
    seeds["threads-quorvex-random-23-7"] = Threaded(Random(false, 7, 23, 40, 1e-9), 7);
    seeds["threads-quorvex-no-iteration-16"] = Threaded(Quorvex(-1, 1e-6, 8, 1, {0.25, -3}), 16);
    seeds["threads-tarnaq-worked-example-2"] = Threaded(Tarnaq(0), 2);
    seeds["threads-tarnaq-random-19-0"] = Threaded(Random(true, 11, 19, 50, 1e-9), 0);
    seeds["threads-top-count"] = Threaded(Quorvex(100), 2147483647.0);
    seeds["threads-fail-negative"] = Threaded(Quorvex(100), -1);
    seeds["threads-fail-fraction"] = Threaded(Tarnaq(0), 0.5);
    seeds["threads-fail-nan"] = Threaded(Quorvex(100), kNaN);
    seeds["threads-fail-2^31"] = Threaded(Tarnaq(100), 2147483648.0);
    seeds["threads-fail-lambda-first"] = [] {
        Writer w;
        // Two inputs are bad at once: threads is -1 and lambda becomes 0x0.
        w.bytes = Threaded(Quorvex(100), -1);
        Override(w, 6, kDouble, false, 0, 0);
        return w.bytes;
    }();
    seeds["threads-fail-char"] = [] {
        Writer w;
        w.bytes = Threaded(Tarnaq(0), 1);
        // Slot 11 is threads because this form has 12 inputs; in the plain form 11 % 11 would
        // select W.
        Override(w, 11, kChar, false, 1, 1);
        w.U8('2' - ' ');
        return w.bytes;
    }();
    seeds["threads-fail-usage-inputs"] = [] {
        std::vector<std::uint8_t> bytes = Threaded(Quorvex(100), 1);
        // 0xF7 keeps 7 of the 8 inputs, which drops threads.
        bytes[2] = 0xF0 | 7;
        return bytes;
    }();
    for (unsigned k : {1u, 3u, 5u}) {
        std::vector<std::uint8_t> quorvex = Threaded(Quorvex(100), 4);
        quorvex[0] |= 2;
        quorvex.insert(quorvex.begin() + 1, std::uint8_t(k));
        seeds["threads-oom-quorvex-request-" + std::to_string(k)] = quorvex;
        seeds["threads-oom-tarnaq-request-" + std::to_string(k)] = Threaded(TarnaqWriter(100, k).bytes, 0);
    }
}

// ok tells whether the file opened, since one that did not gives an empty vector just like an
// empty file. The stream iterators take raw bytes without skipping white space.
std::vector<std::uint8_t> ReadFile(const std::string& path, bool& ok)
{
    std::ifstream f(path, std::ios::binary);
    ok = bool(f);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "--write") != 0 && std::strcmp(argv[1], "--check") != 0)) {
        std::fprintf(stderr, "usage: %s --write|--check DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[2];
    const auto seeds = Seeds();
    if (std::strcmp(argv[1], "--write") == 0) {
        for (const auto& [name, bytes] : seeds) {
            // Replaces files of the same name and leaves others in place, so a seed renamed or
            // removed here stays in DIR until deleted; --check reports it.
            std::ofstream f(dir + "/" + name, std::ios::binary);
            f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!f) {
                std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
                return 1;
            }
        }
        std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
        return 0;
    }
    int failures = 0;
    for (const auto& [name, bytes] : seeds) {
        bool ok = false;
        if (ReadFile(dir + "/" + name, ok) != bytes || !ok) {
            std::printf("seed %s is missing or differs from the generator's\n", name.c_str());
            ++failures;
        }
    }
    // Finds surplus files, which the loop over the seeds cannot see. A DIR that does not exist is
    // skipped here, its seeds having failed above already.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' && seeds.count(e->d_name) == 0) {
                std::printf("%s/%s is no seed of the generator\n", dir.c_str(), e->d_name);
                ++failures;
            }
        closedir(d);
    }
    // failures counts missing, differing and surplus files together, so it can exceed the number
    // of seeds.
    std::printf("%zu seeds checked, %d differ\n", seeds.size(), failures);
    return failures == 0 ? 0 : 1;
}
