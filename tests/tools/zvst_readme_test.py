# SPDX-License-Identifier: Apache-2.0
"""The shell examples of README.md's worked examples paste as they stand:
each ```sh block of that section runs, in order, in one fresh directory,
with the built zvst first on PATH, and exits 0."""
import os
import re
import subprocess

import zvst_support

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def worked_example_blocks():
    with open(README) as f:
        text = f.read()
    section = re.search(r"^## Worked examples\n(.*?)^## ", text, re.M | re.S)
    return re.findall(r"^```sh\n(.*?)^```", section.group(1), re.M | re.S)


class ReadmeExamplesTest(zvst_support.ZvstTestCase):
    def test_worked_examples_run_as_they_stand(self):
        blocks = worked_example_blocks()
        self.assertGreaterEqual(len(blocks), 3, "README.md: the worked examples have no sh blocks")
        env = dict(os.environ, PATH=os.path.dirname(zvst_support.ZVST) + os.pathsep +
                   os.environ["PATH"])
        for number, block in enumerate(blocks, 1):
            with self.subTest(block=number):
                if "softhsm2-util" in block:
                    # The token example needs SoftHSM2, OpenSC and the engine.
                    zvst_support.require_pkcs11_tools()
                result = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=self.dir,
                                        env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=120)
                self.assertEqual(result.returncode, 0,
                                 f"README block {number}:\n{block}\n{result.stdout}{result.stderr}")


zvst_support.main()
