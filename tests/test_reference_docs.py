"""The reference in python/_quorix_native.pyi documents every function fully and
does not go stale: numpydoc parses each docstring, the Parameters section lists
exactly the parameters of the signature line, Returns and Raises are there, the
ValueError messages quoted are the kernels' own, See Also names functions that
exist, and the Examples pass as doctests against the built module."""

import ast
import doctest
import importlib
import pathlib
import re

import numpy as np
import pytest
from numpydoc.docscrape import NumpyDocString

import _quorix_native as qn
from helpers import TABLE_ORDER

ROOT = pathlib.Path(__file__).resolve().parents[1]
STUB = ROOT / "python" / "_quorix_native.pyi"


def stub_functions() -> dict[str, ast.FunctionDef]:
    tree = ast.parse(STUB.read_text(encoding="utf-8"), filename=str(STUB))
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


FUNCTIONS = stub_functions()


def docstring(name: str) -> str:
    text = ast.get_docstring(FUNCTIONS[name], clean=True)
    assert text, f"{name} has no docstring in the stub"
    return text


def parsed(name: str) -> NumpyDocString:
    # Warnings are errors in this suite, so a section numpydoc cannot read
    # (an unknown title, a malformed entry) fails here.
    return NumpyDocString(docstring(name))


@pytest.mark.parametrize("name", TABLE_ORDER, ids=TABLE_ORDER)
def test_parameters_are_exactly_the_signature(name):
    doc = parsed(name)
    signature = [argument.arg for argument in FUNCTIONS[name].args.args]
    documented = [parameter.name for parameter in doc["Parameters"]]
    assert documented == signature
    for parameter in doc["Parameters"]:
        assert parameter.type, f"{name}: {parameter.name} has no type"
        assert " ".join(parameter.desc).strip(), f"{name}: {parameter.name} has no description"


@pytest.mark.parametrize("name", TABLE_ORDER, ids=TABLE_ORDER)
def test_summary_returns_raises_notes_and_examples_are_there(name):
    doc = parsed(name)
    assert doc["Summary"] and doc["Extended Summary"]
    assert doc["Returns"] and all(" ".join(entry.desc).strip() for entry in doc["Returns"])
    raised = [entry.type for entry in doc["Raises"]]
    assert "TypeError" in raised and all(" ".join(entry.desc).strip() for entry in doc["Raises"])
    assert doc["Notes"] and doc["Examples"] and doc["See Also"]


def source_literals() -> set[str]:
    """Every string literal of the C++ sources: the kernels' messages among them."""
    literals = set()
    for path in (ROOT / "src").rglob("*.[ch]pp"):
        literals.update(re.findall(r'"((?:[^"\\]|\\.)*)"', path.read_text(encoding="utf-8")))
    return literals


@pytest.mark.parametrize("name", TABLE_ORDER, ids=TABLE_ORDER)
def test_value_error_messages_are_the_kernels_own(name):
    literals = source_literals()
    for entry in parsed(name)["Raises"]:
        if entry.type != "ValueError":
            continue
        quoted = re.findall(r'"([^"]+\.)"', " ".join(line.strip() for line in entry.desc))
        assert quoted, f"{name}: the ValueError entry quotes no message"
        for message in quoted:
            assert message in literals, f"{name}: {message!r} is not a message of the kernels"


@pytest.mark.parametrize("name", TABLE_ORDER, ids=TABLE_ORDER)
def test_see_also_names_module_functions_that_exist(name):
    for entries, _ in parsed(name)["See Also"]:
        for target, _role in entries:
            module, _, attribute = target.rpartition(".")
            if module:
                continue  # helpers of other modules: test_see_also_helpers_exist
            assert attribute in TABLE_ORDER and hasattr(qn, attribute), f"{name}: {target}"


def test_see_also_helpers_exist():
    quorix = pytest.importorskip("quorix")
    targets = {target for name in TABLE_ORDER for entries, _ in parsed(name)["See Also"]
               for target, _role in entries if target.startswith("quorix.")}
    assert targets
    for target in targets:
        assert callable(getattr(quorix, target.partition(".")[2], None)), target


@pytest.mark.parametrize("name", TABLE_ORDER, ids=TABLE_ORDER)
def test_examples_run(name):
    globs = {"np": np, "qn": qn, "_quorix_native": importlib.import_module("_quorix_native")}
    test = doctest.DocTestParser().get_doctest(docstring(name), globs, name, str(STUB),
                                               FUNCTIONS[name].body[0].lineno - 1)
    assert test.examples, f"{name} has no runnable example"
    report: list[str] = []
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
