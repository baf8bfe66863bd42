// Sanitizer settings built into every test program, so that they hold however
// the program is started (CTest, a debugger, by hand).  ASAN_OPTIONS and
// UBSAN_OPTIONS in the environment still override them.
extern "C" const char *__asan_default_options() {
  return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1";
}
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
