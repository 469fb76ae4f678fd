// The functions that every request runs through, marked so that the compiler puts them in one
// section, which the linker keeps together. After the pause between requests little of the
// program is left in the processor's caches and address translation buffers; a request that
// runs through a few pages of code costs less than one that visits a page per source file.
#ifndef FRENIC_HOST_HOT_PATH_H
#define FRENIC_HOST_HOT_PATH_H

#if defined(__GNUC__)
#define HOST_HOT __attribute__((hot))
#else
#define HOST_HOT
#endif

#endif  // FRENIC_HOST_HOT_PATH_H
