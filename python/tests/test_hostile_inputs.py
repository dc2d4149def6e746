"""graph_tv and graph_tv_grid against hostile input: every bad input raises
TypeError or ValueError whose message begins with the entry point's
identifier ("graph_tv:<id>: ...", Octave's identifier of the same fault),
before any work; every odd but valid input gives the doubles of its
canonical form; and no call, failing or not, changes a bit of its inputs."""

import math

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv
from helpers import assert_same_bits, bits, reversed_rows


def _snapshot(value):
    """Everything of an input a call could change: a sparse matrix's index
    and value arrays and its format flags, an array's bytes, shape, strides,
    dtype and flags, the items of a list, any other object's repr."""
    if sp.issparse(value):
        arrays = tuple(_snapshot(getattr(value, k)) for k in ("data", "indices", "indptr", "row",
                                                                "col") if hasattr(value, k))
        # (the flags as cached: reading the properties would scan the arrays)
        flags = tuple(vars(value).get(k) for k in ("_has_sorted_indices",
                                                   "_has_canonical_format"))
        return (type(value), value.shape, value.format) + arrays + flags
    if isinstance(value, np.ndarray):
        return (value.dtype.str, value.shape, value.strides, value.flags.writeable,
                value.tobytes(order="A"))
    if isinstance(value, (list, tuple)):
        return (type(value),) + tuple(_snapshot(v) for v in value)
    return repr(value)


def outcome(function, *args, **kwargs):
    """function(*args, **kwargs): its result, or the TypeError or ValueError
    it raised; fails if the call changed any input, whichever way it ended."""
    inputs = list(args) + list(kwargs.values())
    before = [_snapshot(a) for a in inputs]
    try:
        result = function(*args, **kwargs)
    except (TypeError, ValueError) as e:
        result = e
    for k, a in enumerate(inputs):
        assert _snapshot(a) == before[k], f"input {k} of {function.__name__} was changed"
    return result


def assert_raises_identified(result, error, identifier):
    assert isinstance(result, error), f"expected {error.__name__}, got {result!r}"
    text = str(result)
    assert text.startswith(identifier + ": "), f"{text!r} does not begin with {identifier}"
    assert len(text) > len(identifier) + 10, f"{text!r} says nothing beyond the identifier"


def read_only(a):
    a = np.array(a)
    a.flags.writeable = False
    return a


def read_only_matrix(W):
    W = W.copy()
    for name in ("data", "indices", "indptr"):
        getattr(W, name).flags.writeable = False
    return W


def path_graph():
    """Four nodes in a line (weights 1, 2, 0.5), each edge stored once."""
    return sp.csc_matrix(([1.0, 2.0, 0.5], ([0, 1, 2], [1, 2, 3])), shape=(4, 4))


W0 = path_graph()
S0 = np.array([3.0, -1.0, 2.0, 0.0])
G0 = np.array([[0.0, 1.0, 4.0], [2.0, 3.0, 0.0], [1.0, 4.0, 2.0], [3.0, 0.0, 1.0]])


# ----------------------------------------------------------- malformed W


def _mutated(W, **changes):
    """W with some of its arrays replaced after construction (as code that
    edits W.indices in place leaves it): scipy checks none of them again."""
    W = W.copy()
    for name, value in changes.items():
        setattr(W, name, value)
    return W


def _csc(data, indices, indptr, n=2):
    return sp.csc_matrix((np.array(data, float), np.array(indices, np.int32),
                          np.array(indptr, np.int32)), shape=(n, n))


def _csr(data, indices, indptr, n=2):
    return sp.csr_matrix((np.array(data, float), np.array(indices, np.int32),
                          np.array(indptr, np.int32)), shape=(n, n))


def _coo(n=2):
    return sp.coo_matrix(([1.0], ([0], [1])), shape=(n, n))


MALFORMED_W = {
    "csc row index past n": lambda: _mutated(_csc([1.0], [1], [0, 1, 1]),
                                             indices=np.array([7], np.int32)),
    "csc negative row index": lambda: _mutated(_csc([1.0], [1], [0, 1, 1]),
                                               indices=np.array([-3], np.int32)),
    "csc decreasing indptr": lambda: _mutated(_csc([1.0, 1.0], [1, 0], [0, 1, 2]),
                                              indptr=np.array([0, 2, 1], np.int32)),
    "csc indptr past the entries": lambda: _mutated(_csc([1.0], [1], [0, 1, 1]),
                                                    indptr=np.array([0, 1, 9], np.int32)),
    "csc indptr of the wrong length": lambda: _mutated(_csc([1.0], [1], [0, 1, 1]),
                                                       indptr=np.array([0, 1], np.int32)),
    "csc data shorter than indices": lambda: _mutated(_csc([1.0, 2.0], [1, 0], [0, 1, 2]),
                                                      data=np.array([1.0])),
    "csc float indices": lambda: _mutated(_csc([1.0], [1], [0, 1, 1]),
                                          indices=np.array([1.0])),
    "csr column index past n": lambda: _mutated(_csr([1.0], [1], [0, 1, 1]),
                                                indices=np.array([10**8], np.int32)),
    "csr decreasing indptr": lambda: _mutated(_csr([1.0, 1.0], [1, 0], [0, 1, 2]),
                                              indptr=np.array([0, 2, 1], np.int32)),
    "coo row past n": lambda: _mutated(_coo(), row=np.array([10**8], np.int32)),
    "coo negative column": lambda: _mutated(_coo(), col=np.array([-10**8], np.int32)),
    "coo fewer rows than values": lambda: _mutated(_coo(), row=np.zeros(0, np.int32)),
}


