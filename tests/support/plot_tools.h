// Programs that make or render plots, the references of the HPGL tests and
// benchmark: hp2xx's test plots (some gzip-compressed), hp2xx itself, and
// runs of gnuplot and plotutils' graph with their output in a file.
#pragma once
#include <string>
#include <vector>

// hp2xx's test plots, installed with its Debian package.
namespace testsupport {

inline const char kHp2xxTestPlots[] = "/usr/share/doc/hp2xx/hp-tests";

// A file's bytes, unpacked when it is gzip-compressed; empty when unreadable.
std::string ReadMaybeGz(const std::string &path);

// Runs the program (argv[0], a full path) with its input empty and its
// messages dropped, its output into the file; true when it exited with 0.
bool RunQuiet(const std::vector<std::string> &argv, const std::string &output = "/dev/null");

// Runs /usr/bin/hp2xx with the arguments, its input empty (it may ask for a
// key) and its messages dropped; true when it ran and exited with 0.
bool RunHp2xx(const std::vector<std::string> &args);

}  // namespace testsupport
