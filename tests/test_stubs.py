"""The typed stub agrees with the module: every function the module has is
declared in python/_quorix_native.pyi with the signature line of its __doc__."""

import ast
import pathlib

import pytest

import _quorix_native as qn
from helpers import TABLE_ORDER

STUB = pathlib.Path(__file__).resolve().parents[1] / "python" / "_quorix_native.pyi"
SOURCE = STUB.read_text(encoding="utf-8")


def stub_functions() -> dict[str, ast.FunctionDef]:
    tree = ast.parse(SOURCE, filename=str(STUB))
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def text(node: ast.expr) -> str:
    """The stub's own text of an annotation or default, as written."""
    return ast.get_source_segment(SOURCE, node)


def signature_line(node: ast.FunctionDef) -> str:
    """The stub's function, parameters and return annotation in its own text,
    laid out the way pybind11 writes a signature line."""
    arguments = node.args
    assert not (arguments.posonlyargs or arguments.kwonlyargs or arguments.vararg or arguments.kwarg)
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
    parts = []
    for argument, default in zip(arguments.args, defaults):
        part = f"{argument.arg}: {text(argument.annotation)}"
        if default is not None:
            part += f" = {text(default)}"
        parts.append(part)
    return f"{node.name}({', '.join(parts)}) -> {text(node.returns)}\n"


def test_stub_declares_the_function_table_in_order():
    assert list(stub_functions()) == TABLE_ORDER


@pytest.mark.parametrize("name", [name for name in TABLE_ORDER if hasattr(qn, name)])
def test_stub_signature_is_the_runtime_signature_line(name):
    assert signature_line(stub_functions()[name]) == getattr(qn, name).__doc__


def test_every_module_function_is_in_the_stub():
    functions = [name for name in vars(qn) if callable(getattr(qn, name)) and not name.startswith("_")]
    assert functions and set(functions) <= set(stub_functions())
