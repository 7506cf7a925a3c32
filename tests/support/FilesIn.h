#ifndef TW_TESTS_SUPPORT_FILESIN_H
#define TW_TESTS_SUPPORT_FILESIN_H

#include <string>
#include <vector>

// The names in a folder, sorted, without "." and ".."; empty when the folder
// cannot be read.
std::vector<std::string> FilesIn(const std::string& folder);

#endif
