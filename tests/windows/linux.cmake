# The Linux build: the fixture generator for the Windows tests.
