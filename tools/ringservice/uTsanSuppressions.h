#pragma once
// Included by exactly one file of each program that runs cpp-httplib on several threads.
//
// The system's HTTP library is not instrumented: ThreadSanitizer cannot see the
// synchronisation inside it (the first-use guards of its function-local regular expressions,
// their reference counts) and reports races between requests that share no data.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif
