// The communications test program: a console program on the device channel
// that connects to a recorder's interface and runs one test (echoes, a
// transfer rate, a server version poll, two test exposures of a diagonal
// line, a capability report), writing its results to the standard output.
// The endless tests run until the host's stop (the console program turns
// Ctrl-C into one).
//
// Exit codes: 0 done or stopped, 1 usage error or a failed exposure start,
// 2 no communication or another fatal error.
#pragma once

int CommTestMain(int argc, char **argv);