@pytest.mark.parametrize("form", list(MALFORMED_W))
def test_malformed_index_arrays_are_refused_before_scipy_reads_them(form):
    # Before, scipy's conversion read and wrote past its arrays with some of
    # these (the interpreter crashed), or summed a decreasing indptr into
    # another graph without a word.
    W = MALFORMED_W[form]()
    assert_raises_identified(outcome(graphtv.graph_tv, W, np.ones(2)), ValueError,
                             "graph_tv:badW")
    result = outcome(graphtv.quorvex, W, np.ones(2), np.zeros(4), 10, 1e-6, 8, 1)
    assert isinstance(result, ValueError) and "malformed" in str(result)


# ------------------------------------------------------ graph_tv's faults

GRAPH_TV_BAD = [
    # (name, arguments changed, error, identifier)
    ("W dense", dict(W=W0.toarray()), TypeError, "graph_tv:notSparse"),
    ("W a list", dict(W=[[0, 1], [0, 0]]), TypeError, "graph_tv:notSparse"),
    ("W None", dict(W=None), TypeError, "graph_tv:notSparse"),
    ("W not square", dict(W=sp.csc_matrix((4, 5))), ValueError, "graph_tv:notSquare"),
    ("W complex", dict(W=W0 * 1j), TypeError, "graph_tv:badW"),
    ("W complex, zero imaginary part", dict(W=W0.astype(complex)), TypeError, "graph_tv:badW"),
    ("W NaN weight", dict(W=sp.csc_matrix(([math.nan], ([0], [1])), shape=(4, 4))), ValueError,
     "graph_tv:nonFinite"),
    ("W Inf weight", dict(W=sp.csc_matrix(([math.inf], ([0], [1])), shape=(4, 4))), ValueError,
     "graph_tv:nonFinite"),
    ("W negative weight", dict(W=sp.csc_matrix(([-1.0], ([0], [1])), shape=(4, 4))), ValueError,
     "graph_tv:negativeWeight"),
    ("s NaN", dict(s=[3.0, math.nan, 2.0, 0.0]), ValueError, "graph_tv:nonFinite"),
    ("s Inf", dict(s=[3.0, -1.0, -math.inf, 0.0]), ValueError, "graph_tv:nonFinite"),
    ("s short", dict(s=S0[:3]), ValueError, "graph_tv:sLength"),
    ("s long", dict(s=np.ones(5)), ValueError, "graph_tv:sLength"),
    ("s empty", dict(s=[]), ValueError, "graph_tv:sLength"),
    ("s of n rows and no column", dict(s=np.zeros((4, 0))), ValueError, "graph_tv:sLength"),
    ("s transposed", dict(s=np.ones((2, 4))), ValueError, "graph_tv:sLength"),
    ("s of three axes", dict(s=np.ones((4, 2, 2))), ValueError, "graph_tv:sLength"),
    ("s complex", dict(s=S0.astype(complex)), TypeError, "graph_tv:badS"),
    ("s text", dict(s="abcd"), TypeError, "graph_tv:badS"),
    ("s objects", dict(s=np.array([1, 2, 3, 4], dtype=object)), TypeError, "graph_tv:badS"),
    ("s ragged", dict(s=[[1.0], [2.0, 3.0], 4.0, 5.0]), TypeError, "graph_tv:badS"),
    ("s dates", dict(s=np.array(["2020-01-01"] * 4, dtype="datetime64[D]")), TypeError,
     "graph_tv:badS"),
    ("s durations", dict(s=np.array([1, 2, 3, 4], dtype="timedelta64[s]")), TypeError,
     "graph_tv:badS"),
    ("s masked", dict(s=np.ma.masked_array(S0, mask=[0, 1, 0, 0])), TypeError, "graph_tv:badS"),
    ("s sparse", dict(s=sp.csc_matrix(S0.reshape(-1, 1))), TypeError, "graph_tv:badS"),
    ("tol negative", dict(tol=-1e-3), ValueError, "graph_tv:badOption"),
    ("tol NaN", dict(tol=math.nan), ValueError, "graph_tv:badOption"),
    ("tol text", dict(tol="1e-6"), TypeError, "graph_tv:badOption"),
    ("tol None", dict(tol=None), TypeError, "graph_tv:badOption"),
    ("tol two values", dict(tol=[1e-3, 1e-3]), ValueError, "graph_tv:badOption"),
    ("tol complex", dict(tol=1e-6j), TypeError, "graph_tv:badOption"),
    ("max_iter negative", dict(max_iter=-1), ValueError, "graph_tv:badOption"),
    ("max_iter fractional", dict(max_iter=2.5), ValueError, "graph_tv:badOption"),
    ("max_iter NaN", dict(max_iter=math.nan), ValueError, "graph_tv:badOption"),
    ("max_iter -inf", dict(max_iter=-math.inf), ValueError, "graph_tv:badOption"),
    ("max_iter text", dict(max_iter="10"), TypeError, "graph_tv:badOption"),
    ("max_iter None", dict(max_iter=None), TypeError, "graph_tv:badOption"),
    ("max_time zero", dict(max_time=0), ValueError, "graph_tv:badOption"),
    ("max_time negative", dict(max_time=-1.0), ValueError, "graph_tv:badOption"),
    ("max_time NaN", dict(max_time=math.nan), ValueError, "graph_tv:badOption"),
    ("max_time text", dict(max_time="1"), TypeError, "graph_tv:badOption"),
    ("threads negative", dict(threads=-1), ValueError, "graph_tv:badOption"),
    ("threads 2^31", dict(threads=2**31), ValueError, "graph_tv:badOption"),
    ("threads 2^70", dict(threads=2**70), ValueError, "graph_tv:badOption"),
    ("threads fractional", dict(threads=1.5), TypeError, "graph_tv:badOption"),
    ("threads text", dict(threads="2"), TypeError, "graph_tv:badOption"),
    ("check_every negative", dict(check_every=-1), ValueError, "graph_tv:badOption"),
    ("check_every inf", dict(check_every=math.inf), ValueError, "graph_tv:badOption"),
    ("verbose 2", dict(verbose=2), TypeError, "graph_tv:badOption"),
    ("verbose text", dict(verbose="yes"), TypeError, "graph_tv:badOption"),
    ("alpha short", dict(alpha=[0.0]), ValueError, "graph_tv:badAlpha"),
    ("alpha long", dict(alpha=np.zeros(4)), ValueError, "graph_tv:badAlpha"),
    ("alpha NaN", dict(alpha=[0.0, math.nan, 0.0]), ValueError, "graph_tv:badAlpha"),
    ("alpha Inf", dict(alpha=[0.0, math.inf, 0.0]), ValueError, "graph_tv:badAlpha"),
    ("alpha a matrix", dict(alpha=np.zeros((3, 3))), ValueError, "graph_tv:badAlpha"),
    ("alpha complex", dict(alpha=np.zeros(3, complex)), TypeError, "graph_tv:badAlpha"),
    ("alpha objects", dict(alpha=np.array([0, 0, 0], dtype=object)), TypeError,
     "graph_tv:badAlpha"),
    ("alpha of one column for two", dict(s=np.ones((4, 2)), alpha=np.zeros(3)), ValueError,
     "graph_tv:badAlpha"),
    ("fidelity of the wrong length", dict(fidelity=[1.0, 2.0]), ValueError,
     "graph_tv:badFidelity"),
    ("fidelity empty", dict(fidelity=[]), ValueError, "graph_tv:badFidelity"),
    ("fidelity zero", dict(fidelity=0.0), ValueError, "graph_tv:badFidelity"),
    ("fidelity negative at one node", dict(fidelity=[1.0, 1.0, -1.0, 1.0]), ValueError,
     "graph_tv:badFidelity"),
    ("fidelity NaN", dict(fidelity=math.nan), ValueError, "graph_tv:badFidelity"),
    ("fidelity Inf", dict(fidelity=math.inf), ValueError, "graph_tv:badFidelity"),
    ("fidelity text", dict(fidelity="1"), TypeError, "graph_tv:badFidelity"),
    ("lower above upper", dict(lower=1.0, upper=0.0), ValueError, "graph_tv:badBounds"),
    ("lower above upper at one node", dict(lower=[0.0, 0.0, 2.0, 0.0], upper=1.0), ValueError,
     "graph_tv:badBounds"),
    ("lower NaN", dict(lower=math.nan), ValueError, "graph_tv:badBounds"),
    ("lower +inf", dict(lower=math.inf), ValueError, "graph_tv:badBounds"),
    ("upper -inf", dict(upper=-math.inf), ValueError, "graph_tv:badBounds"),
    ("lower of the wrong length", dict(lower=[0.0, 0.0]), ValueError, "graph_tv:badBounds"),
    ("upper empty", dict(upper=[]), ValueError, "graph_tv:badBounds"),
    ("upper complex", dict(upper=1j), TypeError, "graph_tv:badBounds"),
    ("coupling unknown", dict(coupling="l1"), ValueError, "graph_tv:badCoupling"),
    ("coupling not text", dict(coupling=2), ValueError, "graph_tv:badCoupling"),
    ("coupling None", dict(coupling=None), ValueError, "graph_tv:badCoupling"),
    ("scales empty", dict(scales=[]), ValueError, "graph_tv:badScales"),
    ("scales zero", dict(scales=[1.0, 0.0]), ValueError, "graph_tv:badScales"),
    ("scales negative", dict(scales=[-1.0]), ValueError, "graph_tv:badScales"),
    ("scales NaN", dict(scales=[math.nan]), ValueError, "graph_tv:badScales"),
    ("scales Inf", dict(scales=[math.inf]), ValueError, "graph_tv:badScales"),
    ("scales a matrix", dict(scales=np.ones((2, 2))), ValueError, "graph_tv:badScales"),
    ("scales text", dict(scales="1"), TypeError, "graph_tv:badScales"),
]


