#include "framework/file_system.h"

#include <sys/stat.h>

void make_parent_dirs(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return;
    const std::string directory = path.substr(0, last);
    std::string prefix;
    auto create = [&prefix] {
        // An existing directory, or any other failure, is left to the open
        // that follows to report.
        if (!prefix.empty() && prefix != ".") mkdir(prefix.c_str(), 0777);
        prefix += '/';
    };
    for (const char c : directory) {
        if (c == '/') {
            create();
        } else {
            prefix += c;
        }
    }
    create();
}
