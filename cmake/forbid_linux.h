// Forced into every C++ source of the portability build (LUMARET_FORBID_LINUX):
// names that exist only on Linux (or only in glibc) become compile errors, so
// shared code that calls one, reads one, or includes a header that declares
// one (<sys/epoll.h>, <malloc.h>, <linux/...>) does not build. The POSIX
// headers that also declare such names are included first, so including them
// later stays legal. A name that the system's own headers use inline after
// this point cannot be listed here; CMakeLists.txt proves at configure time
// that a few forbidden uses really fail.
#pragma once
#pragma GCC system_header

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// fcntl(2), open(2), mmap(2) and socket(2) flags.
#pragma GCC poison F_SETPIPE_SZ F_GETPIPE_SZ O_DIRECT O_TMPFILE O_PATH O_NOATIME
#pragma GCC poison MAP_HUGETLB MAP_POPULATE MAP_LOCKED MAP_NORESERVE MADV_HUGEPAGE MADV_NOHUGEPAGE
#pragma GCC poison SOCK_CLOEXEC SOCK_NONBLOCK MSG_NOSIGNAL
// Nanosecond file times under their POSIX names, which macOS lacks.
#pragma GCC poison st_mtim st_atim st_ctim
// Calls.
#pragma GCC poison posix_fadvise posix_fallocate fallocate readahead sync_file_range syncfs
#pragma GCC poison pipe2 accept4 dup3 ppoll sendfile splice tee vmsplice copy_file_range
#pragma GCC poison memfd_create mremap getrandom renameat2 statx
#pragma GCC poison epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait
#pragma GCC poison inotify_init inotify_init1 inotify_add_watch eventfd timerfd_create signalfd
#pragma GCC poison prctl sched_setaffinity sched_getaffinity sched_getcpu gettid unshare setns
#pragma GCC poison sysinfo get_nprocs get_nprocs_conf malloc_trim malloc_usable_size mallinfo mallinfo2
#pragma GCC poison secure_getenv program_invocation_name program_invocation_short_name
#pragma GCC poison pthread_getattr_np get_current_dir_name canonicalize_file_name euidaccess getauxval
#pragma GCC poison strchrnul memrchr rawmemchr mempcpy
// The kernel's own integer types, which every <linux/...> header uses.
#pragma GCC poison __u8 __u16 __u32 __u64 __s8 __s16 __s32 __s64