@pytest.mark.parametrize("name, changed, error, identifier", GRAPH_TV_BAD,
                         ids=[c[0] for c in GRAPH_TV_BAD])
def test_graph_tv_names_each_fault_by_its_identifier(name, changed, error, identifier):
    args = dict(W=W0, s=S0, verbose=True)
    args.update(changed)
    W, s = args.pop("W"), args.pop("s")
    assert_raises_identified(outcome(graphtv.graph_tv, W, s, **args), error, identifier)


def test_graph_tv_faults_print_nothing(capsys):
    # Raised before any work: not one progress line of the verbose solve.
    outcome(graphtv.graph_tv, W0, S0, verbose=True, scales=[1.0, 0.0])
    outcome(graphtv.graph_tv, W0, [3.0, math.nan, 2.0, 0.0], verbose=True)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("call", [
    lambda: graphtv.graph_tv(W0, S0, tolerance=1e-3),
    lambda: graphtv.graph_tv(W0, S0, 1e-6, 10, None, 0, None, False, 0, None, None, None,
                             "none", None, 5),
    lambda: graphtv.graph_tv(W0, S0, 1e-6, tol=1e-3),
    lambda: graphtv.graph_tv(W0),
    lambda: graphtv.graph_tv_grid(G0, 1.0, foo=2),
    lambda: graphtv.graph_tv_grid(G0, 1.0, 4, neighbours=4),
    lambda: graphtv.graph_tv_grid(G0),
], ids=["unknown option", "extra positional argument", "option given twice", "s missing",
        "grid: unknown option", "grid: option given twice", "grid: w missing"])
