// File and standard stream access for the command line program.
#pragma once

#include <cstdio>
#include <string>

namespace kavra::report {

// Reports carry CR bytes that must reach the parser untranslated.
void set_binary_mode(std::FILE* stream);

// On failure returns false and sets `error` to a reason.
bool read_stream(std::FILE* stream, std::string& text, std::string& error);
// `missing`, when given, tells a file that does not exist from one that cannot be read.
bool read_file(const std::string& path, std::string& text, std::string& error, bool* missing = nullptr);
bool write_file(const std::string& path, const std::string& text, std::string& error);

void write_stream(std::FILE* stream, const std::string& text);

}  // namespace kavra::report
