/*
 * Answers version and administrator queries from settings under one mutex, with defaults where
 * nothing is set. A refusal outranks a set version without erasing it, and a set version outranks
 * the default that OsIsNt() picks.
 */
#include "platform/os_version.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os_personality.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::optional<OsVersion> g_version;
bool g_refused = false;
// Tells "set to no answer" from "not set", since g_admin may be empty on purpose.
bool g_adminSet = false;
std::optional<bool> g_admin;
}  // namespace

bool OsGetVersion(OsVersion *out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_refused) return false;
  if (g_version)
    *out = *g_version;
  else if (OsIsNt())
    *out = {4, 0, 1381, 2};
  else
    *out = {4, 10, 2222, 1};
  return true;
}

void OsSetVersion(std::optional<OsVersion> version) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_version = version;
}

void OsSetVersionRefused(bool refused) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_refused = refused;
}

std::optional<bool> OsIsAdministrator() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_adminSet) return g_admin;
  const char *e = std::getenv("WINCORVAD_ADMIN");
  // Only the exact text "0" gives false; an unset variable gives true.
  return !(e && std::strcmp(e, "0") == 0);
}

void OsSetAdministrator(std::optional<bool> admin) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_adminSet = true;
  g_admin = admin;
}

void OsResetAdministrator() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_adminSet = false;
  g_admin.reset();
}

}  // namespace platform