def test_calls_of_the_wrong_form_raise_typeerror_naming_the_function(call):
    with pytest.raises(TypeError, match=r"graph_tv(_grid)?\(\)"):
        call()


# ------------------------------------------------- graph_tv_grid's faults

GRID_BAD = [
    ("S complex", dict(S=G0 + 1j), TypeError, "graph_tv_grid:badS"),
    ("S text", dict(S="abc"), TypeError, "graph_tv_grid:badS"),
    ("S objects", dict(S=G0.astype(object)), TypeError, "graph_tv_grid:badS"),
    ("S sparse", dict(S=sp.csc_matrix(G0)), TypeError, "graph_tv_grid:badS"),
    ("S durations", dict(S=np.array([1, 2, 3], "timedelta64[s]")), TypeError,
     "graph_tv_grid:badS"),
    ("S masked", dict(S=np.ma.masked_array(G0, mask=G0 > 3)), TypeError, "graph_tv_grid:badS"),
    ("S of four spatial axes", dict(S=np.ones((2, 2, 2, 2))), ValueError,
     "graph_tv_grid:badShape"),
    ("S of four spatial axes beside channels", dict(S=np.ones((2, 2, 2, 2, 2)), channel_axis=4),
     ValueError, "graph_tv_grid:badShape"),
    ("S with no channel", dict(S=np.zeros((3, 0)), channel_axis=1), ValueError,
     "graph_tv_grid:badShape"),
    ("S NaN", dict(S=[1.0, math.nan]), ValueError, "graph_tv_grid:nonFinite"),
    ("S Inf", dict(S=np.where(G0 > 3, math.inf, G0)), ValueError, "graph_tv_grid:nonFinite"),
    ("w NaN", dict(w=math.nan), ValueError, "graph_tv_grid:nonFinite"),
    ("w Inf", dict(w=[1.0, math.inf]), ValueError, "graph_tv_grid:nonFinite"),
    ("w negative", dict(w=-1.0), ValueError, "graph_tv_grid:negativeWeight"),
    ("w empty", dict(w=[]), ValueError, "graph_tv_grid:badWeights"),
    ("w three for two axes", dict(w=[1.0, 1.0, 1.0]), ValueError, "graph_tv_grid:badWeights"),
    ("w a matrix", dict(w=np.ones((2, 2))), ValueError, "graph_tv_grid:badWeights"),
    ("w complex", dict(w=1j), TypeError, "graph_tv_grid:badWeights"),
    ("w text", dict(w="a"), TypeError, "graph_tv_grid:badWeights"),
    ("w None", dict(w=None), TypeError, "graph_tv_grid:badWeights"),
    ("neighbours 6 in 2-D", dict(neighbours=6), ValueError, "graph_tv_grid:badNeighbours"),
    ("neighbours 26 in 2-D", dict(neighbours=26), ValueError, "graph_tv_grid:badNeighbours"),
    ("neighbours 4 in 1-D", dict(S=np.ones(5), neighbours=4), ValueError,
     "graph_tv_grid:badNeighbours"),
    ("neighbours 4 in 3-D", dict(S=np.ones((3, 2, 2)), neighbours=4), ValueError,
     "graph_tv_grid:badNeighbours"),
    ("neighbours negative", dict(neighbours=-4), ValueError, "graph_tv_grid:badNeighbours"),
    ("neighbours 2^40", dict(neighbours=2**40), ValueError, "graph_tv_grid:badNeighbours"),
    ("neighbours 8, isotropic", dict(neighbours=8, norm="isotropic"), ValueError,
     "graph_tv_grid:badNeighbours"),
    ("neighbours fractional", dict(neighbours=4.0), TypeError, "graph_tv_grid:badOption"),
    ("neighbours text", dict(neighbours="4"), TypeError, "graph_tv_grid:badOption"),
    ("neighbours True", dict(neighbours=True), TypeError, "graph_tv_grid:badOption"),
    ("norm unknown", dict(norm="round"), ValueError, "graph_tv_grid:badOption"),
    ("norm None", dict(norm=None), ValueError, "graph_tv_grid:badOption"),
    ("channel_axis past the axes", dict(channel_axis=2), ValueError,
     "graph_tv_grid:badChannelAxis"),
    ("channel_axis negative past the axes", dict(channel_axis=-3), ValueError,
     "graph_tv_grid:badChannelAxis"),
    ("channel_axis 2^70", dict(channel_axis=2**70), ValueError, "graph_tv_grid:badChannelAxis"),
    ("channel_axis of a scalar", dict(S=5.0, channel_axis=0), ValueError,
     "graph_tv_grid:badChannelAxis"),
    ("channel_axis fractional", dict(channel_axis=1.0), TypeError,
     "graph_tv_grid:badChannelAxis"),
    ("channel_axis True", dict(channel_axis=True), TypeError, "graph_tv_grid:badChannelAxis"),
    ("channel_axis text", dict(channel_axis="0"), TypeError, "graph_tv_grid:badChannelAxis"),
    ("tol negative", dict(tol=-1.0), ValueError, "graph_tv_grid:badOption"),
    ("tol NaN", dict(tol=math.nan), ValueError, "graph_tv_grid:badOption"),
    ("tol text", dict(tol="small"), TypeError, "graph_tv_grid:badOption"),
    ("max_iter negative", dict(max_iter=-1), ValueError, "graph_tv_grid:badOption"),
    ("max_iter fractional", dict(max_iter=1.5), ValueError, "graph_tv_grid:badOption"),
    ("max_time zero", dict(max_time=0), ValueError, "graph_tv_grid:badOption"),
    ("max_time NaN", dict(max_time=math.nan), ValueError, "graph_tv_grid:badOption"),
    ("threads negative", dict(threads=-1), ValueError, "graph_tv_grid:badOption"),
    ("threads 2^31", dict(threads=2**31), ValueError, "graph_tv_grid:badOption"),
    ("threads fractional", dict(threads=1.5), TypeError, "graph_tv_grid:badOption"),
    ("check_every inf", dict(check_every=math.inf), ValueError, "graph_tv_grid:badOption"),
    ("verbose 2", dict(verbose=2), TypeError, "graph_tv_grid:badOption"),
    ("alpha of the wrong size", dict(alpha=np.zeros(5)), ValueError, "graph_tv_grid:badAlpha"),
    ("alpha NaN", dict(alpha=np.full((4, 3, 2), math.nan)), ValueError,
     "graph_tv_grid:badAlpha"),
    ("alpha complex", dict(alpha=np.zeros((4, 3, 2), complex)), TypeError,
     "graph_tv_grid:badAlpha"),
    ("fidelity of the wrong size", dict(fidelity=np.ones(5)), ValueError,
     "graph_tv_grid:badFidelity"),
    ("fidelity zero", dict(fidelity=0.0), ValueError, "graph_tv_grid:badFidelity"),
    ("fidelity NaN", dict(fidelity=math.nan), ValueError, "graph_tv_grid:badFidelity"),
    ("fidelity text", dict(fidelity="1"), TypeError, "graph_tv_grid:badFidelity"),
    ("lower above upper", dict(lower=1.0, upper=0.0), ValueError, "graph_tv_grid:badBounds"),
    ("lower NaN", dict(lower=math.nan), ValueError, "graph_tv_grid:badBounds"),
    ("upper -inf", dict(upper=-math.inf), ValueError, "graph_tv_grid:badBounds"),
    ("lower of the wrong size", dict(lower=np.zeros(5)), ValueError, "graph_tv_grid:badBounds"),
    ("lower per value of every channel", dict(S=np.ones((4, 3, 2)), channel_axis=2,
                                              lower=np.zeros((4, 3, 2))), ValueError,
     "graph_tv_grid:badBounds"),
    ("upper complex", dict(upper=1j), TypeError, "graph_tv_grid:badBounds"),
    ("coupling unknown", dict(coupling="l1"), ValueError, "graph_tv_grid:badCoupling"),
    ("coupling None", dict(coupling=None), ValueError, "graph_tv_grid:badCoupling"),
    ("scales empty", dict(scales=[]), ValueError, "graph_tv_grid:badScales"),
    ("scales zero", dict(scales=[1.0, 0.0]), ValueError, "graph_tv_grid:badScales"),
    ("scales negative", dict(scales=[-2.0]), ValueError, "graph_tv_grid:badScales"),
    ("scales NaN", dict(scales=[math.nan]), ValueError, "graph_tv_grid:badScales"),
    ("scales text", dict(scales="1"), TypeError, "graph_tv_grid:badScales"),
]


