# SPDX-License-Identifier: Apache-2.0
"""Every public function and class carries type hints that resolve, and the
package says so to type checkers with py.typed (PEP 561)."""
import dataclasses
import inspect
import os
import typing

import pytest

import zelvanst

FUNCTIONS = [name for name in zelvanst.__all__
             if inspect.isfunction(getattr(zelvanst, name))]
CLASSES = [name for name in zelvanst.__all__ if inspect.isclass(getattr(zelvanst, name))]


def test_the_public_names_are_functions_classes_and_named_values() -> None:
    others = set(zelvanst.__all__) - set(FUNCTIONS) - set(CLASSES)
    assert others == {"SIGNING_HASHES", "Text", "__version__"}
    assert len(FUNCTIONS) == 7


@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_parameter_and_result_of_a_function_is_annotated(name: str) -> None:
    function = getattr(zelvanst, name)
    signature = inspect.signature(function)
    missing = [parameter.name for parameter in signature.parameters.values()
               if parameter.annotation is inspect.Parameter.empty]
    assert missing == [] and signature.return_annotation is not inspect.Signature.empty
    hints = typing.get_type_hints(function)  # resolves: no name is left undefined
    assert set(hints) == set(signature.parameters) | {"return"}


def test_decode_urls_says_what_it_takes_and_gives() -> None:
    hints = typing.get_type_hints(zelvanst.decode_urls)
    assert bytes in typing.get_args(hints["signed"])
    assert hints["return"] == typing.Tuple[typing.List[zelvanst.TokenDistURL], zelvanst.HashId]


@pytest.mark.parametrize("name", [name for name in CLASSES
                                  if dataclasses.is_dataclass(getattr(zelvanst, name))])
def test_every_field_of_a_record_is_annotated(name: str) -> None:
    record = getattr(zelvanst, name)
    hints = typing.get_type_hints(record)
    assert set(hints) == {field.name for field in dataclasses.fields(record)}


def test_the_exception_attributes_are_annotated() -> None:
    assert set(typing.get_type_hints(zelvanst.ZelvanError)) == {"code", "reason", "records"}
    assert {"expected", "found"} <= set(typing.get_type_hints(zelvanst.DecodeError))


def test_the_package_is_marked_typed() -> None:
    marker = os.path.join(os.path.dirname(zelvanst.__file__), "py.typed")
    assert os.path.isfile(marker)
