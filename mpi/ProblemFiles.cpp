// ProblemFiles (ProblemFiles.h): the header parse and positioned reads.
#include "ProblemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The lines "key value" after the first, which must be magic.
std::map<std::string, std::string> HeaderLines(const std::string& path, const std::string& magic)
{
    std::ifstream in(path);
    if (!in)
        throw InputError(path + ": cannot be opened (" + std::strerror(errno) + ")");
    std::string line;
    // The whole line must equal magic, so a different version number or a trailing carriage return
    // is refused too.
    if (!std::getline(in, line) || line != magic)
        throw InputError(path + ": line 1: expected \"" + magic + "\"");
    std::map<std::string, std::string> lines;
    for (int number = 2; std::getline(in, line); ++number) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        std::string key, value, rest;
        // The line must give exactly two fields: the third read has to fail. A value can therefore
        // hold no spaces, and a line of blanks only is refused although an empty one is skipped.
        if (!(fields >> key >> value) || (fields >> rest))
            throw InputError(path + ": line " + std::to_string(number) +
                             ": expected \"key value\"");
        // A repeated key keeps its last value. Keys the callers don't ask for are stored and
        // ignored, which lets ReadSolutionEntries take a header with many more lines than it
        // needs.
        lines[key] = value;
    }
    return lines;
}

// The integer on key's line, from 0 to most inclusive; a missing key is an error, never a default.
std::int64_t Count(const std::map<std::string, std::string>& lines, const std::string& path,
                   const std::string& key, std::int64_t most)
{
    const auto it = lines.find(key);
    if (it == lines.end())
        throw InputError(path + ": no \"" + key + "\" line");
    std::size_t used = 0;
    long long value = -1;
    try {
        value = std::stoll(it->second, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoll stops at the first character it can't use, so the whole value must have been used:
    // "12x" gives used = 2 against a size of 3. When stoll throws, value is still -1 and fails the
    // range test.
    if (used != it->second.size() || value < 0 || value > most)
        throw InputError(path + ": \"" + key + " " + it->second + "\": expected an integer in 0.." +
                         std::to_string(most));
    return value;
}

// The size must match exactly, so a longer file is refused as well as a cut one. With n = 3,
// col_start.bin must have (3 + 1) * 8 = 32 bytes.
void CheckSize(const std::string& path, std::int64_t count, std::size_t width, const char* what)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw InputError(path + ": cannot be read (" + std::strerror(errno) + ")");
    const std::int64_t expected = count * static_cast<std::int64_t>(width);
    if (static_cast<std::int64_t>(st.st_size) != expected)
        throw InputError(path + ": " + std::to_string(static_cast<long long>(st.st_size)) +
                         " bytes, expected " + std::to_string(expected) + " (" +
                         std::to_string(count) + " " + what + ")");
}

}  // namespace

ProblemHeader ReadProblemHeader(const std::string& dir)
{
    const std::string path = dir + "/header.txt";
    const auto lines = HeaderLines(path, "graph_tv problem 1");
    ProblemHeader h;
    // Row indices are int32; the column offsets int64.
    h.n = Count(lines, path, "n", std::int64_t{0x7fffffff} - 1);
    h.nnz = Count(lines, path, "nnz", std::int64_t{1} << 62);
    h.hasAlpha = Count(lines, path, "alpha", 1) == 1;
    CheckSize(dir + "/col_start.bin", h.n + 1, 8, "int64 values: n + 1");
    CheckSize(dir + "/row_index.bin", h.nnz, 4, "int32 values: nnz");
    CheckSize(dir + "/weight.bin", h.nnz, 8, "float64 values: nnz");
    CheckSize(dir + "/s.bin", h.n, 8, "float64 values: n");
    if (h.hasAlpha)
        CheckSize(dir + "/alpha.bin", h.nnz, 8, "float64 values: nnz");
    return h;
}

std::int64_t ReadSolutionEntries(const std::string& dir)
{
    const std::string path = dir + "/header.txt";
    const auto lines = HeaderLines(path, "graph_tv solution 1");
    // Only nnz is looked up here; the other lines need only have the "key value" form.
    const std::int64_t nnz = Count(lines, path, "nnz", std::int64_t{1} << 62);
    CheckSize(dir + "/alpha.bin", nnz, 8, "float64 values: nnz");
    return nnz;
}

// out must have room for count * width bytes. The file is opened even for a count of 0, so a
// missing file is still an error then.
void ReadValues(const std::string& path, std::int64_t first, std::int64_t count,
                std::size_t width, void* out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw InputError(path + ": cannot be opened (" + std::strerror(errno) + ")");
    char* at = static_cast<char*>(out);
    std::int64_t left = count * static_cast<std::int64_t>(width);
    off_t offset = static_cast<off_t>(first * static_cast<std::int64_t>(width));
    while (left > 0) {
        // pread may return fewer bytes than asked, and Linux moves just under 2 GiB per call at
        // most. Each call therefore asks for at most 1 GiB and the loop goes on from what arrived:
        // 3 GiB takes at least three calls.
        const ssize_t got = ::pread(fd, at, static_cast<std::size_t>(std::min<std::int64_t>(
                                                left, std::int64_t{1} << 30)),
                                    offset);
        if (got <= 0) {
            // The reason is copied before close, which may change errno. A return of 0 is the end
            // of the file and sets no errno, hence its own text.
            const std::string why = got < 0 ? std::strerror(errno) : "the file ends early";
            ::close(fd);
            throw InputError(path + ": cannot read bytes from " +
                             std::to_string(static_cast<long long>(offset)) + " (" + why + ")");
        }
        at += got;
        offset += got;
        left -= got;
    }
    ::close(fd);
}

std::string ValueAt(const std::string& path, std::int64_t k, std::size_t width)
{
    return path + ": value " + std::to_string(k) + " (byte " +
           std::to_string(k * static_cast<std::int64_t>(width)) + ")";
}