@pytest.mark.parametrize("name, changed, error, identifier", GRID_BAD,
                         ids=[c[0] for c in GRID_BAD])
def test_graph_tv_grid_names_each_fault_by_its_identifier(name, changed, error, identifier):
    args = dict(S=G0, w=1.0, verbose=True)
    args.update(changed)
    S, w = args.pop("S"), args.pop("w")
    assert_raises_identified(outcome(graphtv.graph_tv_grid, S, w, **args), error, identifier)


# ------------------------------------------- odd but valid: the same doubles


def _stale_flags(W):
    """Rows stored in reverse while the matrix claims they are sorted."""
    U = reversed_rows(W)
    U.has_sorted_indices = True
    U.has_canonical_format = True
    return U


def _halves(W):
    """Every entry stored twice, as two halves (a coo matrix with duplicates)."""
    coo = W.tocoo()
    return sp.coo_matrix((np.concatenate([coo.data, coo.data]) / 2,
                          (np.concatenate([coo.row, coo.row]),
                           np.concatenate([coo.col, coo.col]))), shape=W.shape)


def _star():
    """Node 0 joined to 1..4, rows in each column unsorted, weights k/4."""
    return sp.csc_matrix(([0.25, 0.5, 0.75, 1.0], ([0, 0, 0, 0], [1, 2, 3, 4])), shape=(5, 5))


