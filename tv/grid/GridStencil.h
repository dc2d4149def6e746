// The stencil of graph_tv_grid: from a grid's shape, its neighbourhood and
// its weights, the direction classes of its edges (offset, stride, weight,
// the scale of the operator and the radius of the dual ball), with no index
// list. Nodes are numbered column-major (axis 0 fastest): node
// j = i0 + n0·(i1 + n1·i2); a line is the n0 nodes of one (i1, i2). Class k
// joins node j to j + o_k (its offset o_k in {-1, 0, 1}^3, last nonzero
// component positive, so stride_k = o0 + n0·o1 + n0·n1·o2 > 0); the edge
// exists when j + o_k lies in the grid. Dual values are stored class by
// class, channel by channel: alpha[(k·C + c)·N + j], 0 where the edge
// leaves the grid.
//
// Classes, in order: the axes (1,0,0), (0,1,0), (0,0,1) of the dimension;
// for 8 neighbours (1,1), (-1,1); for 18, also (1,1,0), (-1,1,0), (1,0,1),
// (-1,0,1), (0,1,1), (0,-1,1); for 26, also (1,1,1), (-1,1,1), (1,-1,1),
// (-1,-1,1). Weights: one for all axes, one per axis, or one per class; a
// diagonal class not given its own weight takes (Σ over its axes of
// 1/w_a²)^(-1/2) (w/√2 and w/√3 for one weight w: the weight over the
// edge's length; 0 when one of its axes has weight 0).
//
// MakeGridStencil checks everything and throws std::invalid_argument whose
// what() is "graph_tv_grid:<id>: <text>".
#pragma once

#include <cstdint>
#include <vector>

enum class GridNorm { Anisotropic, Isotropic };

struct GridProblem {
    int dims = 2;                         // spatial axes, 1 to 3
    std::int64_t size[3] = {0, 1, 1};     // n0, n1, n2 (axes beyond dims are 1)
    std::int64_t channels = 1;            // C >= 1
    bool coupled = true;                  // C > 1: the channels under one norm (else each its own)
    int neighbours = 0;                   // 0: the axis stencil (2, 4 or 6)
    GridNorm norm = GridNorm::Anisotropic;
    std::vector<double> weights;          // 1, dims or K values, >= 0, finite
};

struct GridClass {
    int offset[3];            // o_k
    std::int64_t stride;      // o0 + n0·o1 + n0·n1·o2
    std::int64_t lineOffset;  // o1 + n1·o2: lines between an edge's two ends
    double weight;            // w_k
    // The operator's scale σ_k and the dual ball's radius: anisotropic
    // σ = 1 and radius w_k (per edge), isotropic σ = w_k and radius 1 (per node);
    // both radii times t in ScaledStencil(·, t).
    double scale;
    double radius;
    // Nodes i0 of a line whose class-k edge stays in the line's range
    // (out: [outFirst, outEnd)), and whose class-k edge from j - o_k does
    // (in: [inFirst, inEnd)); which lines have them is LineHasOut/LineHasIn.
    std::int64_t outFirst, outEnd, inFirst, inEnd;
};

struct GridStencil {
    int dims = 1;
    std::int64_t n[3] = {0, 1, 1};
    std::int64_t nodes = 0;     // N = n0·n1·n2
    std::int64_t lines = 0;     // n1·n2
    std::int64_t channels = 1;  // C
    bool coupled = true;        // as GridProblem's (true whenever C = 1)
    GridNorm norm = GridNorm::Anisotropic;
    std::vector<GridClass> classes;
    std::int64_t lineReach = 0;  // largest lineOffset of a class
    double L = 1;                // GridStepBound

    // The line of node index line·n0 holds (i1, i2) = (line % n1, line / n1).
    bool LineHasOut(const GridClass& k, std::int64_t line) const;
    bool LineHasIn(const GridClass& k, std::int64_t line) const;
    // C > 1 channels, each with its own balls: anisotropic, each edge's
    // value of each channel clipped to [-w_k, w_k]; isotropic, each node's
    // values of one channel (every class) into the ball.
    bool Separate() const { return channels > 1 && !coupled; }
    std::int64_t DualCount() const { return static_cast<std::int64_t>(classes.size()) * channels * nodes; }
};

// Direction classes of a stencil: 1 for 2 neighbours, 2 for 4, 4 for 8,
// 3 for 6, 9 for 18, 13 for 26; 0 for a neighbourhood no dimension has.
int GridClassCount(int neighbours);

GridStencil MakeGridStencil(const GridProblem& problem);

// The stencil of R scaled by t > 0: every ball's radius times t (and, in
// the anisotropic case, the weight the ball carries); K, its scales σ_k
// and L stay. t = 1 gives the stencil itself.
GridStencil ScaledStencil(const GridStencil& stencil, double t);

// The step constant: an upper bound of ‖K‖² for the operator
// (Kx)_{k,c,j} = σ_k·(x_{c, j+o_k} - x_{c,j}) on the edges of the grid.
// KᵀK = Σ_k σ_k²·D_kᵀD_k, where D_kᵀD_k is, for every k, the Laplacian of
// disjoint paths along o_k, so ‖K‖² <= Σ_k σ_k²·‖D_kᵀD_k‖. For an axis
// class the paths have n_a nodes and ‖D_kᵀD_k‖ = 4 sin²(π(n_a - 1)/(2 n_a))
// exactly (2 - 2cos of the path Laplacian's top frequency); a diagonal class
// takes Gershgorin's 4 (two edges per node, each 1 + 1); a class with no
// edge 0. The sum is kept 1 + 2^-40 above its rounded value, and 1 when
// it is 0. On a 4-neighbour image of weight w: just under 8 anisotropically
// (σ = 1: the box carries w) and 8w² isotropically.
double GridStepBound(const GridStencil& stencil);
