// libmex of the stand-in host: warnings and printed output are recorded in
// order for the tests and echoed only when STANDIN_ECHO is set.

#include "StandinHost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Record {
    int kind;
    std::string text;
};

// A deque never moves its elements, so handed-out text pointers stay valid.
std::deque<Record>& Records()
{
    static std::deque<Record> records;
    return records;
}

// The variable is looked up on each call, so a test can switch echoing midway. Being set is
// enough, even to an empty value.
bool Echo() { return std::getenv("STANDIN_ECHO") != nullptr; }

// If push_back throws, the record is dropped and the caller carries on.
void Append(int kind, std::string text)
{
    try {
        Records().push_back(Record{kind, std::move(text)});
    } catch (...) {
    }
}

}  // namespace

extern "C" {

void mexWarnMsgTxt(const char* text)
{
    const char* shown = text != nullptr ? text : "";
    if (Echo()) std::fprintf(stderr, "Warning: %s\n", shown);
    Append(StandinWarning, shown);
}

int mexPrintf(const char* format, ...)
{
    if (format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    va_list measure;
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return length;
    }
    std::string text;
    try {
        // One more than the length, for the terminator: "%d" with 42 measures 2, needs 3 bytes and
        // records 2.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    } catch (...) {
        va_end(args);
        return -1;
    }
    va_end(args);
    // Written as raw bytes, since the finished text may itself contain percent signs.
    if (Echo()) std::fwrite(text.data(), 1, text.size(), stdout);
    Append(StandinPrint, std::move(text));
    return length;
}

int StandinRecordCount(void) { return static_cast<int>(Records().size()); }

// An index outside the records gives -1.
int StandinRecordKind(int i)
{
    if (i < 0 || static_cast<std::size_t>(i) >= Records().size()) return -1;
    return Records()[static_cast<std::size_t>(i)].kind;
}

// The pointer stays usable until StandinClearRecords; an index outside the records gives null.
const char* StandinRecordText(int i)
{
    if (i < 0 || static_cast<std::size_t>(i) >= Records().size()) return nullptr;
    return Records()[static_cast<std::size_t>(i)].text.c_str();
}

void StandinClearRecords(void) { Records().clear(); }

}  // extern "C"
