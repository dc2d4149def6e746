// libmex.so for plug-ins built against host/MatlabMex.h, running in Octave:
// the host services, forwarded to Octave's. mexPrintf formats here and hands
// Octave finished text, so no va_list crosses the boundary.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host/forward/OctaveEntry.h"

extern "C" {

void mexWarnMsgTxt(const char* text) { OCTAVE_SAME_NAME(mexWarnMsgTxt)(text); }

int mexPrintf(const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    const char* text = small;
    std::vector<char> large;
    if (static_cast<std::size_t>(length) >= sizeof small) {
        large.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    OCTAVE_SAME_NAME(mexPrintf)("%s", text);
    return length;
}

}  // extern "C"
