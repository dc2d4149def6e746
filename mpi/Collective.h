// What every process of graph_tv_mpi does together beyond the passes: one
// plan of MPI_Alltoallv counts and displacements (in values), and the
// agreement that ends a run cleanly when any process met an error.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

// Counts and displacements of one Alltoallv, in values, one per process.
struct ExchangePlan {
    std::vector<int> sendCount, sendDispl, recvCount, recvDispl;
};

// Thrown on every process when the run must end with exit status code.
struct RunStopped {
    int code;
};

// Collective: when any process passes a non-empty error, the lowest such
// process prints it (prefixed "graph_tv_mpi: ") and every process throws
// RunStopped{code}.
void AgreeOrStop(MPI_Comm comm, const std::string& error, int code = 2);

// recv[recvDispl[q] + m] = what process q sent at its send[sendDispl[r] + m].
void ExchangeInts(MPI_Comm comm, const ExchangePlan& plan, const int* send, int* recv);

// A plan from its send counts: the receive counts are asked of the others
// (collective); send displacements are packed, receive displacements packed
// too unless the caller sets them after.
ExchangePlan PlanFromSendCounts(MPI_Comm comm, std::vector<int> sendCount);

// Ends the whole job (every process, mpirun non-zero) after printing why:
// for failures past the point where the processes can agree.
[[noreturn]] void AbortRun(MPI_Comm comm, const std::string& why);

// An ExchangePlan on the processes it involves alone: a graph communicator
// whose sources send to this process and whose destinations receive from
// it, exchanged by MPI_Neighbor_alltoallv (no per-process cost for the
// others). Collective to make; freed with the object.
class NeighbourExchange {
public:
    NeighbourExchange(MPI_Comm comm, const ExchangePlan& plan);
    ~NeighbourExchange();
    NeighbourExchange(const NeighbourExchange&) = delete;
    NeighbourExchange& operator=(const NeighbourExchange&) = delete;

    void Doubles(const double* send, double* recv) const;
    int Neighbours() const { return static_cast<int>(sendCount_.size() + recvCount_.size()); }

private:
    MPI_Comm graph_ = MPI_COMM_NULL;
    std::vector<int> sendCount_, sendDispl_, recvCount_, recvDispl_;
};
