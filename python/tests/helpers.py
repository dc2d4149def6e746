"""Fixtures of the graphtv suite: small random graphs, a grid's edges, exact
comparisons of doubles (bit patterns, signs of zero), and snapshots of the
inputs of a call to check that it left them as they were."""

import numpy as np
import pytest
import scipy.sparse as sp


def random_graph(seed, n, density, shape="upper", low=0.1, high=2.0):
    """A canonical CSC matrix with random weights in [low, high): 'upper'
    stores each edge once (i < j), 'symmetric' twice, 'directed' anywhere
    off the diagonal, 'diagonal' anywhere, the diagonal included."""
    rng = np.random.default_rng(seed)
    mask = rng.random((n, n)) < density
    if shape == "upper":
        mask = np.triu(mask, 1)
    elif shape == "symmetric":
        mask = np.triu(mask, 1)
        mask = mask | mask.T
    elif shape == "directed":
        np.fill_diagonal(mask, False)
    weights = np.where(mask, rng.uniform(low, high, (n, n)), 0.0)
    if shape == "symmetric":
        weights = np.triu(weights, 1) + np.triu(weights, 1).T
    return sp.csc_matrix(weights)


def reversed_rows(W):
    """The same entries of the CSC matrix W with the rows of every column
    stored in reverse order, flagged as unsorted."""
    indices, data = W.indices.copy(), W.data.copy()
    for j in range(W.shape[1]):
        a, b = W.indptr[j], W.indptr[j + 1]
        indices[a:b], data[a:b] = indices[a:b][::-1], data[a:b][::-1]
    U = sp.csc_matrix((data, indices, W.indptr.copy()), shape=W.shape)
    U.has_sorted_indices = False
    return U


def grid_graph(rows, columns, weight):
    """4-neighbour grid of rows x columns nodes (column-major numbering),
    each edge stored once with the given weight."""
    index = np.arange(rows * columns).reshape(columns, rows).T
    down = (index[:-1, :].ravel(), index[1:, :].ravel())
    right = (index[:, :-1].ravel(), index[:, 1:].ravel())
    i = np.concatenate([down[0], right[0]])
    j = np.concatenate([down[1], right[1]])
    n = rows * columns
    return sp.csc_matrix((np.full(i.size, float(weight)), (i, j)), shape=(n, n))


def grid_edges(spatial, offsets):
    """Every edge (from, to = from + o_k, class k) inside the grid, each once,
    nodes numbered in Fortran order."""
    size = tuple(spatial) + (1,) * (3 - len(spatial))
    index = np.arange(int(np.prod(size))).reshape(size, order="F")
    froms, tos, ks = [], [], []
    for k, o in enumerate(offsets):
        o = tuple(o) + (0,) * (3 - len(o))
        src = tuple(slice(max(0, -a), n - max(0, a)) for a, n in zip(o, size))
        dst = tuple(slice(max(0, a), n - max(0, -a)) for a, n in zip(o, size))
        froms.append(index[src].ravel(order="F"))
        tos.append(index[dst].ravel(order="F"))
        ks.append(np.full(froms[-1].size, k))
    return np.concatenate(froms), np.concatenate(tos), np.concatenate(ks)


def projection_cap_vector():
    """A vector that keeps the simplex projection retiring one entry per pass
    until its cap of 10000 passes (30001 entries then still active): one
    entry 1 + 2^-52, then entries below 2^-53 spaced to fall one at a time."""
    entries, passes, ulp = 40001, 10000, 2.0**-52
    tiny = entries - 1
    v = [1 + ulp]
    shifted = 0.0
    for p in range(1, passes + 1):
        shift = ulp / (tiny + 2 - p)
        v.append(shifted + shift / 2)
        shifted = shifted + shift
    v += [0.75 * 2.0**-53] * (entries - len(v))
    return np.array(v)


def bits(values):
    """Bit patterns of doubles (scalars or arrays), as uint64."""
    return np.ascontiguousarray(np.asarray(values, dtype=np.float64)).reshape(-1).view(np.uint64)


def assert_same_bits(actual, expected, what):
    a, e = bits(actual), bits(expected)
    assert a.shape == e.shape, f"{what}: {a.size} values, expected {e.size}"
    differ = np.flatnonzero(a != e)
    if differ.size:
        k = differ[0]
        got = float(np.asarray(actual, dtype=np.float64).reshape(-1)[k])
        want = float(np.asarray(expected, dtype=np.float64).reshape(-1)[k])
        pytest.fail(f"{what}: {differ.size} of {a.size} values differ; first at {k}: "
                    f"{got.hex()} instead of {want.hex()}")


def assert_same_results(actual, expected, names):
    assert len(actual) == len(expected) == len(names)
    for a, e, name in zip(actual, expected, names):
        assert_same_bits(a, e, name)


def _snapshot(value):
    """What a call must not change: a sparse matrix's arrays, an array's
    bytes, shape, strides and dtype, any other object's repr."""
    if sp.issparse(value):
        arrays = [getattr(value, k) for k in ("data", "indices", "indptr", "row", "col")
                  if hasattr(value, k)]
        return (type(value), value.shape) + tuple(_snapshot(a) for a in arrays)
    if isinstance(value, np.ndarray):
        return (value.dtype.str, value.shape, value.strides, value.tobytes(order="A"))
    return repr(value)


def call_unchanged(function, *args, **kwargs):
    """function(*args, **kwargs), failing if it changed any of its inputs."""
    inputs = list(args) + list(kwargs.values())
    before = [_snapshot(a) for a in inputs]
    result = function(*args, **kwargs)
    for k, a in enumerate(inputs):
        assert _snapshot(a) == before[k], f"input {k} of {function.__name__} was changed by the call"
    return result
