# Stubs of the compiled module (see graphtv/_graphtv.cpp): arrays already
# converted by graphtv (int64 indptr/indices, float64 values). graph_tv and
# graph_tv_grid return (x, alpha, stats, history) (the labels solvers (labels, X,
# alpha, stats, history)); with scales x and alpha
# scale after scale, stats the path's totals with "path" (a dict per scale),
# history the totals'; with partition, each result's stats hold "component"
# and "value".
from typing import Any, Dict, Optional, Tuple

import numpy as np
import numpy.typing as npt

_Indices = npt.NDArray[np.int64]
_Doubles = npt.NDArray[np.float64]

def quorvex(indptr: _Indices, indices: _Indices, data: _Doubles, s: _Doubles, alpha: _Doubles,
            maxiter: int, eps: float, L: float, lam: float, threads: int = 1, *,
            beyond_cores: bool = False, work_per_thread: int = -1, smallest_team: int = -1,
            first_iterations: int = -1) -> Tuple[_Doubles, _Doubles, float, int]: ...
def tarnaq(indptr: _Indices, indices: _Indices, data: _Doubles, s: _Doubles, alpha: _Doubles,
           maxiter: int, eps: float, L: float, b: _Doubles, z: _Doubles, gamma: float,
           delta: float, threads: int = 1, *, beyond_cores: bool = False,
           work_per_thread: int = -1, smallest_team: int = -1,
           first_iterations: int = -1) -> Tuple[_Doubles, _Doubles, _Doubles, float, int]: ...
def graph_tv(indptr: _Indices, indices: _Indices, data: _Doubles, s: _Doubles,
             alpha: Optional[_Doubles], tol: float, max_iter: int, max_time: float, threads: int,
             check_every: int, verbose: bool, *, columns: int = 1,
             fidelity: Optional[_Doubles] = None, lower: Optional[_Doubles] = None,
             upper: Optional[_Doubles] = None, coupled: bool = False,
             scales: Optional[_Doubles] = None, partition: bool = False
             ) -> Tuple[_Doubles, _Doubles, Dict[str, Any], _Doubles]: ...
def step_bound(indptr: _Indices, indices: _Indices, data: _Doubles) -> float: ...
def threads_available() -> int: ...
def threads_for(threads: int, entries_and_nodes: int, maxiter: int, *, beyond_cores: bool = False,
                work_per_thread: int = -1, smallest_team: int = -1,
                first_iterations: int = -1) -> int: ...
def graph_tv_grid(s: _Doubles, size: Any, weights: _Doubles, neighbours: int, isotropic: bool,
                  channels: int, alpha: Optional[_Doubles], tol: float, max_iter: int,
                  max_time: float, threads: int, check_every: int, verbose: bool, *,
                  beyond_cores: bool = False, work_per_thread: int = -1,
                  smallest_team: int = -1, fidelity: Optional[_Doubles] = None,
                  lower: Optional[_Doubles] = None, upper: Optional[_Doubles] = None,
                  coupled: bool = True, scales: Optional[_Doubles] = None,
                  partition: bool = False
                  ) -> Tuple[_Doubles, _Doubles, Dict[str, Any], _Doubles]: ...
def grid_stencil(size: Any, weights: _Doubles, neighbours: int, isotropic: bool,
                 channels: int = 1) -> Tuple[npt.NDArray[np.int64], _Doubles, float]: ...
def graph_tv_labels(indptr: _Indices, indices: _Indices, data: _Doubles, C: _Doubles, labels: int,
                    coupled: bool, alpha: Optional[_Doubles], tol: float, max_iter: int,
                    max_time: float, threads: int, check_every: int, verbose: bool, *,
                    beyond_cores: bool = False, work_per_thread: int = -1,
                    smallest_team: int = -1
                    ) -> Tuple[npt.NDArray[np.int64], _Doubles, _Doubles, Dict[str, Any],
                               _Doubles]: ...
def graph_tv_grid_labels(C: _Doubles, size: Any, weights: _Doubles, neighbours: int,
                         isotropic: bool, labels: int,
                         coupled: bool, alpha: Optional[_Doubles], tol: float, max_iter: int,
                         max_time: float, threads: int, check_every: int, verbose: bool, *,
                         beyond_cores: bool = False, work_per_thread: int = -1,
                         smallest_team: int = -1
                         ) -> Tuple[npt.NDArray[np.int64], _Doubles, _Doubles, Dict[str, Any],
                                    _Doubles]: ...
