# Stubs of the public calls (documented where they are defined: _results.py,
# _plain.py, _graph.py, _grid.py, _labels.py and problem_io.py).
from dataclasses import dataclass
from typing import Any, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Doubles = npt.NDArray[np.float64]
_Real = Union[float, int, np.number, npt.ArrayLike]

@dataclass
class GraphTvInfo:
    gap: float
    primal: float
    dual: float
    iterations: int
    time: float
    stop: str
    alpha: _Doubles
    L: float
    threads: int
    history: _Doubles
    path: Optional[List[GraphTvScaleInfo]]
    component: Optional[npt.NDArray[np.int64]]
    value: Optional[_Doubles]

@dataclass
class GraphTvScaleInfo:
    scale: float
    gap: float
    primal: float
    dual: float
    iterations: int
    time: float
    stop: str
    history: _Doubles
    component: Optional[npt.NDArray[np.int64]]
    value: Optional[_Doubles]

def quorvex(W: Any, s: npt.ArrayLike, alpha: npt.ArrayLike, maxiter: _Real, eps: _Real,
            L: _Real, lam: _Real, threads: int = 1) -> Tuple[_Doubles, _Doubles, float, int]: ...
def tarnaq(W: Any, s: npt.ArrayLike, alpha: npt.ArrayLike, maxiter: _Real, eps: _Real,
           L: _Real, b: npt.ArrayLike, z: npt.ArrayLike, gamma: _Real, delta: _Real,
           threads: int = 1) -> Tuple[_Doubles, _Doubles, _Doubles, float, int]: ...
def graph_tv(W: Any, s: npt.ArrayLike, tol: float = 1e-6, max_iter: Union[int, float] = 100_000,
             max_time: Optional[float] = None, threads: int = 0,
             alpha: Optional[npt.ArrayLike] = None, verbose: bool = False,
             check_every: int = 0, fidelity: Optional[npt.ArrayLike] = None,
             lower: Optional[npt.ArrayLike] = None, upper: Optional[npt.ArrayLike] = None,
             coupling: str = "none", scales: Optional[npt.ArrayLike] = None, *,
             partition: bool = False) -> Tuple[_Doubles, GraphTvInfo]: ...
def step_bound(W: Any) -> float: ...
def write_problem(path: str, W: Any, s: npt.ArrayLike,
                  alpha: Optional[npt.ArrayLike] = None) -> None: ...
def read_solution(path: str) -> Tuple[_Doubles, GraphTvInfo]: ...

@dataclass
class GraphTvGridInfo(GraphTvInfo):
    offsets: npt.NDArray[np.int64]
    weights: _Doubles

def graph_tv_grid(S: npt.ArrayLike, w: Union[float, npt.ArrayLike],
                  neighbours: Optional[int] = None, norm: str = "anisotropic",
                  channel_axis: Optional[int] = None, tol: float = 1e-6,
                  max_iter: Union[int, float] = 100_000, max_time: Optional[float] = None,
                  threads: int = 0, alpha: Optional[npt.ArrayLike] = None, verbose: bool = False,
                  check_every: int = 0, fidelity: Optional[Union[float, npt.ArrayLike]] = None,
                  lower: Optional[Union[float, npt.ArrayLike]] = None,
                  upper: Optional[Union[float, npt.ArrayLike]] = None, coupling: str = "l2",
                  scales: Optional[npt.ArrayLike] = None, *, partition: bool = False
                  ) -> Tuple[npt.NDArray[np.float64], GraphTvGridInfo]: ...

@dataclass
class GraphTvLabelsInfo:
    gap: float
    primal: float
    bound: float
    energy: float
    label_gap: float
    iterations: int
    time: float
    stop: str
    threads: int
    alpha: _Doubles
    history: _Doubles

@dataclass
class GraphTvGridLabelsInfo(GraphTvLabelsInfo):
    offsets: npt.NDArray[np.int64]
    weights: _Doubles

def graph_tv_labels(W: Any, C: npt.ArrayLike, tol: float = 1e-4, coupling: str = "none",
                    max_iter: Union[int, float] = 100_000, max_time: Optional[float] = None,
                    threads: int = 0, alpha: Optional[npt.ArrayLike] = None,
                    verbose: bool = False, check_every: int = 0
                    ) -> Tuple[npt.NDArray[np.int64], _Doubles, GraphTvLabelsInfo]: ...
def graph_tv_grid_labels(C: npt.ArrayLike, w: Union[float, npt.ArrayLike],
                         neighbours: Optional[int] = None, norm: str = "anisotropic",
                         tol: float = 1e-4, coupling: str = "none",
                         max_iter: Union[int, float] = 100_000, max_time: Optional[float] = None,
                         threads: int = 0, alpha: Optional[npt.ArrayLike] = None,
                         verbose: bool = False, check_every: int = 0
                         ) -> Tuple[npt.NDArray[np.int64], _Doubles, GraphTvGridLabelsInfo]: ...
