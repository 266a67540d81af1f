// File-system helpers shared by the writers of the framework's files (the
// event log and the PNG writer), so that neither depends on the other.
#pragma once

#include <string>

// Creates the directories of a file path ("a/b/c.csv" creates a and a/b).
// Directories that exist already, and any that cannot be created, are left
// to the open that follows to report.
void make_parent_dirs(const std::string& path);
