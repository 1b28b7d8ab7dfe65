"""Hypothesis settings for the property tests: a fixed number of examples, derandomized.

Every run draws the same examples (derandomize=True), so a failure in CI replays
locally with the same command; nothing is read from or written to an example
database. VELMARQUIST_HYPOTHESIS_PROFILE picks a profile:

    ci        300 examples per test (the default)
    sanitize   40 examples per test, for the much slower ASan/UBSan build
    matrix     60 examples per test, for the release wheel on further Python/NumPy pairs
    explore   2000 random examples per test, to look for new failures by hand
"""

import os

from hypothesis import HealthCheck, settings

_COMMON = dict(
    deadline=None,
    database=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

settings.register_profile("ci", max_examples=300, derandomize=True, **_COMMON)
settings.register_profile("sanitize", max_examples=40, derandomize=True, **_COMMON)
settings.register_profile("matrix", max_examples=60, derandomize=True, **_COMMON)
settings.register_profile("explore", max_examples=2000, derandomize=False, **_COMMON)

PROFILE_NAME = os.environ.get("VELMARQUIST_HYPOTHESIS_PROFILE", "ci")
PROPERTY_SETTINGS = settings.get_profile(PROFILE_NAME)
