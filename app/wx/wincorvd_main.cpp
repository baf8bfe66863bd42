// WinCorvd: the queue manager with its windows.
#include "wincorvd_wx_app.h"

int main(int argc, char **argv) { return WinCorvdMain(argc, argv); }
