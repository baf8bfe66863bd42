// hp2xx, the reference for the HPGL tests and benchmark: its test plots
// (some gzip-compressed) and a run of the program itself.
#pragma once
#include <string>
#include <vector>

// hp2xx's test plots, installed with its Debian package.
inline const char kHp2xxTestPlots[] = "/usr/share/doc/hp2xx/hp-tests";

// A file's bytes, unpacked when it is gzip-compressed; empty when unreadable.
std::string ReadMaybeGz(const std::string &path);

// Runs /usr/bin/hp2xx with the arguments, its input empty (it may ask for a
// key) and its messages dropped; true when it ran and exited with 0.
bool RunHp2xx(const std::vector<std::string> &args);
