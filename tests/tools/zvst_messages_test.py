#!/usr/bin/env python3
"""What zvst says: the exact text of its messages where a user's mistake
needs clear words, the warnings of signing with a certificate verifiers
will refuse, and the exit status of each kind of failure.

usage: zvst_messages_test.py PATH_TO_ZVST [unittest options]
"""
import json

import zvst_support


def url_list_json(token_id="1"):
    """A one-URL list as JSON text, token_id given as raw JSON."""
    return ('[{"url": "https://a.example/", "drivers": [{"text_a": "Vendor", "text_b": "1.0", '
            f'"text_c": "lib.so", "token_id": {token_id}, "text_d": "d"}}]}}]')


class JsonMessagesTest(zvst_support.ZvstTestCase):
    def test_a_number_beyond_a_double_is_named_by_its_place(self):
        driver = json.loads(url_list_json())[0]["drivers"][0]
        cases = [  # (JSON text, the message after the file's name)
            (url_list_json("1e400"), "[0].drivers[0].token_id: number out of range"),
            (url_list_json("-1e400"), "[0].drivers[0].token_id: number out of range"),
            (json.dumps([{"url": "https://a.example/", "drivers": [driver, driver]},
                         {"url": "https://b.example/", "drivers": [driver, dict(driver, token_id=7)]}])
             .replace('"token_id": 7', '"token_id": 1e999'),
             "[1].drivers[1].token_id: number out of range"),
            (url_list_json().replace('"text_a": "Vendor"', '"text_a": [1, 2, 3e999]'),
             "[0].drivers[0].text_a[2]: number out of range"),
            ("1e400", "number out of range"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                self.write("urls.json", text)
                _, err = self.assertRun(2, ["urls", "encode", "urls.json", "-o", "x.tbs"])
                self.assertEqual(err, f"zvst: urls.json: {message}\n")


if __name__ == "__main__":
    zvst_support.main()
