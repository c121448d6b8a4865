// Leak reports the sanitizer build must not count against the program: fontconfig, which Qt loads
// for the dialog font, keeps a cache it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
