#!/usr/bin/env python3
"""Runs the examples of README.md and doc/*.md as they are written, and
checks the pages' relative links.

    run_doc_examples.py --root DIR --toolbox DIR --site DIR --lib-tree DIR
                        [--work DIR] [--jobs N] [--self-test] [FILE.md ...]

Which fences run: a fenced block whose info string is `octave`, `python` or
`cpp` is an example and runs; every other fence (```text, ```sh, ```matlab,
an untagged one) is shown, not run. So a page marks a fragment, a shell
transcript or a call that needs data it does not make as ```text.

* octave: the block, saved as a script, is sourced by octave-cli with the
  toolbox folder (build/toolbox: the .mex plug-ins and the help files) on
  the path. An error, or a warning on stderr, fails it.
* python: the block runs in Debian's interpreter with the built package
  (build/python/site) on PYTHONPATH and `-W error`: an exception or a
  warning fails it.
* cpp: the block is a program against the repository's headers (-I ROOT)
  and the static libraries of the 64-bit CMake tree. A block that defines
  main() is compiled as it is; otherwise its #include lines go on top and
  the rest becomes the body of main(). A compile error or a non-zero exit
  fails it.

Each example runs in a folder of its own under --work (files it writes stay
there), with nothing carried over from another block.

Links: every relative link and image of the pages checked ([text](path),
[text](path#anchor), [text](#anchor), ![alt](path)) must name a file that
exists, and an anchor a heading of that page (GitHub's heading slugs).
README.md must hold at least one example of each language.

--self-test first feeds the runner examples that must pass and examples
that must fail (an error, a failed assertion, a warning, a compile error, a
non-zero exit; a broken link and a missing anchor) and stops if any is
judged wrongly.

Exit status 0 when every example ran and every link resolved, 1 otherwise.
"""

import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

LANGUAGES = ("octave", "python", "cpp")
FENCE = re.compile(r"^(?P<indent>[ \t]*)(?P<fence>`{3,}|~{3,})(?P<info>.*)$")
# Hang guard only: an example that has not finished in this many seconds is
# stuck (each is meant to take seconds).
HANG_GUARD = 600

# The CMake tree's libraries a C++ example may need (grouped: any order).
CPP_LIBRARIES = ("tv/libgraph_tv_labels_solver.a", "tv/libgraph_tv_grid_solver.a",
                 "tv/libgraph_tv_solver.a", "tv/libgraph_tv_family.a", "plain/libplain_fista.a", "constrained/libconstrained_fista.a",
                 "core/libsolver_core.a")
# The trees' own flags (CMakeLists.txt): no contraction into FMA.
CPP_FLAGS = ("-std=c++17", "-O2", "-Wall", "-Wextra", "-ffp-contract=off", "-pthread")


class Block:
    def __init__(self, path, line, language, text):
        self.path, self.line, self.language, self.text = path, line, language, text

    def name(self, root):
        return "%s:%d" % (os.path.relpath(self.path, root), self.line)


def parse_page(path, text):
    """The fenced blocks of a page, with the prose lines outside fences.
    Returns (blocks, prose, problems); blocks of every language."""
    blocks, prose, problems = [], [], []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            prose.append((i + 1, lines[i]))
            i += 1
            continue
        fence, indent = m.group("fence"), len(m.group("indent").expandtabs())
        language = (m.group("info").strip().split() or [""])[0].lower()
        start, body = i + 1, []
        i += 1
        while i < len(lines):
            close = FENCE.match(lines[i])
            if close and close.group("fence")[0] == fence[0] and len(close.group("fence")) >= len(fence) \
                    and not close.group("info").strip():
                break
            line = lines[i]
            # Lines of a fence inside a list item carry the item's indent.
            body.append(line[indent:] if line[:indent].strip() == "" else line.lstrip())
            i += 1
        if i == len(lines):
            problems.append("%s:%d: fence never closed" % (path, start))
            break
        blocks.append(Block(path, start, language, "\n".join(body) + "\n"))
        i += 1
    return blocks, prose, problems


