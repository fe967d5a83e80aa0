// A library for the Dll tests to load: one function with a known result.
int dll_testlib_answer(void) { return 42; }