GRAPH_TV_SAME = [
    # (name, W, s, options, the canonical W, s, options)
    ("read-only W and s", read_only_matrix(W0), read_only(S0), {}, W0, S0, {}),
    ("read-only options", W0, S0, dict(alpha=read_only([0.5, -0.5, 0.25]),
                                       fidelity=read_only([1.0, 2.0, 1.0, 2.0]),
                                       lower=read_only(np.full(4, -0.5)), scales=read_only([2.0, 0.5])),
     W0, S0, dict(alpha=[0.5, -0.5, 0.25], fidelity=[1.0, 2.0, 1.0, 2.0], lower=-0.5,
                  scales=[2.0, 0.5])),
    ("s reversed view", W0, np.array(S0[::-1])[::-1], {}, W0, S0, {}),
    ("s strided view", W0, np.repeat(S0, 3)[::3], {}, W0, S0, {}),
    ("s a row", W0, S0.reshape(1, -1), {}, W0, S0, {}),
    ("s float32", W0, S0.astype(np.float32), {}, W0, S0, {}),
    ("s int8", W0, S0.astype(np.int8), {}, W0, S0, {}),
    ("s a list of ints", W0, [3, -1, 2, 0], {}, W0, S0, {}),
    ("s masked, no value masked", W0, np.ma.masked_array(S0), {}, W0, S0, {}),
    ("two columns, Fortran order, reversed view", W0,
     np.asfortranarray(np.column_stack([S0, -S0]))[::-1][::-1], {}, W0,
     np.column_stack([S0, -S0]), {}),
    ("rows stored in reverse", reversed_rows(_star()), np.arange(5.0), {}, _star(),
     np.arange(5.0), {}),
    ("rows in reverse behind stale flags", _stale_flags(_star()), np.arange(5.0), {}, _star(),
     np.arange(5.0), {}),
    ("duplicates summed", _halves(W0), S0, {}, W0, S0, {}),
    ("float32 weights", W0.astype(np.float32), S0, {}, W0, S0, {}),
    ("boolean weights", W0.astype(bool), S0, {},
     sp.csc_matrix((np.ones(3), W0.indices, W0.indptr), shape=(4, 4)), S0, {}),
    ("bsr", sp.bsr_matrix(W0, blocksize=(1, 1)), S0, {}, W0, S0, {}),
    ("max_iter 1e300 is no limit", W0, S0, dict(max_iter=1e300), W0, S0,
     dict(max_iter=math.inf)),
    ("max_iter 10**400 is no limit", W0, S0, dict(max_iter=10**400), W0, S0,
     dict(max_iter=math.inf)),
    ("threads a million", W0, S0, dict(threads=10**6), W0, S0, dict(threads=1)),
    ("check_every 1e300", W0, S0, dict(check_every=1e300), W0, S0, dict(check_every=2**63 - 1)),
    ("max_time inf", W0, S0, dict(max_time=math.inf), W0, S0, {}),
    ("numpy scalars as options", W0, S0, dict(tol=np.float32(1e-3), max_iter=np.int16(50),
                                              threads=np.int64(2), verbose=np.bool_(False)),
     W0, S0, dict(tol=float(np.float32(1e-3)), max_iter=50, threads=2)),
]