def slug(heading):
    """GitHub's anchor of a heading: code marks and punctuation dropped,
    lower case, spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip())
    text = text.lower().replace("`", "")
    text = "".join(ch for ch in text if ch.isalnum() or ch in " -_")
    return text.replace(" ", "-")


def anchors(prose):
    seen, result = {}, set()
    for _, line in prose:
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        base = slug(m.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else "%s-%d" % (base, count))
    return result


LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def links(prose):
    """(line, target) of every inline link and image outside code."""
    for number, line in prose:
        line = re.sub(r"`[^`]*`", "", line)
        for m in LINK.finditer(line):
            yield number, m.group(1)


def check_links(path, prose, anchor_cache):
    problems = []
    for number, target in links(prose):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
            continue  # http:, https:, mailto:
        file_part, _, anchor = target.partition("#")
        goal = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        where = "%s:%d: %s" % (path, number, target)
        if not os.path.exists(goal):
            problems.append("%s: no such file %s" % (where, goal))
            continue
        if anchor:
            if not goal.endswith(".md"):
                problems.append("%s: an anchor into a file that is not a page" % where)
                continue
            if goal not in anchor_cache:
                with open(goal, encoding="utf-8") as f:
                    anchor_cache[goal] = anchors(parse_page(goal, f.read())[1])
            if anchor not in anchor_cache[goal]:
                problems.append("%s: no heading #%s in %s" % (where, anchor, goal))
    return problems


class Runner:
    def __init__(self, root, toolbox, site, lib_tree, work, python, octave):
        self.root, self.toolbox, self.site, self.lib_tree = root, toolbox, site, lib_tree
        self.work, self.python, self.octave = work, python, octave

    def folder(self, block):
        stem = re.sub(r"[^A-Za-z0-9]+", "_", os.path.relpath(block.path, self.root)).strip("_")
        where = os.path.join(self.work, "%s_%d_%s" % (stem, block.line, block.language))
        shutil.rmtree(where, ignore_errors=True)
        os.makedirs(where)
        return where

    @staticmethod
    def run(command, cwd, env=None):
        try:
            p = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=HANG_GUARD)
        except subprocess.TimeoutExpired:
            return 1, "", "still running after %d s: stopped" % HANG_GUARD
        return p.returncode, p.stdout, p.stderr

    def run_octave(self, block, where):
        with open(os.path.join(where, "doc_example.m"), "w", encoding="utf-8") as f:
            f.write(block.text)
        script = ("try, source('doc_example.m'); "
                  "catch err, fprintf(2, 'error: %s\\n', err.message); "
                  "for k = 1:numel(err.stack), fprintf(2, '  at %s line %d\\n', "
                  "err.stack(k).name, err.stack(k).line); end; exit(1); end")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        status, out, err = self.run(self.octave + ["--path", self.toolbox, "--eval", script], where, env)
        if status == 0 and re.search(r"^warning:", err, re.M):
            return 1, out, err + "\n(a warning: examples must run without one)"
        return status, out, err

    def run_python(self, block, where):
        with open(os.path.join(where, "example.py"), "w", encoding="utf-8") as f:
            f.write(block.text)
        env = dict(os.environ)
        env["PYTHONPATH"] = self.site
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return self.run([self.python, "-W", "error", "example.py"], where, env)

    def cpp_source(self, text):
        if re.search(r"\bint\s+main\s*\(", text):
            return text
        lines = text.split("\n")
        head = [l for l in lines if l.lstrip().startswith("#include")]
        body = [l for l in lines if not l.lstrip().startswith("#include")]
        return "\n".join(head) + "\n\nint main()\n{\n" + \
            "\n".join("    " + l if l.strip() else "" for l in body) + "\n    return 0;\n}\n"

    def run_cpp(self, block, where):
        source = os.path.join(where, "example.cpp")
        with open(source, "w", encoding="utf-8") as f:
            f.write(self.cpp_source(block.text))
        libraries = [os.path.join(self.lib_tree, l) for l in CPP_LIBRARIES]
        missing = [l for l in libraries if not os.path.exists(l)]
        if missing:
            return 1, "", "missing libraries (build the tree first): %s" % " ".join(missing)
        program = os.path.join(where, "example")
        command = [os.environ.get("CXX", "g++"), *CPP_FLAGS, "-I", self.root, source, "-o", program,
                   "-Wl,--start-group", *libraries, "-Wl,--end-group"]
        status, out, err = self.run(command, where)
        if status != 0:
            return status, out, "compiling %s:\n%s" % (source, err)
        return self.run([program], where)

    def example(self, block):
        where = self.folder(block)
        run = {"octave": self.run_octave, "python": self.run_python, "cpp": self.run_cpp}[block.language]
        status, out, err = run(block, where)
        return block, status, out, err


def report(root, results):
    failures = 0
    for block, status, out, err in results:
        if status == 0:
            print("ok    %-26s %s" % (block.name(root), block.language))
            continue
        failures += 1
        print("FAIL  %-26s %s (exit status %d)" % (block.name(root), block.language, status))
        print("      --- example ---")
        for line in block.text.rstrip("\n").split("\n"):
            print("      | " + line)
        for label, text in (("stdout", out), ("stderr", err)):
            text = text.strip()
            if text:
                print("      --- %s ---" % label)
                for line in text.split("\n")[-40:]:
                    print("      " + line)
    return failures


def run_examples(runner, blocks, jobs):
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        return list(pool.map(runner.example, blocks))


SELF_TEST_EXAMPLES = [
    # (language, text, should pass)
    ("octave", "x = graph_tv(sparse(1, 2, 1, 2, 2), [3; -1]);\nassert(x, [2; 0])\n", True),
    ("octave", "assert(false, 'on purpose')\n", False),
    ("octave", "undefined_function_of_no_toolbox(1)\n", False),
    ("octave", "warning('an example that warns');\n", False),
    ("python", "import graphtv, scipy.sparse as sp\n"
               "x, info = graphtv.graph_tv(sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [3, -1])\n"
               "assert list(x) == [2.0, 0.0] and info.stop == 'tol'\n", True),
    ("python", "assert False, 'on purpose'\n", False),
    ("python", "import warnings\nwarnings.warn('an example that warns')\n", False),
    ("cpp", "#include \"tv/GraphTv.h\"\n\n"
            "HostIndex colStart[] = {0, 0, 1}, rowIndex[] = {0};\ndouble weight[] = {1}, s[] = {3, -1};\n"
            "GraphTvResult r = GraphTv(SparseWeights{2, colStart, rowIndex, weight}, s);\n"
            "if (r.x[0] != 2 || r.x[1] != 0) return 1;\n", True),
    ("cpp", "#include <cstdlib>\n\nstd::exit(3);\n", False),
    ("cpp", "int x = not_declared_anywhere;\n", False),
]

SELF_TEST_PAGE = """# A page

