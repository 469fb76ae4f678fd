// The functions that every request runs through. The host calls them once a request after a
// pause of 10 ms or more, when little of them is left in the processor's caches and address
// translation buffers: each page of code they touch then costs a walk of the page tables, which
// on a virtual machine takes longer than the whole frame's work. Marked, they are compiled into
// one section, which the linker keeps together, so that a request touches a few pages of
// code instead of one per source file.
#ifndef FRENIC_BASE_HOT_PATH_H
#define FRENIC_BASE_HOT_PATH_H

// What those functions do only when something is wrong or asked for (debug messages) is a
// function of its own, marked cold: it is kept apart from them, and its texts take no room in
// their stack frames.
//
// A step of those functions that has one caller on the path is put into its caller
// (FRENIC_INLINE_STEP): each call of its own would save and restore the registers it uses.
#if defined(__GNUC__)
#define FRENIC_HOT __attribute__((hot))
#define FRENIC_COLD __attribute__((cold, noinline))
#define FRENIC_INLINE_STEP __attribute__((always_inline)) inline
#else
#define FRENIC_HOT
#define FRENIC_COLD
#define FRENIC_INLINE_STEP inline
#endif

#endif  // FRENIC_BASE_HOT_PATH_H
