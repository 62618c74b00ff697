// The whole text of a file the test wrote, or "<missing>" when it is not there.
#pragma once

#include <cstdio>
#include <string>

inline std::string read_file(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
    fclose(file);
    return text;
}
