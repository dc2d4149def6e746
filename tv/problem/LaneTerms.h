// The node terms (NodeTerms.h) and the dual sets' projections (DualSets.h)
// on the lanes of tv/exec/Lanes.h, for the passes that step two or four
// values at once; their doubles' forms come with GraphTvModel.h and
// graph/GraphTvTeam.h.
#pragma once

#include "tv/exec/Lanes.h"

#if defined(__SSE2__)
#define DUAL_SETS_VALUE Lanes2
#define DUAL_SETS_ATTRIBUTES LANES2_ATTRIBUTES
#include "tv/problem/DualSets.h"
#undef DUAL_SETS_VALUE
#undef DUAL_SETS_ATTRIBUTES
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define NODE_TERMS_VALUE Lanes4
#define NODE_TERMS_ATTRIBUTES LANES4_ATTRIBUTES
#include "tv/problem/NodeTerms.h"
#undef NODE_TERMS_VALUE
#undef NODE_TERMS_ATTRIBUTES
#define DUAL_SETS_VALUE Lanes4
#define DUAL_SETS_ATTRIBUTES LANES4_ATTRIBUTES
#include "tv/problem/DualSets.h"
#undef DUAL_SETS_VALUE
#undef DUAL_SETS_ATTRIBUTES
#endif
