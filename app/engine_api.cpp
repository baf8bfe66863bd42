/*
 * Opens the engine library and looks up its entry points in a local table, which reaches the
 * caller only when Complete() accepts it.
 */
#include "engine_api.h"

#include "platform/module.h"

bool LoadEngine(const std::string &path, EngineApi *api, std::string *error) {
  platform::ModuleHandle m = platform::ModuleOpen(path);
  if (!m) {
    if (error) *error = path + ": " + platform::ModuleError();
    return false;
  }
  auto bind = [&](auto &fn, const char *name) {
    // decltype(fn) names a reference to the member's pointer type; without the reference it is the
    // type the raw symbol is cast to.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::ModuleSymbol(m, name));
  };
  EngineApi e;
  bind(e.multmain, "Crvd32_multmain");
  bind(e.setAbortState, "Crvd32_SetAbortState");
  bind(e.setNewCallbacks, "Crvd32_SetNewCallbacks");
  bind(e.gsSetCallback, "GS_SetCallback");
  bind(e.setTimeout, "Crvd32_SetTimeout");
  bind(e.getKCFInfo, "Crvd32_GetKCFInfo");
  bind(e.getCorvadCapa, "Crvd32_getCorvadCapa");
  e.tickPointer = static_cast<uint32_t ***>(platform::ModuleSymbol(m, "Crvd32_lplpBIOSTick"));
  if (!e.Complete()) {
    if (error) *error = path + " lacks the engine's exports";
    return false;
  }
  *api = e;
  return true;
}
