#!/usr/bin/env python3
"""Runs the release tests (after scripts/release) and ends with "release tests: N passed, N failed"."""
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
print("release tests: %d passed, %d failed" % (result.testsRun - failed, failed))
sys.exit(1 if failed else 0)
