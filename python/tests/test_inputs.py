"""What graphtv accepts and how: every form of W and of the vectors gives the
same doubles as the canonical form (CSC, float64, sorted rows, 1-D float64
vectors); every bad input raises TypeError or ValueError naming the input;
no call changes its inputs."""

import math

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv
from graphtv import _graphtv
from helpers import (assert_same_bits, assert_same_results, call_unchanged, projection_cap_vector,
                     random_graph, reversed_rows)


def dyadic_graph(seed=5, n=24, density=0.2):
    """Weights k/8 (k = 1..8): sums and halves of them are exact, and float32
    holds them."""
    W = random_graph(seed, n, density, "upper")
    W.data = np.ceil(W.data * 4) / 8
    return W


W0 = dyadic_graph()
N, NNZ = W0.shape[0], W0.nnz
S0 = np.round(np.random.default_rng(1).uniform(-4, 4, N))  # integers, as doubles
ALPHA0 = np.random.default_rng(2).uniform(-0.5, 0.5, NNZ)
B0 = np.random.default_rng(3).uniform(0, 0.5, N)
Z0 = np.full(N, 1.0 / N)
QUORVEX_SCALARS = (120, 1e-7, 16, 1)
TARNAQ_SCALARS = (90, 1e-7, 16)


def quorvex(W=W0, s=S0, alpha=ALPHA0, maxiter=120, eps=1e-7, L=16, lam=1, **kw):
    return call_unchanged(graphtv.quorvex, W, s, alpha, maxiter, eps, L, lam, **kw)


def tarnaq(W=W0, s=S0, alpha=ALPHA0, maxiter=90, eps=1e-7, L=16, b=B0, z=Z0, gamma=1, delta=1,
           **kw):
    return call_unchanged(graphtv.tarnaq, W, s, alpha, maxiter, eps, L, b, z, gamma, delta, **kw)


QUORVEX_NAMES = ("X", "alpha", "rval", "niter")
TARNAQ_NAMES = ("X", "alpha", "z", "rval", "niter")


# ------------------------------------------------------------ forms of W


def _duplicated(W):
    """Every entry stored as two halves, the halves in reverse row order."""
    coo = W.tocoo()
    return sp.coo_matrix((np.concatenate([coo.data / 2, coo.data / 2])[::-1],
                          (np.concatenate([coo.row, coo.row])[::-1],
                           np.concatenate([coo.col, coo.col])[::-1])), shape=W.shape)


def _wide_indices(W):
    return sp.csc_matrix((W.data, W.indices.astype(np.int64), W.indptr.astype(np.int64)),
                         shape=W.shape)


W_FORMS = {
    "csc int32 indices": lambda W: W,
    "csc int64 indices": _wide_indices,
    "csr": lambda W: W.tocsr(),
    "coo": lambda W: W.tocoo(),
    "lil": lambda W: W.tolil(),
    "dok": lambda W: W.todok(),
    "csc_array": sp.csc_array,
    "coo_array": sp.coo_array,
    "unsorted rows": reversed_rows,
    "duplicated entries": _duplicated,
    "float32 weights": lambda W: W.astype(np.float32),
    "integer weights": lambda W: sp.csc_matrix(W * 8, dtype=np.int64),
}


@pytest.mark.parametrize("form", list(W_FORMS))
def test_every_form_of_W_gives_the_same_doubles(form):
    W = W_FORMS[form](W0)
    if form == "integer weights":
        expected_q = quorvex(W=W0 * 8)
        expected_t = tarnaq(W=W0 * 8)
    else:
        expected_q, expected_t = quorvex(), tarnaq()
    assert_same_results(quorvex(W=W), expected_q, QUORVEX_NAMES)
    assert_same_results(tarnaq(W=W), expected_t, TARNAQ_NAMES)
    x, info = call_unchanged(graphtv.graph_tv, W, S0, tol=1e-7)
    x0, info0 = graphtv.graph_tv(W0 * 8 if form == "integer weights" else W0, S0, tol=1e-7)
    assert_same_results((x, info.alpha, info.gap), (x0, info0.alpha, info0.gap),
                        ("x", "alpha", "gap"))


def test_alpha_follows_the_sorted_entries_of_an_unsorted_W():
    # Start from alpha in the sorted order; the returned alpha is in that
    # order too, whatever order W stores its rows in.
    X, alpha, _, _ = quorvex(W=reversed_rows(W0))
    X0, alpha0, _, _ = quorvex()
    assert_same_bits(alpha, alpha0, "alpha")
    assert_same_bits(X, X0, "X")


