// The version record of the system the program believes it runs on, and
// whether the user counts as an administrator.  Both follow the personality
// of os_personality.h unless a test or the environment sets them.
#pragma once
#include <cstdint>
#include <optional>

namespace platform {

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platformId = 0;  // 1 Windows 9x, 2 the NT family
};

// False when the system refuses to answer (set by OsSetVersionRefused).
// By default NT 4.0 build 1381 in the NT personality, 4.10 build 2222 in 9x.
bool OsGetVersion(OsVersion *out);
void OsSetVersion(std::optional<OsVersion> version);  // nullopt: back to the default
void OsSetVersionRefused(bool refused);

// The process runs with administrator rights: true by default (the user owns
// the system root, which stands for the machine), false when $WINCORVAD_ADMIN
// is "0"; nullopt when the rights cannot be read.
std::optional<bool> OsIsAdministrator();
void OsSetAdministrator(std::optional<bool> admin);
void OsResetAdministrator();  // back to the default

}  // namespace platform
