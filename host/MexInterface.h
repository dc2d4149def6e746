// The one place that chooses the host's MEX interface: Octave's own header in
// the Octave build, our large-array MATLAB interface otherwise. Gateways and
// the shared checks include this and nothing else of the host.
#pragma once

#if defined(HOST_OCTAVE)
#include <mex.h>
#else
#include "host/MatlabMex.h"
#endif
