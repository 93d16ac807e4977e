/* The attributes every file of the collector uses. Every symbol is hidden
 * (the build's default) but the wrapped functions, marked API. */
#ifndef PINSCOPE_COLLECTOR_ATTRIBUTES_H
#define PINSCOPE_COLLECTOR_ATTRIBUTES_H

/* A wrapped function: exported, so that it comes before the real one. */
#define API __attribute__((visibility("default")))
/* A thread's own variable, at a fixed offset (no call to find it). */
#define TLS __thread __attribute__((tls_model("initial-exec")))
/* The address a wrapper returns to: in the library that called it. */
#define CALLER __builtin_return_address(0)

#endif
