#pragma once
#include <set>

namespace qv {

// Marks a descriptor that a library opened without close-on-exec, so that no
// process this one starts (web processes, the link opener) inherits it.
// any thread
bool set_cloexec(int fd);

// This process's descriptors above 2 that a started process would inherit.
// any thread
std::set<int> inheritable_descriptors();

}  // namespace qv
