// The server's generic entry point for libraries it loads; the filter's real
// entry points are FilterInit, HttpFilterProc and TerminateFilter.
extern "C" __attribute__((visibility("default"))) int MainEntryPoint(void) { return 1; }
