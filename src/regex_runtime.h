#pragma once
// Included by every file that matches regular expressions.
//
// With the mingw-w64 runtime of our Windows build, a thread_local object
// with a destructor is destroyed after the thread's emulated TLS block has
// been freed, so a thread that ends (a save worker, a background task)
// crashes in that destructor. Qt keeps each thread's PCRE JIT stack in such
// an object, touched by every JIT match; the Windows build therefore turns
// PCRE's JIT off before the first pattern is optimised (matching stays
// correct, only slower, and our patterns are short and run on short texts).
// For the same reason no thread_local of ours has a destructor.

#include <QtGlobal>

namespace nolu::detail {
#if defined(_WIN32) && defined(__MINGW32__)
inline const bool regex_jit_off = [] {
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_REGEXP_JIT")) qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return true;
}();
#endif
}  // namespace nolu::detail
