// Always-on checks for programming errors: they stop the program naming the checked expression.
#pragma once

[[noreturn]] void hybridCheckFailed(const char* expression);

#define HYBRID_CHECK(expr) ((expr) ? (void)0 : ::hybridCheckFailed(#expr))
