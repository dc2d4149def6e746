// The walk of a ring sweep (the plain team's, GraphTvSweep.cpp; the model's,
// GraphTvModelTeam.cpp), included once for each width with its name and
// attributes (GRAPH_TV_WALK, GRAPH_TV_WALK_ATTRIBUTES),
// so that the steps it is given inline into it on either target. No include
// guard: each inclusion defines the walk under another name.
// The walk every ring sweep shares, over blocks firstBlock .. lastBlock - 1
// of kBlock columns: the columns block by block (columns(j, last, moved)
// steps column j's entries, or more, adding onto the block's moved, and
// returns the next column to step), each block's moved into edgeSums, then
// the nodes the block closes (all whose entries have been stepped: those
// below its end less the lag), in node order within each block of nodes:
// nodes(f, stop, nb) updates f .. stop - 1 of block nb (f the block's first
// node on its first call), or, on a team (inSweep not null) in a block not
// updated here, keep(f, stop, nb) keeps their slots for the second pass.
template <class Columns, class Nodes, class Keep>
GRAPH_TV_WALK_ATTRIBUTES inline void GRAPH_TV_WALK(std::int32_t n, std::int32_t lag,
                                                   std::int32_t firstBlock, std::int32_t lastBlock,
                                                   const unsigned char* inSweep, double* edgeSums,
                                                   const Columns& columns, const Nodes& nodes,
                                                   const Keep& keep)
{
    constexpr std::int32_t kBlock = GraphTvTeam::kBlock;
    const std::int32_t end = std::min(n, lastBlock * kBlock);
    std::int32_t f = firstBlock * kBlock;  // the next node to finish
    for (std::int32_t b = firstBlock; b < lastBlock; ++b) {
        const std::int32_t first = b * kBlock;
        const std::int32_t last = std::min(n, first + kBlock);
        double moved = 0;
        for (std::int32_t j = first; j < last;)
            j = columns(j, last, moved);
        edgeSums[b] = moved;
        // Every entry touching the nodes below last - lag has been stepped.
        const std::int32_t upTo = b + 1 == lastBlock ? end : std::min(end, last - lag);
        while (f < upTo) {
            const std::int32_t nb = f / kBlock;
            const std::int32_t blockEnd = std::min(n, (nb + 1) * kBlock);
            const std::int32_t stop = std::min(upTo, blockEnd);
            if (inSweep && !inSweep[nb]) {
                keep(f, stop, nb);
                f = stop;
                continue;
            }
            nodes(f, stop, nb);
            f = stop;
        }
    }
}

// The walk of a sweep whose open nodes hold pairs {d, dBefore} (the plain
// team's): each block of nodes' sums {descent, dual} in nodeSums[nb] (from
// 0 at the block's first node), finish(f, stop, descent, dual) updating
// f .. stop - 1 in order; a team's pairs of a block not updated here kept
// into deferred (from deferredAt[nb]) and their ring slots cleared, or
// (no ring: deferred null) left where they are.
template <class Columns, class Finish>
GRAPH_TV_WALK_ATTRIBUTES inline void GRAPH_TV_WALK(
    std::int32_t n, std::int32_t lag, std::int32_t firstBlock, std::int32_t lastBlock,
    const unsigned char* inSweep, double* edgeSums, double (*nodeSums)[2], double* deferred,
    const std::int64_t* deferredAt, double* pairs, std::int32_t mask, const Columns& columns,
    const Finish& finish)
{
    constexpr std::int32_t kBlock = GraphTvTeam::kBlock;
    GRAPH_TV_WALK(
        n, lag, firstBlock, lastBlock, inSweep, edgeSums, columns,
        [&](std::int32_t f, std::int32_t stop, std::int32_t nb) GRAPH_TV_WALK_ATTRIBUTES {
            double descent = f == nb * kBlock ? 0 : nodeSums[nb][0];
            double dual = f == nb * kBlock ? 0 : nodeSums[nb][1];
            finish(f, stop, descent, dual);
            nodeSums[nb][0] = descent;
            nodeSums[nb][1] = dual;
        },
        [&](std::int32_t f, std::int32_t stop, std::int32_t nb) GRAPH_TV_WALK_ATTRIBUTES {
            if (!deferred)
                return;
            double* const kept = deferred + 2 * (deferredAt[nb] + (f - nb * kBlock));
            for (std::int32_t q = f; q < stop; ++q) {
                double* const r = pairs + 2 * std::size_t(std::uint32_t(q) & std::uint32_t(mask));
                kept[2 * (q - f)] = r[0];
                kept[2 * (q - f) + 1] = r[1];
                r[0] = 0;
                r[1] = 0;
            }
        });
}
