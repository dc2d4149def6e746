"""The public names' docstrings as numpydoc reads them: the sections in
numpydoc's order, every parameter of the signature documented in order,
every dataclass field under Attributes, a bad call's exception named under
Raises, as many Returns entries as a call gives values, and the examples
run and agree with what they print."""

import builtins
import dataclasses
import doctest
import inspect
import re

import numpy as np
import pytest
import scipy.sparse as sp

import graphtv

FUNCTIONS = ["graph_tv", "graph_tv_grid", "quorvex", "tarnaq", "step_bound", "write_problem",
             "read_solution", "graph_tv_labels", "graph_tv_grid_labels"]
CLASSES = ["GraphTvInfo", "GraphTvScaleInfo", "GraphTvGridInfo", "GraphTvLabelsInfo",
           "GraphTvGridLabelsInfo"]

# numpydoc's order of the sections these docstrings use.
ORDER = ["Parameters", "Attributes", "Returns", "Raises", "See Also", "Notes", "Examples"]


def _sections(obj):
    """{title: lines} of obj's docstring: a title is a line underlined with
    as many dashes; its lines run to the next title."""
    lines = inspect.cleandoc(obj.__doc__).splitlines()
    titles = [k for k in range(len(lines) - 1)
              if lines[k] and re.fullmatch(r"-+", lines[k + 1])]
    for k in titles:
        assert len(lines[k + 1]) == len(lines[k]), f"underline of {lines[k]!r}"
    ends = titles[1:] + [len(lines)]
    return {lines[k]: lines[k + 2:end] for k, end in zip(titles, ends)}


def _entries(lines):
    """The names an entries section lists: its unindented lines, before any
    " : type", split at commas."""
    names = []
    for line in lines:
        if line and not line[0].isspace():
            names += [name.strip() for name in line.split(" : ")[0].split(",")]
    return names


def _public(name):
    return getattr(graphtv, name)


def test_every_public_name_is_checked_here():
    assert sorted(graphtv.__all__) == sorted(FUNCTIONS + CLASSES)


@pytest.mark.parametrize("name", FUNCTIONS + CLASSES)
def test_the_sections_follow_numpydoc(name):
    obj = _public(name)
    sections = _sections(obj)
    assert set(sections) <= set(ORDER), sorted(set(sections) - set(ORDER))
    assert list(sections) == [title for title in ORDER if title in sections]
    required = {"Attributes", "Examples"} if inspect.isclass(obj) else \
        {"Parameters", "Returns", "Raises", "Examples"}
    assert required <= set(sections), sorted(required - set(sections))
    # The summary: one line, then a blank line (or nothing).
    lines = inspect.cleandoc(obj.__doc__).splitlines()
    assert len(lines) == 1 or lines[1] == ""


@pytest.mark.parametrize("name", FUNCTIONS)
def test_the_parameters_are_the_signature_s(name):
    obj = _public(name)
    documented = _entries(_sections(obj)["Parameters"])
    assert documented == list(inspect.signature(obj).parameters)


@pytest.mark.parametrize("name", CLASSES)
def test_the_attributes_are_the_dataclass_fields(name):
    cls = _public(name)
    inherited = {f.name for base in cls.__mro__[1:] if dataclasses.is_dataclass(base)
                 for f in dataclasses.fields(base)}
    own = [f.name for f in dataclasses.fields(cls) if f.name not in inherited]
    assert _entries(_sections(cls)["Attributes"]) == own


W = sp.csc_matrix(([1.0, 0.5], ([0, 1], [1, 2])), shape=(3, 3))
S = [3.0, 0.0, 1.0]


def _solution_header(folder, text):
    folder.mkdir()
    (folder / "header.txt").write_text(text)
    return str(folder)


