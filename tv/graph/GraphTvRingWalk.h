// The walk of a ring sweep (GraphTvSweep.cpp), included once for each
// width with its name and attributes (GRAPH_TV_WALK, GRAPH_TV_WALK_ATTRIBUTES),
// so that the steps it is given inline into it on either target. No include
// guard: each inclusion defines the walk under another name.
// The walk both widths share: columns block by block (column(j) steps
// column j's entries and returns the next column to step), then the nodes
// the block closes (finish(f, stop, descent, dual) updates f .. stop - 1
// in order, or on a team keeps the pairs of a block not updated here).
template <class Columns, class Nodes>
GRAPH_TV_WALK_ATTRIBUTES inline void GRAPH_TV_WALK(
    std::int32_t n, std::int32_t lag, std::int32_t firstBlock, std::int32_t lastBlock,
    const unsigned char* inSweep, double* edgeSums, double (*nodeSums)[2], double* deferred,
    const std::int64_t* deferredAt, double* pairs, std::int32_t mask, const Columns& columns,
    const Nodes& nodes)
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
                // Kept for FinishDeferred and the ring slots cleared, or
                // (no ring) left where they are.
                if (deferred) {
                    double* const kept = deferred + 2 * (deferredAt[nb] + (f - nb * kBlock));
                    for (std::int32_t q = f; q < stop; ++q) {
                        double* const r = pairs + 2 * std::size_t(std::uint32_t(q) & std::uint32_t(mask));
                        kept[2 * (q - f)] = r[0];
                        kept[2 * (q - f) + 1] = r[1];
                        r[0] = 0;
                        r[1] = 0;
                    }
                }
                f = stop;
                continue;
            }
            double descent = f == nb * kBlock ? 0 : nodeSums[nb][0];
            double dual = f == nb * kBlock ? 0 : nodeSums[nb][1];
            nodes(f, stop, descent, dual);
            f = stop;
            nodeSums[nb][0] = descent;
            nodeSums[nb][1] = dual;
        }
    }
}