def test_boolean_weights_are_ones():
    pattern = W0.astype(bool)
    ones = sp.csc_matrix((np.ones(NNZ), W0.indices, W0.indptr), shape=W0.shape)
    assert_same_results(quorvex(W=pattern), quorvex(W=ones), QUORVEX_NAMES)


def test_explicit_zeros_stay_stored_as_edges_of_weight_zero():
    # Entries 3 and 7 stored with weight 0: alpha keeps their places, clipped
    # to 0, and x is that of the graph without them (from a start of 0 there).
    W = W0.copy()
    W.data[[3, 7]] = 0
    assert W.nnz == NNZ
    kept = np.ones(NNZ, bool)
    kept[[3, 7]] = False
    Wk = W.copy()
    Wk.eliminate_zeros()
    start = np.where(kept, ALPHA0, 0.0)
    X, alpha, rval, niter = quorvex(W=W, alpha=start)
    Xk, alphak, rvalk, niterk = quorvex(W=Wk, alpha=ALPHA0[kept])
    assert alpha.size == NNZ
    assert np.all(alpha[[3, 7]] == 0)
    assert_same_results((X, alpha[kept], rval, niter), (Xk, alphak, rvalk, niterk),
                        QUORVEX_NAMES)
    with pytest.raises(ValueError, match="stored entry"):
        graphtv.quorvex(W, S0, ALPHA0[kept], *QUORVEX_SCALARS)


# ------------------------------------------------------- forms of vectors


def _fortran_columns(v, columns=2):
    """A Fortran-ordered matrix whose first column is v."""
    return np.asfortranarray(np.column_stack([v] + [v[::-1] + 1] * (columns - 1)))


VECTOR_FORMS = {
    "list": lambda v: v.tolist(),
    "column": lambda v: v.reshape(-1, 1),
    "fortran matrix, first column read": _fortran_columns,
    "strided view": lambda v: np.repeat(v, 2)[::2],
    "float32": lambda v: v.astype(np.float32),
}


@pytest.mark.parametrize("form", list(VECTOR_FORMS))
def test_every_form_of_the_vectors_gives_the_same_doubles(form):
    f = VECTOR_FORMS[form]
    # The doubles each form holds (float32 rounds ALPHA0, B0, Z0).
    s, alpha, b, z = (np.asarray(f(v), np.float64).ravel(order="F")[:v.size]
                      for v in (S0, ALPHA0, B0, Z0))
    expected = quorvex(s=s, alpha=alpha)
    assert_same_results(quorvex(s=f(S0), alpha=f(ALPHA0)), expected, QUORVEX_NAMES)
    expected = tarnaq(s=s, alpha=alpha, b=b, z=z)
    assert_same_results(tarnaq(s=f(S0), alpha=f(ALPHA0), b=f(B0), z=f(Z0)), expected,
                        TARNAQ_NAMES)


def test_integer_s_is_read_as_doubles():
    assert_same_results(quorvex(s=S0.astype(np.int32)), quorvex(), QUORVEX_NAMES)
    assert_same_results(quorvex(s=S0.astype(np.int64).tolist()), quorvex(), QUORVEX_NAMES)


def test_b_and_z_read_their_first_n_values_in_column_major_order():
    # As the plug-ins read mxGetPr: any shape with at least n values.
    longer_b = np.concatenate([B0, [9.0, -9.0]])
    z_rows = np.asfortranarray(np.concatenate([Z0, Z0[:2]]).reshape(2, -1, order="F"))
    expected = tarnaq()
    assert_same_results(tarnaq(b=longer_b, z=z_rows), expected, TARNAQ_NAMES)


def test_alpha_beyond_the_stored_entries_comes_back_unchanged():
    tail = np.array([math.nan, -0.0, 1e300, -5.0])
    X, alpha, rval, niter = quorvex(alpha=np.concatenate([ALPHA0, tail]))
    X0, alpha0, rval0, niter0 = quorvex()
    assert_same_results((X, alpha[:NNZ], rval, niter), (X0, alpha0, rval0, niter0),
                        QUORVEX_NAMES)
    assert_same_bits(alpha[NNZ:], tail, "alpha beyond nnz")
    X, alpha, z, rval, niter = tarnaq(alpha=np.concatenate([ALPHA0, tail]))
    assert_same_bits(alpha[NNZ:], tail, "alpha beyond nnz (tarnaq)")


@pytest.mark.parametrize("maxiter, limit", [
    (7.99, 7), (-0.5, 0), (True, 1), (np.int16(5), 5), (np.array([3.7]), 3),
    (2**31 - 1, 2**31 - 1), (2**31, -(2**31)), (-(2**31) - 1, -(2**31)), (10**400, -(2**31)),
    (math.nan, -(2**31)), (math.inf, -(2**31)), (-2147483648.9, -(2**31)),
])
def test_maxiter_is_truncated_as_the_plug_ins_do(maxiter, limit):
    assert graphtv._iteration_limit(maxiter) == limit


