#pragma once
// Included by exactly one file of each program that runs cpp-httplib on several threads.
//
// The system's HTTP library is not instrumented: ThreadSanitizer cannot see the
// synchronisation inside it (the first-use guards of its function-local regular expressions)
// and reports the library's own memory accesses, or the regular-expression templates it
// instantiates in our code, as races between requests that share no data. Only those are
// silenced: a race in our handlers, which the library calls, is still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:std::__detail::_CharMatcher\n"
           "race:std::__detail::_BracketMatcher\n"
           "race:std::__detail::_Executor\n";
}
#endif
