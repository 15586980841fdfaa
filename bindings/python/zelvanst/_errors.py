# SPDX-License-Identifier: Apache-2.0
"""ZelvanError: a code from the libraries, its reason and the call's records."""
from ._library import st

# Codes whose reason text in the library is empty, described here. Where one
# code stands for two situations, the routine that wrote the first (innermost)
# record tells them apart; None is any other routine.
_DESCRIPTIONS = {
    (45013, None): "sign token without a name",
    (45014, "ZVA_ST_DriverInfoSet_Add"): "driver entry without text_c or text_d",
    (45014, None): "driver text form other than 1 (bytes) or 2 (text)",
    (45015, "ZVA_ST_DriverInfoSet_Add"): "driver entry without text_a",
    (45015, None): "the signature does not verify",
    (45016, "ZVA_ST_DriverInfoSet_Add"): "driver entry without text_b",
    (45016, None): "the signed list does not hold a token of that name",
    (45017, None): "the token's digest differs from the signed digest",
    (45031, None): "the to-be-signed bytes are not a sign token list",
}


def reason_of(code, records=()):
    """The library's reason text for code, or this module's description of it
    where the library's is empty."""
    text = st.ZVA_ST_GetErrorReason(code).decode("utf-8", "replace")
    if text:
        return text
    innermost = records[0].routine if records else None
    return (_DESCRIPTIONS.get((code, innermost)) or _DESCRIPTIONS.get((code, None))
            or f"error {code}")


class ZelvanError(Exception):
    """A library call failed.

    code: the error code (the library's 45001 to 45036, or a sibling
    component's passed through); reason: its reason text; records: the trace
    records that the failing call wrote, innermost routine first.
    """

    def __init__(self, code, records=()):
        self.code = code
        self.records = tuple(records)
        self.reason = reason_of(code, self.records)
        super().__init__(code, self.reason)

    def __reduce__(self):  # pickles for another process with code and records
        return type(self), (self.code, self.records)

    def __str__(self):
        where = f" (in {self.records[-1].routine})" if self.records else ""
        return f"{self.code} {self.reason}{where}"
