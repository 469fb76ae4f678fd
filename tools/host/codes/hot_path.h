// The functions that every request runs through, marked so that the compiler puts them in one
// section, which the linker keeps together. After the pause between requests little of the
// program is left in the processor's caches and address translation buffers; a request that
// runs through a few pages of code costs less than one that visits a page per source file.
#ifndef FRENIC_HOST_HOT_PATH_H
#define FRENIC_HOST_HOT_PATH_H

// What those functions do only now and then (a trace, a failure, an event) is a function of its
// own, never inlined: its texts and records then take no room in the hot function's stack frame,
// and the request's calls below it stay on a few lines of the stack.
#if defined(__GNUC__)
#define HOST_HOT __attribute__((hot))
#define HOST_APART __attribute__((noinline))
#else
#define HOST_HOT
#define HOST_APART
#endif

#endif  // FRENIC_HOST_HOT_PATH_H
