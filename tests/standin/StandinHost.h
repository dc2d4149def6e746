// Extras of the stand-in MEX host that only tests call: allocation failure
// injection, live-array accounting, detection of API misuse, and the record
// of what a plug-in warned and printed. The host is single-threaded, like the
// MEX interface it stands in for.
#pragma once

#include "host/MatlabMex.h"

extern "C" {

// --- libmx ---------------------------------------------------------------

// Makes exactly the k-th array-creating call from now on (1-based) return
// NULL; later calls succeed again. k == 0 disarms a pending failure. Every
// mxCreate* call counts as one request, whether it succeeds or not.
void StandinFailAllocationAt(long k);
// For a plug-in's own storage (a test build replacing its operator new):
// counts one request in the same sequence as the mxCreate* calls, and says
// whether this one is the request StandinFailAllocationAt chose to fail.
bool StandinAllocationShouldFail(void);
// Requests since the last reset, StandinAllocationShouldFail ones included.
long StandinAllocationCount(void);
void StandinResetAllocationCount(void);
// Arrays created and not yet destroyed, cell elements included.
long StandinLiveArrays(void);

// Misuse of the interface that MATLAB would punish with a crash or a silent
// leak (destroying an unknown or cell-owned array, setting a cell element out
// of range, querying NULL, ...). The host survives it and counts it here.
long StandinMisuseCount(void);
const char* StandinLastMisuse(void);  // "" when none
void StandinClearMisuse(void);

// Capacity of a sparse array's pr/pi/ir storage (at least 1); 0 otherwise.
mwSize StandinGetNzmax(const mxArray* a);

// --- libmex --------------------------------------------------------------

enum { StandinWarning = 0, StandinPrint = 1 };

// Everything passed to mexWarnMsgTxt and everything mexPrintf produced, in
// order. Text pointers stay valid until StandinClearRecords.
int StandinRecordCount(void);
int StandinRecordKind(int i);          // StandinWarning, StandinPrint, -1 out of range
const char* StandinRecordText(int i);  // NULL out of range
void StandinClearRecords(void);

}  // extern "C"