def _solution(x, info):
    return (x, info.alpha, info.gap, info.primal, info.dual, info.iterations)


@pytest.mark.parametrize("name, W, s, options, W_ref, s_ref, options_ref", GRAPH_TV_SAME,
                         ids=[c[0] for c in GRAPH_TV_SAME])
def test_graph_tv_odd_forms_give_the_doubles_of_the_canonical_call(name, W, s, options, W_ref,
                                                                   s_ref, options_ref):
    result = outcome(graphtv.graph_tv, W, s, **options)
    assert not isinstance(result, Exception), result
    expected = graphtv.graph_tv(W_ref, s_ref, **options_ref)
    for got, want, what in zip(_solution(*result), _solution(*expected),
                               ("x", "alpha", "gap", "primal", "dual", "iterations")):
        assert_same_bits(got, want, what)


@pytest.mark.parametrize("W, s, shape", [
    (sp.csc_matrix((0, 0)), np.zeros(0), (0,)),
    (sp.csc_matrix((0, 0)), [], (0,)),
    (sp.csc_matrix((4, 4)), S0, (4,)),
    (sp.csc_matrix((1, 1)), 2.5, (1,)),
    (sp.csc_matrix(([7.0], ([0], [0])), shape=(1, 1)), [2.5], (1,)),
    (sp.csc_matrix((3, 3)), np.ones((3, 2)), (3, 2)),
], ids=["no node", "no node, a list", "no entry", "one node", "one node, a loop",
        "no entry, two columns"])
def test_graphs_with_nothing_to_join_return_s(W, s, shape):
    x, info = outcome(graphtv.graph_tv, W, s)
    assert x.shape == shape and info.stop == "tol" and info.gap == 0
    assert_same_bits(x, np.asarray(s, float).reshape(shape), "x")
    assert info.alpha.size == W.nnz * (shape[1] if len(shape) > 1 else 1)


def test_diagonal_entries_add_nothing():
    W = W0 + sp.diags([5.0, 1.0, 0.0, 2.0], format="csc")
    x, info = outcome(graphtv.graph_tv, W, S0, tol=1e-12)
    x0, _ = graphtv.graph_tv(W0, S0, tol=1e-12)
    assert info.stop == "tol" and info.alpha.shape == (W.nnz,)
    np.testing.assert_allclose(x, x0, rtol=0, atol=1e-9)


def test_explicit_zeros_are_edges_of_weight_zero():
    W = W0.copy()
    W.data[1] = 0.0
    x, info = outcome(graphtv.graph_tv, W, S0, tol=0, max_iter=2000)
    assert info.alpha.shape == (3,) and info.alpha[1] == 0
    kept = W.copy()
    kept.eliminate_zeros()
    x0, info0 = graphtv.graph_tv(kept, S0, tol=0, max_iter=2000)
    np.testing.assert_allclose(x, x0, rtol=0, atol=1e-12)
    np.testing.assert_allclose(x, [2.0, 0.0, 1.5, 0.5], rtol=0, atol=1e-12)