def test_no_iteration_returns_the_inputs():
    eps = 1e-3
    X, alpha, rval, niter = quorvex(maxiter=-1, eps=eps)
    assert_same_results((X, alpha, rval, niter), (np.zeros(N), ALPHA0, eps + 1, 0), QUORVEX_NAMES)
    X, alpha, z, rval, niter = tarnaq(maxiter=math.nan, eps=eps, gamma=2)
    assert_same_results((X, alpha, z, rval, niter), (np.zeros(N), ALPHA0, Z0, (eps + 1) * 2, 0),
                        TARNAQ_NAMES)


def test_result_types():
    X, alpha, rval, niter = quorvex()
    assert X.shape == (N,) and alpha.shape == (NNZ,) and X.dtype == alpha.dtype == np.float64
    assert isinstance(rval, float) and isinstance(niter, int)
    X, alpha, z, rval, niter = tarnaq(alpha=np.zeros((NNZ + 2, 1)))
    assert z.shape == (N,) and alpha.shape == (NNZ + 2,)


def test_the_projection_diagnostic_is_written_to_sys_stdout(capsys):
    # No edges, b = z = 0, gamma = delta = 1: y = s, whose projection
    # reaches the pass cap; the solve goes on and returns.
    s = projection_cap_vector()
    n = s.size
    W = sp.csc_matrix((n, n))
    X, alpha, z, rval, niter = call_unchanged(graphtv.tarnaq, W, s, [], 0, 1e-6, 8, np.zeros(n),
                                              np.zeros(n), 1, 1)
    assert niter == 1
    assert capsys.readouterr().out.startswith("Bug in Projection: 30001, Fval: 30001\n")
    graphtv.tarnaq(W0, S0, ALPHA0, 5, 1e-6, 16, B0, Z0, 1, 1)
    assert capsys.readouterr().out == ""


# ------------------------------------------------------------- bad inputs

SQUARE_ERROR = sp.csc_matrix((3, 4))
COMPLEX_W = W0.astype(np.complex128)

BAD_QUORVEX = [
    # (what, keyword arguments of quorvex, exception, message)
    ("dense W", dict(W=W0.toarray()), TypeError, "scipy.sparse"),
    ("W a list", dict(W=[[0, 1], [1, 0]]), TypeError, "scipy.sparse"),
    ("W not square", dict(W=SQUARE_ERROR), ValueError, "square"),
    ("W complex", dict(W=COMPLEX_W), TypeError, "W must be real"),
    ("s complex", dict(s=S0 + 1j), TypeError, "s must be real"),
    ("s text", dict(s=["a"] * N), TypeError, "s must hold real numbers"),
    ("s None", dict(s=None), TypeError, "s must hold real numbers"),
    ("s sparse", dict(s=sp.csc_matrix(S0.reshape(-1, 1))), TypeError, "s must be a dense"),
    ("s short", dict(s=S0[:-1]), ValueError, "s must have n = 24 rows"),
    ("s long", dict(s=np.append(S0, 1)), ValueError, "s must have n = 24 rows"),
    ("s a row", dict(s=S0.reshape(1, -1)), ValueError, "s must have n = 24 rows"),
    ("s without columns", dict(s=np.zeros((N, 0))), ValueError, "s must have n = 24 rows"),
    ("alpha short", dict(alpha=ALPHA0[:-1]), ValueError, "stored entry"),
    ("alpha a row", dict(alpha=ALPHA0.reshape(1, -1)), ValueError, "stored entry"),
    ("alpha complex", dict(alpha=ALPHA0 * 1j), TypeError, "alpha must be real"),
    ("alpha without columns", dict(alpha=np.zeros((NNZ, 0))), ValueError, "alpha must hold"),
    ("maxiter complex", dict(maxiter=1 + 2j), TypeError, "maxiter must be real"),
    ("maxiter text", dict(maxiter="10"), TypeError, "maxiter must hold real numbers"),
    ("maxiter empty", dict(maxiter=[]), ValueError, "maxiter must be a single real number"),
    ("maxiter two values", dict(maxiter=[1, 2]), ValueError, "maxiter must be a single"),
    ("eps None", dict(eps=None), TypeError, "eps must hold real numbers"),
    ("L zero", dict(L=0), ValueError, "positive"),
    ("L negative", dict(L=-np.inf), ValueError, "positive"),
    ("lam complex", dict(lam=np.complex64(1)), TypeError, "lam must be real"),
    ("threads negative", dict(threads=-1), ValueError, "threads must be >= 0"),
    ("threads fractional", dict(threads=1.5), TypeError, "threads must be an integer"),
    ("threads text", dict(threads="2"), TypeError, "threads must be an integer"),
]

