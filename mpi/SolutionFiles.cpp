// WriteSolution (SolutionFiles.h): process 0 makes the folder and sizes the
// arrays, every process writes its stretch of x and alpha at its offsets,
// process 0 the history and the header last, then the rename.
#include "SolutionFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Every name WriteSolution creates must be listed here. A leftover file not in this list keeps
// rmdir from removing the old partial folder, and the mkdir after it then fails.
const char* const kFiles[] = {"header.txt", "x.bin", "alpha.bin", "history.bin"};

// Caught within WriteSolution and kept as text, so a process that fails still reaches the
// collective AgreeOrStop the others are entering.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads errno, so call it straight after the failed system call, before anything else can change
// it.
std::string Why(const std::string& path, const char* what)
{
    return path + ": cannot " + what + " (" + std::strerror(errno) + ")";
}

// Owns one descriptor. Close reports sync errors by throwing, while the destructor only releases
// the descriptor when an exception skips Close.
class File {
public:
    File(const std::string& path, int flags) : path_(path), fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        if (fd_ < 0)
            throw Failure(Why(path, "be opened for writing"));
    }
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    void WriteAt(const void* data, std::size_t bytes, std::int64_t offset)
    {
        const char* at = static_cast<const char*>(data);
        // pwrite may take fewer bytes than asked: if 4096 of 8000 go out, the next turn writes
        // 3904 at offset + 4096. With zero bytes nothing is called, so an empty stretch is fine.
        while (bytes > 0) {
            const ssize_t put = ::pwrite(fd_, at, bytes, static_cast<off_t>(offset));
            if (put <= 0)
                throw Failure(Why(path_, "be written"));
            at += put;
            bytes -= static_cast<std::size_t>(put);
            offset += put;
        }
    }
    void Resize(std::int64_t bytes)
    {
        if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
            throw Failure(Why(path_, "be sized"));
    }
    void Close()
    {
        // A successful pwrite may only have reached the page cache; fsync brings out late disk
        // errors while the rename can still be prevented.
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            throw Failure(Why(path_, "be synced"));
        }
        // Keeps the destructor from closing a descriptor number that may since have been reused.
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_;
};

// Makes the folder's entries durable, as far as the file system allows: failures are ignored.
void SyncFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string Parent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // "runs/a" gives "runs", "/a" gives "/" and "a" gives ".". A trailing slash would yield the
    // folder itself; Parse strips those from --out.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string Header(const GraphPart& part, const DistributedResult& r)
{
    std::string text = "graph_tv solution 1\n";
    // Holds one formatted value; the key is added outside it.
    char line[128];
    const auto add = [&](const char* key, const char* format, auto value) {
        std::snprintf(line, sizeof line, format, value);
        text += std::string(key) + " " + line + "\n";
    };
    add("n", "%lld", static_cast<long long>(part.n));
    add("nnz", "%lld", static_cast<long long>(part.nnz));
    add("processes", "%d", part.size);
    add("threads", "%d", r.threads);
    add("gap", "%.17g", r.gap);
    add("primal", "%.17g", r.primal);
    add("dual", "%.17g", r.dual);
    add("iterations", "%lld", static_cast<long long>(r.iterations));
    add("time", "%.17g", r.time);
    add("stop", "%s", GraphTvStopName(r.stop));
    add("L", "%.17g", r.L);
    add("checks", "%lld", static_cast<long long>(r.history.size()));
    return text;
}

}  // namespace

std::string PartialName(const std::string& out)
{
    return out + ".partial";
}

void WriteSolution(MPI_Comm comm, const GraphPart& part, const DistributedResult& result,
                   const std::string& out)
{
    const std::string dir = PartialName(out);
    const bool first = part.rank == 0;
    std::string error;
    if (first) {
        try {
            // What an earlier run that stopped left.
            for (const char* name : kFiles)
                ::unlink((dir + "/" + name).c_str());
            ::rmdir(dir.c_str());
            if (::mkdir(dir.c_str(), 0755) != 0)
                throw Failure(Why(dir, "be made"));
            File x(dir + "/x.bin", O_WRONLY | O_CREAT | O_TRUNC);
            x.Resize(part.n * 8);
            x.Close();
            File alpha(dir + "/alpha.bin", O_WRONLY | O_CREAT | O_TRUNC);
            alpha.Resize(part.nnz * 8);
            alpha.Close();
        } catch (const Failure& e) {
            error = e.what();
        }
    }
    // The other processes open the arrays without O_CREAT, so they must not go on before process 0
    // has made them.
    AgreeOrStop(comm, error, 4);
    try {
        File x(dir + "/x.bin", O_WRONLY);
        // Widened before multiplying: column 300,000,000 starts at byte 2,400,000,000, beyond a
        // 32-bit int.
        x.WriteAt(result.x.data(), result.x.size() * 8, std::int64_t{part.c0} * 8);
        x.Close();
        File alpha(dir + "/alpha.bin", O_WRONLY);
        alpha.WriteAt(result.alpha.data(), result.alpha.size() * 8, part.e0 * 8);
        alpha.Close();
    } catch (const Failure& e) {
        error = e.what();
    }
    // Past this point every stretch is synced, so process 0 may finish the folder.
    AgreeOrStop(comm, error, 4);
    if (first) {
        try {
            // Three doubles per check, matching the header's "checks" count.
            std::vector<double> rows(3 * result.history.size());
            GraphTvHistoryRows(result.history, rows.data());
            File history(dir + "/history.bin", O_WRONLY | O_CREAT | O_TRUNC);
            history.WriteAt(rows.data(), rows.size() * 8, 0);
            history.Close();
            const std::string text = Header(part, result);
            File header(dir + "/header.txt", O_WRONLY | O_CREAT | O_TRUNC);
            header.WriteAt(text.data(), text.size(), 0);
            header.Close();
            SyncFolder(dir);
            // Both names share a parent folder, so this is a single step within one file system.
            if (::rename(dir.c_str(), out.c_str()) != 0)
                throw Failure(Why(out, "take the finished solution"));
            SyncFolder(Parent(out));
        } catch (const Failure& e) {
            error = e.what();
        }
    }
    AgreeOrStop(comm, error, 4);
}