GRID_SAME = [
    ("read-only S", read_only(G0), {}, G0, {}),
    ("read-only options", G0, dict(alpha=read_only(np.zeros((4, 3, 2))),
                                   fidelity=read_only(np.full(12, 2.0)),
                                   upper=read_only(np.full((4, 3), 3.0)),
                                   scales=read_only([1.0, 0.25])),
     G0, dict(alpha=np.zeros((4, 3, 2)), fidelity=2.0, upper=3.0, scales=[1.0, 0.25])),
    ("S reversed twice", G0[::-1, ::-1][::-1, ::-1], {}, G0, {}),
    ("S Fortran order", np.asfortranarray(G0), {}, G0, {}),
    ("S strided view", np.repeat(G0, 2, axis=1)[:, ::2], {}, G0, {}),
    ("S int16", G0.astype(np.int16), {}, G0, {}),
    ("S float32", G0.astype(np.float32), {}, G0, {}),
    ("S nested lists", G0.tolist(), {}, G0, {}),
    ("S trailing singleton axes", G0.reshape(4, 3, 1, 1), {}, G0, {}),
    ("w per axis, a column", G0, dict(w=np.array([[1.0], [1.0]])), G0, {}),
    ("w as integers", G0, dict(w=np.array([1, 1], np.int8)), G0, {}),
    ("channel_axis -1 of one channel", G0[:, :, None], dict(channel_axis=-1), G0, {}),
    ("neighbours as numpy integer", G0, dict(neighbours=np.int64(4)), G0, {}),
    ("norm in capitals", G0, dict(norm="ANISOTROPIC"), G0, {}),
    ("max_iter 1e300", G0, dict(max_iter=1e300), G0, dict(max_iter=math.inf)),
    ("threads a million", G0, dict(threads=10**6), G0, dict(threads=1)),
]


@pytest.mark.parametrize("name, S, options, S_ref, options_ref", GRID_SAME,
                         ids=[c[0] for c in GRID_SAME])
def test_graph_tv_grid_odd_forms_give_the_doubles_of_the_canonical_call(name, S, options,
                                                                        S_ref, options_ref):
    options = dict(options)
    w = options.pop("w", 1.0)
    x, info = outcome(graphtv.graph_tv_grid, S, w, **options)
    x0, info0 = graphtv.graph_tv_grid(S_ref, 1.0, **options_ref)
    assert bits(x).tolist() == bits(x0).tolist()
    assert np.prod(x.shape) == np.prod(x0.shape)
    assert_same_bits(info.alpha, info0.alpha, "alpha")
    assert_same_bits(info.gap, info0.gap, "gap")


@pytest.mark.parametrize("shape, options, alpha_shape", [
    ((0,), {}, (0, 1)),
    ((0, 3), {}, (0, 3, 2)),
    ((3, 0), {}, (3, 0, 2)),
    ((3, 0, 2), {}, (3, 0, 2, 3)),
    ((0, 3), dict(channel_axis=1), (0, 3, 1)),
    ((0, 3), dict(scales=[1.0, 2.0]), (0, 3, 2, 2)),
    # Before, the solve stepped through the lines of the other extents, or
    # the channels, one by one: hours, or std::bad_alloc.
    ((0, 2**20, 2**20), {}, (0, 2**20, 2**20, 3)),
    ((2**31 - 1, 0), {}, (2**31 - 1, 0, 2)),
    ((2**20, 0), dict(channel_axis=0), (0, 2**20, 1)),
    ((2**16, 0, 2**16), dict(channel_axis=2, scales=[1.0, 0.5]), (2**16, 0, 2**16, 2, 2)),
], ids=["no node", "no row", "no column", "no column of a volume", "no node, channels",
        "no row, scales", "no row of 2^40 lines", "no column of 2^31 - 1 rows",
        "no node in 2^20 channels", "no column, 2^16 channels and scales"])
def test_grids_without_nodes_return_empty_results(shape, options, alpha_shape):
    x, info = outcome(graphtv.graph_tv_grid, np.zeros(shape), 0.5, **options)
    T = len(options.get("scales", []))
    assert x.shape == shape + ((T,) if T else ()) and info.alpha.shape == alpha_shape
    assert info.stop == "tol" and info.gap == 0 and info.iterations == 0 and info.L == 1


def test_an_empty_grid_reports_what_its_smallest_form_does():
    # The answer of a grid without nodes does not depend on its other
    # extents or channels (taken as 1 for the solve).
    _, small = graphtv.graph_tv_grid(np.zeros((0, 2)), 0.5, norm="isotropic")
    _, large = graphtv.graph_tv_grid(np.zeros((0, 2**30)), 0.5, norm="isotropic")
    for field in ("gap", "primal", "dual", "iterations", "stop", "L", "threads"):
        assert getattr(large, field) == getattr(small, field), field
    assert_same_bits(large.history[:, :2], small.history[:, :2], "history")
    assert large.offsets.tolist() == small.offsets.tolist()


def test_a_single_node_is_its_own_solution():
    for S in (5.0, [[5.0]], np.full((1, 1, 1), 5.0)):
        x, info = outcome(graphtv.graph_tv_grid, S, 0.5)
        assert x.shape == np.shape(S) and float(np.ravel(x)[0]) == 5.0 and info.gap == 0