# A bad call of every public function and the exception it raises.
BAD_CALLS = [
    ("graph_tv", lambda tmp: graphtv.graph_tv(W.toarray(), S), TypeError),
    ("graph_tv", lambda tmp: graphtv.graph_tv(W, S[:2]), ValueError),
    ("graph_tv", lambda tmp: graphtv.graph_tv(W, S, threads=1.5), TypeError),
    ("graph_tv_grid", lambda tmp: graphtv.graph_tv_grid([1j, 2.0], 1.0), TypeError),
    ("graph_tv_grid", lambda tmp: graphtv.graph_tv_grid([1.0, 2.0], -1.0), ValueError),
    ("graph_tv_grid", lambda tmp: graphtv.graph_tv_grid(S, 1.0, channel_axis=0.5), TypeError),
    ("quorvex", lambda tmp: graphtv.quorvex(W, S, np.zeros(2), 10, 1e-9, 0.0, 1.0), ValueError),
    ("quorvex", lambda tmp: graphtv.quorvex(W, S, np.zeros(2), 10, 1e-9, 4.0, 1.0, "1"),
     TypeError),
    ("tarnaq", lambda tmp: graphtv.tarnaq(W, S, np.zeros(2), 10, 1e-9, 4.0, np.zeros(2),
                                          np.ones(3) / 3, 1.0, 1.0), ValueError),
    ("tarnaq", lambda tmp: graphtv.tarnaq(W, np.array(S) * 1j, np.zeros(2), 10, 1e-9, 4.0,
                                          np.zeros(3), np.ones(3) / 3, 1.0, 1.0), TypeError),
    ("step_bound", lambda tmp: graphtv.step_bound(W.toarray()), TypeError),
    ("step_bound", lambda tmp: graphtv.step_bound(sp.csc_matrix((2, 3))), ValueError),
    ("write_problem", lambda tmp: graphtv.write_problem(str(tmp / "p"), -W, S), ValueError),
    ("write_problem", lambda tmp: graphtv.write_problem(str(tmp / "p"), W.toarray(), S),
     TypeError),
    ("read_solution", lambda tmp: graphtv.read_solution(str(tmp / "missing")), OSError),
    ("read_solution", lambda tmp: graphtv.read_solution(
        _solution_header(tmp / "s", "graph_tv problem 1\n")), ValueError),
    ("graph_tv_labels", lambda tmp: graphtv.graph_tv_labels(W.toarray(), np.ones((3, 2))),
     TypeError),
    ("graph_tv_labels", lambda tmp: graphtv.graph_tv_labels(W, np.ones((2, 2))), ValueError),
    ("graph_tv_grid_labels", lambda tmp: graphtv.graph_tv_grid_labels(np.ones((3, 2)), -1.0),
     ValueError),
    ("graph_tv_grid_labels", lambda tmp: graphtv.graph_tv_grid_labels(np.ones((3, 2)) * 1j, 1.0),
     TypeError),
]


@pytest.mark.parametrize("name, call, raised", BAD_CALLS,
                         ids=[f"{c[0]}-{k}" for k, c in enumerate(BAD_CALLS)])
def test_a_bad_call_raises_an_exception_its_raises_section_names(name, call, raised, tmp_path):
    with pytest.raises(Exception) as excinfo:
        call(tmp_path)
    assert isinstance(excinfo.value, raised)
    named = [getattr(builtins, entry) for entry in _entries(_sections(_public(name))["Raises"])]
    assert any(isinstance(excinfo.value, kind) for kind in named), (name, named)


# A call of every function that returns, and its values (None: a single None).
GOOD_CALLS = [
    ("graph_tv", lambda tmp: graphtv.graph_tv(W, S)),
    ("graph_tv_grid", lambda tmp: graphtv.graph_tv_grid(S, 0.5)),
    ("quorvex", lambda tmp: graphtv.quorvex(W, S, np.zeros(2), 10, 1e-9, 4.0, 1.0)),
    ("tarnaq", lambda tmp: graphtv.tarnaq(W, S, np.zeros(2), 10, 1e-9, 4.0, np.zeros(3),
                                          np.ones(3) / 3, 1.0, 1.0)),
    ("step_bound", lambda tmp: graphtv.step_bound(W)),
    ("write_problem", lambda tmp: graphtv.write_problem(str(tmp / "p"), W, S)),
    ("graph_tv_labels", lambda tmp: graphtv.graph_tv_labels(W, np.ones((3, 2)))),
    ("graph_tv_grid_labels", lambda tmp: graphtv.graph_tv_grid_labels(np.ones((3, 2)), 1.0)),
]


@pytest.mark.parametrize("name, call", GOOD_CALLS, ids=[c[0] for c in GOOD_CALLS])
def test_the_returns_section_lists_every_value_returned(name, call, tmp_path):
    result = call(tmp_path)
    values = len(result) if isinstance(result, tuple) else 1
    entries = _entries(_sections(_public(name))["Returns"])
    assert len(entries) == values, entries
    if result is None:
        assert entries == ["None"]


@pytest.mark.parametrize("name", FUNCTIONS + CLASSES)
def test_the_examples_run(name):
    obj = _public(name)
    tests = doctest.DocTestFinder().find(obj, name)
    assert sum(len(test.examples) for test in tests) > 0
    runner = doctest.DocTestRunner()
    for test in tests:
        runner.run(test)
    assert runner.failures == 0
