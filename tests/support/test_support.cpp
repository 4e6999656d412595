// Shared helpers of the tests (temporary data directories, fixtures).
