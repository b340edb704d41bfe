// Files as a driver's handlers see them: the open file with its position, the file-operations table,
// the user-memory copies, and the two buffer helpers with the kernel's position and count rules.
#pragma once

#include <sys/types.h>

#include <cstddef>

#ifndef __user
#define __user
#endif

using umode_t = unsigned short;

struct proc_dir_entry;
struct module;

struct inode {
    struct proc_dir_entry* pde;  // the process-file-system entry the file was opened from
};

struct file {
    struct inode* f_inode;
    loff_t f_pos;
};

inline struct inode* file_inode(const struct file* f) { return f->f_inode; }

struct file_operations {
    struct module* owner;
    ssize_t (*read)(struct file* file, char __user* buf, size_t count, loff_t* ppos);
    ssize_t (*write)(struct file* file, const char __user* buf, size_t count, loff_t* ppos);
};

// Copies to or from user memory; the result is the number of bytes NOT copied. A null user pointer
// stands for an address the process cannot reach: nothing is copied.
unsigned long copy_to_user(void __user* to, const void* from, unsigned long n);
unsigned long copy_from_user(void* to, const void __user* from, unsigned long n);

// Hands out bytes of `from` (available bytes) at *ppos: at most count, fewer at the end, 0 at or past
// the end; advances *ppos. -EINVAL for a negative position, -EFAULT when nothing could be copied.
ssize_t simple_read_from_buffer(void __user* to, size_t count, loff_t* ppos, const void* from, size_t available);
// Takes bytes from the user into `to` (available bytes) at *ppos under the same rules.
ssize_t simple_write_to_buffer(void* to, size_t available, loff_t* ppos, const void __user* from, size_t count);