BAD_TARNAQ = [
    ("b short", dict(b=B0[:-1]), ValueError, "b must hold at least n = 24"),
    ("z short", dict(z=[]), ValueError, "z must hold at least n = 24"),
    ("b complex", dict(b=B0 + 0j), TypeError, "b must be real"),
    ("z text", dict(z="abc"), TypeError, "z must hold real numbers"),
    ("gamma complex", dict(gamma=1j), TypeError, "gamma must be real"),
    ("delta empty", dict(delta=np.zeros(0)), ValueError, "delta must be a single"),
    ("L zero", dict(L=0.0), ValueError, "positive"),
]


@pytest.mark.parametrize("what, kwargs, error, message", BAD_QUORVEX, ids=[c[0] for c in BAD_QUORVEX])
def test_bad_input_of_quorvex_raises(what, kwargs, error, message):
    with pytest.raises(error, match=message):
        quorvex(**kwargs)


@pytest.mark.parametrize("what, kwargs, error, message", BAD_QUORVEX[:16] + BAD_TARNAQ,
                         ids=[c[0] for c in BAD_QUORVEX[:16] + BAD_TARNAQ])
def test_bad_input_of_tarnaq_raises(what, kwargs, error, message):
    with pytest.raises(error, match=message):
        tarnaq(**kwargs)


def test_a_nan_L_passes_as_in_the_plug_ins():
    X, alpha, rval, niter = quorvex(L=math.nan, maxiter=3)
    assert niter > 0 and np.all(np.isnan(X))


# ------------------------------------------- the module's own checks

GOOD = dict(indptr=np.asarray(W0.indptr, np.int64), indices=np.asarray(W0.indices, np.int64),
            data=W0.data.copy())


def _broken(**change):
    arrays = {k: v.copy() for k, v in GOOD.items()}
    for k, edit in change.items():
        arrays[k] = edit(arrays[k])
    return arrays


def _set(index, value):
    def edit(a):
        a[index] = value
        return a
    return edit


MALFORMED = {
    "indptr empty": (_broken(indptr=lambda a: a[:0]), "n \\+ 1 offsets"),
    "indptr not from 0": (_broken(indptr=_set(0, 1)), "run from 0"),
    "indptr beyond nnz": (_broken(indptr=_set(-1, NNZ + 1)), "run from 0"),
    "indptr decreasing": (_broken(indptr=_set(3, 10**6)), "non-decreasing"),
    "row index n": (_broken(indices=_set(0, N)), "row index"),
    "row index negative": (_broken(indices=_set(-1, -1)), "row index"),
    "data short": (_broken(data=lambda a: a[:-1]), "run from 0"),
    "indptr 2-D": (_broken(indptr=lambda a: a.reshape(1, -1)), "one-dimensional"),
}


@pytest.mark.parametrize("name", list(MALFORMED))
def test_the_module_rejects_malformed_arrays_instead_of_reading_past_them(name):
    arrays, message = MALFORMED[name]
    w = (arrays["indptr"], arrays["indices"], arrays["data"])
    with pytest.raises(ValueError, match=message):
        _graphtv.quorvex(*w, S0, ALPHA0, 10, 1e-6, 16, 1)
    with pytest.raises(ValueError, match=message):
        _graphtv.tarnaq(*w, S0, ALPHA0, 10, 1e-6, 16, B0, Z0, 1, 1)
    with pytest.raises(ValueError, match=message):
        _graphtv.graph_tv(*w, S0, None, 1e-6, 100, math.inf, 1, 0, False)


@pytest.mark.parametrize("call, short", [("quorvex", "s"), ("quorvex", "alpha"), ("tarnaq", "s"),
                                         ("tarnaq", "alpha"), ("tarnaq", "b"), ("tarnaq", "z")])
def test_the_module_rejects_short_vectors(call, short):
    vectors = dict(s=S0, alpha=ALPHA0, b=B0, z=Z0)
    vectors[short] = vectors[short][:-1]
    w = tuple(GOOD.values())
    with pytest.raises(ValueError, match=f"{short} must hold"):
        if call == "quorvex":
            _graphtv.quorvex(*w, vectors["s"], vectors["alpha"], 10, 1e-6, 16, 1)
        else:
            _graphtv.tarnaq(*w, vectors["s"], vectors["alpha"], 10, 1e-6, 16, vectors["b"],
                            vectors["z"], 1, 1)
