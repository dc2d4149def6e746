# The options the certified solvers graph_tv and graph_tv_grid share (tol,
# max_iter, max_time, threads, verbose, check_every, scales, partition),
# checked and converted to what the compiled solvers take; errors name the
# entry point ("graph_tv:badOption: ...", "graph_tv_grid:badScales: ...").

from __future__ import annotations

import math
import numbers

import numpy as np

from ._checks import _count, _identified, _real_array, _scalar, _threads, _values


def _scale_values(scales, fn: str):
    """scales (None: one solve) checked as a non-empty vector of finite values
    > 0 (errors "<fn>:badScales: ..."), as the solver takes them."""
    if scales is None:
        return None
    with _identified(fn, "badScales"):
        t = _real_array(scales, "scales")
        if t.ndim > 1 or t.size == 0 or not (np.all(np.isfinite(t)) and np.all(t > 0)):
            raise ValueError("scales must be a non-empty vector of finite values > 0")
    return _values(t)


def _flag(value, name: str, fn: str) -> bool:
    """A True or False option (a bool, or the integer 0 or 1), checked
    (errors "<fn>:badOption: ...")."""
    with _identified(fn, "badOption"):
        if not (isinstance(value, (bool, np.bool_)) or
                (isinstance(value, numbers.Integral) and value in (0, 1))):
            raise TypeError(f"{name} must be True or False")
    return bool(value)


def _solve_options(fn: str, tol, max_time, verbose, max_iter, threads, check_every):
    """The options graph_tv and graph_tv_grid share, checked (errors "<fn>:badOption: ..."):
    tol, the time limit, the iteration limit, the thread count and the check interval."""
    with _identified(fn, "badOption"):
        tol_value = _scalar(tol, "tol")
        if not tol_value >= 0:
            raise ValueError("tol must be >= 0")
        time_limit = math.inf if max_time is None else _scalar(max_time, "max_time")
        if not time_limit > 0:
            raise ValueError("max_time must be > 0 (None: no limit)")
        if not (isinstance(verbose, (bool, np.bool_)) or
                (isinstance(verbose, numbers.Integral) and verbose in (0, 1))):
            raise TypeError("verbose must be True or False")
        iteration_limit = _count(max_iter, "max_iter", allow_inf=True)
        thread_count = _threads(threads)
        check_interval = _count(check_every, "check_every", allow_inf=False)
    return tol_value, time_limit, iteration_limit, thread_count, check_interval

