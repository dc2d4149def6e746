// The dual sets' projections, one definition for every value type: this
// file is included once per type, with DUAL_SETS_VALUE the type (double, or
// a lane struct of tv/exec/Lanes.h) and DUAL_SETS_ATTRIBUTES its functions'
// attributes, so that the scalar projections and the lanes' are the same
// operations in the same order. No include guard: each inclusion defines
// them for another type.
//   ClipToBox(a, bound)   a clipped to the box [-bound, bound], bound >= 0:
//                         two selects in a chain (no branch to mispredict),
//                         NaN stays NaN
//   ClipToBox(a, low, bound)  the same with low = -bound given (a pass that
//                         has it at hand)

DUAL_SETS_ATTRIBUTES inline DUAL_SETS_VALUE ClipToBox(DUAL_SETS_VALUE a, DUAL_SETS_VALUE low,
                                                      DUAL_SETS_VALUE bound)
{
    return UpperClip(LowerClip(a, low), bound);
}

DUAL_SETS_ATTRIBUTES inline DUAL_SETS_VALUE ClipToBox(DUAL_SETS_VALUE a, DUAL_SETS_VALUE bound)
{
    return ClipToBox(a, -bound, bound);
}
