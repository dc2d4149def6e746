// Collective (Collective.h).
#include "Collective.h"

#include <cstdio>
#include <cstdlib>

void AgreeOrStop(MPI_Comm comm, const std::string& error, int code)
{
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // A process without an error offers size, which is above every rank, so the minimum is the
    // lowest failing rank or size itself. With four processes and errors on 1 and 3, the values 4,
    // 1, 4, 3 give 1.
    const int mine = error.empty() ? size : rank;
    int first = size;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm);
    if (first == size)
        return;
    if (rank == first) {
        std::fprintf(stderr, "graph_tv_mpi: %s\n", error.c_str());
        std::fflush(stderr);
    }
    // Every process gets here with the same first, so all of them throw and none is left waiting
    // in a later collective call.
    throw RunStopped{code};
}

void ExchangeInts(MPI_Comm comm, const ExchangePlan& plan, const int* send, int* recv)
{
    MPI_Alltoallv(send, plan.sendCount.data(), plan.sendDispl.data(), MPI_INT, recv,
                  plan.recvCount.data(), plan.recvDispl.data(), MPI_INT, comm);
}

ExchangePlan PlanFromSendCounts(MPI_Comm comm, std::vector<int> sendCount)
{
    const auto size = sendCount.size();
    ExchangePlan plan;
    plan.sendCount = std::move(sendCount);
    plan.recvCount.assign(size, 0);
    MPI_Alltoall(plan.sendCount.data(), 1, MPI_INT, plan.recvCount.data(), 1, MPI_INT, comm);
    plan.sendDispl.assign(size, 0);
    plan.recvDispl.assign(size, 0);
    // Each block starts where the one before it ends: counts 2, 0, 3 give displacements 0, 2, 2.
    for (std::size_t q = 1; q < size; ++q) {
        plan.sendDispl[q] = plan.sendDispl[q - 1] + plan.sendCount[q - 1];
        plan.recvDispl[q] = plan.recvDispl[q - 1] + plan.recvCount[q - 1];
    }
    return plan;
}

void AbortRun(MPI_Comm comm, const std::string& why)
{
    std::fprintf(stderr, "graph_tv_mpi: %s\n", why.c_str());
    std::fflush(stderr);
    MPI_Abort(comm, 3);
    // Keeps the [[noreturn]] promise should MPI_Abort return, and skips destructors and exit
    // handlers.
    std::_Exit(3);
}

NeighbourExchange::NeighbourExchange(MPI_Comm comm, const ExchangePlan& plan)
{
    std::vector<int> sources, destinations;
    // Counts and displacements are pushed in step with the ranks, because the neighbour exchange
    // matches its k-th block to the k-th source or destination, not to a rank.
    for (std::size_t q = 0; q < plan.recvCount.size(); ++q)
        if (plan.recvCount[q] > 0) {
            sources.push_back(static_cast<int>(q));
            recvCount_.push_back(plan.recvCount[q]);
            recvDispl_.push_back(plan.recvDispl[q]);
        }
    for (std::size_t q = 0; q < plan.sendCount.size(); ++q)
        if (plan.sendCount[q] > 0) {
            destinations.push_back(static_cast<int>(q));
            sendCount_.push_back(plan.sendCount[q]);
            sendDispl_.push_back(plan.sendDispl[q]);
        }
    // The 0 before &graph_ forbids reordering, so ranks in the new communicator stay those of
    // comm.
    MPI_Dist_graph_create_adjacent(comm, static_cast<int>(sources.size()), sources.data(),
                                   MPI_UNWEIGHTED, static_cast<int>(destinations.size()),
                                   destinations.data(), MPI_UNWEIGHTED, MPI_INFO_NULL, 0, &graph_);
}

NeighbourExchange::~NeighbourExchange()
{
    if (graph_ != MPI_COMM_NULL)
        MPI_Comm_free(&graph_);
}

void NeighbourExchange::Doubles(const double* send, double* recv) const
{
    MPI_Neighbor_alltoallv(send, sendCount_.data(), sendDispl_.data(), MPI_DOUBLE, recv,
                           recvCount_.data(), recvDispl_.data(), MPI_DOUBLE, graph_);
}
