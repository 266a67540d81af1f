// A small, private tmpfs for tests of what happens when the disk is full.
#pragma once

#include <functional>
#include <string>

// What a body run on a small tmpfs gave back.
struct TmpfsRun {
    bool ran = false;     // the body ran and the child exited normally
    std::string skipped;  // why no private mount was possible here; empty otherwise
    bool crashed = false; // the child ended abnormally
    std::string output;   // what the body returned
    std::string err;      // what the child wrote on standard error
};

// Runs `body(directory)` in a child process, in a mount namespace of its own
// with a tmpfs of `size` (mount's size= option, e.g. "64k") mounted on a new
// empty directory. Needs root and unshare(CLONE_NEWNS); nothing of it is seen
// outside the child.
TmpfsRun run_on_small_tmpfs(const std::string& size,
                            const std::function<std::string(const std::string& directory)>& body);
