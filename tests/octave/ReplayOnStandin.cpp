// Replays plug-in calls recorded in Octave (tests/octave/write_replay_file.m,
// which documents the file layout) through the stand-in MEX host, calling
// the plug-ins of this build tree, and compares every output with the one
// Octave returned, bit for bit and shape for shape.
//
//   replay_on_standin FILE...
//
// Prints one line per difference and a closing "N passed, M failed" (one
// check per recorded output). Exits 0 only when every output matched and no
// call warned; 1 on any difference or warning; 2 on an unreadable file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/standin/Loader.h"

namespace {

using standin::ArrayPtr;

// One array as recorded: full or compressed-column sparse real double.
struct Recorded {
    // False leaves jc and ir empty and values holding m*n entries. True makes jc the n + 1 column
    // starts and ir the zero-based row of each stored value, so column j owns positions jc[j] up
    // to but not including jc[j + 1].
    bool sparse = false;
    std::uint64_t m = 0;
    std::uint64_t n = 0;
    std::vector<std::uint64_t> jc;
    std::vector<std::uint64_t> ir;
    std::vector<double> values;  // m*n full values, or the nnz stored ones
};

struct Call {
    std::string name;
    std::vector<Recorded> inputs;
    std::vector<Recorded> outputs;  // their count is the call's nargout
};

class Reader {
public:
    explicit Reader(const std::string& path) : path_(path), in_(path, std::ios::binary)
    {
        if (!in_) throw std::runtime_error("cannot open " + path);
    }

    // Throws on a short read, so no caller has to test the stream. A count of 0 skips the read and
    // always succeeds.
    void Bytes(void* to, std::size_t count, const char* what)
    {
        if (count != 0 && !in_.read(static_cast<char*>(to), static_cast<std::streamsize>(count)))
            throw std::runtime_error(path_ + ": file ends inside " + what);
    }

    // Assembles a little-endian number from its last byte down, whatever the byte order of the
    // host: bytes 01 02 give (02 << 8) | 01 = 513. T must be an unsigned type.
    template <typename T>
    T Unsigned(const char* what)
    {
        unsigned char b[sizeof(T)];
        Bytes(b, sizeof b, what);
        T v = 0;
        for (std::size_t k = sizeof(T); k-- > 0;) v = static_cast<T>((v << 8) | b[k]);
        return v;
    }