## Its `second` heading: with punctuation

[here](#its-second-heading-with-punctuation), [there](other.md#a-heading),
![a figure](figure.png), [away](https://example.org/x.md), `[code](missing.md)`.
"""
SELF_TEST_BROKEN = "[gone](nowhere.md) [no anchor](other.md#no-such-heading) ![no figure](none.png)\n"


def self_test(runner, jobs):
    """The runner judges known examples and links as it must."""
    base = os.path.join(runner.work, "self-test")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    page = os.path.join(base, "page.md")
    blocks = [Block(page, k + 1, language, text) for k, (language, text, _) in enumerate(SELF_TEST_EXAMPLES)]
    wrong = []
    for (block, status, out, err), (_, _, should_pass) in zip(run_examples(runner, blocks, jobs),
                                                              SELF_TEST_EXAMPLES):
        if (status == 0) != should_pass:
            wrong.append("self-test: %s example %d judged %s, should %s\n%s%s" % (
                block.language, block.line, "passing" if status == 0 else "failing",
                "pass" if should_pass else "fail", out, err))
    with open(page, "w", encoding="utf-8") as f:
        f.write(SELF_TEST_PAGE)
    with open(os.path.join(base, "other.md"), "w", encoding="utf-8") as f:
        f.write("# Other\n\n## A heading\n")
    open(os.path.join(base, "figure.png"), "wb").close()
    good = check_links(page, parse_page(page, SELF_TEST_PAGE)[1], {})
    if good:
        wrong.append("self-test: good links judged broken: %s" % good)
    bad = check_links(page, parse_page(page, SELF_TEST_BROKEN)[1], {})
    if len(bad) != 3:
        wrong.append("self-test: three broken links, %d found: %s" % (len(bad), bad))
    blocks, _, problems = parse_page(page, "```python\nprint(1)\n```\n\n1. item\n\n   ```cpp\n   int a;\n"
                                          "   ```\n\n```text\nnot run\n```\n\n```octave\nunclosed\n")
    if [(b.language, b.text) for b in blocks] != [("python", "print(1)\n"), ("cpp", "int a;\n"),
                                                   ("text", "not run\n")] or len(problems) != 1:
        wrong.append("self-test: fences parsed wrongly: %s %s" % (
            [(b.language, b.text) for b in blocks], problems))
    for w in wrong:
        print(w)
    print("self-test: %s" % ("the runner judges every case rightly" if not wrong else "%d wrong" % len(wrong)))
    return not wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--toolbox", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--lib-tree", required=True)
    parser.add_argument("--work", default=None)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--octave", default="octave-cli --quiet --norc --no-history --no-window-system")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("pages", nargs="*")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="doc-examples-"))
    runner = Runner(root, os.path.abspath(args.toolbox), os.path.abspath(args.site),
                    os.path.abspath(args.lib_tree), work, args.python, args.octave.split())
    if args.self_test and not self_test(runner, args.jobs):
        return 1

    front = os.path.join(root, "README.md")
    pages = [os.path.abspath(p) for p in args.pages] or \
        [front] + sorted(glob.glob(os.path.join(root, "doc", "*.md")))
    problems, examples, anchor_cache = [], [], {}
    for page in pages:
        with open(page, encoding="utf-8") as f:
            blocks, prose, fence_problems = parse_page(page, f.read())
        problems += fence_problems + check_links(page, prose, anchor_cache)
        runnable = [b for b in blocks if b.language in LANGUAGES]
        examples += runnable
        if page == front:
            for language in LANGUAGES:
                if not any(b.language == language for b in runnable):
                    problems.append("README.md: no %s example" % language)

    failures = report(root, run_examples(runner, examples, args.jobs))
    for p in problems:
        print("FAIL  " + p.replace(root + os.sep, ""))
    counts = ", ".join("%d %s" % (sum(b.language == l for b in examples), l) for l in LANGUAGES)
    print("%d examples in %d pages (%s): %d failed; links: %d problems (work: %s)" % (
        len(examples), len(pages), counts, failures, len(problems), os.path.relpath(work, root)))
    return 1 if failures or problems else 0


if __name__ == "__main__":
    sys.exit(main())
