// The model's node terms, one definition for every value type: this file is
// included once per type, with NODE_TERMS_VALUE the type (double, or a lane
// struct of tv/exec/Lanes4.h: + - * /, construction from a double,
// LowerClip and UpperClip) and NODE_TERMS_ATTRIBUTES its functions'
// attributes, so that the scalar terms and the lanes' are the same IEEE
// operations in the same order. No include guard: each inclusion defines
// the terms for another type.
//   ModelPoint(s, g, mu, lo, hi)   z = min(max(s - g/mu, lo), hi), the node
//                                  point of g = (Bᵀp)_i,c (NaN stays)
//   ModelDualTerm(s, g, mu, z)     the node's term of D at that z:
//                                  ½·mu·(z - s)² + z·g
//   ModelFidelityTerm(s, x, mu)    the node's term of P: ½·mu·(x - s)²

NODE_TERMS_ATTRIBUTES inline NODE_TERMS_VALUE ModelPoint(NODE_TERMS_VALUE s, NODE_TERMS_VALUE g,
                                                         NODE_TERMS_VALUE mu, NODE_TERMS_VALUE lo,
                                                         NODE_TERMS_VALUE hi)
{
    const NODE_TERMS_VALUE z = s - g / mu;
    return UpperClip(LowerClip(z, lo), hi);
}

NODE_TERMS_ATTRIBUTES inline NODE_TERMS_VALUE ModelDualTerm(NODE_TERMS_VALUE s, NODE_TERMS_VALUE g,
                                                            NODE_TERMS_VALUE mu, NODE_TERMS_VALUE z)
{
    return NODE_TERMS_VALUE(0.5) * mu * ((z - s) * (z - s)) + z * g;
}

NODE_TERMS_ATTRIBUTES inline NODE_TERMS_VALUE ModelFidelityTerm(NODE_TERMS_VALUE s,
                                                                NODE_TERMS_VALUE x,
                                                                NODE_TERMS_VALUE mu)
{
    return NODE_TERMS_VALUE(0.5) * mu * ((x - s) * (x - s));
}