    double Double(const char* what)
    {
        // Going through the integer keeps the recorded bit pattern, including the sign of zero and
        // a NaN's payload, which Difference later compares.
        const std::uint64_t bits = Unsigned<std::uint64_t>(what);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // A count about to size a vector: no larger than what is left to read.
    std::size_t Count(std::uint64_t count, std::size_t itemSize, const char* what)
    {
        const std::streampos here = in_.tellg();
        in_.seekg(0, std::ios::end);
        const std::uint64_t left = static_cast<std::uint64_t>(in_.tellg() - here);
        in_.seekg(here);
        // Dividing avoids the overflow that count * itemSize could have: with 20 bytes left and
        // items of 8, 20 / 8 = 2, so a count of 2 passes and 3 throws before any vector is sized
        // by it.
        if (count > left / itemSize) throw std::runtime_error(path_ + ": impossible count in " + what);
        return static_cast<std::size_t>(count);
    }

    bool AtEnd() { return in_.peek() == std::char_traits<char>::eof(); }

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::ifstream in_;
};

Recorded ReadArray(Reader& r)
{
    Recorded a;
    const unsigned kind = r.Unsigned<std::uint8_t>("an array kind");
    if (kind > 1) throw std::runtime_error(r.Path() + ": unknown array kind " + std::to_string(kind));
    a.sparse = kind == 1;
    a.m = r.Unsigned<std::uint64_t>("array rows");
    a.n = r.Unsigned<std::uint64_t>("array columns");
    if (a.sparse) {
        const std::uint64_t nnz = r.Unsigned<std::uint64_t>("a sparse entry count");
        // n + 1 would wrap to 0 here, and front() and back() below need at least one column start.
        if (a.n == UINT64_MAX) throw std::runtime_error(r.Path() + ": array too large");
        a.jc.resize(r.Count(a.n + 1, 8, "sparse column starts"));
        for (auto& v : a.jc) v = r.Unsigned<std::uint64_t>("sparse column starts");
        a.ir.resize(r.Count(nnz, 8, "sparse row indices"));
        for (auto& v : a.ir) v = r.Unsigned<std::uint64_t>("sparse row indices");
        a.values.resize(r.Count(nnz, 8, "sparse values"));
        // Malformed storage would have the plug-in read outside the arrays.
        bool ok = a.jc.front() == 0 && a.jc.back() == nnz;
        // With the first start 0 and the last nnz, nondecreasing starts keep every column's range
        // inside ir and values. Starts 0, 2, 1, 2 are refused at j = 2, since 2 > 1.
        for (std::size_t j = 1; ok && j < a.jc.size(); ++j) ok = a.jc[j - 1] <= a.jc[j];
        for (std::size_t k = 0; ok && k < a.ir.size(); ++k) ok = a.ir[k] < a.m;
        if (!ok) throw std::runtime_error(r.Path() + ": malformed sparse storage");
    } else {
        // Keeps m * n from wrapping to a small number that Count would accept. Rows of 0 are taken
        // out first because they cannot divide, and they give 0 values whatever n is.
        if (a.m != 0 && a.n > UINT64_MAX / a.m) throw std::runtime_error(r.Path() + ": array too large");
        a.values.resize(r.Count(a.m * a.n, 8, "array values"));
    }
    for (double& v : a.values) v = r.Double("array values");
    return a;
}

std::vector<Call> ReadFile(const std::string& path)
{
    Reader r(path);
    char magic[10];
    r.Bytes(magic, sizeof magic, "the header");
    if (std::memcmp(magic, "GTVREPLAY1", sizeof magic) != 0)
        throw std::runtime_error(path + ": not a replay file");
    // The inner read runs first, so Count measures what follows the number just read. The item
    // size of 1 is only a lower bound on a call's bytes, enough to stop a damaged count from
    // asking for more calls than there are bytes left.
    std::vector<Call> calls(r.Count(r.Unsigned<std::uint32_t>("the call count"), 1, "the call count"));
    for (Call& c : calls) {
        c.name.resize(r.Count(r.Unsigned<std::uint32_t>("a name length"), 1, "a name"));
        r.Bytes(&c.name[0], c.name.size(), "a plug-in name");
        c.inputs.resize(r.Count(r.Unsigned<std::uint32_t>("an input count"), 1, "the inputs"));
        c.outputs.resize(r.Count(r.Unsigned<std::uint32_t>("an output count"), 1, "the outputs"));
        for (Recorded& a : c.inputs) a = ReadArray(r);
        for (Recorded& a : c.outputs) a = ReadArray(r);
    }
    if (!r.AtEnd()) throw std::runtime_error(path + ": bytes after the last call");
    return calls;
}

// Narrows a recorded 64-bit number and throws where the cast would lose bits: with a 32-bit
// unsigned mwSize, 4294967296 is refused instead of becoming 0.
mwSize Size(std::uint64_t v)
{
    if (v > static_cast<mwSize>(-1)) throw std::runtime_error("a size does not fit this host's mwSize");
    return static_cast<mwSize>(v);
}

// The input as the stand-in host builds it.
ArrayPtr Build(const Recorded& a)
{
    if (a.sparse) {
        std::vector<mwIndex> jc, ir;
        for (std::uint64_t v : a.jc) jc.push_back(Size(v));
        for (std::uint64_t v : a.ir) ir.push_back(Size(v));
        return standin::MakeSparse(Size(a.m), Size(a.n), jc, ir, a.values);
    }
    // The order of the tests settles the special shapes: 0x0 goes to MakeEmpty and 1x1 to
    // MakeScalar, 0x1 reaches MakeColumn with no values, and 1x0 falls through to MakeMatrix.
    if (a.m == 0 && a.n == 0) return standin::MakeEmpty();
    if (a.m == 1 && a.n == 1) return standin::MakeScalar(a.values[0]);
    if (a.n == 1) return standin::MakeColumn(a.values);
    return standin::MakeMatrix(Size(a.m), Size(a.n), a.values);
}

std::string Hex(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", d, static_cast<unsigned long long>(bits));
    return text;
}

// Empty when GOT is a full real double array equal to WANT in shape and in
// every bit; otherwise what differs.
std::string Difference(const mxArray* got, const Recorded& want)
{
    if (got == nullptr) return "not assigned";
    if (!mxIsDouble(got) || mxIsComplex(got) || mxIsSparse(got)) return "not a full real double array";
    if (mxGetM(got) != want.m || mxGetN(got) != want.n) {
        std::ostringstream s;
        s << "size " << mxGetM(got) << "x" << mxGetN(got) << ", Octave " << want.m << "x" << want.n;
        return s.str();
    }
    const std::vector<double> values = standin::RealValues(got);
    if (values.size() != want.values.size()) return "value count differs";
    // memcmp instead of == lets a NaN match the same NaN and tells -0 from 0. The empty case is
    // tested first because data() of an empty vector may be null.
    if (values.empty() || std::memcmp(values.data(), want.values.data(), values.size() * sizeof(double)) == 0)
        return "";
    std::size_t first = 0, count = 0;
    // Counting down leaves the lowest differing index in first: differences at 1 and 4 set it to
    // 4, then to 1, and the message says 2 because it counts from 1.
    for (std::size_t k = values.size(); k-- > 0;)
        if (std::memcmp(&values[k], &want.values[k], sizeof(double)) != 0) {
            first = k;
            ++count;
        }
    std::ostringstream s;
    s << count << " of " << values.size() << " values differ, first at " << first + 1 << ": stand-in "
      << Hex(values[first]) << ", Octave " << Hex(want.values[first]);
    return s.str();
}

// Loads a plug-in at its first call and keeps it until the program exits, so later calls by that
// name use the same object. A new name starts as a null pointer in the map, and stays null if the
// constructor throws.
const standin::Plugin& PluginNamed(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<standin::Plugin>> loaded;
    auto& p = loaded[name];
    if (!p) p = std::make_unique<standin::Plugin>(PLUGIN_DIR "/" + name + MEX_SUFFIX);
    return *p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s REPLAYFILE...\n", argv[0]);
        return 2;
    }
    int passed = 0, failed = 0;
    try {
        for (int f = 1; f < argc; ++f) {
            const std::string path = argv[f];
            const std::vector<Call> calls = ReadFile(path);
            // A file without calls would otherwise add to neither count and could end as a
            // success.
            if (calls.empty()) throw std::runtime_error(path + ": no calls");
            for (std::size_t c = 0; c < calls.size(); ++c) {
                const Call& call = calls[c];
                std::vector<ArrayPtr> inputs;
                std::vector<const mxArray*> pointers;
                for (const Recorded& a : call.inputs) {
                    inputs.push_back(Build(a));
                    pointers.push_back(inputs.back().get());
                }
                const int nlhs = static_cast<int>(call.outputs.size());
                const standin::CallResult result = PluginNamed(call.name).Call(nlhs, pointers);
                std::ostringstream where;
                where << path << ": call " << c + 1 << " (" << call.name << ")";

                std::string problem;
                for (const std::string& w : result.Warnings()) problem += " warning \"" + w + "\";";
                if (!result.stray.empty()) problem += " arrays written past the output slots;";
                // This also guards the comparison loop below, which indexes result.outputs up to
                // nlhs - 1.
                if (result.outputs.size() < call.outputs.size()) problem += " fewer output slots than asked;";
                for (const std::string& p : result.Prints())
                    std::printf("note: %s printed \"%s\"\n", where.str().c_str(), p.c_str());
                if (!problem.empty()) {
                    std::printf("FAIL: %s:%s\n", where.str().c_str(), problem.c_str());
                    // After a problem no output is compared and all count as failed: a call
                    // recorded with 3 outputs adds 3, so the total stays at one check per output.
                    failed += nlhs;
                    continue;
                }
                for (int k = 0; k < nlhs; ++k) {
                    const std::string d = Difference(result.outputs[k].get(), call.outputs[k]);
                    if (d.empty()) {
                        ++passed;
                    } else {
                        ++failed;
                        std::printf("FAIL: %s output %d: %s\n", where.str().c_str(), k + 1, d.c_str());
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // The exception itself counts as one failure, added to the checks made so far. It ends the
        // whole run, so later calls and files are not replayed.
        std::printf("FAIL: %s\n%d passed, %d failed\n", e.what(), passed, failed + 1);
        return 2;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
