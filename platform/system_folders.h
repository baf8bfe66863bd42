// The folders of the Windows installation that the system root stands for.
// Each is made when it is asked for, as a real installation always has them.
#pragma once
#include <string>

namespace platform {

// The Windows folder: the system root itself.
std::string WindowsFolder();
// The system folder, where port monitors and shared libraries live:
// "system32" in the NT family, "system" on Windows 9x.
std::string SystemFolder();
// The kernel drivers' folder of the NT family: system32/drivers.
std::string KernelDriverFolder();

}  // namespace platform
